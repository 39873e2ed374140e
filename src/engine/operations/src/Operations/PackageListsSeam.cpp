/*
 * Answers the package list queries with no rows, nothing loaded and no stored value, and lets the
 * list changes do nothing, so callers take the path for absent lists. Only the comparison of two
 * packages across sources computes its result.
 */
#include "src/Operations/PackageListsSeam.h"

#include "Lumapak/Core/Text/Strings.h"
#include "Lumapak/PackageEngine/Interfaces/IPackage.h"
#include "Lumapak/PackageEngine/Interfaces/IPackageManager.h"
#include "Lumapak/PackageEngine/Packages/Package.h"

namespace Lumapak::PackageEngine::Operations::PackageListsSeam {

Interfaces::PackageList InstalledPackages() { return {}; }
bool InstalledPackagesAreLoaded() { return false; }
Interfaces::PackageList InstalledEquivalents(const Interfaces::PackagePtr&) { return {}; }
void AddForeignInstalled(const Interfaces::PackagePtr&) {}
void RemoveFromInstalled(const Interfaces::PackagePtr&) {}
Interfaces::PackagePtr DiscoverableEquivalent(const Interfaces::PackagePtr&) { return nullptr; }
void RemoveFromUpgradable(const Interfaces::PackagePtr&) {}

// Only the second package's manager is asked, and without one the answer is false. The source
// names play no part: "Foo.Bar" and "foo.bar" match when manager identifier and context are equal.
bool IsSamePackageFromAnySource(const Interfaces::IPackage& a, const Interfaces::IPackage& b) {
    if (!b.Manager() || b.Manager()->Capabilities().DistinguishesPackagesBySource) {
        return false;
    }
    const auto& x = a.Identity();
    const auto& y = b.Identity();
    return x.ManagerId() == y.ManagerId() && x.Context() == y.Context() && Core::Text::EqualsIgnoreCase(a.Id(), b.Id());
}

bool NewerVersionIsInstalled(const Interfaces::PackagePtr&) { return false; }

std::string IgnoredUpdatesValue(const Interfaces::PackagePtr&) { return {}; }
void RemoveFromIgnoredUpdates(const Interfaces::PackagePtr&) {}
void ForgetAvailableUpdate(const Interfaces::PackagePtr&, std::string_view) {}

} // namespace Lumapak::PackageEngine::Operations::PackageListsSeam
