#pragma once
// The one crossing between the project's UTF-8 text and file-system paths. On Windows a path holds
// UTF-16, and a path made from a std::string (or read back with .string()) takes each byte as one
// character, which corrupts every non-ASCII name; these decode and encode UTF-8 instead. On Linux
// both are the identity.

#include <filesystem>
#include <string>
#include <string_view>

namespace Lumapak::Platform {

// The path the UTF-8 text names. Raises std::system_error (illegal_byte_sequence) for text that is
// not UTF-8 on Windows, where no path could hold it.
std::filesystem::path PathFromUtf8(std::string_view utf8);

// The path's text as UTF-8.
std::string PathToUtf8(const std::filesystem::path& path);

} // namespace Lumapak::Platform
