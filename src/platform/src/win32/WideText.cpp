/*
 * Converts between UTF-8 and UTF-16 and turns Win32 codes into std::error_code. Both conversions
 * call the system twice, first to measure and then to fill a string of exactly that size. They
 * differ on malformed input: Widen throws, while Narrow substitutes.
 */
#include "src/win32/WideText.h"

#include "src/win32/WindowsApi.h"

#include <climits>

namespace Lumapak::Platform::detail {

std::wstring Widen(std::string_view utf8) {
    // The system call rejects a length of 0, so without this an empty text would be reported as
    // not UTF-8.
    if (utf8.empty()) {
        return {};
    }
    // The system call takes its length as an int; a larger size would not survive the cast below.
    if (utf8.size() > INT_MAX) {
        throw std::system_error(std::make_error_code(std::errc::value_too_large), "text too long");
    }
    const int length = static_cast<int>(utf8.size());
    const int units = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), length, nullptr, 0);
    if (units <= 0) {
        throw std::system_error(std::make_error_code(std::errc::illegal_byte_sequence), "text is not UTF-8");
    }
    std::wstring wide(static_cast<std::size_t>(units), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), length, wide.data(), units);
    return wide;
}

std::string Narrow(std::wstring_view utf16) {
    if (utf16.empty()) {
        return {};
    }
    if (utf16.size() > INT_MAX) {
        throw std::system_error(std::make_error_code(std::errc::value_too_large), "text too long");
    }
    const int length = static_cast<int>(utf16.size());
    // Without WC_ERR_INVALID_CHARS an unpaired surrogate becomes U+FFFD.
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, utf16.data(), length, nullptr, 0, nullptr, nullptr);
    std::string narrow(static_cast<std::size_t>(bytes > 0 ? bytes : 0), '\0');
    if (bytes > 0) {
        WideCharToMultiByte(CP_UTF8, 0, utf16.data(), length, narrow.data(), bytes, nullptr, nullptr);
    }
    return narrow;
}

// For example, ERROR_SHARING_VIOLATION becomes resource_unavailable_try_again, while
// ERROR_ACCESS_DENIED keeps its number in the system category.
std::error_code Win32Error(unsigned long code) noexcept {
    switch (code) {
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
        // The system category does not map these; the project's busy error is this one.
        return std::make_error_code(std::errc::resource_unavailable_try_again);
    default: return {static_cast<int>(code), std::system_category()};
    }
}

// Call it straight after the failed call, before another one can replace the thread's last error.
std::error_code LastError() noexcept { return Win32Error(GetLastError()); }

} // namespace Lumapak::Platform::detail
