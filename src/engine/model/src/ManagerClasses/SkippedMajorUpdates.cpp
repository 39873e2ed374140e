/*
 * Replaces a major update that the user's options skip with the newest suitable version inside the
 * installed major. OfferUpdatesWithinSkippedMajors walks the rows and asks
 * UpdateWithinSkippedMajor for each major one; that loads the options, gets the version list and
 * lets NewestVersionWithinMajor choose. Version lists, failed listings and eligibility answers go
 * through skippedMajorCaches_, so repeated update listings need not ask the tool again each time.
 * When no replacement is found, the original row stays in the list.
 */
#include "Lumapak/Core/Logging/Logger.h"
#include "Lumapak/Core/Runtime/Clock.h"
#include "Lumapak/Core/Runtime/Task.h"
#include "Lumapak/Core/Text/Regex.h"
#include "Lumapak/Core/Tools/Names.h"
#include "Lumapak/PackageEngine/ManagerClasses/PackageManager.h"
#include "Lumapak/PackageEngine/Packages/InstallOptionsFactory.h"
#include "Lumapak/PackageEngine/Packages/Package.h"

#include <algorithm>

namespace Lumapak::PackageEngine::ManagerClasses {

namespace {

using Core::Logging::Logger;
using Interfaces::PackageList;
using Interfaces::PackagePtr;
using Packages::InstallOptions;
namespace Runtime = Core::Runtime;

Runtime::UtcTime Now() { return Runtime::Clock::Current().UtcNow(); }

} // namespace

// Words such as beta or rc count anywhere in the text and in any case. The last two patterns catch
// forms without a word: 1.0b2 through the letter between digits, and 1.2.3-4 through the hyphen
// after the leading numbers. A plain 1.2.3 matches nothing.
bool PackageManager::IsPreRelease(std::string_view version) {
    static const Core::Text::Regex pattern(
        R"(alpha|beta|preview|pre|rc|dev|snapshot|nightly|canary|insider|\d[ab]\d|^[vV]?\d+(\.\d+)*-)",
        Core::Text::RegexOptions::IgnoreCase);
    return pattern.IsMatch(version);
}

// weak_from_this is empty when no shared_ptr owns this manager; the package's own manager is used
// then.
std::shared_ptr<Interfaces::IPackageManager> PackageManager::Self(const PackagePtr& package) {
    if (auto self = weak_from_this().lock()) {
        return self;
    }
    return package->Manager();
}

// Needs a manager that can update to an exact version, since a replacement is of no use if the
// tool would install the newest one anyway. The list is copied only at the first replacement, and
// each new row takes the index of the old one, so order and size stay the same.
PackageList PackageManager::OfferUpdatesWithinSkippedMajors(const PackageList& updates) {
    if (!CanUpdateToExactVersion() || updates.empty()) {
        return updates;
    }
    std::optional<PackageList> replaced;
    for (std::size_t i = 0; i < updates.size(); ++i) {
        if (!updates[i]->IsUpdateMajor()) {
            continue;
        }
        if (auto row = UpdateWithinSkippedMajor(updates[i])) {
            if (!replaced) {
                replaced = updates;
            }
            (*replaced)[i] = std::move(row);
        }
    }
    return replaced ? std::move(*replaced) : updates;
}

// A null result means that the original row is kept. That covers options that do not skip majors,
// a missing version list, no candidate, a suppressed candidate and any std::exception, so one
// package's trouble does not end the whole update listing.
PackagePtr PackageManager::UpdateWithinSkippedMajor(const PackagePtr& package, std::optional<InstallOptions> options) {
    constexpr std::string_view caller = "UpdateWithinSkippedMajor";
    try {
        const InstallOptions applicable =
            options ? std::move(*options) : Packages::InstallOptionsFactory::LoadApplicable(*package);
        if (!applicable.Get(InstallOptions::Flag::SkipMajorUpdates)) {
            return nullptr;
        }
        const bool preReleases = applicable.Get(InstallOptions::Flag::PreRelease);
        const auto versions = VersionsForSkippedMajor(package, preReleases);
        if (!versions) {
            return nullptr;
        }
        const auto candidate = NewestVersionWithinMajor(package, *versions, preReleases);
        if (!candidate) {
            return nullptr;
        }
        auto row = std::make_shared<Packages::Package>(package->Name(), package->Id(), package->Version(), *candidate,
                                                       package->Source(), Self(package), package->Overrides());
        row->SetIsReinstallOnly(package->IsReinstallOnly());
        // The check is made on the new row, so it concerns the candidate version and not the major
        // update it would replace.
        if (IsUpdateSuppressed(row)) {
            Logger::Info("Not offering " + package->Id() + " " + *candidate +
                             " within its installed major: that update is suppressed until a newer version is "
                             "available.",
                         caller);
            return nullptr;
        }
        Logger::Info("Offering " + package->Id() + " " + *candidate + " instead of " + package->NewVersion() +
                         ": major updates are skipped for this package.",
                     caller);
        // The pin also matters to VersionsForSkippedMajor: the row's new version is now the
        // candidate, and the pin lets a cached list stored under the feed's newer version still be
        // used.
        row->Overrides().PinUpdate = true;
        return row;
    } catch (const std::exception& error) {
        Logger::Warn("Could not look for an update of " + package->Id() + " within its installed major version",
                     caller);
        Logger::Warn(error, caller);
        return nullptr;
    }
}

// Returns no value when the listing timed out or failed recently. An empty list is returned as
// such but remembered as a failure, so while that failure is fresh later calls get no value
// without starting a task.
std::optional<std::vector<std::string>> PackageManager::VersionsForSkippedMajor(const PackagePtr& package,
                                                                                bool includePreReleases) {
    const auto key = package->IdentityHash();
    if (auto cached = skippedMajorCaches_.FreshVersions(key, package->NewVersion(), includePreReleases,
                                                        package->Overrides().PinUpdate, Now())) {
        return cached;
    }
    if (skippedMajorCaches_.FailedRecently(key, Now())) {
        return std::nullopt;
    }
    // An abandoned version listing keeps its manager alive until it ends.
    const auto self = weak_from_this().lock();
    // The package is captured by its shared pointer, so it stays alive for a task that outlasts
    // the wait below.
    auto task = Runtime::Run([this, self, package, includePreReleases] {
        return ListVersionsForUpdateSelection(package, includePreReleases);
    });
    if (!task.WaitFor(VersionListingTimeout)) {
        skippedMajorCaches_.StoreFailure(key, Now());
        Logger::Warn("Listing the versions of " + package->Id() + " took longer than " +
                         std::to_string(VersionListingTimeout.count()) + " seconds; its major update stays skipped",
                     "VersionsForSkippedMajor");
        // Its result is dropped; reading a late error keeps it from being reported as unobserved.
        task.Then([](const Runtime::Task<std::vector<std::string>>& finished) { (void)finished.Error(); },
                  Runtime::TaskContinuation::Synchronous);
        return std::nullopt;
    }
    auto versions = std::move(task).Get();
    if (versions.empty()) {
        skippedMajorCaches_.StoreFailure(key, Now());
    } else {
        // The list is copied into the cache because it is also the return value.
        skippedMajorCaches_.StoreVersions(key, package->NewVersion(), versions, includePreReleases, Now());
    }
    return versions;
}

// With 1.4.0 installed and 1.3.0, 1.5.0, 1.6.0-beta and 2.0.0 listed, only 1.5.0 is left when
// pre-releases are excluded: 1.3.0 is not newer, the beta is filtered out and 2.0.0 has another
// major. No value is returned if the installed version's major cannot be read.
std::optional<std::string> PackageManager::NewestVersionWithinMajor(const PackagePtr& package,
                                                                    const std::vector<std::string>& versions,
                                                                    bool includePreReleases) {
    constexpr std::string_view caller = "NewestVersionWithinMajor";
    auto major = Core::CoreTools::GetMajorVersion(package->Version());
    if (!major) {
        major = Core::CoreTools::MajorVersionOf(package->Version());
    }
    if (!major) {
        return std::nullopt;
    }
    std::vector<std::string> candidates;
    for (const auto& version : versions) {
        if (!includePreReleases && IsPreRelease(version)) {
            continue;
        }
        if (Core::CoreTools::GetMajorVersion(version) != major) {
            continue;
        }
        // A version that cannot be compared with the installed one is left out, since it is not
        // known to be newer.
        const auto comparison = CompareVersions(version, package->Version());
        if (comparison && *comparison > 0) {
            candidates.push_back(version);
        }
    }
    // Stable, since a comparison without an answer counts as equal.
    std::stable_sort(candidates.begin(), candidates.end(), [this](const std::string& a, const std::string& b) {
        // The arguments are swapped to sort the newest first, so the loop below can stop at the
        // first eligible version.
        return CompareVersions(b, a).value_or(0) < 0;
    });
    for (const auto& candidate : candidates) {
        const auto eligible = CachedEligibility(package, candidate);
        if (!eligible) {
            Logger::Warn("Could not tell whether " + package->Id() + " " + candidate +
                             " is still published; offering no update within the major this time",
                         caller);
            // An unknown answer ends the search; going on could offer an older version although
            // this newer one may be available.
            return std::nullopt;
        }
        if (*eligible) {
            return candidate;
        }
        Logger::Debug("Skipping " + package->Id() + " " + candidate +
                          " as an update within the installed major: the feed has withdrawn it",
                      caller);
    }
    return std::nullopt;
}

std::optional<bool> PackageManager::CachedEligibility(const PackagePtr& package, std::string_view candidate) {
    const auto key = package->IdentityHash();
    if (const auto cached = skippedMajorCaches_.FreshEligibility(candidate, key, Now())) {
        return cached;
    }
    const auto answer = IsEligibleUpdateTarget(package, candidate);
    // Only a definite yes or no is stored. An unknown answer is asked for again next time, so a
    // passing failure does not last for the whole eligibility lifetime.
    if (answer) {
        skippedMajorCaches_.StoreEligibility(std::string(candidate), key, *answer, Now());
    }
    return answer;
}

} // namespace Lumapak::PackageEngine::ManagerClasses
