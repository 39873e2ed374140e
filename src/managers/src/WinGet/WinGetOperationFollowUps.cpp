// What follows a finished WinGet operation: whether an upgrade winget called not applicable still
// exists, and the installer hosts of what was installed.

#include "Lumapak/PackageEngine/WinGet/WinGetOperationFollowUps.h"
#include "Lumapak/Core/Logging/Logger.h"
#include "Lumapak/Core/Runtime/Task.h"
#include "Lumapak/Core/SettingsEngine/Settings.h"
#include "Lumapak/Core/Text/Strings.h"
#include "Lumapak/Core/Tools/Translate.h"
#include "Lumapak/PackageEngine/Interfaces/IManagerSource.h"
#include "Lumapak/PackageEngine/Interfaces/IPackageManager.h"
#include "Lumapak/PackageEngine/Packages/InstallOptions.h"
#include "Lumapak/PackageEngine/Packages/InstallOptionsFactory.h"
#include "Lumapak/PackageEngine/Packages/Package.h"
#include "Lumapak/PackageEngine/WinGet/TamselPackageDetailsProvider.h"
#include "Lumapak/PackageEngine/WinGet/WinGetPkgOperationHelper.h"
#include "Lumapak/PackageEngine/WinGet/WinGetUpgradeBookkeeping.h"
#include "Lumapak/Platform/CommandLine.h"
#include "WinGetOperationState.h"

#include "Vestrel/Tamsel/Core/Repository.h"

#include <algorithm>
#include <mutex>

namespace Lumapak::PackageEngine::WinGet {

using Core::Logging::Logger;
using Core::SettingsEngine::Settings;
using Enums::OperationType;
using Packages::InstallOptions;
namespace Text = Core::Text;

namespace {

// Recordings run in the background and may overlap, so their writes to the settings dictionary
// take turns.
std::mutex gHostRecordMutex;

} // namespace

::Vestrel::Tamsel::Core::ListQuery WinGetOperationFollowUps::CreateUpgradeRecheckQuery(
    const Interfaces::IPackage& package) {
    const auto packageQuery = TamselPackageDetailsProvider::CreateQuery(package, "");
    // The local identifier is used only if the package asks for it and one can be found. It then
    // replaces the identifier, drops the name and forces an exact match; otherwise all three come
    // from the ordinary query.
    const auto local =
        package.Overrides().WG_UseLocalId ? WinGetPkgOperationHelper::GetFallbackIdentifier(package) : std::nullopt;
    ::Vestrel::Tamsel::Core::ListQuery query;
    query.Id = local ? local : packageQuery.Id;
    query.Name = local ? std::nullopt : packageQuery.Name;
    query.Exact = local ? true : packageQuery.Exact;
    query.Source = packageQuery.Source;
    // The scope is the one an update would use under the package's applicable options, so the
    // recheck looks at the same installation.
    query.InstallScope = WinGetPkgOperationHelper::GetEffectiveScope(
        package, Packages::InstallOptionsFactory::LoadApplicable(package), OperationType::Update);
    // Unknown and pinned packages are included on purpose: if the list left them out, an upgrade
    // that still exists would look as if it were gone.
    query.UpgradeOnly = true;
    query.IncludeUnknown = true;
    query.IncludePinned = true;
    return query;
}

// A match can be listed without an available version, so a missing or empty one does not count as
// an offer.
bool WinGetOperationFollowUps::OffersUpgrade(const ::Vestrel::Tamsel::Core::ListMatch& match) {
    return match.AvailableVersion && !match.AvailableVersion->empty();
}

// Supplies the other overload with a lookup that opens a repository anew for each query.
WinGetOperationFollowUps::RecheckAnswer WinGetOperationFollowUps::RecheckUpgrade(
    const Interfaces::PackagePtr& package) {
    return RecheckUpgrade(package, [](const ::Vestrel::Tamsel::Core::ListQuery& query) {
        auto repository =
            ::Vestrel::Tamsel::Core::Repository::Open(TamselPackageDetailsProvider::CreateRepositoryOptions());
        return repository->List(query);
    });
}

// Answers NoUpgrade only for a lookup that completed without warnings and offered nothing. An
// offer gives TransientFailure; warnings without an offer, or an exception, give
// SourcesIncomplete. For example, no matches and one warning keep the update listed.
WinGetOperationFollowUps::RecheckAnswer WinGetOperationFollowUps::RecheckUpgrade(const Interfaces::PackagePtr& package,
                                                                                 const ListFunction& list) {
    constexpr std::string_view Caller = "RecheckUpgrade";
    try {
        const auto response = list(CreateUpgradeRecheckQuery(*package));
        const auto matches = response.Matches ? *response.Matches : std::vector<::Vestrel::Tamsel::Core::ListMatch>{};
        // Offers are examined before warnings, because one offer proves that the upgrade exists
        // even if another source could not be read.
        if (std::any_of(matches.begin(), matches.end(), &OffersUpgrade)) {
            Logger::Warn("Tamsel found no upgrade for " + package->Id() +
                             ", but a second lookup still offers one; treating the failure as transient and keeping "
                             "the update listed",
                         Caller);
            return RecheckAnswer::TransientFailure;
        }
        const auto warnings = response.Warnings ? *response.Warnings : std::vector<std::string>{};
        if (warnings.empty()) {
            return RecheckAnswer::NoUpgrade;
        }
        Logger::Warn("Tamsel found no upgrade for " + package->Id() + " and its sources could not be fully read " +
                         "(" + Text::Join(warnings, "; ") + "); keeping the update listed",
                     Caller);
        return RecheckAnswer::SourcesIncomplete;
    } catch (...) {
        Logger::Warn("Could not check again whether " + package->Id() +
                         " has an upgrade: " + OperationState::CurrentErrorMessage() + "; keeping the update listed",
                     Caller);
        // A lookup that threw proves nothing about the upgrade, so it is answered like sources
        // that were only partly read.
        return RecheckAnswer::SourcesIncomplete;
    }
}

// Returns without waiting for the lookup. The task holds its own copies of the package pointer and
// the trust data, because the caller's references may be gone by the time it runs. Its result is
// dropped, which is why RecordTrustedInstallerHosts handles its own failures.
void WinGetOperationFollowUps::QueueTrustedInstallerHostsRecordInBackground(const Interfaces::PackagePtr& package,
                                                                            const PendingInstallerTrust& trust) {
    const auto& manager = package->Manager();
    // Without a ready manager nothing is queued, and an earlier record stays as it is.
    if (!manager || !manager->IsReady()) {
        return;
    }
    (void)Core::Runtime::Run([package, trust] { RecordTrustedInstallerHosts(package, trust); });
}

// Looks up the installer hosts of the installed version and replaces the package's record with
// them. A failure is logged and goes no further, as the installation itself is already finished.
void WinGetOperationFollowUps::RecordTrustedInstallerHosts(const Interfaces::PackagePtr& package,
                                                           const PendingInstallerTrust& trust,
                                                           const HostLookup& hosts) {
    const std::string version = trust.Version.value_or("");
    try {
        // Both conditions are checked before the lookup, so no repository is opened when the
        // version is unknown or the warning is switched off.
        if (WinGetUpgradeBookkeeping::IsUnknownVersion(version) ||
            Settings::Get(Settings::K::DisableInstallerHostChangeWarning)) {
            return;
        }
        std::optional<std::vector<std::string>> found;
        // A lookup passed in replaces the repository entirely: when it finds nothing, the
        // repository is not asked instead.
        if (hosts) {
            found = hosts(*package, version, trust.Scope, trust.Architecture);
        } else if (const auto set = TamselPackageDetailsProvider::TryGetInstallerHostsForVersion(
                       *package, version, &TamselPackageDetailsProvider::ShowWithRepository, true, trust.Scope,
                       trust.Architecture)) {
            found.emplace(set->begin(), set->end());
        }
        // No answer leaves the earlier record in place. An empty list is an answer and overwrites
        // it with an empty text.
        if (!found) {
            return;
        }
        // Taken only now, so a slow lookup for one package does not hold up the recording of
        // another.
        std::lock_guard lock(gHostRecordMutex);
        // The lower-case key gives spellings of an identifier that differ only in case one shared
        // entry. The hosts are stored as a single text separated by spaces, so a reader has to
        // split it again.
        Settings::SetDictionaryItem(Settings::K::WinGetTrustedInstallerHosts, Text::ToLowerInvariant(package->Id()),
                                    Text::Join(*found, " "));
    } catch (...) {
        Logger::Warn("Could not record the installer hosts of " + package->Id() + " " + version + ": " +
                         OperationState::CurrentErrorMessage(),
                     "RecordTrustedInstallerHosts");
    }
}

} // namespace Lumapak::PackageEngine::WinGet
