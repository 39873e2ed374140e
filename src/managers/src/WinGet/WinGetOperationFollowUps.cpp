// What a WinGet operation checks before and after its run: whether an uninstall may precede a
// reinstall, whether an upgrade winget called not applicable still exists, and the installer
// hosts of what was installed.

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
using Helper = WinGetPkgOperationHelper;
namespace Text = Core::Text;

namespace {

constexpr std::array<std::string_view, 11> BlockingOptions{
    "--id",       "--name", "--moniker", "--query",         "-q", "--source", "-s",
    "--manifest", "-m",     "--locale",  "--installer-type"};

using Lumapak::Core::Text::IsBlank;

std::mutex gHostRecordMutex;

} // namespace

Helper::CustomInstallSelectors Helper::ReadCustomInstallSelectors(const std::vector<std::string>& customArguments) {
    CustomInstallSelectors selectors;
    const auto arguments = Platform::SplitWindowsArguments(Text::Join(customArguments, " "));
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string argument(Text::Trim(arguments[i]));
        if (!argument.starts_with("-")) {
            continue;
        }
        std::string name = argument;
        std::string value;
        if (const auto equals = argument.find('='); equals != std::string::npos && equals > 0) {
            name = argument.substr(0, equals);
            value = argument.substr(equals + 1);
        } else if (i + 1 < arguments.size() && !Text::Trim(arguments[i + 1]).starts_with("-")) {
            // A valueless flag ("--force") never swallows the option after it.
            value = arguments[++i];
        }
        name = Text::ToLowerInvariant(name);
        if (name == "--version" || name == "-v") {
            selectors.Version = value;
        } else if (name == "--scope") {
            selectors.Scope = value;
        } else if (name == "--architecture" || name == "-a") {
            selectors.Architecture = value;
        } else if (std::find(BlockingOptions.begin(), BlockingOptions.end(), name) != BlockingOptions.end()) {
            selectors.Blocking.push_back(name);
        }
    }
    return selectors;
}

Helper::ReinstallTarget Helper::ResolveReinstallTarget(const InstallOptions& options,
                                                       const std::optional<std::string>& effectiveScope,
                                                       const std::optional<std::string>& effectiveArchitecture) {
    auto custom = ReadCustomInstallSelectors(options.Get(InstallOptions::List::CustomParameters_Install));
    ReinstallTarget target;
    target.Blocking = std::move(custom.Blocking);
    if (custom.Version && (!options.Version().empty() || IsBlank(*custom.Version))) {
        target.Blocking.emplace_back("--version");
    }
    if (custom.Scope) {
        custom.Scope = Text::ToLowerInvariant(*custom.Scope);
        if (effectiveScope || (*custom.Scope != "machine" && *custom.Scope != "user")) {
            target.Blocking.emplace_back("--scope");
        }
    }
    if (custom.Architecture) {
        custom.Architecture = Text::ToLowerInvariant(*custom.Architecture);
        const auto& a = *custom.Architecture;
        if (effectiveArchitecture || (a != "x86" && a != "x64" && a != "arm64")) {
            target.Blocking.emplace_back("--architecture");
        }
    }
    target.Version = custom.Version ? *custom.Version : options.Version();
    target.Scope = custom.Scope ? custom.Scope : effectiveScope;
    target.Architecture = custom.Architecture ? custom.Architecture : effectiveArchitecture;
    return target;
}

std::optional<std::string> Helper::GetReinstallRefusal(const Interfaces::PackagePtr& package,
                                                       const InstallOptions& options) {
    const auto targets = OperationState::CurrentHooks().InstallTargets;
    if (!targets->CanCheckInstallTargets()) {
        return std::nullopt;
    }
    const auto scope = GetEffectiveScope(*package, options, OperationType::Install);
    const auto architecture = GetEffectiveArchitecture(*package, options, false, OperationType::Install);
    const auto target = ResolveReinstallTarget(options, scope, architecture);
    if (!target.Blocking.empty()) {
        return Core::CoreTools::Translate(
            "{0} was not uninstalled: its custom install parameters ({1}) change which package or installer would be "
            "installed again, which Lumapak cannot check beforehand. Remove them, or uninstall and install it "
            "separately.",
            package->Name(), Text::Join(target.Blocking, ", "));
    }
    const auto installable =
        targets->CanInstallExactVersion(*package, target.Version, target.Scope, target.Architecture);
    if (!installable || *installable) {
        return std::nullopt;
    }
    const std::string sourceName = package->Source() ? package->Source()->Name() : "";
    if (target.Version.empty()) {
        return Core::CoreTools::Translate(
            "{0} was not uninstalled: {1} could not be found on {2}, so it could not have "
            "been installed again afterwards. Reload the package list.",
            package->Name(), package->Id(), sourceName);
    }
    return Core::CoreTools::Translate("{0} was not uninstalled: version {1} of {2} could not be found on {3}, so it "
                                      "could not have been installed again afterwards. Reload the package list.",
                                      package->Name(), target.Version, package->Id(), sourceName);
}

TamselCore::ListQuery Helper::CreateUpgradeRecheckQuery(const Interfaces::IPackage& package) {
    const auto packageQuery = TamselPackageDetailsProvider::CreateQuery(package, "");
    const auto local = package.Overrides().WG_UseLocalId ? GetFallbackIdentifier(package) : std::nullopt;
    TamselCore::ListQuery query;
    query.Id = local ? local : packageQuery.Id;
    query.Name = local ? std::nullopt : packageQuery.Name;
    query.Exact = local ? true : packageQuery.Exact;
    query.Source = packageQuery.Source;
    query.InstallScope =
        GetEffectiveScope(package, Packages::InstallOptionsFactory::LoadApplicable(package), OperationType::Update);
    query.UpgradeOnly = true;
    query.IncludeUnknown = true;
    query.IncludePinned = true;
    return query;
}

bool Helper::OffersUpgrade(const TamselCore::ListMatch& match) {
    return match.AvailableVersion && !match.AvailableVersion->empty();
}

Helper::RecheckAnswer Helper::RecheckUpgrade(const Interfaces::PackagePtr& package) {
    return RecheckUpgrade(package, [](const TamselCore::ListQuery& query) {
        auto repository = TamselCore::Repository::Open(TamselPackageDetailsProvider::CreateRepositoryOptions());
        return repository->List(query);
    });
}

Helper::RecheckAnswer Helper::RecheckUpgrade(const Interfaces::PackagePtr& package, const ListFunction& list) {
    constexpr std::string_view Caller = "RecheckUpgrade";
    try {
        const auto response = list(CreateUpgradeRecheckQuery(*package));
        const auto matches = response.Matches ? *response.Matches : std::vector<TamselCore::ListMatch>{};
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
        return RecheckAnswer::SourcesIncomplete;
    }
}

void Helper::QueueTrustedInstallerHostsRecordInBackground(const Interfaces::PackagePtr& package,
                                                          const PendingInstallerTrust& trust) {
    const auto& manager = package->Manager();
    if (!manager || !manager->IsReady()) {
        return;
    }
    (void)Core::Runtime::Run([package, trust] { RecordTrustedInstallerHosts(package, trust); });
}

void Helper::RecordTrustedInstallerHosts(const Interfaces::PackagePtr& package, const PendingInstallerTrust& trust,
                                         const HostLookup& hosts) {
    const std::string version = trust.Version.value_or("");
    try {
        if (WinGetUpgradeBookkeeping::IsUnknownVersion(version) ||
            Settings::Get(Settings::K::DisableInstallerHostChangeWarning)) {
            return;
        }
        std::optional<std::vector<std::string>> found;
        if (hosts) {
            found = hosts(*package, version, trust.Scope, trust.Architecture);
        } else if (const auto set = TamselPackageDetailsProvider::TryGetInstallerHostsForVersion(
                       *package, version, &TamselPackageDetailsProvider::ShowWithRepository, true, trust.Scope,
                       trust.Architecture)) {
            found.emplace(set->begin(), set->end());
        }
        if (!found) {
            return;
        }
        std::lock_guard lock(gHostRecordMutex);
        Settings::SetDictionaryItem(Settings::K::WinGetTrustedInstallerHosts, Text::ToLowerInvariant(package->Id()),
                                    Text::Join(*found, " "));
    } catch (...) {
        Logger::Warn("Could not record the installer hosts of " + package->Id() + " " + version + ": " +
                         OperationState::CurrentErrorMessage(),
                     "RecordTrustedInstallerHosts");
    }
}

} // namespace Lumapak::PackageEngine::WinGet
