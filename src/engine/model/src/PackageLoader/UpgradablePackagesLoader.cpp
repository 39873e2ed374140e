/*
 * Lists available updates and filters out those that should not be offered. Loading from a manager
 * first waits, up to a limit, for its installed listing, because the filter compares updates with
 * installed rows. IsUpdateOffered then works from version checks through install options and the
 * ignore list to the minimum age. Updates stopped by the ignore list are remembered in
 * ignoredUpdates_, guarded by ignoredLock_, until ForgetAvailableUpdate finds that the installed
 * version has caught up.
 */
#include "Lumapak/PackageEngine/PackageLoader/UpgradablePackagesLoader.h"

#include "Lumapak/Core/Logging/Logger.h"
#include "Lumapak/Core/Runtime/Clock.h"
#include "Lumapak/Core/SettingsEngine/Settings.h"
#include "Lumapak/Core/Text/Formats.h"
#include "Lumapak/Core/Text/Strings.h"
#include "Lumapak/PackageEngine/Interfaces/IPackageManager.h"
#include "Lumapak/PackageEngine/PackageLoader/DiscoverablePackagesLoader.h"
#include "Lumapak/PackageEngine/PackageLoader/InstalledPackagesLoader.h"
#include "Lumapak/PackageEngine/PackageLoader/LoaderInstances.h"
#include "Lumapak/PackageEngine/PackageLoader/PackageRowOperations.h"
#include "Lumapak/PackageEngine/PackageLoader/ReleaseDate.h"
#include "Lumapak/PackageEngine/Packages/InstallOptions.h"
#include "Lumapak/PackageEngine/Packages/Package.h"

#include <fmt/format.h>

#include <utility>

namespace Lumapak::PackageEngine::PackageLoader {

namespace Runtime = Core::Runtime;
using Core::Logging::Logger;
using Core::SettingsEngine::Settings;
using Interfaces::PackagePtr;
using Packages::InstallOptions;

namespace {

constexpr std::string_view RulesCaller = "IsPackageValid";
constexpr std::string_view WaitCaller = "WaitBeforeLoadingFromManagerAsync";
// A tick is 100 ns: 86400 seconds times 10000000 ticks. Being a double, it lets the age keep its
// fraction of a day.
constexpr double TicksPerDay = 864000000000.0;

std::int32_t ReadDays(std::string_view text) {
    // The minus sign comes from the current culture. Empty or unreadable text gives 0, which
    // IsOldEnough treats as no minimum age.
    const auto sign = Core::Text::NumberSymbolsOf(Core::Text::CurrentCultureName()).NegativeSign;
    return Core::Text::ParseInt32(text, sign).value_or(0);
}

std::optional<std::string> EntryOf(Core::SettingsEngine::DictionaryKey<std::string> key, std::string_view name) {
    const auto dictionary = Settings::getDictionary(key);
    if (!dictionary) {
        return std::nullopt;
    }
    const auto found = dictionary->find(name);
    return found == dictionary->end() ? std::nullopt : std::optional<std::string>(found->second);
}

} // namespace

// The default-selection setting is read once, during construction, and inverted because it is
// stored as a "disable" switch.
UpgradablePackagesLoader::UpgradablePackagesLoader(ManagerList managers)
    : AbstractPackageLoader(std::move(managers),
                            LoaderOptions{"UPGRADABLE_PACKAGES", false, false,
                                          !Settings::Get(Settings::K::DisableSelectingUpdatesByDefault), true}) {}

// Constructing a loader directly does not register it; Instance finds it only after this call has
// stored it.
std::shared_ptr<UpgradablePackagesLoader> UpgradablePackagesLoader::Create(ManagerList managers) {
    auto loader = std::make_shared<UpgradablePackagesLoader>(std::move(managers));
    LoaderInstances::Current().SetUpgradable(loader);
    return loader;
}

std::shared_ptr<UpgradablePackagesLoader> UpgradablePackagesLoader::Instance() {
    return LoaderInstances::Current().Upgradable();
}

PackagePtr UpgradablePackagesLoader::IgnoredUpdate(std::string_view storageKey) const {
    std::lock_guard lock(ignoredLock_);
    const auto found = ignoredUpdates_.find(std::string(storageKey));
    return found == ignoredUpdates_.end() ? nullptr : found->second;
}

std::size_t UpgradablePackagesLoader::IgnoredUpdateCount() const {
    std::lock_guard lock(ignoredLock_);
    return ignoredUpdates_.size();
}

// Drops a remembered ignored update once the given installed version has reached it. Nothing
// happens without a registered loader, without an entry, or when the entry belongs to another
// manager object.
void UpgradablePackagesLoader::ForgetAvailableUpdate(const Interfaces::IPackage& package,
                                                     std::string_view installedVersion) {
    const auto instance = Instance();
    if (!instance) {
        return;
    }
    const auto entry = instance->IgnoredUpdate(package.StorageKey());
    if (!entry || entry->Manager().get() != package.Manager().get()) {
        return;
    }
    const auto comparison = entry->Manager()->CompareVersions(entry->NewVersion(), installedVersion);
    // An entry for 2.0 is dropped when 2.0 or 2.1 is installed and stays when 1.9 is. If the
    // versions cannot be compared, only identical text counts as caught up.
    const bool notNewer = comparison ? *comparison <= 0 : entry->NewVersion() == installedVersion;
    if (!notNewer) {
        return;
    }
    // The lock was not held during the version comparison, so the map has to be searched again
    // before erasing.
    std::lock_guard lock(instance->ignoredLock_);
    // An entry replaced since the look-up above stays.
    const auto found = instance->ignoredUpdates_.find(package.StorageKey());
    if (found != instance->ignoredUpdates_.end() && found->second == entry) {
        instance->ignoredUpdates_.erase(found);
    }
}

AbstractPackageLoader::ManagerListing UpgradablePackagesLoader::LoadPackagesFromManager(
    Interfaces::IPackageManager& manager) {
    ManagerListing listing;
    listing.Packages = manager.GetAvailableUpdates(listing.Incomplete);
    return listing;
}

Runtime::Task<bool> UpgradablePackagesLoader::IsPackageValid(PackagePtr package) {
    try {
        // The check runs on the calling thread before the task is returned. An exception is turned
        // into a failed task, so callers meet errors in one place.
        return Runtime::FromResult(IsUpdateOffered(package));
    } catch (...) {
        return Runtime::FromException<bool>(std::current_exception());
    }
}

bool UpgradablePackagesLoader::IsUpdateOffered(const PackagePtr& package) {
    const auto& id = package->Id();
    const auto& version = package->Version();
    const auto& newVersion = package->NewVersion();
    // Each check below can only reject, so an update is offered when it passes them all. Identical
    // version text is settled first, without asking the manager.
    if (version == newVersion) {
        return false;
    }
    // An offered version whose parsed form equals a default Version skips this comparison. A
    // comparison without a result does not reject the update either.
    if (package->ParsedNewVersion() != Core::CoreTools::Version()) {
        const auto comparison = package->Manager()->CompareVersions(version, newVersion);
        if (comparison && *comparison >= 0) {
            Logger::Info("Ignoring package " + id + " because the offered version " + newVersion +
                             " is not newer than the installed version " + version + ".",
                         RulesCaller);
            return false;
        }
    }
    // The package's own Version may describe just one of several installed copies. A 1.0 to 2.0
    // update passes the check above but is dropped here if another installed row is already at
    // 2.0.
    if (PackageRowOperations::NewerVersionIsInstalled(*package)) {
        Logger::Info("Ignoring package " + id + " because a newer or equal version than " + newVersion +
                         " is already installed.",
                     RulesCaller);
        return false;
    }
    const InstallOptions options = package->GetInstallOptions().Get();
    if (options.Get(InstallOptions::Flag::SkipMinorUpdates)) {
        const auto level = options.SkipMinorUpdatesLevel();
        if (package->IsUpdateMinor(level)) {
            Logger::Info("Ignoring package " + id + " because it is a minor update (" + version + " -> " + newVersion +
                             ") below skip level " + std::to_string(level) + " and SkipMinorUpdates is set to true.",
                         RulesCaller);
            return false;
        }
    }
    if (options.Get(InstallOptions::Flag::SkipMajorUpdates) && package->IsUpdateMajor()) {
        Logger::Info("Ignoring package " + id + " because it is a major update (" + version + " -> " + newVersion +
                         ") and SkipMajorUpdates is set to true.",
                     RulesCaller);
        return false;
    }
    // Only updates that passed the earlier checks are remembered, and a later one with the same
    // storage key replaces the previous. The database answer is awaited before the lock is taken,
    // so readers of the map do not wait for it.
    if (PackageRowOperations::HasUpdatesIgnoredAsync(package, newVersion).Get()) {
        std::lock_guard lock(ignoredLock_);
        ignoredUpdates_.insert_or_assign(package->StorageKey(), package);
        return false;
    }
    // The age check comes last because it may have to load the package details.
    return IsOldEnough(package);
}

std::int32_t UpgradablePackagesLoader::MinimumUpdateAgeDays(std::string_view managerName) {
    // A non-empty entry for the manager wins over the global setting, and "custom" sends the
    // look-up to a second setting. With "custom" and "10" for the manager and "30" globally the
    // result is 10; with "custom" but no custom value it is 0, not 30.
    if (const auto perManager = EntryOf(Settings::K::PerManagerMinimumUpdateAge, managerName);
        perManager && !perManager->empty()) {
        if (*perManager == "custom") {
            return ReadDays(EntryOf(Settings::K::PerManagerMinimumUpdateAgeCustom, managerName).value_or(""));
        }
        return ReadDays(*perManager);
    }
    const auto global = Settings::GetValue(Settings::K::MinimumUpdateAge);
    if (global == "custom") {
        return ReadDays(Settings::GetValue(Settings::K::MinimumUpdateAgeCustom));
    }
    return ReadDays(global);
}

bool UpgradablePackagesLoader::IsOldEnough(const PackagePtr& package) {
    const auto days = MinimumUpdateAgeDays(package->Manager()->Name());
    // Returning here avoids loading details when no minimum age applies.
    if (days <= 0) {
        return true;
    }
    auto& details = package->Details();
    details.Load().Get();
    const auto text = details.UpdateDate;
    // A missing or unreadable date lets the update through, as its age cannot be judged.
    if (!text || text->empty()) {
        return true;
    }
    const auto released = ReleaseDate::Parse(*text);
    if (!released) {
        return true;
    }
    const auto now = std::chrono::time_point_cast<ReleaseDate::Ticks>(Runtime::Clock::Current().UtcNow());
    // The age keeps its fraction: with a minimum of 7 days, a release 6.5 days old is held back
    // and one exactly 7 days old passes. A release date in the future gives a negative age and is
    // held back too.
    const double ageDays = static_cast<double>((now - released->Utc).count()) / TicksPerDay;
    if (ageDays >= days) {
        return true;
    }
    Logger::Info(fmt::format("Suppressing update for {}: released {:04}-{:02}-{:02}, minimum age is {} days",
                             package->Id(), static_cast<int>(released->Day.year()),
                             static_cast<unsigned>(released->Day.month()), static_cast<unsigned>(released->Day.day()),
                             days),
                 RulesCaller);
    return false;
}

Runtime::Task<void> UpgradablePackagesLoader::WhenAddingPackage(PackagePtr package) {
    // Rows already present in the search and installed lists learn of the update here. Search rows
    // added later look it up in their own loader's WhenAddingPackage.
    if (const auto discoverable = DiscoverablePackagesLoader::Instance()) {
        if (const auto found = discoverable->GetEquivalentPackage(package.get())) {
            found->SetTag(Enums::RowTag::HasUpdate);
        }
    }
    if (const auto installed = InstalledPackagesLoader::Instance()) {
        for (const auto& row : installed->GetEquivalentPackages(package.get())) {
            row->SetTag(Enums::RowTag::HasUpdate);
        }
    }
    return Runtime::CompletedTask();
}

Runtime::Task<void> UpgradablePackagesLoader::WaitBeforeLoadingFromManagerAsync(
    const std::shared_ptr<Interfaces::IPackageManager>& manager) {
    const auto installed = InstalledPackagesLoader::Instance();
    // Without an installed loader there is nothing to wait for, so a completed task stands in and
    // the load goes ahead at once.
    const auto wait = installed ? installed->WaitForManagerAsync(*manager) : Runtime::CompletedTask();
    if (wait.IsCompleted()) {
        return Runtime::CompletedTask();
    }
    const std::string name = manager->Name();
    Logger::Info("Waiting for the installed packages of " + name + " before checking its updates", WaitCaller);
    // The task and the name are captured by value, since the lambda may run after this method has
    // returned.
    return Runtime::Run([wait, name] {
        // Running out of time only logs a warning. The updates are then checked against whatever
        // installed rows exist so far, so one slow listing cannot hold them up for good.
        if (!wait.WaitFor(InstalledListingWaitLimit)) {
            Logger::Warn("The installed packages of " + name + " were still loading after " +
                             std::to_string(InstalledListingWaitLimit.count()) +
                             " seconds, checking its updates anyway",
                         WaitCaller);
        }
    });
}

} // namespace Lumapak::PackageEngine::PackageLoader
