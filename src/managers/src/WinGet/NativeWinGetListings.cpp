// The COM back end's two listings over the shared local enumeration: the installed packages and
// the available updates with their rules (superseded installs, newer versions only, pins, updates
// that only a reinstall gives).

#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Logging/Logger.h"
#include "Lumapak/Core/SettingsEngine/Settings.h"
#include "Lumapak/Core/Text/Strings.h"
#include "Lumapak/PackageEngine/Interfaces/IManagerSource.h"
#include "Lumapak/PackageEngine/Interfaces/IMultiSourceHelper.h"
#include "Lumapak/PackageEngine/Interfaces/ISourceFactory.h"
#include "Lumapak/PackageEngine/Listing/PackageListingScope.h"
#include "Lumapak/PackageEngine/Packages/Package.h"
#include "Lumapak/PackageEngine/WinGet/LocalWinGetSource.h"
#include "Lumapak/PackageEngine/WinGet/NativePackageHandler.h"
#include "Lumapak/PackageEngine/WinGet/NativeWinGetHelper.h"
#include "Lumapak/PackageEngine/WinGet/WinGet.h"
#include "Lumapak/PackageEngine/WinGet/WinGetUpgradeBookkeeping.h"
#include "NativeWinGetInternal.h"

namespace Lumapak::PackageEngine::WinGet {

using NativeWinGetInternal::Require;

namespace {

namespace D = Platform::Deployment;
namespace Text = Core::Text;
using Core::InvalidOperationError;
using Core::Logging::Logger;
using Listing::PackageListingScope;
using Logging::LoggableTaskType;
using Bookkeeping = WinGetUpgradeBookkeeping;

using Lumapak::Core::Text::IsBlank;

} // namespace

// --- Listings -----------------------------------------------------------------------------------

std::string NativeWinGetHelper::DescribePackage(const D::ICatalogPackage& package) {
    // Id and name are read in separate try blocks, so a failing or blank Id still leaves the name
    // to fall back on. The text is needed while other failures are being reported, so a read error
    // here must not replace the one being logged.
    try {
        if (auto id = package.Id(); !IsBlank(id)) {
            return id;
        }
    } catch (const std::exception&) {
    }
    try {
        if (auto name = package.Name(); !IsBlank(name)) {
            return name;
        }
    } catch (const std::exception&) {
    }
    return "<unknown package>";
}

// Common end for a package that a listing had to drop. The failure goes to the task log and the
// application log, and the listing scope is told that the result is incomplete, so the gap does
// not pass for a package that is absent.
void NativeWinGetHelper::LogSkippedPackage(Logging::NativeTaskLogger& log, const D::ICatalogPackage& package,
                                           std::string_view phase, const std::exception_ptr& failure) {
    const std::string head = "Skipping WinGet package while " + std::string(phase) + ": " + DescribePackage(package);
    log.Error(head);
    log.Error(failure);
    Logger::Warn(head + ". " + Core::DescribeException(failure), "LogSkippedPackage");
    PackageListingScope::ReportIncomplete(failure);
}

// An empty result has two causes: the package has no installed version, or reading it failed. Only
// the second is reported to the listing scope as incomplete. Callers treat both alike, as an entry
// that cannot be compared.
std::optional<InstalledEntry> NativeWinGetHelper::ReadInstalledEntry(const D::ICatalogPackage& package) {
    try {
        const auto installed = package.InstalledVersion();
        if (!installed) {
            return std::nullopt;
        }
        return InstalledEntry{installed->DisplayName(), installed->Publisher(), installed->Version()};
    } catch (const std::exception& error) {
        Logger::Debug("Could not read the installed entry of " + DescribePackage(package) + ": " + error.what(),
                      "ReadInstalledEntry");
        PackageListingScope::ReportIncomplete(error);
        return std::nullopt;
    }
}

// Packages without a readable entry are left out, so the result may be shorter than the input and
// its positions do not correspond to those of the packages.
std::vector<InstalledEntry> NativeWinGetHelper::ReadInstalledEntries(const std::vector<CatalogPackagePtr>& packages) {
    std::vector<InstalledEntry> entries;
    for (const auto& package : packages) {
        if (auto entry = ReadInstalledEntry(*package)) {
            entries.push_back(std::move(*entry));
        }
    }
    return entries;
}

// Looks for an installed entry with the same display name and publisher, ignoring case, whose
// version is at least the given one. With version 2.0 and matching entries 1.5 and 2.0, the first
// compares below and is passed over, the second compares equal and is returned. The first hit in
// list order wins, which need not be the highest version.
std::optional<InstalledEntry> NativeWinGetHelper::FindInstallAtOrAbove(const Interfaces::IPackageManager& manager,
                                                                       const InstalledEntry& own,
                                                                       std::string_view version,
                                                                       const std::vector<InstalledEntry>& entries) {
    // A blank name or publisher would match other blank ones and tie unrelated programs together,
    // and an unknown version gives nothing to compare with. In these cases the answer is that no
    // such install was found.
    if (IsBlank(own.DisplayName) || IsBlank(own.Publisher) || Bookkeeping::IsUnknownVersion(version)) {
        return std::nullopt;
    }
    for (const auto& entry : entries) {
        if (!Text::EqualsIgnoreCase(entry.DisplayName, own.DisplayName) ||
            !Text::EqualsIgnoreCase(entry.Publisher, own.Publisher) || Bookkeeping::IsUnknownVersion(entry.Version)) {
            continue;
        }
        // CompareVersions may give no order at all; such an entry does not count as a match.
        if (const auto order = manager.CompareVersions(entry.Version, version); order && *order >= 0) {
            return entry;
        }
    }
    return std::nullopt;
}

// Tells whether an update would only bring a version that another entry of the same program
// already has. With 1.0 installed, 2.0 offered and a second entry of the same name and publisher
// at 2.1, the update is dropped. The list may contain the package's own entry as well, which does
// no harm while its version is below the offered one.
bool NativeWinGetHelper::IsSupersededByAnotherInstall(const D::ICatalogPackage& package,
                                                      std::string_view offeredVersion,
                                                      const std::vector<InstalledEntry>& entries,
                                                      Logging::NativeTaskLogger& log) {
    const auto own = ReadInstalledEntry(package);
    // Without an own entry there is no name or publisher to search by, so the update stays listed.
    if (!own) {
        return false;
    }
    const auto found = FindInstallAtOrAbove(manager_, *own, offeredVersion, entries);
    if (!found) {
        return false;
    }
    log.Log("Skipping the update of " + DescribePackage(package) + " from " + own->Version + " to " +
            std::string(offeredVersion) + ", since " + found->DisplayName + " " + found->Version + " from " +
            found->Publisher + " is already installed");
    return true;
}

// An unknown installed version or a blank candidate never counts as older, and neither does a pair
// that cannot be ordered. Equal versions give order 0 and therefore false; 1.0 against 2.0 gives a
// negative order and true.
bool NativeWinGetHelper::IsNewerVersion(const Interfaces::IPackageManager& manager, std::string_view installed,
                                        std::string_view candidate) {
    if (Bookkeeping::IsUnknownVersion(installed) || IsBlank(candidate)) {
        return false;
    }
    const auto order = manager.CompareVersions(installed, candidate);
    return order && *order < 0;
}

// Finds an update for a package that WinGet itself does not flag as updatable. It takes the first
// available version in the installed channel and returns it if it is newer, belongs to the same
// package id and has an applicable installer. A null result means there is no such update or,
// outside a listing-only scope, that the check failed.
std::shared_ptr<D::IPackageVersionInfo> NativeWinGetHelper::TryGetReinstallOnlyUpdate(const D::ICatalogPackage& package,
                                                                                      Logging::NativeTaskLogger& log) {
    try {
        const auto installed = package.InstalledVersion();
        if (!installed) {
            return nullptr;
        }
        const auto versions = package.AvailableVersions();
        const std::string channel = installed->Channel();
        // Stops at the first version whose channel matches, so it relies on AvailableVersions
        // listing the newest first. A version of another channel is passed over even if it is
        // newer.
        const auto candidate = std::find_if(versions.begin(), versions.end(), [&](const D::PackageVersionId& id) {
            return Text::EqualsIgnoreCase(id.Channel, channel);
        });
        // The end test must come first, because the second condition dereferences the iterator.
        if (candidate == versions.end() || !IsNewerVersion(manager_, installed->Version(), candidate->Version)) {
            return nullptr;
        }
        const auto info = package.GetPackageVersionInfo(*candidate);
        const auto catalog = info ? info->PackageCatalog() : nullptr;
        if (!catalog) {
            return nullptr;
        }
        const std::string catalogName = catalog->Info().Name;
        const std::string id = package.Id();
        // The version found may carry another id than the package it was reached through. Listing
        // it would offer an update under the wrong id, so a mismatch is logged and refused.
        if (IsBlank(id) || !Text::EqualsIgnoreCase(id, info->Id())) {
            log.Log("Not listing " + DescribePackage(package) + " as an update that needs a reinstall: its newest " +
                    "version " + candidate->Version + " belongs to " + info->Id() + " on " + catalogName + ", not to " +
                    id);
            return nullptr;
        }
        const auto options = factory_->CreateInstance<D::InstallOptions>();
        // A newer version is not enough: without an installer that applies under freshly created
        // install options, there is nothing a reinstall could run.
        return info->GetApplicableInstaller(options) ? info : nullptr;
    } catch (const std::exception& error) {
        // In a listing-only scope the error goes on to GetAvailableUpdates_UnSafe, whose handler
        // logs the package as skipped and reports the listing as incomplete. Otherwise it is
        // logged at debug level and reported here, and the package simply has no candidate.
        if (PackageListingScope::IsListingOnly()) {
            throw;
        }
        Logger::Debug("Could not check whether " + DescribePackage(package) +
                          " has an update that needs a reinstall: " + error.what(),
                      "TryGetReinstallOnlyUpdate");
        PackageListingScope::ReportIncomplete(error);
        return nullptr;
    }
}

// Turns the local snapshot into packages. Failing to get the snapshot concerns the whole listing
// and leads to the command line or to the caller; a failure on a single package only drops that
// package.
Interfaces::PackageList NativeWinGetHelper::GetInstalledPackages_UnSafe() {
    const auto log = NewLog(LoggableTaskType::ListInstalledPackages);
    std::vector<CatalogPackagePtr> snapshot;
    try {
        snapshot = GetCachedLocalWinGetPackages(LocalSnapshotReuseSeconds);
    } catch (...) {
        // The exception is kept as a pointer because both the fallback test and FromCli need it.
        // If no fallback applies, the plain throw passes the same exception on. The second
        // argument of FromCli is false here and true for the updates listing.
        const auto failure = std::current_exception();
        if (ShouldFallbackToCli(failure)) {
            return FromCli(failure, false);
        }
        throw;
    }
    const std::shared_ptr<Interfaces::IPackageManager> self = manager_.shared_from_this();
    Interfaces::PackageList packages;
    for (const auto& catalogPackage : snapshot) {
        try {
            const auto installed = Require(catalogPackage->InstalledVersion(), "installed version");
            const std::string localId = installed->Id();
            // A launcher source takes precedence. The package then keeps its local id, and the
            // catalog's id and versions are not consulted.
            std::shared_ptr<Interfaces::IManagerSource> source = manager_.GetLauncherGameSource(localId);
            std::string id = localId;
            if (!source) {
                id = catalogPackage->Id();
                const auto versions = catalogPackage->AvailableVersions();
                // Without available versions there is no catalog to name, so the source is derived
                // from the id. Otherwise the catalog of the first available version decides.
                if (versions.empty()) {
                    source = manager_.GetLocalSource(id);
                } else {
                    const auto info = Require(catalogPackage->GetPackageVersionInfo(versions.front()), "version");
                    const auto catalog = Require(info->PackageCatalog(), "catalog");
                    source = SourceOf(catalog->Info().Name);
                }
            }
            // Both texts are needed: the resolved version is the one shown, while the unknown flag
            // below is judged by the reported one. A package that reports an unknown version
            // therefore stays marked, even if bookkeeping supplied a version for it.
            const std::string reported = installed->Version();
            const std::string version = Bookkeeping::ResolveReportedInstalledVersion(id, reported);
            const std::string name = catalogPackage->Name();
            log->Log("Found package " + name + " " + id + " on source " + source->Name());
            auto package = std::make_shared<Packages::Package>(name, id, version, version, source, self);
            package->SetOffersUpdate(false);
            package->SetVersionIsUnknown(Bookkeeping::IsUnknownVersion(reported));
            // Attaches the catalog object and the local id to the new package. The local id is
            // stored separately because the package's own id may be the catalog's.
            NativePackageHandler::AddPackage(*package, catalogPackage);
            NativePackageHandler::AddLocalIdentifier(*package, localId);
            packages.push_back(std::move(package));
        } catch (...) {
            LogSkippedPackage(*log, *catalogPackage, "listing installed packages", std::current_exception());
        }
    }
    log->Close(0);
    return packages;
}

// Works in two passes over one snapshot. The first lists the regular updates and sets aside
// candidates that only a reinstall can update; the second removes superseded candidates and hands
// the rest to AddReinstallOnlyUpdates, so these come after the regular updates.
Interfaces::PackageList NativeWinGetHelper::GetAvailableUpdates_UnSafe() {
    const auto log = NewLog(LoggableTaskType::ListUpdates);
    std::vector<CatalogPackagePtr> snapshot;
    try {
        snapshot = GetCachedLocalWinGetPackages(LocalSnapshotReuseSeconds);
    } catch (...) {
        const auto failure = std::current_exception();
        if (ShouldFallbackToCli(failure)) {
            return FromCli(failure, true);
        }
        throw;
    }
    // Reading the entries costs calls for every package in the snapshot, so it waits until the
    // first comparison needs them. Both passes then share the one list; a run without any update
    // or candidate does not build it.
    std::once_flag entriesOnce;
    std::vector<InstalledEntry> entries;
    const auto installedEntries = [&]() -> const std::vector<InstalledEntry>& {
        std::call_once(entriesOnce, [&] { entries = ReadInstalledEntries(snapshot); });
        return entries;
    };

    const std::shared_ptr<Interfaces::IPackageManager> self = manager_.shared_from_this();
    Interfaces::PackageList packages;
    std::vector<Candidate> candidates;
    for (const auto& catalogPackage : snapshot) {
        try {
            const auto installed = catalogPackage->InstalledVersion();
            const auto launcher = manager_.GetLauncherGameSource(installed ? installed->Id() : "");
            // Packages without a regular update end here in any case. Those not owned by a
            // launcher are first checked for a reinstall-only update, and a hit is kept for the
            // second pass.
            if (!catalogPackage->IsUpdateAvailable()) {
                if (!launcher) {
                    if (auto version = TryGetReinstallOnlyUpdate(*catalogPackage, *log)) {
                        candidates.emplace_back(catalogPackage, std::move(version));
                    }
                }
                continue;
            }
            const std::string id = catalogPackage->Id();
            // The launcher is responsible for updating its own games, so the offer is logged and
            // not listed.
            if (launcher) {
                log->Log("Skipping the update of " + id + ", since it was installed by " + launcher->Name());
                continue;
            }
            const auto available = catalogPackage->DefaultInstallVersion();
            if (!available) {
                Logger::Warn("WinGet package " + id +
                                 " has IsUpdateAvailable=true but DefaultInstallVersion is null, skipping",
                             "GetAvailableUpdates_UnSafe");
                continue;
            }
            const auto catalog = available->PackageCatalog();
            if (!catalog) {
                Logger::Warn("WinGet package " + id +
                                 " has a DefaultInstallVersion with null PackageCatalog or Info, "
                                 "skipping",
                             "GetAvailableUpdates_UnSafe");
                continue;
            }
            const std::string offered = available->Version();
            // Checked before the source lookup and the package are made, since a superseded update
            // needs neither.
            if (IsSupersededByAnotherInstall(*catalogPackage, offered, installedEntries(), *log)) {
                continue;
            }
            const auto source = SourceOf(catalog->Info().Name);
            // Installed may still be null at this point. Require turns that into an error which
            // the handler below logs as a skipped package, and it makes the later use of installed
            // for the local id valid.
            const std::string reported = Require(installed, "installed version")->Version();
            const std::string version = Bookkeeping::ResolveReportedInstalledVersion(id, reported);
            auto package =
                std::make_shared<Packages::Package>(catalogPackage->Name(), id, version, offered, source, self);
            package->SetVersionIsUnknown(Bookkeeping::IsUnknownVersion(reported));
            // This check takes the finished package, with its id and both versions, so it cannot
            // move further up.
            if (Bookkeeping::IsStuckUpgradeLoop(*package)) {
                continue;
            }
            NativePackageHandler::AddPackage(*package, catalogPackage);
            NativePackageHandler::AddLocalIdentifier(*package, installed->Id());
            log->Log("Found package " + package->Name() + " " + id + " on source " + source->Name() +
                     ", from version " + version + " to version " + offered);
            packages.push_back(std::move(package));
        } catch (...) {
            LogSkippedPackage(*log, *catalogPackage, "listing available updates", std::current_exception());
        }
    }
    // The candidate's version is one more call to the server: a candidate that cannot be read is
    // skipped like any other package, never the whole listing.
    std::erase_if(candidates, [&](const Candidate& candidate) {
        try {
            return IsSupersededByAnotherInstall(*candidate.first, candidate.second->Version(), installedEntries(),
                                                *log);
        } catch (...) {
            LogSkippedPackage(*log, *candidate.first, "listing updates that need a reinstall",
                              std::current_exception());
            // True removes the candidate, so one that could not be checked is not offered.
            return true;
        }
    });
    AddReinstallOnlyUpdates(candidates, packages, *log);
    log->Close(0);
    return packages;
}

// Appends the candidates that pass the remaining rules to the result. The tests that can rule out
// all of them come first, in order of cost, so the pins are read only when there is something to
// list.
void NativeWinGetHelper::AddReinstallOnlyUpdates(const std::vector<Candidate>& candidates,
                                                 Interfaces::PackageList& result, Logging::NativeTaskLogger& log) {
    if (candidates.empty()) {
        return;
    }
    if (Core::SettingsEngine::Settings::Get(Core::SettingsEngine::Settings::K::UseAgentBroker)) {
        log.Log("Updates that need a reinstall are not listed while operations go through the Vestrel Agent");
        return;
    }
    // An absent value means that reading failed, which differs from an empty set of pins. Without
    // the pins a pinned package could be offered by mistake, so none of the candidates is listed.
    const auto pins = WinGetPins::Read(options_.PinReader);
    if (!pins) {
        log.Error("Could not read the WinGet pins, so updates that need a reinstall are not listed");
        return;
    }
    const std::shared_ptr<Interfaces::IPackageManager> self = manager_.shared_from_this();
    for (const auto& [catalogPackage, candidate] : candidates) {
        try {
            // Comes first in the loop, so a pinned package costs no further version or catalog
            // calls.
            if (WinGetPins::IsPinned(*pins, NativeLocalCatalogs::GetPinIdentifiers(*catalogPackage))) {
                continue;
            }
            const auto source = SourceOf(Require(candidate->PackageCatalog(), "catalog")->Info().Name);
            const std::string id = catalogPackage->Id();
            const auto installed = Require(catalogPackage->InstalledVersion(), "installed version");
            const std::string reported = installed->Version();
            const std::string version = Bookkeeping::ResolveReportedInstalledVersion(id, reported);
            // The offered version comes from the candidate found earlier and not from
            // DefaultInstallVersion, which the regular updates use.
            const std::string offered = candidate->Version();
            auto package =
                std::make_shared<Packages::Package>(catalogPackage->Name(), id, version, offered, source, self);
            package->SetVersionIsUnknown(Bookkeeping::IsUnknownVersion(reported));
            package->SetIsReinstallOnly(true);
            // As with regular updates, a package caught in an upgrade loop is left out before
            // anything is attached to it.
            if (Bookkeeping::IsStuckUpgradeLoop(*package)) {
                continue;
            }
            NativePackageHandler::AddPackage(*package, catalogPackage);
            NativePackageHandler::AddLocalIdentifier(*package, installed->Id());
            log.Log("Found package " + package->Name() + " " + id + " on source " + source->Name() + ", from version " +
                    version + " to version " + offered + ", which needs a reinstall");
            result.push_back(std::move(package));
        } catch (...) {
            // A candidate that fails here is dropped alone; those already added and those still to
            // come are unaffected.
            LogSkippedPackage(log, *catalogPackage, "listing updates that need a reinstall", std::current_exception());
        }
    }
}

} // namespace Lumapak::PackageEngine::WinGet
