#pragma once
// The records the WinGet operation rules pass between them: what the COM API's package cache
// tells about a package's installs, the installer hosts to record after a run, and the uninstall
// entry of a portable package.

#include "Lumapak/PackageEngine/Enums.h"
#include "Lumapak/PackageEngine/Interfaces/IPackage.h"
#include "Lumapak/PackageEngine/Packages/InstallOptions.h"

#include <cstdint>
#include <optional>
#include <string>

namespace Lumapak::PackageEngine::WinGet {

// What the COM API's package cache tells about a package's installs (NativeInstallTargets in the
// program). Without the COM API every answer is "unknown", so the rules that need it do nothing.
class IWinGetInstallTargets {
public:
    // The installer facts the API would pick for the package and options.
    struct InstallerFacts {
        // 0 unknown, 1 elevation required, 2 elevation prohibited, 3 the installer elevates itself.
        std::int32_t ElevationRequirement = 0;
        // The installer's scope is the system-wide one.
        bool SystemScope = false;
        bool operator==(const InstallerFacts&) const = default;
    };

    virtual ~IWinGetInstallTargets() = default;
    // The local identifier the cache knows for the package, or none.
    virtual std::optional<std::string> GetLocalIdentifier(const Interfaces::IPackage& package) const = 0;
    // The facts of the installer the operation would use (an uninstall: the installed version's),
    // or none; may raise (a COM failure).
    virtual std::optional<InstallerFacts> GetInstallerFacts(const Interfaces::IPackage& package,
                                                            const Packages::InstallOptions& options,
                                                            Enums::OperationType operation) const = 0;
    // The API can tell whether an exact version can be installed.
    virtual bool CanCheckInstallTargets() const = 0;
    // Whether the version (empty: the newest) installs with the scope and architecture; none when
    // it cannot tell.
    virtual std::optional<bool> CanInstallExactVersion(const Interfaces::IPackage& package, const std::string& version,
                                                       const std::optional<std::string>& scope,
                                                       const std::optional<std::string>& architecture) const = 0;
};

// One install or update whose installer hosts are to be recorded once it succeeded.
struct PendingInstallerTrust {
    std::optional<std::string> Version;
    std::optional<std::string> Scope;
    std::optional<std::string> Architecture;
    bool operator==(const PendingInstallerTrust&) const = default;
};

// The uninstall entry of a portable WinGet package.
struct PortableArpEntry {
    std::string InstallLocation;
    bool MachineScope = false;
    bool operator==(const PortableArpEntry&) const = default;
};

} // namespace Lumapak::PackageEngine::WinGet
