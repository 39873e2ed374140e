#pragma once
// The reader of the user's NuGet configuration files (nuget.config): package source mapping,
// per-source credentials and stored passwords.

#include "Lumapak/PackageEngine/NuGet/NuGetConfigSettings.h"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Lumapak::PackageEngine::NuGet {

class NuGetConfigFiles {
public:
    // The optional entropy NuGet's own tools protect a stored password with: the UTF-8 bytes of "NuGet".
    static constexpr std::string_view Entropy = "NuGet";
    // A configuration file longer than this many characters (UTF-16 units) is refused unread.
    static constexpr std::size_t MaxCharacters = 4 * 1024 * 1024;

    // Reads the files, earlier ones taking precedence (key by key; a `clear` in a mapping ends the
    // mappings of the later files). Never raises: a file that cannot be read or parsed (missing,
    // not well-formed, with a document type declaration, too long) is skipped with two warnings.
    static NuGetConfigSettings Read(const std::vector<std::filesystem::path>& paths);

    // The password of a stored "Password" value: base64, then the user's data protection with
    // Entropy, then UTF-8. None, with two warnings, when either step fails.
    static std::optional<std::string> DecryptPassword(std::string_view stored);

    // "_x0020_" -> " ": each underscore, "x", four hexadecimal digits and underscore becomes the
    // character of that code; everything else stays.
    static std::string DecodeName(std::string_view name);
};

} // namespace Lumapak::PackageEngine::NuGet
