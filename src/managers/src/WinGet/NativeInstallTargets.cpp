/*
 * Offers the lookups of NativePackageHandler through the install targets interface, so callers can
 * ask about installers without knowing the native types. It keeps no data of its own, which is why
 * one shared constant instance serves everyone; the caching happens in the handler.
 */
#include "Lumapak/PackageEngine/WinGet/NativeInstallTargets.h"

#include "Lumapak/PackageEngine/WinGet/NativePackageHandler.h"

namespace Lumapak::PackageEngine::WinGet {

namespace D = Platform::Deployment;

std::shared_ptr<const NativeInstallTargets> NativeInstallTargets::Shared() {
    static const auto instance = std::make_shared<const NativeInstallTargets>();
    return instance;
}

std::optional<std::string> NativeInstallTargets::GetLocalIdentifier(const Interfaces::IPackage& package) const {
    return NativePackageHandler::GetLocalIdentifier(package);
}

// The scope flag describes the installer that was found, not the scope that was asked for, since
// the handler may fall back to an installer of another scope. No applicable installer gives
// nullopt.
std::optional<IWinGetInstallTargets::InstallerFacts> NativeInstallTargets::GetInstallerFacts(
    const Interfaces::IPackage& package, const Packages::InstallOptions& options,
    Enums::OperationType operation) const {
    const auto installer = NativePackageHandler::GetInstallationOptions(package, options, operation);
    if (!installer) {
        return std::nullopt;
    }
    return InstallerFacts{static_cast<std::int32_t>(installer->ElevationRequirement),
                          installer->Scope == D::PackageInstallerScope::System};
}

bool NativeInstallTargets::CanCheckInstallTargets() const { return NativePackageHandler::CanCheckInstallTargets(); }

// Nullopt means that the check could not be made, while false means that the install was not
// confirmed.
std::optional<bool> NativeInstallTargets::CanInstallExactVersion(const Interfaces::IPackage& package,
                                                                 const std::string& version,
                                                                 const std::optional<std::string>& scope,
                                                                 const std::optional<std::string>& architecture) const {
    return NativePackageHandler::CanInstallExactVersion(package, version, scope, architecture);
}

} // namespace Lumapak::PackageEngine::WinGet
