#include "Lumapak/Platform/SearchPath.h"
#include "Lumapak/Platform/PathText.h"

#include "Lumapak/Platform/Environment.h"

#include <algorithm>

namespace Lumapak::Platform {

namespace {
bool IsSeparator(char c) { return c == '\\' || c == '/'; }
bool IsDriveLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool StartsWithDrive(std::string_view path) { return path.size() >= 2 && IsDriveLetter(path[0]) && path[1] == ':'; }
} // namespace

// PATH is already a ";" list here, and ":" belongs to its drive letters.
std::string ProcessSearchPath() { return GetEnvironmentVariable("PATH").value_or(""); }

// "C:\x" and "C:/x", or a UNC or device path ("\\server\share", "\\?\C:\x"); never "C:x" or "\x",
// which depend on the current drive or its current folder.
bool IsFullyQualifiedPath(std::string_view path) {
    if (path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1])) {
        return true;
    }
    return path.size() >= 3 && StartsWithDrive(path) && IsSeparator(path[2]);
}

bool IsPathRooted(std::string_view path) { return (!path.empty() && IsSeparator(path[0])) || StartsWithDrive(path); }

// The system's own separator, so that a path built from "/" and "\" parts reads as one.
std::filesystem::path ToFileSystemPath(std::string_view path) {
    std::string text(path);
    std::replace(text.begin(), text.end(), '/', '\\');
    return PathFromUtf8(text);
}

} // namespace Lumapak::Platform
