/*
 * Supplies the machine's and the user's stored search paths, from an installed reader if there is
 * one and otherwise from each hive's stored values. The reader slot is shared by the whole process
 * and used under its lock.
 */
#include "Lumapak/Platform/SearchPath.h"

#include "Lumapak/Platform/ProcessEnvironment.h"
#include "Lumapak/Platform/StoredEnvironment.h"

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
// The hive's Path value when it holds one as text; an unreadable hive holds none.
std::optional<StoredPathValue> StoredPath(EnvironmentHive hive) {
    const StoredEnvironmentRead read = ReadStoredEnvironment(hive);
    std::optional<StoredPathValue> path;
    for (const auto& value : read.Values) {
        if (IsSearchPathVariable(value.Name) && value.Kind != StoredValueKind::Other) {
            // The loop does not stop at a match, so the last matching text value wins.
            path = StoredPathValue{value.Data, value.Kind == StoredValueKind::ExpandString};
        }
    }
    return path;
}
} // namespace

StoredSearchPaths ReadStoredSearchPaths() {
    std::function<StoredSearchPaths()> reader;
    {
        // Copied under the lock but called after it is released, so a reader may itself call
        // SetStoredSearchPathsReader without deadlock.
        std::lock_guard lock(ReaderLock());
        reader = Reader();
    }
    if (reader) {
        return reader();
    }
    return StoredSearchPaths{StoredPath(EnvironmentHive::Machine), StoredPath(EnvironmentHive::User)};
}

// An empty function brings back reading from the stored environment.
void SetStoredSearchPathsReader(std::function<StoredSearchPaths()> reader) {
    std::lock_guard lock(ReaderLock());
    Reader() = std::move(reader);
}

} // namespace Lumapak::Platform
