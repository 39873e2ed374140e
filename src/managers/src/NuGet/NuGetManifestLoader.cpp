/*
 * Fetches a package's manifest from its NuGet V2 feed and remembers the text. A version, either
 * passed in or taken from the package, decides the path: with one, the entry for that version is
 * requested and cached without an age check; with an empty one, the latest entry is requested and
 * its cached copy expires. GetManifestContent looks in the matching cache first, downloads on a
 * miss and stores what it got under the same key. Failures are logged and give none.
 */
#include "Lumapak/PackageEngine/NuGet/NuGetManifestLoader.h"

#include "Lumapak/Core/Logging/Logger.h"
#include "Lumapak/Core/Text/Strings.h"
#include "Lumapak/Core/Tools/Names.h"
#include "Lumapak/PackageEngine/Interfaces/IManagerSource.h"
#include "Lumapak/PackageEngine/Interfaces/IPackageManager.h"
#include "Lumapak/PackageEngine/NuGet/NuGetV2Feed.h"

namespace Lumapak::PackageEngine::NuGet {

namespace {

using Core::Logging::Logger;
using Core::Runtime::Clock;
namespace Text = Core::Text;

Core::Runtime::OverrideSlot<NuGetManifestCache> gCacheOverride;

// An empty text passed as the version counts as given: it does not fall back to the package's own
// version but leads to the latest manifest.
std::string VersionOf(const Interfaces::IPackage& package, std::optional<std::string_view> version) {
    return version ? std::string(*version) : package.Version();
}

} // namespace

std::optional<std::string> NuGetManifestCache::FindVersion(std::int64_t key) const {
    std::lock_guard lock(lock_);
    const auto found = versions_.find(key);
    return found == versions_.end() ? std::nullopt : std::optional<std::string>(found->second);
}

void NuGetManifestCache::StoreVersion(std::int64_t key, std::string text) {
    std::lock_guard lock(lock_);
    versions_.insert_or_assign(key, std::move(text));
}

// An entry exactly LatestLifetime old is already a miss. It is not removed here; the next
// StoreLatest for the key overwrites it.
std::optional<std::string> NuGetManifestCache::FindLatest(std::int64_t key) const {
    std::lock_guard lock(lock_);
    const auto found = latest_.find(key);
    if (found == latest_.end() || Clock::Current().UtcNow() - found->second.second >= LatestLifetime) {
        return std::nullopt;
    }
    return found->second.first;
}

void NuGetManifestCache::StoreLatest(std::int64_t key, std::string text) {
    std::lock_guard lock(lock_);
    latest_.insert_or_assign(key, std::make_pair(std::move(text), Clock::Current().UtcNow()));
}

NuGetManifestCache& NuGetManifestCache::Current() {
    static NuGetManifestCache process;
    auto* overridden = gCacheOverride.Get();
    return overridden ? *overridden : process;
}

ScopedNuGetManifestCacheOverride::ScopedNuGetManifestCacheOverride(NuGetManifestCache& cache)
    : ScopedOverride(gCacheOverride, cache) {}

// The version hashed is the resolved one, so naming the package's own version gives the same key
// as naming none. Manager and source label are part of the key, which keeps manifests of the same
// package from different sources apart.
std::int64_t NuGetManifestLoader::GetCacheKey(const Interfaces::IPackage& package,
                                              std::optional<std::string_view> version) {
    return Core::CoreTools::HashStringAsLong(package.Manager()->Name() + "\\" + package.Source()->DisplayLabel() +
                                             "\\" + package.Id() + "\\" + VersionOf(package, version));
}

std::string NuGetManifestLoader::GetManifestUrl(const Interfaces::IPackage& package,
                                                std::optional<std::string_view> version) {
    const std::string text = VersionOf(package, version);
    const std::string address = package.Source()->Url();
    return text.empty() ? NuGetV2Feed::LatestEntryUrl(address, package.Id())
                        : NuGetV2Feed::EntryUrl(address, package.Id(), text);
}

std::optional<std::string> NuGetManifestLoader::GetManifestContent(const Interfaces::IPackage& package,
                                                                   std::optional<std::string_view> version) {
    const std::string text = VersionOf(package, version);
    const auto key = GetCacheKey(package, version);
    auto& cache = NuGetManifestCache::Current();
    const std::string& manager = package.Manager()->Name();
    if (!text.empty()) {
        if (auto cached = cache.FindVersion(key)) {
            Logger::Debug("Loading cached NuGet manifest for package " + package.Id() + " on manager " + manager,
                          "GetManifestContent");
            return cached;
        }
    } else if (auto cached = cache.FindLatest(key)) {
        return cached;
    }
    // Declared outside the try block so that the handler can name the address that was asked for
    // last.
    std::string address = GetManifestUrl(package, version);
    try {
        const auto client = NuGetV2Feed::NewClient();
        auto response = NuGetV2Feed::Fetch(client, *package.Source(), address);
        // A version ending in .0 gets a second try without that part: an address ending in
        // '1.2.0') becomes one ending in '1.2'). The closing quote and bracket belong to the
        // pattern, so 1.0.0 is shortened to 1.0 and not further.
        if (!response.Content && text.ends_with(".0")) {
            const std::string first = address;
            address = Text::ReplaceAll(address, ".0')", "')");
            Logger::Debug("Asking for the manifest at Url=" + Core::Net::MaskUriUserInfo(address) +
                              " after Url=" + Core::Net::MaskUriUserInfo(first) + " failed",
                          "GetManifestContent");
            response = NuGetV2Feed::Fetch(client, *package.Source(), address);
        }
        if (!response.Content) {
            Logger::Warn("Failed to download the " + manager +
                             " manifest at Url=" + Core::Net::MaskUriUserInfo(address) + ": " + *response.Error,
                         "GetManifestContent");
            return std::nullopt;
        }
        // The key still stands for the version asked for, even when the shortened address supplied
        // the manifest, so the next call for 1.2.0 is answered from the cache. A failed download
        // stores nothing and is tried again on the next call.
        if (text.empty()) {
            cache.StoreLatest(key, *response.Content);
        } else {
            cache.StoreVersion(key, *response.Content);
        }
        return response.Content;
    } catch (const std::exception& error) {
        Logger::Warn("Failed to download the " + manager + " manifest at Url=" + Core::Net::MaskUriUserInfo(address),
                     "GetManifestContent");
        Logger::Warn(error, "GetManifestContent");
        return std::nullopt;
    }
}

} // namespace Lumapak::PackageEngine::NuGet
