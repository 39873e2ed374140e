#pragma once
// The system's activation of an out-of-process COM class by class ID (CoCreateInstance with a
// class context and no outer object). Linux has no COM, so every class answers "class not
// registered", the result a Windows machine without the class gives too.

#include <cstdint>
#include <string_view>

namespace Lumapak::Platform {

// REGDB_E_CLASSNOTREG.
inline constexpr std::int32_t ComClassNotRegistered = static_cast<std::int32_t>(0x80040154u);
// CLSCTX_LOCAL_SERVER and CLSCTX_ALLOW_LOWER_TRUST_REGISTRATION.
inline constexpr std::uint32_t ComLocalServer = 0x4;
inline constexpr std::uint32_t ComAllowLowerTrustRegistration = 0x4000000;

// The activation's result code (negative: failed). Class and interface IDs in the 8-4-4-4-12
// form. Nothing is kept of an object this could create; callers that need one are Windows-only.
std::int32_t ActivateComClass(std::string_view classId, std::uint32_t classContext, std::string_view interfaceId);

} // namespace Lumapak::Platform
