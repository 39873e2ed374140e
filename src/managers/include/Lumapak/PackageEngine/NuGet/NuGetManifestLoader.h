#pragma once
// The single Atom entry of one package version on a v2 feed, downloaded and kept for the process:
// an entry of a fixed version for the life of the process, the latest entry for an hour.

#include "Lumapak/Core/Runtime/Clock.h"
#include "Lumapak/Core/Runtime/OverrideSlot.h"
#include "Lumapak/PackageEngine/Interfaces/IPackage.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace Lumapak::PackageEngine::NuGet {

class NuGetManifestCache {
public:
    static constexpr std::chrono::hours LatestLifetime{1};

    std::optional<std::string> FindVersion(std::int64_t key) const;
    void StoreVersion(std::int64_t key, std::string text);
    // The latest entry while younger than LatestLifetime.
    std::optional<std::string> FindLatest(std::int64_t key) const;
    void StoreLatest(std::int64_t key, std::string text);

    static NuGetManifestCache& Current();

private:
    mutable std::mutex lock_;
    std::map<std::int64_t, std::string> versions_;
    std::map<std::int64_t, std::pair<std::string, Core::Runtime::UtcTime>> latest_;
};

class ScopedNuGetManifestCacheOverride : public Core::Runtime::ScopedOverride<NuGetManifestCache> {
public:
    explicit ScopedNuGetManifestCacheOverride(NuGetManifestCache& cache);
};

class NuGetManifestLoader {
public:
    // The key of (manager name, source display text, id, version; the package's version when none).
    static std::int64_t GetCacheKey(const Interfaces::IPackage& package, std::optional<std::string_view> version);
    // The entry address of that version, or of the latest version for an empty one.
    static std::string GetManifestUrl(const Interfaces::IPackage& package, std::optional<std::string_view> version);
    // The entry text from the cache or the feed; a failed "x.y.0" is asked once more as "x.y". None
    // (logged) when it cannot be had. Never raises.
    static std::optional<std::string> GetManifestContent(const Interfaces::IPackage& package,
                                                         std::optional<std::string_view> version);
};

} // namespace Lumapak::PackageEngine::NuGet
