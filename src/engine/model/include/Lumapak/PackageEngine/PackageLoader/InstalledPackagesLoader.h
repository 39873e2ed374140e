#pragma once
// The installed packages, keyed by identity and installed version, so several installed versions
// of one package are rows of their own. Its creator makes it the process's instance.

#include "Lumapak/PackageEngine/PackageLoader/AbstractPackageLoader.h"

namespace Lumapak::PackageEngine::PackageLoader {

class InstalledPackagesLoader final : public AbstractPackageLoader {
public:
    explicit InstalledPackagesLoader(ManagerList managers);
    // The process's instance, or null.
    static std::shared_ptr<InstalledPackagesLoader> Instance();
    static void SetInstance(std::shared_ptr<InstalledPackagesLoader> loader);

    ManagerListing LoadPackagesFromManager(Interfaces::IPackageManager& manager) override;
    // A row whose every update is ignored (or paused) becomes UpdatesIgnored, else HasUpdate when
    // the upgradable loader has it; the search result it stands for becomes KnownInstalled.
    Core::Runtime::Task<void> WhenAddingPackage(Interfaces::PackagePtr package) override;

protected:
    std::string TypeName() const override { return "Lumapak.PackageEngine.PackageLoader.InstalledPackagesLoader"; }
    bool IsInstalledLoader() const override { return true; }
};

} // namespace Lumapak::PackageEngine::PackageLoader
