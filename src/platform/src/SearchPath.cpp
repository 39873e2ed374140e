#include "Lumapak/Platform/SearchPath.h"

#include "Lumapak/Platform/Environment.h"

#include <algorithm>
#include <mutex>
#include <utility>

namespace Lumapak::Platform {

namespace {
std::mutex& ReaderLock() {
    static std::mutex lock;
    return lock;
}
std::function<StoredSearchPaths()>& Reader() {
    static std::function<StoredSearchPaths()> reader;
    return reader;
}
} // namespace

std::string ProcessSearchPath() {
    std::string path = GetEnvironmentVariable("PATH").value_or("");
    std::replace(path.begin(), path.end(), ':', ';');
    return path;
}

StoredSearchPaths ReadStoredSearchPaths() {
    std::function<StoredSearchPaths()> reader;
    {
        std::lock_guard lock(ReaderLock());
        reader = Reader();
    }
    return reader ? reader() : StoredSearchPaths{};
}

void SetStoredSearchPathsReader(std::function<StoredSearchPaths()> reader) {
    std::lock_guard lock(ReaderLock());
    Reader() = std::move(reader);
}

bool IsFullyQualifiedPath(std::string_view path) { return !path.empty() && path.front() == '/'; }

bool IsPathRooted(std::string_view path) {
    return !path.empty() && (path.front() == '/' || path.front() == '\\');
}

std::filesystem::path ToFileSystemPath(std::string_view path) {
    std::string text(path);
    std::replace(text.begin(), text.end(), '\\', '/');
    return std::filesystem::path(text);
}

} // namespace Lumapak::Platform
