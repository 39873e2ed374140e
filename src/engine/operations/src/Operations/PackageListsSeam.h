#pragma once
// What package operations need of the package loaders and the ignored updates, in one place
// until those exist: without them there is no loaded list and nothing to remove or add, so every
// step that needs them is skipped.

#include "Lumapak/PackageEngine/Interfaces/Forward.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Lumapak::PackageEngine::Operations::PackageListsSeam {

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

} // namespace Lumapak::PackageEngine::Operations::PackageListsSeam
