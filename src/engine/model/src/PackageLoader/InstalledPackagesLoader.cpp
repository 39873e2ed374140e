/*
 * Lists what each manager reports as installed and keeps row tags in step with the update and
 * search loaders. A package being added first gets its own tag, then the matching search row is
 * marked. The other loaders are looked up at each call, and the step that needs an absent one is
 * skipped.
 */
#include "Lumapak/PackageEngine/PackageLoader/InstalledPackagesLoader.h"

#include "Lumapak/PackageEngine/Interfaces/IPackageManager.h"
#include "Lumapak/PackageEngine/PackageLoader/DiscoverablePackagesLoader.h"
#include "Lumapak/PackageEngine/PackageLoader/LoaderInstances.h"
#include "Lumapak/PackageEngine/PackageLoader/PackageRowOperations.h"
#include "Lumapak/PackageEngine/PackageLoader/UpgradablePackagesLoader.h"
#include "Lumapak/PackageEngine/Packages/Package.h"

#include <utility>

namespace Lumapak::PackageEngine::PackageLoader {

namespace Runtime = Core::Runtime;

InstalledPackagesLoader::InstalledPackagesLoader(ManagerList managers)
    : AbstractPackageLoader(std::move(managers), LoaderOptions{"INSTALLED_PACKAGES", true, false, false, true}) {}

std::shared_ptr<InstalledPackagesLoader> InstalledPackagesLoader::Instance() {
    return LoaderInstances::Current().Installed();
}

void InstalledPackagesLoader::SetInstance(std::shared_ptr<InstalledPackagesLoader> loader) {
    LoaderInstances::Current().SetInstalled(std::move(loader));
}

AbstractPackageLoader::ManagerListing InstalledPackagesLoader::LoadPackagesFromManager(
    Interfaces::IPackageManager& manager) {
    ManagerListing listing;
    listing.Packages = manager.GetInstalledPackages(listing.Incomplete);
    return listing;
}

Runtime::Task<void> InstalledPackagesLoader::WhenAddingPackage(Interfaces::PackagePtr package) {
    // The ignored state is tested first, so a package that also has an update keeps
    // UpdatesIgnored. Get waits for the task, and a failed check reads as not ignored.
    if (PackageRowOperations::HasUpdatesIgnoredAsync(package, "*").Get()) {
        package->SetTag(Enums::RowTag::UpdatesIgnored);
    } else if (const auto upgradable = UpgradablePackagesLoader::Instance();
               upgradable && upgradable->GetEquivalentPackage(package.get())) {
        package->SetTag(Enums::RowTag::HasUpdate);
    }
    // A search row may have been added before this package was known to be installed, so it is
    // tagged from here.
    if (const auto discoverable = DiscoverablePackagesLoader::Instance()) {
        if (const auto found = discoverable->GetEquivalentPackage(package.get())) {
            found->SetTag(Enums::RowTag::KnownInstalled);
        }
    }
    return Runtime::CompletedTask();
}

} // namespace Lumapak::PackageEngine::PackageLoader
