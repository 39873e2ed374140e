#pragma once
// UTF-8 to UTF-16 and back for the Win32 calls, which take and give UTF-16.

#include <string>
#include <string_view>
#include <system_error>

namespace Lumapak::Platform::detail {

// Raises std::system_error (illegal_byte_sequence) for text that is not UTF-8.
std::wstring Widen(std::string_view utf8);

// Unpaired surrogates become U+FFFD: Windows names may hold them, UTF-8 cannot.
std::string Narrow(std::wstring_view utf16);

// The error of a failed Win32 call (GetLastError), with the errc the project's contracts use.
std::error_code LastError() noexcept;
std::error_code Win32Error(unsigned long code) noexcept;

} // namespace Lumapak::Platform::detail
