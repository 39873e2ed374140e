#include "Lumapak/Core/Data/ConfigurationFiles.h"

#include "Lumapak/Core/Text/Strings.h"

#include <array>
#include <set>
#include <string>

namespace Lumapak::Core::Data {

namespace {

// Boolean and text keys: one file named after the key.
constexpr std::array<std::string_view, 32> kPlainKeyFiles = {
    "EnableProxy",
    "EnableProxyAuth",
    "DisableWaitForInternetConnection",
    "DisableTelemetry",
    "DisableTimeoutOnPackageListingTasks",
    "RemoveAllDesktopShortcuts",
    "EnableScoopCleanup",
    "EnableScoopCleanupCache",
    "EnableScoopCleanupApps",
    "DisableSelectingUpdatesByDefault",
    "AskToDeleteNewDesktopShortcuts",
    "AskAboutNewStartMenuShortcuts",
    "DoCacheAdminRights",
    "DoCacheAdminRightsForBatches",
    "DisableAutoUpdateDornwell",
    "KillProcessesThatRefuseToDie",
    "DisableNewProcessLineHandler",
    "ProhibitElevation",
    "WinGetForceLocationOnUpdate",
    "ExpandEnvVarsWithPercentSyntax",
    "DisableInstallerHostChangeWarning",
    "DisablePipHttpUpdateCheck",
    "UseAgentBroker",
    "ProxyURL",
    "ProxyUsername",
    "PreferredLanguage",
    "ParallelOperationCount",
    "WinGetStuckUpgradeThreshold",
    "MinimumUpdateAge",
    "MinimumUpdateAgeCustom",
    "WinGetCliToolPreference",
    "WinGetComApiPolicy",
};

// Dictionary keys: the key's name + ".json".
constexpr std::array<std::string_view, 14> kDictionaryKeys = {
    "DisabledManagers",
    "DeletableDesktopShortcuts",
    "DeletableStartMenuShortcuts",
    "ExcludedSearchManagers",
    "IgnoredPackageUpdates",
    "StartMenuShortcutFolders",
    "RelocatedStartMenuShortcuts",
    "WinGetAlreadyUpgradedPackages",
    "WinGetUpgradeAttempts",
    "WinGetTrustedInstallerHosts",
    "ManagerPaths",
    "PerManagerMinimumUpdateAge",
    "PerManagerMinimumUpdateAgeCustom",
    "PipEnvironmentOverrides",
};

// The settings lists and the pending-reboot store.
constexpr std::array<std::string_view, 3> kStoreFiles = {
    "PendingDesktopShortcuts.json",
    "PendingStartMenuShortcuts.json",
    "PendingReboots.json",
};

const std::set<std::string, Text::OrdinalIgnoreCaseLess>& Names() {
    static const auto names = [] {
        std::set<std::string, Text::OrdinalIgnoreCaseLess> out;
        for (auto name : kPlainKeyFiles) {
            out.emplace(name);
        }
        for (auto name : kDictionaryKeys) {
            out.emplace(std::string(name) + ".json");
        }
        for (auto name : kStoreFiles) {
            out.emplace(name);
        }
        return out;
    }();
    return names;
}

} // namespace

bool IsMigratableConfigurationFile(std::string_view fileName) { return Names().contains(fileName); }

} // namespace Lumapak::Core::Data
