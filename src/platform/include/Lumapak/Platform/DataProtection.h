#pragma once
// The Windows data protection of the current user (CryptUnprotectData with an optional entropy and
// no prompt), behind an interface of ours. Linux has no such store: there every protected text is
// refused, and tests put in the reversible protector to drive both outcomes.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace Lumapak::Platform {

// Windows error codes as std::error_code values (message "Windows error <code>").
const std::error_category& WindowsErrorCategory();
inline constexpr int WindowsErrorInvalidData = 13; // ERROR_INVALID_DATA
inline constexpr int WindowsErrorNotSupported = 50; // ERROR_NOT_SUPPORTED

class IDataProtection {
public:
    virtual ~IDataProtection() = default;
    // The clear bytes of `protectedBytes`, protected with `entropy`. Raises std::system_error in
    // WindowsErrorCategory() carrying the code of the failure.
    virtual std::string Unprotect(std::string_view protectedBytes, std::string_view entropy) const = 0;
};

// The system's protection: on Linux every call fails with WindowsErrorNotSupported.
class SystemDataProtection final : public IDataProtection {
public:
    std::string Unprotect(std::string_view protectedBytes, std::string_view entropy) const override;
};

// A reversible stand-in for tests: Protect gives bytes that only Unprotect with the same entropy
// turns back (others fail with WindowsErrorInvalidData); FailWith makes every call fail with a code.
class ReversibleTestDataProtection final : public IDataProtection {
public:
    std::string Protect(std::string_view clearBytes, std::string_view entropy) const;
    std::string Unprotect(std::string_view protectedBytes, std::string_view entropy) const override;
    // Every later Unprotect fails with this code; none restores normal answers.
    void FailWith(std::optional<int> windowsErrorCode);

private:
    mutable std::mutex lock_;
    std::optional<int> failure_;
};

// The protection the process uses (SystemDataProtection unless replaced).
std::shared_ptr<const IDataProtection> CurrentDataProtection();
// Replaces it (tests); returns the previous one. nullptr restores the default.
std::shared_ptr<const IDataProtection> SetDataProtection(std::shared_ptr<const IDataProtection> protection);

} // namespace Lumapak::Platform
