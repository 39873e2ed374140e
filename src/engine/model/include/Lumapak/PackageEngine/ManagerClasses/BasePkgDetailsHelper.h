#pragma once
// The base of every manager's details helper: it checks that the manager is ready, that the
// package identifier is safe on the manager's command line and that the manager can list versions,
// logs, and keeps every failure away from the caller. A manager supplies only the two _UnSafe
// operations.

#include "Lumapak/PackageEngine/Interfaces/IPackageDetailsHelper.h"

#include <string>
#include <vector>

namespace Lumapak::PackageEngine::Interfaces {
class IPackage;
} // namespace Lumapak::PackageEngine::Interfaces

namespace Lumapak::PackageEngine::ManagerClasses {

class BasePkgDetailsHelper : public Interfaces::IPackageDetailsHelper {
public:
    // The manager owns its helpers and outlives them.
    explicit BasePkgDetailsHelper(Interfaces::IPackageManager& manager) : manager_(manager) {}
    BasePkgDetailsHelper(const BasePkgDetailsHelper&) = delete;
    BasePkgDetailsHelper& operator=(const BasePkgDetailsHelper&) = delete;

    // Never raises. Nothing happens (but a warning) while the manager is not ready; a refused
    // identifier or a failing GetDetails_UnSafe is logged as an error and leaves the details as far
    // as they were filled.
    void GetDetails(Packages::PackageDetails& details) final;
    // Never raises: the installable versions when the manager supports custom versions and can
    // list them; otherwise, for a refused identifier and for any failure, an empty list.
    std::vector<std::string> GetVersions(const Interfaces::PackagePtr& package) final;

    // Raises InvalidOperationError when the identifier would be read as an option or split into
    // further arguments on the manager's command line, or, where a shell reads that command line,
    // is not a valid package identifier.
    void RequireShellSafeId(const Interfaces::IPackage& package) const;

protected:
    Interfaces::IPackageManager& Manager() const noexcept { return manager_; }

    // Fills the details of the package they belong to. Called only once its identifier passed
    // RequireShellSafeId; may raise.
    virtual void GetDetails_UnSafe(Packages::PackageDetails& details) = 0;
    // The versions the manager can install of the package. Called under the same check; may raise.
    virtual std::vector<std::string> GetInstallableVersions_UnSafe(const Interfaces::PackagePtr& package) = 0;

private:
    Interfaces::IPackageManager& manager_;
};

} // namespace Lumapak::PackageEngine::ManagerClasses
