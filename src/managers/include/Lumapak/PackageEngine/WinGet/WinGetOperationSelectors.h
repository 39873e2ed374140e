#pragma once
// The pieces of a winget command line that the operation helper and the back ends both take from
// a package: how it is selected (by identifier or name, with the cut cells of winget's tables in
// mind), and the scope and architecture its install options ask for. Pure functions of the
// package, its overrides and the options; the local identifier the COM package cache knows for a
// package is passed in by the caller.

#include "Lumapak/PackageEngine/Enums.h"
#include "Lumapak/PackageEngine/Interfaces/IPackage.h"
#include "Lumapak/PackageEngine/Packages/InstallOptions.h"

#include <optional>
#include <string>
#include <string_view>

namespace Lumapak::PackageEngine::WinGet {

class WinGetOperationSelectors {
public:
    // The value quoted as one command-line argument (EscapeCommandLineArgument) when
    // IsOptionSafeIdentifier accepts it with white space allowed; otherwise raises
    // InvalidOperationError "Refusing to build a WinGet command line for the package <label>
    // "<value>": it would be read as a command-line option.". Labels: "identifier", "name",
    // "local identifier".
    static std::string Selector(std::string_view value, std::string_view label);

    // How the package is selected: `--id "<id>" --exact` for an identifier that is not cut;
    // `--name "<name>" --exact` for a cut identifier with a name that is not; `--id "<id without its
    // trailing cut marks>"` (inexact) when both are cut. Read by the Windows argument rules
    // (Platform::SplitWindowsArguments) it gives the argument items. Raises as Selector does.
    static std::string GetIdNamePiece(const Interfaces::IPackage& package);

    // The local identifier to select the package by instead of its catalog identifier: `knownLocalId`
    // (what the COM package cache knows for it) when present, different from the identifier
    // (exact) and option-safe with white space allowed; else none.
    static std::optional<std::string> GetFallbackIdentifier(const Interfaces::IPackage& package,
                                                            const std::optional<std::string>& knownLocalId);

    // Whether the scope and architecture arguments are left out: after a "not applicable" retry
    // (WG_DropArchAndScope), for an update that needs a reinstall (unless the operation is an
    // uninstall), and when a non-install is to select the package by its local identifier and
    // there is one. `operation` None stands for no particular operation.
    static bool DropsArchAndScope(const Interfaces::IPackage& package, Enums::OperationType operation,
                                  const std::optional<std::string>& knownLocalId = std::nullopt);

    // "user" or "machine" (exactly these) from the package's Scope override, else the options'
    // InstallationScope; none when those hold anything else or DropsArchAndScope.
    static std::optional<std::string> GetEffectiveScope(const Interfaces::IPackage& package,
                                                        const Packages::InstallOptions& options,
                                                        Enums::OperationType operation,
                                                        const std::optional<std::string>& knownLocalId = std::nullopt);

    // The architecture an update is forced to by the package's name or identifier: "x64" when the
    // name holds "64-bit" (exact case) or the lower-cased identifier "x64", else "x86" for
    // "32-bit" / "x86", else none.
    static std::optional<std::string> GetUpdateArchitectureOverride(const Interfaces::IPackage& package);

    // "x86", "x64" or "arm64" (exactly these): the update override when `updateOverrideCounts` and
    // there is one, else the options' Architecture; none for anything else or when
    // DropsArchAndScope.
    static std::optional<std::string> GetEffectiveArchitecture(
        const Interfaces::IPackage& package, const Packages::InstallOptions& options, bool updateOverrideCounts,
        Enums::OperationType operation, const std::optional<std::string>& knownLocalId = std::nullopt);

    // The package is an update row: it carries an offered version other than its installed one.
    static bool IsUpdateRow(const Interfaces::IPackage& package);
};

} // namespace Lumapak::PackageEngine::WinGet
