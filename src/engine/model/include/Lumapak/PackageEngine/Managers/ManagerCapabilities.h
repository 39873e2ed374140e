#pragma once
// A package manager's feature flags. A value type: every read of a manager's capabilities is a
// copy. The spare flags and numbers are carried with the managers' values; nothing consults them.

#include <cstdint>
#include <string>
#include <vector>

namespace Lumapak::PackageEngine::Managers {

struct ManagerCapabilities {
    // Builds the defaults below.
    ManagerCapabilities() = default;
    // The same defaults, with IsPlaceholder as given (the manager base's placeholder).
    explicit ManagerCapabilities(bool isPlaceholder) : IsPlaceholder(isPlaceholder) {}

    // A requested architecture must be one of these.
    std::vector<std::string> SupportedCustomArchitectures;
    std::int32_t SpareNumber1 = 0;
    std::int32_t SpareNumber2 = 0;
    bool IsPlaceholder = false;
    bool Spare1 = false;
    // An operation of this manager never runs elevated.
    bool NeverRunsElevated = false;
    // With ProhibitElevation on, operations of this manager are refused.
    bool RequestsElevationItself = false;
    bool Spare2 = false;
    bool HonorsInteractiveInstallation = false;
    bool HonorsRemoveDataOnUninstall = false;
    bool SupportsUninstall = true;
    bool CanUninstallBeforeUpdate = false;
    bool UninstallBeforeUpdateNeedsMachineScope = false;
    // Updates, lookups and snapshots are matched by source name too.
    bool DistinguishesPackagesBySource = true;
    bool ReportsInstalledScope = true;
    bool Spare3 = false;
    bool Spare4 = false;
    bool CanListDependencies = false;
    bool Spare5 = false;
    bool SupportsCustomVersions = false;
    bool CanListVersions = true;
    bool UpdateHonorsVersion = true;
    bool SupportsCustomArchitectures = false;
    bool SupportsCustomScopes = false;
    bool UninstallHonorsScope = true;
    bool Spare6 = true;
    bool Spare7 = false;
    bool CanSearchWithEmptyQuery = false;
    // Operations of the manager take a per-manager lock and run one at a time.
    bool RunsOperationsOneAtATime = false;
    bool HonorsCustomInstallLocation = false;
    // Source labels carry the manager's name; sources are listed at initialisation; the manager
    // needs a real source helper.
    bool SupportsCustomSources = false;
    bool SupportsCustomPackageIcons = false;
    bool Spare8 = false;
    bool Spare9 = false;
    bool Spare10 = false;
    // A source keeps the package count given to it only when set.
    bool KnowsSourcePackageCount = false;
    bool Spare11 = false;
    bool Spare12 = true;

    bool operator==(const ManagerCapabilities&) const = default;
};

} // namespace Lumapak::PackageEngine::Managers
