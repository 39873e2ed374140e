/*
 * Remembers, for a limited time, which versions a package has, whether listing them failed lately
 * and whether a candidate version may be offered. One mutex guards all three maps, and callers
 * pass in the current time. Reading does not remove an expired entry; it is ignored until a later
 * store replaces it.
 */
#include "Lumapak/PackageEngine/ManagerClasses/SkippedMajorCaches.h"

namespace Lumapak::PackageEngine::ManagerClasses {

// An entry whose age equals the lifetime is already stale. The new version must match the stored
// one unless the package is pinned: an entry stored for 2.0.0 still serves a pinned package that
// asks with 1.9.0, but not an unpinned one.
std::optional<std::vector<std::string>> SkippedMajorCaches::FreshVersions(std::int64_t key, std::string_view newVersion,
                                                                          bool includePreReleases, bool pinned,
                                                                          Core::Runtime::UtcTime now) const {
    std::lock_guard lock(mutex_);
    const auto it = versions_.find(key);
    if (it == versions_.end() || it->second.IncludePreReleases != includePreReleases ||
        now - it->second.Time >= VersionsLifetime || !(pinned || it->second.NewVersion == newVersion)) {
        return std::nullopt;
    }
    return it->second.Versions;
}

void SkippedMajorCaches::StoreVersions(std::int64_t key, std::string newVersion, std::vector<std::string> versions,
                                       bool includePreReleases, Core::Runtime::UtcTime now) {
    std::lock_guard lock(mutex_);
    // A successful listing ends the waiting time after an earlier failure.
    failures_.erase(key);
    versions_.insert_or_assign(key, VersionsEntry{std::move(newVersion), std::move(versions), includePreReleases, now});
}

bool SkippedMajorCaches::FailedRecently(std::int64_t key, Core::Runtime::UtcTime now) const {
    std::lock_guard lock(mutex_);
    const auto it = failures_.find(key);
    return it != failures_.end() && now - it->second < FailureLifetime;
}

void SkippedMajorCaches::StoreFailure(std::int64_t key, Core::Runtime::UtcTime now) {
    std::lock_guard lock(mutex_);
    failures_.insert_or_assign(key, now);
}

std::optional<bool> SkippedMajorCaches::FreshEligibility(std::string_view candidate, std::int64_t key,
                                                         Core::Runtime::UtcTime now) const {
    std::lock_guard lock(mutex_);
    // The answer belongs to one candidate of one package, so both form the key.
    const auto it = eligibility_.find(std::pair<std::string, std::int64_t>(candidate, key));
    if (it == eligibility_.end() || now - it->second.Time >= EligibilityLifetime) {
        return std::nullopt;
    }
    return it->second.Eligible;
}

void SkippedMajorCaches::StoreEligibility(std::string candidate, std::int64_t key, bool eligible,
                                          Core::Runtime::UtcTime now) {
    std::lock_guard lock(mutex_);
    eligibility_.insert_or_assign({std::move(candidate), key}, EligibilityEntry{eligible, now});
}

} // namespace Lumapak::PackageEngine::ManagerClasses
