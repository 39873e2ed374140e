#pragma once
// The WinGet manager's details helper: versions and details come from the active back end.

#include "Lumapak/PackageEngine/ManagerClasses/BasePkgDetailsHelper.h"

namespace Lumapak::PackageEngine::WinGet {

class WinGetPkgDetailsHelper final : public ManagerClasses::BasePkgDetailsHelper {
public:
    explicit WinGetPkgDetailsHelper(Interfaces::IPackageManager& manager) : BasePkgDetailsHelper(manager) {}

protected:
    // Both raise without a back end.
    void GetDetails_UnSafe(Packages::PackageDetails& details) override;
    std::vector<std::string> GetInstallableVersions_UnSafe(const Interfaces::PackagePtr& package) override;
};

} // namespace Lumapak::PackageEngine::WinGet
