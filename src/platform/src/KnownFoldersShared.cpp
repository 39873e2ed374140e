#include "src/SystemKnownFolder.h"

#include <map>
#include <mutex>
#include <string>
#include <utility>

// The known folders' overrides and the user's runtime folder, on both systems; each system's half
// names its own folders and makes its private ones.

namespace fs = std::filesystem;

namespace Lumapak::Platform {

namespace {

std::mutex gOverrideLock;
// Keyed by the folder, so a folder added to the enumeration needs no size kept in step here.
std::map<KnownFolder, fs::path> gOverrides;

} // namespace

fs::path GetKnownFolder(KnownFolder folder) {
    {
        std::lock_guard lock(gOverrideLock);
        if (const auto found = gOverrides.find(folder); found != gOverrides.end()) {
            return found->second;
        }
    }
    return Detail::SystemKnownFolder(folder);
}

void SetKnownFolderOverride(KnownFolder folder, std::optional<fs::path> path) {
    std::lock_guard lock(gOverrideLock);
    if (path) {
        gOverrides.insert_or_assign(folder, std::move(*path));
    } else {
        gOverrides.erase(folder);
    }
}

fs::path UserRuntimeDirectory(std::error_code& error) {
    error.clear();
    if (auto folder = Detail::SystemRuntimeFolder()) {
        return std::move(*folder);
    }
    // A temporary folder another user got to first must not lock the user out: the data folder,
    // which only the user can write to, is the second place.
    auto folder = PrivateFolderIn(GetKnownFolder(KnownFolder::Temp), "vkz-runtime-", error);
    if (!error) {
        return folder;
    }
    if (const auto local = GetKnownFolder(KnownFolder::LocalApplicationData); !local.empty()) {
        std::error_code second;
        folder = PrivateFolderIn(local, "vkz-runtime-", second);
        if (!second) {
            error.clear();
            return folder;
        }
    }
    return {};
}

} // namespace Lumapak::Platform
