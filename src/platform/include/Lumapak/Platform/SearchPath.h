#pragma once
// What the executable search needs of the machine: the search path of the running process, the
// stored (persisted) machine and user PATH values, and the Windows notions of rooted and fully
// qualified paths.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace Lumapak::Platform {

// The running process's PATH as a ";"-separated list. On Linux, PATH separates its folders with
// ":"; both ":" and ";" count as separators here, so a PATH written either way is read whole. On
// Windows PATH is such a list already and is answered as it is (a ":" there follows a drive letter).
std::string ProcessSearchPath();

// A PATH value as it is stored: its raw text and whether it is an expandable value
// (%NAME% references are then expanded with the process's variables by the reader).
struct StoredPathValue {
    std::string Raw;
    bool Expandable = false;
    bool operator==(const StoredPathValue&) const = default;
};

// The PATH values of the machine's and the user's stored environment; none when not stored.
struct StoredSearchPaths {
    std::optional<StoredPathValue> Machine;
    std::optional<StoredPathValue> User;
    bool operator==(const StoredSearchPaths&) const = default;
};

// Reads the stored PATH values from the stored environment (StoredEnvironment.h): the value named
// Path in any letter case, when it is a text; none for an unreadable hive. A reader installed with
// SetStoredSearchPathsReader answers instead.
StoredSearchPaths ReadStoredSearchPaths();
// Replaces (or, with an empty function, restores) the reader; for tests.
void SetStoredSearchPathsReader(std::function<StoredSearchPaths()> reader);

// A path that names one location without reference to a current folder or drive: an absolute
// path of the platform ("/usr/bin" on Linux, "C:\Tools" or "\\server\share" on Windows).
bool IsFullyQualifiedPath(std::string_view path);
// A path that starts at a root of the platform (fully qualified, or on Windows drive-relative or
// starting with a separator).
bool IsPathRooted(std::string_view path);
// A path text written with either separator as a path of this platform: "\" becomes "/" on Linux,
// "/" becomes "\" on Windows.
std::filesystem::path ToFileSystemPath(std::string_view path);

} // namespace Lumapak::Platform
