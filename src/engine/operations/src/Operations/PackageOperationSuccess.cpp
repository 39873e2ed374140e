// What a package operation does after a success: the role's handling, the check of the installed
// listing that confirms it, the shortcut snapshots and the pending-reboot record.

#include "Lumapak/PackageEngine/Operations/PackageOperation.h"

#include "Lumapak/Core/Logging/Logger.h"
#include "Lumapak/Core/SettingsEngine/Settings.h"
#include "Lumapak/Core/Text/Strings.h"
#include "Lumapak/PackageEngine/Interfaces/IManagerSource.h"
#include "Lumapak/PackageEngine/Interfaces/IPackageManager.h"
#include "Lumapak/PackageEngine/Operations/PendingRebootStore.h"
#include "Lumapak/PackageEngine/PackageLoader/PackageIdentity.h"
#include "Lumapak/PackageEngine/Packages/Package.h"
#include "Lumapak/PackageEngine/Shortcuts/DesktopShortcutsDatabase.h"
#include "Lumapak/PackageEngine/Shortcuts/StartMenuShortcutsDatabase.h"

#include <algorithm>
#include <set>
#include <utility>

namespace Lumapak::PackageEngine::Operations {

namespace Runtime = Core::Runtime;
using Core::Logging::Logger;
using Core::SettingsEngine::Settings;
using Packages::InstallOptions;

namespace {

using Lumapak::Core::Text::IsBlank;

// A package without a source yields an empty name, so two rows that both lack a source count as
// equal in the source filter below.
std::string SourceName(const Interfaces::IPackage& package) {
    return package.Source() ? package.Source()->Name() : std::string();
}

} // namespace

// Runs the role's HandleSuccess, which reports its verdict through SetSuccessConfirmed, and then
// updates the pending-reboot record. The work is done before the call returns, so the task handed
// back already holds its result. The installed listing is invalidated first because the handlers
// judge success by what GetInstalledPackages reports after the tool ran.
Runtime::Task<bool> PackageOperation::VerifySuccessAsync() {
    package_->Manager()->InvalidateInstalledPackages();
    // Starts from false so that a handler which ends without giving a verdict counts as
    // unconfirmed.
    successConfirmed_.store(false);
    try {
        HandleSuccess();
    } catch (const std::exception& error) {
        // The tool reported success: the package is left as the tool left it, only unconfirmed.
        Logger::Error("The success handling of the operation on " + package_->Id() + " failed", "VerifySuccessAsync");
        Logger::Error(error, "VerifySuccessAsync");
        // The handler may have reported true before it threw. The update role, for instance, sets
        // the verdict first and edits the lists and the ignored updates afterwards.
        successConfirmed_.store(false);
    }
    // Stands after the catch so that a needed restart is recorded even when the success handling
    // failed.
    RecordPendingRebootState();
    return Runtime::FromResult(successConfirmed_.load());
}

// A required restart is recorded for whatever role ran. Without one, an uninstall clears the
// package's entry, while an install or update leaves an existing entry alone. A failure here is
// logged and does not change the verdict.
void PackageOperation::RecordPendingRebootState() {
    try {
        if (RequiresRestart()) {
            PendingRebootStore::Record(*package_, role_);
        } else if (role_ == OperationType::Uninstall) {
            PendingRebootStore::Clear(package_->Manager()->Id(), package_->Id());
        }
    } catch (const std::exception& error) {
        Logger::Warn("Failed to update the pending-reboot store", "RecordPendingRebootState");
        Logger::Warn(error, "RecordPendingRebootState");
    }
}

// A row without a scope counts as a scope of its own, so one row with "user" and one with none
// span two. An empty list spans none and gives false.
bool PackageOperation::SpansSeveralScopes(const Interfaces::PackageList& rows) {
    std::set<std::optional<std::string>> scopes;
    for (const auto& row : rows) {
        scopes.insert(row->NormalizedScope());
    }
    return scopes.size() > 1;
}

// Stands in for a listing row when none can be named. The version serves as both installed and new
// version, so the row offers no update, and it is marked unknown because no listing reported it.
Interfaces::PackagePtr PackageOperation::CreateSyntheticInstalledPackage(const std::string& version) const {
    auto row = std::make_shared<Packages::Package>(package_->Name(), package_->Id(), version, version,
                                                   package_->Source(), package_->Manager(), package_->Overrides());
    row->SetOffersUpdate(false);
    row->SetVersionIsUnknown(true);
    return row;
}

// Finds the listing row that the operation left behind. Rows of the same package are narrowed by
// source and scope, then an exact match for the expected version wins, then the highest version.
// When the listing is incomplete, empty of matches, ambiguous between scopes or fails with an
// exception, the result is an unconfirmed synthetic row.
PackageOperation::InstalledSnapshot PackageOperation::ResolveInstalledPackageSnapshot(
    const std::string& expectedVersion, bool versionIsExplicit) {
    const auto unconfirmed = [this](const std::string& version) {
        return InstalledSnapshot{CreateSyntheticInstalledPackage(version), false};
    };
    // An update that finds no row falls back to the version known before it ran; the other roles
    // get a blank version.
    const auto notFound = [&] { return unconfirmed(role_ == OperationType::Update ? package_->Version() : ""); };
    try {
        return Runtime::Run([&]() -> InstalledSnapshot {
                   const auto& manager = *package_->Manager();
                   bool incomplete = false;
                   const auto rows = package_->Manager()->GetInstalledPackages(incomplete);
                   // In an incomplete listing a missing row proves nothing, so no row from it is
                   // used.
                   if (incomplete) {
                       return unconfirmed(package_->Version());
                   }
                   Interfaces::PackageList candidates;
                   for (const auto& row : rows) {
                       // The second test also lets in rows from other sources; the filter below
                       // takes them out again where the manager tells packages apart by source.
                       if (row->Identity() == package_->Identity() ||
                           PackageLoader::PackageIdentity::IsSamePackageFromAnySource(*row, *package_)) {
                           candidates.push_back(row);
                       }
                   }
                   // The scope in the package's own overrides goes before the one in the install
                   // options. A blank result means that no scope was asked for, which turns the
                   // scope filter off.
                   std::string scope = package_->Overrides().Scope.value_or("");
                   if (IsBlank(scope)) {
                       scope = options_.Get(InstallOptions::Text::InstallationScope);
                   }
                   scope = IsBlank(scope) ? std::string() : Core::Text::ToLowerInvariant(scope);
                   const auto capabilities = manager.Capabilities();
                   std::erase_if(candidates, [&](const Interfaces::PackagePtr& row) {
                       if (capabilities.DistinguishesPackagesBySource && SourceName(*row) != SourceName(*package_)) {
                           return true;
                       }
                       // A row that reports no scope is kept, since nothing shows that it
                       // contradicts the requested one.
                       return !scope.empty() && capabilities.ReportsInstalledScope && row->NormalizedScope() &&
                              *row->NormalizedScope() != scope;
                   });
                   if (candidates.empty()) {
                       return notFound();
                   }
                   if (!IsBlank(expectedVersion)) {
                       Interfaces::PackageList exact;
                       for (const auto& row : candidates) {
                           // This compares text, so "1.0" and "1.0.0" do not match here; such a
                           // row can still be confirmed through CompareVersions further down.
                           if (Core::Text::EqualsIgnoreCase(row->Version(), expectedVersion)) {
                               exact.push_back(row);
                           }
                       }
                       if (!exact.empty()) {
                           // The same version in two scopes does not show which of them this
                           // operation touched, so neither row is picked.
                           if (SpansSeveralScopes(exact)) {
                               return unconfirmed(expectedVersion);
                           }
                           return {exact.front(), !exact.front()->VersionIsUnknown()};
                       }
                   }
                   if (SpansSeveralScopes(candidates)) {
                       return unconfirmed(expectedVersion);
                   }
                   auto best = candidates.front();
                   for (const auto& row : candidates) {
                       // The strict comparison keeps the earlier row when two versions are equal.
                       if (row->ParsedVersion() > best->ParsedVersion()) {
                           best = row;
                       }
                   }
                   // An explicit version is confirmed by an exact match alone. If 1.2.0 was asked
                   // for and the listing shows 1.3.0, that row is returned but stays unconfirmed.
                   bool confirmed = !best->VersionIsUnknown() && !versionIsExplicit;
                   if (confirmed && !expectedVersion.empty()) {
                       const auto order = manager.CompareVersions(best->Version(), expectedVersion);
                       // Without an explicit version, a newer one will do: with 2.0 expected, 2.1
                       // confirms and 1.9 does not. Versions that cannot be compared give no order
                       // and leave the row unconfirmed.
                       confirmed = order && *order >= 0;
                   }
                   return {best, confirmed};
               })
            .Get();
    } catch (const std::exception& error) {
        Logger::Warn("Could not resolve the installed snapshot for package " + package_->Id() +
                         "; falling back to synthetic state",
                     "ResolveInstalledPackageSnapshotAsync");
        Logger::Warn(error, "ResolveInstalledPackageSnapshotAsync");
        return notFound();
    }
}

// When the run begins, not when the operation is built, so that shortcuts made by other programs
// while it waited are not taken for the package's. A snapshot that could not be taken (unknown)
// leaves that kind of shortcut alone.
void PackageOperation::SnapshotShortcutsOnStart() {
    {
        std::lock_guard lock(stateMutex_);
        // Arms BeforePreOperations as well, which returns at once for an operation that never
        // asked for snapshots.
        tracksShortcuts_ = true;
    }
    subscriptions_.push_back(OperationStarting().Subscribe([this](AbstractOperation* const&) {
        std::lock_guard lock(stateMutex_);
        if (startMenuShortcutsTaken_) {
            return;
        }
        // Set before the disk is read, so a later start of the same operation keeps the first
        // snapshot instead of counting the package's own shortcuts as old ones.
        startMenuShortcutsTaken_ = true;
        if (Shortcuts::StartMenuShortcutsDatabase::ShouldTrackShortcuts(*package_)) {
            startMenuShortcutsBefore_ = Shortcuts::StartMenuShortcutsDatabase::GetShortcutsOnDisk();
        }
    }));
}

void PackageOperation::BeforePreOperations() {
    std::lock_guard lock(stateMutex_);
    if (!tracksShortcuts_ || desktopShortcutsTaken_) {
        return;
    }
    // Marked as taken even when the setting is off, so switching the setting on later does not
    // cause a late snapshot.
    desktopShortcutsTaken_ = true;
    if (Settings::Get(Settings::K::AskToDeleteNewDesktopShortcuts)) {
        desktopShortcutsBefore_ = Shortcuts::DesktopShortcutsDatabase::GetShortcutsOnDisk();
    }
}

std::optional<PackageOperation::ShortcutList> PackageOperation::DesktopShortcutsBefore() const {
    std::lock_guard lock(stateMutex_);
    return desktopShortcutsBefore_;
}

std::optional<PackageOperation::ShortcutList> PackageOperation::StartMenuShortcutsBefore() const {
    std::lock_guard lock(stateMutex_);
    return startMenuShortcutsBefore_;
}

void PackageOperation::HandleNewShortcuts() {
    // The setting is read again because it may have changed during the run. An empty snapshot
    // still counts as one; only a missing snapshot skips the handling.
    if (const auto desktop = DesktopShortcutsBefore();
        desktop && Settings::Get(Settings::K::AskToDeleteNewDesktopShortcuts)) {
        Shortcuts::DesktopShortcutsDatabase::HandleNewShortcuts(desktop);
    }
    if (const auto startMenu = StartMenuShortcutsBefore()) {
        Shortcuts::StartMenuShortcutsDatabase::HandleNewShortcuts(*package_, startMenu);
    }
}

} // namespace Lumapak::PackageEngine::Operations
