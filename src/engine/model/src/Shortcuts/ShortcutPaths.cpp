/*
 * Brings path texts into one comparable form and answers questions about them for the shortcut
 * code. FullPathText does the normalising, and AreSamePath and IsUnder build on it; SamePathText
 * and StartsWithPathText compare texts as given, so their callers must normalise first.
 * IsLinkOrUnknown and Exists ask the disk about the entry itself without following a link, and
 * turn a failed lookup into a fixed answer instead of throwing.
 */
#include "src/Shortcuts/ShortcutPaths.h"
#include "Lumapak/Platform/PathText.h"

#include "Lumapak/Core/Text/Strings.h"
#include "Lumapak/Platform/FileSystem.h"

#include <algorithm>
#include <system_error>

namespace fs = std::filesystem;

namespace Lumapak::PackageEngine::Shortcuts::detail {

namespace Text = Core::Text;

namespace {
// The system's separator in a normal path ('\\' on Windows); '/' separates on every system.
constexpr char kSeparator = static_cast<char>(fs::path::preferred_separator);

bool IsSeparator(char c) { return c == '/' || c == kSeparator; }
} // namespace

std::optional<std::string> FullPathText(std::string_view path) {
    if (path.empty()) {
        return std::nullopt;
    }
    std::error_code error;
    const fs::path absolute = fs::absolute(Platform::PathFromUtf8(path), error);
    if (error) {
        return std::nullopt;
    }
    // This works on the text alone: "a/../b" becomes "b" even when "a" is a link, and the path
    // need not exist.
    const fs::path normal = absolute.lexically_normal();
    std::string text = Platform::PathToUtf8(normal);
    // The root keeps its separator ("/", "C:\\").
    const std::size_t root = std::max<std::size_t>(1, Platform::PathToUtf8(normal.root_path()).size());
    // "/menu/Apps/" loses its last separator, while "/" stops at the root length of 1 and never
    // becomes empty.
    while (text.size() > root && IsSeparator(text.back())) {
        text.pop_back();
    }
    return text;
}

std::string WithTrailingSeparator(std::string fullPath) {
    if (fullPath.empty() || !IsSeparator(fullPath.back())) {
        fullPath.push_back(kSeparator);
    }
    return fullPath;
}

bool SamePathText(std::string_view a, std::string_view b) {
    return Platform::FileNamesIgnoreCase ? Text::EqualsIgnoreCase(a, b) : a == b;
}

bool StartsWithPathText(std::string_view text, std::string_view prefix) {
    return Platform::FileNamesIgnoreCase ? Text::StartsWithIgnoreCase(text, prefix) : text.starts_with(prefix);
}

bool AreSamePath(std::string_view a, std::string_view b) {
    const auto fullA = FullPathText(a);
    const auto fullB = FullPathText(b);
    return fullA && fullB && SamePathText(*fullA, *fullB);
}

bool IsUnder(std::string_view folder, std::string_view path) {
    const auto fullFolder = FullPathText(folder);
    const auto fullPath = FullPathText(path);
    if (!fullFolder || !fullPath) {
        return false;
    }
    // The separator keeps "/menu/Apps2" from counting as below "/menu/Apps", and the length test
    // excludes the folder itself.
    const std::string prefix = WithTrailingSeparator(*fullFolder);
    return fullPath->size() > prefix.size() && StartsWithPathText(*fullPath, prefix);
}

bool HasShortcutExtension(std::string_view path) {
    return Text::EndsWithIgnoreCase(path, ".lnk") || Text::EndsWithIgnoreCase(path, ".url");
}

bool IsLinkOrUnknown(const fs::path& path) {
    std::error_code error;
    const auto status = fs::symlink_status(path, error);
    if (error) {
        // A missing entry can set the error too, so the type decides: missing means no link, while
        // a refused lookup counts as one.
        return status.type() != fs::file_type::not_found;
    }
    return status.type() == fs::file_type::symlink;
}

bool Exists(const fs::path& path) {
    std::error_code error;
    const auto status = fs::symlink_status(path, error);
    // A link whose target is gone still exists here, because the link itself is looked up.
    return !error && status.type() != fs::file_type::not_found;
}

} // namespace Lumapak::PackageEngine::Shortcuts::detail
