#pragma once
// The options read from each options file (or the defaults built for a missing one), by file
// name, for the life of the process: a file changed on disk is read again only after a restart.
// The process has one cache, Current(); a test or fuzz target constructs its own and points the
// factory at it with ScopedInstallOptionsCacheOverride.

#include "Lumapak/Core/Runtime/OverrideSlot.h"
#include "Lumapak/PackageEngine/Packages/InstallOptions.h"

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace Lumapak::PackageEngine::Packages {

class InstallOptionsCache {
public:
    InstallOptionsCache() = default;
    InstallOptionsCache(const InstallOptionsCache&) = delete;
    InstallOptionsCache& operator=(const InstallOptionsCache&) = delete;

    static InstallOptionsCache& Current();

    // A copy of the entry, if the name has one. Safe from any thread.
    std::optional<InstallOptions> TryGet(std::string_view fileName) const;
    bool Contains(std::string_view fileName) const;
    // Stores a copy under the name; a later store of the same name wins. Entries are never removed.
    void Store(std::string_view fileName, const InstallOptions& options);

private:
    mutable std::mutex mutex_;
    std::map<std::string, InstallOptions, std::less<>> entries_;
};

class ScopedInstallOptionsCacheOverride : public Core::Runtime::ScopedOverride<InstallOptionsCache> {
public:
    explicit ScopedInstallOptionsCacheOverride(InstallOptionsCache& cache);
};

} // namespace Lumapak::PackageEngine::Packages
