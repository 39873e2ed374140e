/*
 * Turns a settings key into the name of the file that holds its setting. A table of 184 names is
 * built on first use: each slot gets a name made from its number, then the keys listed in
 * kKeyNames overwrite theirs. ResolveSettingsKey checks the key before it indexes that table. The
 * settings store calls it at the start of its flag, text and dictionary methods and relies
 * afterwards on the number being in range.
 */
#include "Lumapak/Core/SettingsEngine/SettingsKey.h"

#include "Lumapak/Core/Errors.h"

#include <array>
#include <utility>

namespace Lumapak::Core::SettingsEngine {

namespace {

// Valid key numbers run from 0 to 183. SettingsStore.cpp has its own constant of the same value
// for its array of dictionary locks, so a new key beyond the range means raising both.
constexpr int kKeyCount = 184;

using K = SettingsKey;

// File names of the keys the system uses; the others are named after their number.
constexpr std::array<std::pair<SettingsKey, std::string_view>, 46> kKeyNames{{
    {K::EnableProxy, "EnableProxy"},
    {K::EnableProxyAuth, "EnableProxyAuth"},
    {K::DisableWaitForInternetConnection, "DisableWaitForInternetConnection"},
    {K::DisableTelemetry, "DisableTelemetry"},
    {K::DisableTimeoutOnPackageListingTasks, "DisableTimeoutOnPackageListingTasks"},
    {K::RemoveAllDesktopShortcuts, "RemoveAllDesktopShortcuts"},
    {K::EnableScoopCleanup, "EnableScoopCleanup"},
    {K::EnableScoopCleanupCache, "EnableScoopCleanupCache"},
    {K::EnableScoopCleanupApps, "EnableScoopCleanupApps"},
    {K::DisableSelectingUpdatesByDefault, "DisableSelectingUpdatesByDefault"},
    {K::AskToDeleteNewDesktopShortcuts, "AskToDeleteNewDesktopShortcuts"},
    {K::AskAboutNewStartMenuShortcuts, "AskAboutNewStartMenuShortcuts"},
    {K::DoCacheAdminRights, "DoCacheAdminRights"},
    {K::DoCacheAdminRightsForBatches, "DoCacheAdminRightsForBatches"},
    {K::DisableAutoUpdateDornwell, "DisableAutoUpdateDornwell"},
    {K::ProxyURL, "ProxyURL"},
    {K::ProxyUsername, "ProxyUsername"},
    {K::PreferredLanguage, "PreferredLanguage"},
    {K::ParallelOperationCount, "ParallelOperationCount"},
    {K::IgnoredPackageUpdates, "IgnoredPackageUpdates"},
    {K::DisabledManagers, "DisabledManagers"},
    {K::DeletableDesktopShortcuts, "DeletableDesktopShortcuts"},
    {K::StartMenuShortcutFolders, "StartMenuShortcutFolders"},
    {K::DeletableStartMenuShortcuts, "DeletableStartMenuShortcuts"},
    {K::RelocatedStartMenuShortcuts, "RelocatedStartMenuShortcuts"},
    {K::WinGetAlreadyUpgradedPackages, "WinGetAlreadyUpgradedPackages"},
    {K::WinGetUpgradeAttempts, "WinGetUpgradeAttempts"},
    {K::WinGetTrustedInstallerHosts, "WinGetTrustedInstallerHosts"},
    {K::WinGetStuckUpgradeThreshold, "WinGetStuckUpgradeThreshold"},
    {K::ExcludedSearchManagers, "ExcludedSearchManagers"},
    {K::KillProcessesThatRefuseToDie, "KillProcessesThatRefuseToDie"},
    {K::ManagerPaths, "ManagerPaths"},
    {K::DisableNewProcessLineHandler, "DisableNewProcessLineHandler"},
    {K::ProhibitElevation, "ProhibitElevation"},
    {K::WinGetForceLocationOnUpdate, "WinGetForceLocationOnUpdate"},
    {K::ExpandEnvVarsWithPercentSyntax, "ExpandEnvVarsWithPercentSyntax"},
    {K::MinimumUpdateAge, "MinimumUpdateAge"},
    {K::MinimumUpdateAgeCustom, "MinimumUpdateAgeCustom"},
    {K::PerManagerMinimumUpdateAge, "PerManagerMinimumUpdateAge"},
    {K::PerManagerMinimumUpdateAgeCustom, "PerManagerMinimumUpdateAgeCustom"},
    {K::WinGetCliToolPreference, "WinGetCliToolPreference"},
    {K::WinGetComApiPolicy, "WinGetComApiPolicy"},
    {K::DisableInstallerHostChangeWarning, "DisableInstallerHostChangeWarning"},
    {K::DisablePipHttpUpdateCheck, "DisablePipHttpUpdateCheck"},
    {K::PipEnvironmentOverrides, "PipEnvironmentOverrides"},
    {K::UseAgentBroker, "UseAgentBroker"},
}};

// The array is built by the initializer of a function-local static, so it happens once even when
// several threads make the first call; later calls return the same array.
const std::array<std::string, kKeyCount>& KeyFileNames() {
    static const std::array<std::string, kKeyCount> names = [] {
        std::array<std::string, kKeyCount> n;
        for (int i = 0; i < kKeyCount; ++i) {
            // Number 7 starts as "UnusedKey7", so a key without an entry in kKeyNames still
            // resolves to a file name of its own.
            n[static_cast<std::size_t>(i)] = "UnusedKey" + std::to_string(i);
        }
        for (const auto& [key, name] : kKeyNames) {
            // The number is used as an index with no check here, so an entry of kKeyNames must
            // have a number from 0 to 183.
            n[static_cast<std::size_t>(key.Number())] = std::string(name);
        }
        return n;
    }();
    return names;
}

} // namespace

std::string ResolveSettingsKey(SettingsKey key) {
    const int number = key.Number();
    // Tested before the range, so that an unset key gets its own error type whatever its number
    // is.
    if (key == SettingsKey::Unset) {
        throw InvalidDataError("Setting key was unset!");
    }
    // Both ends are checked because the cast to size_t below would turn a negative number into a
    // huge index.
    if (number < 0 || number >= kKeyCount) {
        throw KeyNotFoundError("The settings key " + std::to_string(number) + " was not found on the ResolveKey map");
    }
    return KeyFileNames()[static_cast<std::size_t>(number)];
}

} // namespace Lumapak::Core::SettingsEngine
