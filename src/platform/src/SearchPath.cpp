/*
 * Converts this system's PATH and backslashed path text to and from the forms callers use, keeping
 * no state.
 */
#include "Lumapak/Platform/SearchPath.h"
#include "Lumapak/Platform/PathText.h"

#include "Lumapak/Platform/Environment.h"

#include <algorithm>

namespace Lumapak::Platform {

std::string ProcessSearchPath() {
    std::string path = GetEnvironmentVariable("PATH").value_or("");
    // /usr/bin:/bin becomes /usr/bin;/bin.
    std::replace(path.begin(), path.end(), ':', ';');
    return path;
}

bool IsFullyQualifiedPath(std::string_view path) { return !path.empty() && path.front() == '/'; }

// A leading backslash counts here but not in IsFullyQualifiedPath: \tmp is rooted yet not fully
// qualified.
bool IsPathRooted(std::string_view path) { return !path.empty() && (path.front() == '/' || path.front() == '\\'); }

std::filesystem::path ToFileSystemPath(std::string_view path) {
    std::string text(path);
    std::replace(text.begin(), text.end(), '\\', '/');
    return PathFromUtf8(text);
}

} // namespace Lumapak::Platform
