/*
 * Builds the argument list for a winget install, update or uninstall and keeps the process-wide
 * state that links it to the verdict on the finished run. GetOperationParameters reads the
 * overrides on the package, which an earlier verdict may have changed, and for an install or
 * update stores a pending entry that GetOperationResult later takes out. Lookups outside the
 * process go through replaceable hooks, of which CurrentHooks hands out a completed copy. The core
 * executable accepts fewer arguments than winget, so several steps depend on which of the two is
 * in use.
 */
#include "Lumapak/PackageEngine/WinGet/WinGetPkgOperationHelper.h"

#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Logging/Logger.h"
#include "Lumapak/Core/Processes/CommandLineSafety.h"
#include "Lumapak/Core/Security/Elevation.h"
#include "Lumapak/Core/SettingsEngine/Settings.h"
#include "Lumapak/Core/Text/Strings.h"
#include "Lumapak/PackageEngine/Interfaces/IManagerSource.h"
#include "Lumapak/PackageEngine/Packages/InstallOptions.h"
#include "Lumapak/PackageEngine/Packages/Package.h"
#include "Lumapak/PackageEngine/WinGet/NativeInstallTargets.h"
#include "Lumapak/PackageEngine/WinGet/WinGet.h"
#include "Lumapak/PackageEngine/WinGet/WinGetCliHelper.h"
#include "Lumapak/PackageEngine/WinGet/WinGetOperationElevation.h"
#include "Lumapak/PackageEngine/WinGet/WinGetOperationFollowUps.h"
#include "Lumapak/PackageEngine/WinGet/WinGetOperationSelectors.h"
#include "Lumapak/PackageEngine/WinGet/WinGetUpgradeBookkeeping.h"
#include "Lumapak/Platform/CommandLine.h"
#include "Lumapak/Platform/Registry.h"
#include "WinGetOperationState.h"

#include <mutex>
#include <utility>

namespace Lumapak::PackageEngine::WinGet {

using Core::Logging::Logger;
using Core::SettingsEngine::Settings;
using Enums::OperationType;
using Packages::InstallOptions;
using Helper = WinGetPkgOperationHelper;
namespace Text = Core::Text;

namespace OperationState {

namespace {

// Guards gHooks, which ScopedHooks replaces while other threads may be copying it.
std::mutex gHooksMutex;
Helper::Hooks gHooks;

} // namespace

// Copies the set under the lock and fills the gaps after releasing it, so no hook or default is
// called with the lock held. The defaults go into the copy only: an empty member in gHooks stays
// empty and is filled again on the next call.
Helper::Hooks CurrentHooks() {
    Helper::Hooks hooks;
    {
        std::lock_guard lock(gHooksMutex);
        hooks = gHooks;
    }
    if (!hooks.PortableEntry) {
        hooks.PortableEntry = &Helper::FindPortableArpEntry;
    }
    if (!hooks.LinksDirectory) {
        hooks.LinksDirectory = [](const PortableArpEntry& entry) {
            return WinGetOperationElevation::FindLinksDirectoryPointingInto(
                entry, WinGetOperationElevation::PortableLinksDirectories(entry.MachineScope));
        };
    }
    if (!hooks.SymlinkProbe) {
        hooks.SymlinkProbe = &WinGetOperationElevation::ProbeSymlinkCreation;
    }
    if (!hooks.CanElevate) {
        hooks.CanElevate = &Core::Security::TokenElevation::CanElevateAsCurrentAccount;
    }
    if (!hooks.UpgradeRecheck) {
        hooks.UpgradeRecheck = [](const Interfaces::PackagePtr& package) {
            return WinGetOperationFollowUps::RecheckUpgrade(package);
        };
    }
    if (!hooks.InstallerHostRecorder) {
        hooks.InstallerHostRecorder = &WinGetOperationFollowUps::QueueTrustedInstallerHostsRecordInBackground;
    }
    if (!hooks.InstallTargets) {
        hooks.InstallTargets = NativeInstallTargets::Shared();
    }
    return hooks;
}

// Created on first use, which the language makes thread-safe. GetOperationParameters writes to it,
// PeekPendingInstallerTrust reads it and GetOperationResult empties it for its package.
Core::Runtime::WeakTable<Packages::Package, PendingInstallerTrust>& PendingTrust() {
    static Core::Runtime::WeakTable<Packages::Package, PendingInstallerTrust> table;
    return table;
}

Core::Runtime::WeakTable<Packages::Package, bool>& TransientMarks() {
    static Core::Runtime::WeakTable<Packages::Package, bool> table;
    return table;
}

// Locking the weak pointer gives null for a package that no shared_ptr owns, and the cast gives
// null for another implementation of the interface. The const is removed because the tables are
// keyed by the non-const type.
std::shared_ptr<Packages::Package> HandleOf(const Interfaces::IPackage& package) {
    const auto* row = dynamic_cast<const Packages::Package*>(&package);
    return row ? std::const_pointer_cast<Packages::Package>(row->weak_from_this().lock()) : nullptr;
}

std::optional<std::string> KnownLocalIdentifier(const Interfaces::IPackage& package) {
    return CurrentHooks().InstallTargets->GetLocalIdentifier(package);
}

// Call it only inside a catch block. It rethrows the current exception to learn its type, and a
// bare throw with no exception active ends the process.
std::string CurrentErrorMessage() {
    try {
        throw;
    } catch (const std::exception& error) {
        return error.what();
    } catch (...) {
        return "Unknown error";
    }
}

} // namespace OperationState

namespace {

constexpr std::string_view UninstallKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

// An operation other than these three throws. GetOperationParameters asks for the verb first, so a
// wrong operation fails before anything is stored for the package.
std::string VerbOf(const Interfaces::IPackageManager& manager, OperationType operation) {
    const auto properties = manager.Properties();
    switch (operation) {
    case OperationType::Install: return properties.InstallVerb;
    case OperationType::Update: return properties.UpdateVerb;
    case OperationType::Uninstall: return properties.UninstallVerb;
    default: throw Core::InvalidDataError("Invalid package operation");
    }
}

// The value as it is when IsOptionSafeIdentifier accepts it with white space; raises the
// selector's refusal otherwise. An argv item needs no quotes to stay one argument.
const std::string& OptionSafe(const std::string& value, std::string_view label) {
    (void)WinGetOperationSelectors::Selector(value, label);
    return value;
}

// A value of another kind, such as a number, is treated like a missing one, so callers only ever
// see text.
std::optional<std::string> TextValue(const Platform::IRegistry& registry, Platform::RegistryHive hive,
                                     const std::string& key, std::string_view name) {
    const auto value = registry.GetValue(hive, key, name);
    if (!value || (value->Kind != Platform::RegistryValueKind::String &&
                   value->Kind != Platform::RegistryValueKind::ExpandString)) {
        return std::nullopt;
    }
    return value->Text;
}

} // namespace

// Replaces the whole set and does not merge it: a member left empty gets its default, not the hook
// of an enclosing scope.
Helper::ScopedHooks::ScopedHooks(Hooks hooks) {
    std::lock_guard lock(OperationState::gHooksMutex);
    previous_ = std::exchange(OperationState::gHooks, std::move(hooks));
}

// Restores what was in effect at construction, so nested scopes must end in reverse order.
Helper::ScopedHooks::~ScopedHooks() {
    std::lock_guard lock(OperationState::gHooksMutex);
    OperationState::gHooks = std::move(previous_);
}

WinGetPkgOperationHelper::WinGetPkgOperationHelper(WinGet& manager)
    : BasePkgOperationHelper(manager), winget_(manager) {}

std::optional<std::string> Helper::GetFallbackIdentifier(const Interfaces::IPackage& package) {
    return WinGetOperationSelectors::GetFallbackIdentifier(package, OperationState::KnownLocalIdentifier(package));
}

// The flag set by a failed lookup takes effect only for an update or uninstall, and only while a
// usable local identifier is known. Otherwise the catalog identifier or the name is used. The
// result is quoted text for a command line, not a list of arguments.
std::string Helper::GetSelectorPiece(const Interfaces::IPackage& package, OperationType operation) {
    if ((operation == OperationType::Update || operation == OperationType::Uninstall) &&
        package.Overrides().WG_UseLocalId) {
        if (const auto local = GetFallbackIdentifier(package)) {
            return "--id " + WinGetOperationSelectors::Selector(*local, "local identifier") + " --exact";
        }
    }
    return WinGetOperationSelectors::GetIdNamePiece(package);
}

std::optional<std::string> Helper::GetEffectiveScope(const Interfaces::IPackage& package, const InstallOptions& options,
                                                     OperationType operation) {
    return WinGetOperationSelectors::GetEffectiveScope(package, options, operation,
                                                       OperationState::KnownLocalIdentifier(package));
}

std::optional<std::string> Helper::GetEffectiveArchitecture(const Interfaces::IPackage& package,
                                                            const InstallOptions& options, bool updateOverrideCounts,
                                                            OperationType operation) {
    return WinGetOperationSelectors::GetEffectiveArchitecture(package, options, updateOverrideCounts, operation,
                                                              OperationState::KnownLocalIdentifier(package));
}

// Gives the version the run is expected to install, which is stored in the pending entry. An
// update from 1.2 to 1.3 without an explicit version gives 1.3; a row without a new version gives
// its own version. The first two conditions match those that add --version in
// GetOperationParameters and must change together with them, or the entry would name another
// version than the command.
std::string Helper::GetRequestedVersion(const Interfaces::IPackage& package, const InstallOptions& options,
                                        OperationType operation) {
    if (operation == OperationType::Install && !options.Version().empty()) {
        return options.Version();
    }
    if (operation == OperationType::Update && options.Get(InstallOptions::Flag::SkipMajorUpdates) &&
        options.VersionIsExplicit) {
        return options.Version();
    }
    return WinGetOperationSelectors::IsUpdateRow(package) ? package.NewVersion() : package.Version();
}

std::optional<std::string> Helper::GetEffectiveUpdateLocation(const Interfaces::IPackage& package,
                                                              const InstallOptions& options) {
    return GetEffectiveUpdateLocation(package, options, OperationState::CurrentHooks().PortableEntry(package));
}

// A portable entry found on the machine wins over every option, so the update goes where the
// package already is. The custom location follows only if the options came from a package file or
// the setting forces it; otherwise it is dropped and no value is returned.
std::optional<std::string> Helper::GetEffectiveUpdateLocation(const Interfaces::IPackage& package,
                                                              const InstallOptions& options,
                                                              const std::optional<PortableArpEntry>& entry) {
    if (entry) {
        Logger::Info("Auto-detected portable install location for " + package.Id() + ": " + entry->InstallLocation,
                     "GetEffectiveUpdateLocation");
        return entry->InstallLocation;
    }
    const auto& location = options.Get(InstallOptions::Text::CustomInstallLocation);
    if (location.empty()) {
        return std::nullopt;
    }
    if (options.FromPackageFile || Settings::Get(Settings::K::WinGetForceLocationOnUpdate)) {
        return location;
    }
    return std::nullopt;
}

// Searches the uninstall entries of the current user, then those of the machine, for one whose
// winget identifier equals the package's, ignoring case. The result also says which of the two
// hives held it, as that decides the links directories searched by the default hook.
std::optional<PortableArpEntry> Helper::FindPortableArpEntry(const Interfaces::IPackage& package) {
    try {
        const auto registry = Platform::CurrentRegistry();
        for (const auto hive : {Platform::RegistryHive::CurrentUser, Platform::RegistryHive::LocalMachine}) {
            const auto subKeys = registry->SubKeyNames(hive, UninstallKey);
            if (!subKeys) {
                continue;
            }
            for (const auto& name : *subKeys) {
                const std::string key = std::string(UninstallKey) + "\\" + name;
                const auto identifier = TextValue(*registry, hive, key, "WinGetPackageIdentifier");
                if (!identifier || !Text::EqualsIgnoreCase(*identifier, package.Id())) {
                    continue;
                }
                const auto type = TextValue(*registry, hive, key, "WinGetInstallerType").value_or("");
                // The first entry with this identifier settles the question: if it is not
                // portable, the search ends, and the machine's entries are not read either.
                if (!Text::EqualsIgnoreCase(type, "portable")) {
                    return std::nullopt;
                }
                const auto location = TextValue(*registry, hive, key, "InstallLocation").value_or("");
                // A portable entry without a location is of no use here, so the search goes on to
                // later entries.
                if (!location.empty()) {
                    return PortableArpEntry{location, hive == Platform::RegistryHive::LocalMachine};
                }
            }
        }
    } catch (...) {
        // A registry failure counts as "no portable entry", so the operation can still be built.
        Logger::Warn("Failed to read the portable install entry for " + package.Id() + ": " +
                         OperationState::CurrentErrorMessage(),
                     "FindPortableArpEntry");
    }
    return std::nullopt;
}

// Reads the entry and leaves it in place for GetOperationResult, which needs it for the verdict.
std::optional<PendingInstallerTrust> Helper::PeekPendingInstallerTrust(const Interfaces::PackagePtr& package) {
    return OperationState::PendingTrust().TryGet(package);
}

// Writes the architecture found in the name or identifier over the chosen one, for updates only.
// It changes the options it is given, so callers that must keep theirs pass a copy.
void Helper::ApplyOperationOverrides(const Interfaces::PackagePtr& package, InstallOptions& options,
                                     OperationType operation) {
    if (operation != OperationType::Update) {
        return;
    }
    if (const auto forced = WinGetOperationSelectors::GetUpdateArchitectureOverride(*package)) {
        options.Set(InstallOptions::Text::Architecture, *forced);
    }
}

std::vector<std::string> Helper::GetOperationParameters(const Interfaces::PackagePtr& package,
                                                        const InstallOptions& options, OperationType operation) {
    return GetOperationParameters(package, options, operation, false);
}

// Besides returning the arguments, a call stores the pending entry and runs the elevation steps
// for the package, so it belongs right before a run and not in a mere preview. The last parameter
// has no effect.
std::vector<std::string> Helper::GetOperationParameters(const Interfaces::PackagePtr& package,
                                                        const InstallOptions& given, OperationType operation, bool) {
    std::vector<std::string> arguments{VerbOf(winget_, operation)};
    // Works on a copy because an update overwrites the architecture, which must not reach the
    // caller's options.
    InstallOptions options = given;
    const bool core = winget_.UsesTamselExecutable();
    const auto append = [&arguments](std::vector<std::string> items) {
        arguments.insert(arguments.end(), std::make_move_iterator(items.begin()), std::make_move_iterator(items.end()));
    };

    // The selector is built as quoted text and split back into separate items here: --name "My
    // App" --exact becomes --name, My App and --exact.
    append(Platform::SplitWindowsArguments(GetSelectorPiece(*package, operation)));
    if (const auto& source = package->Source(); source && !source->IsVirtual()) {
        append({"--source", OptionSafe(source->Name(), "source name")});
    }
    // The core executable is not given these two options.
    if (!core) {
        append({"--accept-source-agreements", "--disable-interactivity"});
    }
    if (const auto scope = GetEffectiveScope(*package, options, operation)) {
        append({"--scope", *scope});
    }

    switch (operation) {
    case OperationType::Install:
        if (!options.Version().empty()) {
            append({"--version", options.Version()});
        }
        break;
    case OperationType::Update:
        // Without an explicit version no --version is added and the update goes to the latest one.
        // For the core executable the request is refused instead of being weakened, and this
        // happens before the pending entry is stored.
        if (options.Get(InstallOptions::Flag::SkipMajorUpdates) && options.VersionIsExplicit) {
            if (core) {
                throw Core::InvalidOperationError("Refusing to update " + package->Id() + " to " + options.Version() +
                                                  " with Tamsel: its upgrade command cannot target a version, so it "
                                                  "would install the latest one instead.");
            }
            append({"--version", options.Version()});
        }
        break;
    // Only an uninstall gets here, since VerbOf has already refused any other operation. A verdict
    // of several installed versions turns WG_SpecifyVersion to false, and the retry then leaves
    // the version out.
    default:
        // winget cannot select an installed version it could not read, empty or "Unknown" alike.
        if (!WinGetUpgradeBookkeeping::IsUnknownVersion(package->Version()) &&
            package->Overrides().WG_SpecifyVersion != false) {
            append({"--version", package->Version()});
        }
        break;
    }

    // An update with the core executable is silent even if the user asked for an interactive one.
    const bool interactive =
        !(operation == OperationType::Update && core) && options.Get(InstallOptions::Flag::InteractiveInstallation);
    arguments.emplace_back(interactive ? "--interactive" : "--silent");

    std::optional<PortableArpEntry> portable;
    // One copy of the hooks and one portable lookup serve the whole call. The entry found is used
    // for the location and again for the link elevation below; for an uninstall it stays empty.
    const auto hooks = OperationState::CurrentHooks();
    if (operation != OperationType::Uninstall) {
        portable = hooks.PortableEntry(*package);
    }

    if (operation == OperationType::Update) {
        // Has to run before the architecture is worked out below, which reads it from these
        // options.
        ApplyOperationOverrides(package, options, operation);
        arguments.emplace_back("--include-unknown");
        if (!core) {
            if (const auto location = GetEffectiveUpdateLocation(*package, options, portable)) {
                append({"--location", *location});
            }
        }
    } else if (operation == OperationType::Install) {
        // An install takes the chosen location as it is, without the conditions that
        // GetEffectiveUpdateLocation sets for updates.
        if (const auto& location = options.Get(InstallOptions::Text::CustomInstallLocation); !location.empty()) {
            append({"--location", location});
        }
    }

    if (operation != OperationType::Uninstall) {
        if (!(operation == OperationType::Update && core)) {
            append({"--accept-package-agreements", "--force"});
        }
        // Only the user's choice for this package sets it; no retry here turns it on.
        if (options.Get(InstallOptions::Flag::SkipHashCheck)) {
            arguments.emplace_back("--ignore-security-hash");
        }
        // False because for an update the forced architecture is already in the options, and for
        // an install it must not count.
        const auto architecture = GetEffectiveArchitecture(*package, options, false, operation);
        if (architecture) {
            append({"--architecture", *architecture});
        }
        // Records what this command asks for, replacing an entry left by an earlier build.
        // GetOperationResult uses its version for the upgrade bookkeeping and passes the entry on
        // to the recorder after a successful run.
        OperationState::PendingTrust().AddOrUpdate(
            package, PendingInstallerTrust{GetRequestedVersion(*package, options, operation),
                                           GetEffectiveScope(*package, options, operation), architecture});
    }

    WinGetOperationElevation::ApplyInstallerElevationRequirements(package, options, operation);
    WinGetOperationElevation::ApplyPortableLinkElevation(package, operation, portable);

    // The proxy arguments are left out for the core executable.
    if (!core) {
        append(WinGetCliHelper::ProxyItems(WinGet::GetProxyArgument()));
    }
    // The user's own arguments for this operation come last, after everything generated above.
    append(options.EffectiveCustomArguments(operation));
    return arguments;
}

} // namespace Lumapak::PackageEngine::WinGet
