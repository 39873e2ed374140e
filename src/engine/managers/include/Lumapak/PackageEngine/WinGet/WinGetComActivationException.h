#pragma once
// The failed activation of a Windows Package Manager COM class, with the result code and the
// texts the manager logs when it falls back to a command-line back end.

#include "Lumapak/Core/Errors.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace Lumapak::PackageEngine::WinGet {

class WinGetComActivationException : public Core::Error {
public:
    // The class ID of the API's package manager class (the production set).
    static constexpr std::string_view PackageManagerClassId = "c53a4f16-787e-42a4-b304-29effb4bf597";

    WinGetComActivationException(std::string classId, std::string interfaceId, std::int32_t hresult,
                                 bool allowLowerTrustRegistration);

    // "WinGet COM activation failed for CLSID <class> (IID <interface>, AllowLowerTrustRegistration=
    // True|False): " + DescribeHResult.
    static std::string CreateMessage(std::string_view classId, std::string_view interfaceId, std::int32_t hresult,
                                     bool allowLowerTrustRegistration);
    // The four expected codes' texts, else "HRESULT 0x" + eight upper-case hexadecimal digits.
    static std::string DescribeHResult(std::int32_t hresult);

    const char* TypeName() const noexcept override { return "WinGetComActivationException"; }
    std::int32_t HResult() const noexcept { return hresult_; }
    const std::string& ClassId() const noexcept { return classId_; }
    const std::string& InterfaceId() const noexcept { return interfaceId_; }
    bool AllowLowerTrustRegistration() const noexcept { return allowLowerTrust_; }
    // "0x" + eight upper-case hexadecimal digits.
    std::string HResultHex() const;
    std::string Reason() const { return DescribeHResult(hresult_); }
    // The API is simply not there: one of the four expected codes, or a message naming one of the
    // first two reasons (ignoring case).
    bool IsExpectedFallbackCondition() const;

private:
    std::string classId_;
    std::string interfaceId_;
    std::int32_t hresult_;
    bool allowLowerTrust_;
};

} // namespace Lumapak::PackageEngine::WinGet
