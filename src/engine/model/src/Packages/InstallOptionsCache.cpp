/*
 * Keeps loaded options in memory by file name, in one process-wide cache unless a scoped override
 * supplies another. Lookups and stores lock the same mutex. TryGet returns a copy made under that
 * lock, so a caller can change its result without touching the entry.
 */
#include "Lumapak/PackageEngine/Packages/InstallOptionsCache.h"


namespace Lumapak::PackageEngine::Packages {

namespace {
Core::Runtime::OverrideSlot<InstallOptionsCache> gOverride;
} // namespace

InstallOptionsCache& InstallOptionsCache::Current() {
    if (InstallOptionsCache* cache = gOverride.Get()) {
        return *cache;
    }
    // Created on the first call that finds no override; C++ makes this initialisation thread-safe.
    static InstallOptionsCache processCache;
    return processCache;
}

std::optional<InstallOptions> InstallOptionsCache::TryGet(std::string_view fileName) const {
    const std::lock_guard lock(mutex_);
    const auto found = entries_.find(fileName);
    if (found == entries_.end()) {
        return std::nullopt;
    }
    return found->second;
}

bool InstallOptionsCache::Contains(std::string_view fileName) const {
    const std::lock_guard lock(mutex_);
    return entries_.find(fileName) != entries_.end();
}

void InstallOptionsCache::Store(std::string_view fileName, const InstallOptions& options) {
    const std::lock_guard lock(mutex_);
    // Replaces an existing entry, so the last store for a name wins.
    entries_.insert_or_assign(std::string(fileName), options);
}

ScopedInstallOptionsCacheOverride::ScopedInstallOptionsCacheOverride(InstallOptionsCache& cache)
    : ScopedOverride(gOverride, cache) {}

} // namespace Lumapak::PackageEngine::Packages
