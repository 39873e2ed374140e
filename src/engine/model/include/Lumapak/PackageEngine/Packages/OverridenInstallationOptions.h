#pragma once
// Per-package overrides that a manager sets when it lists a package and that automatic retries
// change before the next attempt. The default value has every text null, every flag false and
// both optional flags absent.

#include <optional>
#include <string>
#include <utility>

namespace Lumapak::PackageEngine::Packages {

struct OverridenInstallationOptions {
    // Scope to use instead of the manager's default, e.g. "machine" or "user".
    std::optional<std::string> Scope;
    // When set, takes the place of the context's architecture in the installation identity.
    std::optional<std::string> Architecture;
    // Windows PowerShell: leave the scope argument out.
    bool PS_NoScope = false;
    // Windows PowerShell: pass the allow-clobber switch.
    bool PS_AllowClobber = false;
    // Windows PowerShell: perform an update as an install.
    bool PS_UpdateThroughInstall = false;
    // pip: pass the break-system-packages switch.
    bool Pip_BreakSystemPackages = false;
    // WinGet: leave the architecture and scope arguments out.
    bool WG_DropArchAndScope = false;
    // WinGet: select the package by its local identifier.
    bool WG_UseLocalId = false;
    // The update installs exactly the pinned version.
    bool PinUpdate = false;
    // When present and true, the operation runs elevated; otherwise the install options decide.
    std::optional<bool> RunAsAdministrator;
    // WinGet: when present, whether the version is passed explicitly.
    std::optional<bool> WG_SpecifyVersion;

    OverridenInstallationOptions() = default;
    // Only the scope set, as managers that list packages in a known scope build it.
    explicit OverridenInstallationOptions(std::optional<std::string> scope) : Scope(std::move(scope)) {}

    // "<Scope=...;RunAsAdministrator=...;...;PinUpdate=...>" for operation logs: flags as "True" or
    // "False", absent values as nothing; the architecture is not printed.
    std::string ToString() const;

    bool operator==(const OverridenInstallationOptions&) const = default;
};

} // namespace Lumapak::PackageEngine::Packages
