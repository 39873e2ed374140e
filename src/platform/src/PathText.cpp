#include "Lumapak/Platform/PathText.h"

#include <system_error>

namespace Lumapak::Platform {

// Portable as it is: the standard library converts char8_t text to and from the native encoding.
std::filesystem::path PathFromUtf8(std::string_view utf8) {
#ifdef _WIN32
    std::u8string text(utf8.size(), u8'\0');
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        text[i] = static_cast<char8_t>(utf8[i]);
    }
    try {
        return std::filesystem::path(text);
    } catch (const std::system_error&) {
        throw std::system_error(std::make_error_code(std::errc::illegal_byte_sequence), "file name is not UTF-8");
    }
#else
    return std::filesystem::path(std::string(utf8));
#endif
}

std::string PathToUtf8(const std::filesystem::path& path) {
#ifdef _WIN32
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
#else
    return path.string();
#endif
}

} // namespace Lumapak::Platform
