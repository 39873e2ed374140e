#pragma once
// What package operations need of the package loaders, the ignored updates and the shortcut
// stores, in one place until those exist: without them there is no loaded list, nothing to
// remove or add, and no shortcut snapshot (unknown), so every step that needs them is skipped.

#include "Lumapak/PackageEngine/Interfaces/Forward.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Lumapak::PackageEngine::Operations::PackageListsSeam {

using ShortcutList = std::vector<std::filesystem::path>;

// The installed-packages loader: its rows, whether a load completed, its rows equivalent to the
// package, adding a row found elsewhere, removing the package's rows.
Interfaces::PackageList InstalledPackages();
bool InstalledPackagesAreLoaded();
Interfaces::PackageList InstalledEquivalents(const Interfaces::PackagePtr& package);
void AddForeignInstalled(const Interfaces::PackagePtr& package);
void RemoveFromInstalled(const Interfaces::PackagePtr& package);
// The discoverable-packages loader's row equivalent to the package, or null.
Interfaces::PackagePtr DiscoverableEquivalent(const Interfaces::PackagePtr& package);
void RemoveFromUpgradable(const Interfaces::PackagePtr& package);

// The same package of another source: equal manager identifier and context, identifiers equal
// ignoring case; never for a manager that tells packages apart by source.
bool IsSamePackageFromAnySource(const Interfaces::IPackage& a, const Interfaces::IPackage& b);
// The installed list holds the package at its offered version or later.
bool NewerVersionIsInstalled(const Interfaces::PackagePtr& package);

// The ignored-updates entry of the package: the stored value ("" for none), its removal, and
// keeping the upgradable list's record in step after an update to the version.
std::string IgnoredUpdatesValue(const Interfaces::PackagePtr& package);
void RemoveFromIgnoredUpdates(const Interfaces::PackagePtr& package);
void ForgetAvailableUpdate(const Interfaces::PackagePtr& package, std::string_view version);

// Shortcut snapshots (none: unknown) and the handling of the shortcuts made since.
std::optional<ShortcutList> DesktopShortcutsOnDisk();
void HandleNewDesktopShortcuts(const ShortcutList& before);
bool ShouldTrackStartMenuShortcuts(const Interfaces::PackagePtr& package);
std::optional<ShortcutList> StartMenuShortcutsOnDisk();
void HandleNewStartMenuShortcuts(const Interfaces::PackagePtr& package, const ShortcutList& before);
void CleanupStartMenuShortcuts(std::string_view storageKey);

} // namespace Lumapak::PackageEngine::Operations::PackageListsSeam
