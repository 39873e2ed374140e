#pragma once
// The operation helper's view of the COM package cache: every answer comes from
// NativePackageHandler, so the operations see the same catalog packages, installers and local
// identifiers the listings remembered. Without an activation the handler knows nothing, and so
// does this.

#include "Lumapak/PackageEngine/WinGet/WinGetOperationRecords.h"

#include <memory>

namespace Lumapak::PackageEngine::WinGet {

class NativeInstallTargets final : public IWinGetInstallTargets {
public:
    // The one instance the operation helper's default hooks use; it holds no state of its own.
    static std::shared_ptr<const NativeInstallTargets> Shared();

    std::optional<std::string> GetLocalIdentifier(const Interfaces::IPackage& package) const override;
    // The installer the handler picks for the operation: elevation requirement as the API gives it,
    // system scope when its scope is the system-wide one.
    std::optional<InstallerFacts> GetInstallerFacts(const Interfaces::IPackage& package,
                                                    const Packages::InstallOptions& options,
                                                    Enums::OperationType operation) const override;
    bool CanCheckInstallTargets() const override;
    std::optional<bool> CanInstallExactVersion(const Interfaces::IPackage& package, const std::string& version,
                                               const std::optional<std::string>& scope,
                                               const std::optional<std::string>& architecture) const override;
};

} // namespace Lumapak::PackageEngine::WinGet
