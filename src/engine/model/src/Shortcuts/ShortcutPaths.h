#pragma once
// The path rules the shortcut stores and the remover share. Shortcut folders are compared as the
// file system compares names (Platform::FileNamesIgnoreCase): exactly on a case-sensitive one, so a
// folder that differs from a root only in case is never taken for it; a "link" is what Windows
// calls a reparse point.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace Lumapak::PackageEngine::Shortcuts::detail {

// Absolute, lexically normal, without a trailing separator (except for the root itself); none
// for an empty text or when the current folder cannot be read.
std::optional<std::string> FullPathText(std::string_view path);
// A full path with the system's separator after it (a root, which has one, as it is): the prefix of
// every path below it.
std::string WithTrailingSeparator(std::string fullPath);
// Two path texts are equal, or `text` starts with `prefix`, by the file system's rule for names.
bool SamePathText(std::string_view a, std::string_view b);
bool StartsWithPathText(std::string_view text, std::string_view prefix);
// Both full paths are equal by that rule; false when either cannot be built.
bool AreSamePath(std::string_view a, std::string_view b);
// The full path of `path` starts with the full path of `folder` and a separator, by that rule;
// false when either cannot be built.
bool IsUnder(std::string_view folder, std::string_view path);
// The name ends in ".lnk" or ".url", ignoring case.
bool HasShortcutExtension(std::string_view path);
// The entry exists and is a link; true when that cannot be told.
bool IsLinkOrUnknown(const std::filesystem::path& path);
// The entry exists; false when that cannot be told.
bool Exists(const std::filesystem::path& path);

} // namespace Lumapak::PackageEngine::Shortcuts::detail
