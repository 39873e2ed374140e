#include "Lumapak/PackageEngine/WinGet/WinGetComActivationException.h"

#include "Lumapak/Core/Text/Strings.h"

#include <fmt/format.h>

namespace Lumapak::PackageEngine::WinGet {

namespace {

constexpr std::uint32_t ClassNotRegistered = 0x80040154u;
constexpr std::uint32_t FileNotFound = 0x80070002u;
constexpr std::uint32_t ElementNotFound = 0x80070490u;
constexpr std::uint32_t MetadataNameNotFound = 0x8000000Fu;

std::string Hex(std::int32_t hresult) { return fmt::format("{:08X}", static_cast<std::uint32_t>(hresult)); }

} // namespace

WinGetComActivationException::WinGetComActivationException(std::string classId, std::string interfaceId,
                                                           std::int32_t hresult, bool allowLowerTrustRegistration)
    : Error(CreateMessage(classId, interfaceId, hresult, allowLowerTrustRegistration)), classId_(std::move(classId)),
      interfaceId_(std::move(interfaceId)), hresult_(hresult), allowLowerTrust_(allowLowerTrustRegistration) {}

std::string WinGetComActivationException::CreateMessage(std::string_view classId, std::string_view interfaceId,
                                                        std::int32_t hresult, bool allowLowerTrustRegistration) {
    return "WinGet COM activation failed for CLSID " + Core::Text::ToLowerAscii(classId) + " (IID " +
           Core::Text::ToLowerAscii(interfaceId) +
           ", AllowLowerTrustRegistration=" + (allowLowerTrustRegistration ? "True" : "False") +
           "): " + DescribeHResult(hresult);
}

std::string WinGetComActivationException::DescribeHResult(std::int32_t hresult) {
    switch (static_cast<std::uint32_t>(hresult)) {
    case ClassNotRegistered: return "Class not registered";
    case FileNotFound: return "File not found";
    case ElementNotFound: return "Element not found";
    case MetadataNameNotFound: return "Typename or Namespace was not found in metadata file";
    default: break;
    }
    // No system message table here: every other code is written as a number.
    return "HRESULT 0x" + Hex(hresult);
}

std::string WinGetComActivationException::HResultHex() const { return "0x" + Hex(hresult_); }

bool WinGetComActivationException::IsExpectedFallbackCondition() const {
    switch (static_cast<std::uint32_t>(hresult_)) {
    case ClassNotRegistered:
    case FileNotFound:
    case ElementNotFound:
    case MetadataNameNotFound: return true;
    default: break;
    }
    const std::string_view message = what();
    return Core::Text::FindIgnoreCase(message, "Element not found").has_value() ||
           Core::Text::FindIgnoreCase(message, "Typename or Namespace was not found in metadata file").has_value();
}

} // namespace Lumapak::PackageEngine::WinGet
