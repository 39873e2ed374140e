#pragma once
// The three package operations the workspace builds, one per confirmed action, each fixing the
// role, the texts shown while it runs and when it ends, and what a success means for the package
// lists, the ignored updates and the shortcuts. Build them with std::make_shared.

#include "Lumapak/PackageEngine/Operations/PackageOperation.h"

#include <memory>

namespace Lumapak::PackageEngine::Operations {

// Installs the package. After a success the row is KnownInstalled, new shortcuts are handled and
// the installed listing confirms the install when it shows the package (at the explicit version,
// when one was asked for).
class InstallPackageOperation final : public PackageOperation {
public:
    // `replaced`: the operation this install replaces; an uninstall is then run first once.
    InstallPackageOperation(Interfaces::PackagePtr package, const Packages::InstallOptions& options,
                            bool bypassQueue = false, std::shared_ptr<PackageOperation> replaced = nullptr);

protected:
    void Initialize() override;
    void HandleSuccess() override;
};

// Updates the package, as uninstall-then-install where the options or the row ask for that.
// After a success the row leaves the update and installed lists, a skip of the installed version
// is forgotten, and the installed listing confirms the target version.
class UpdatePackageOperation final : public PackageOperation {
public:
    UpdatePackageOperation(Interfaces::PackagePtr package, const Packages::InstallOptions& options,
                           bool bypassQueue = false, std::shared_ptr<PackageOperation> replaced = nullptr);

protected:
    void Initialize() override;
    void HandleSuccess() override;
};

// Uninstalls the package. The uninstall is confirmed when a complete installed listing no longer
// shows the package at the same version; only then does the row leave the lists.
class UninstallPackageOperation final : public PackageOperation {
public:
    UninstallPackageOperation(Interfaces::PackagePtr package, const Packages::InstallOptions& options,
                              bool bypassQueue = false, std::shared_ptr<PackageOperation> replaced = nullptr);

    // Marks this uninstall as the first half of another operation's reinstall.
    void MarkAsReinstallStep() { SetIsReinstallStep(true); }

protected:
    void Initialize() override;
    void HandleSuccess() override;
};

} // namespace Lumapak::PackageEngine::Operations
