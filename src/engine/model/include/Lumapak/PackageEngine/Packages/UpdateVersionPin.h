#pragma once
// Whether an update must install exactly the offered version: rows offered inside a skipped major
// version carry Overrides().PinUpdate, and their update is pinned to NewVersion so the tool does not
// jump to the newest major. Stateless.

#include "Lumapak/PackageEngine/Enums.h"
#include "Lumapak/PackageEngine/Interfaces/Forward.h"
#include "Lumapak/PackageEngine/Packages/InstallOptions.h"

#include <optional>
#include <string>

namespace Lumapak::PackageEngine::Packages {

class UpdateVersionPin {
public:
    // Version was chosen for this operation and is not empty.
    static bool HasExplicitVersion(const InstallOptions& options);
    // The manager's capability UpdateHonorsVersion, or else its CanUpdateToExactVersion.
    static bool HonorsVersionOnUpdate(const Interfaces::IPackageManager& manager);
    // The version an update passes to the tool: none without a Version; the Version when the
    // manager honours it on updates by capability, or when SkipMajorUpdates is on, the version is
    // explicit and the manager can update to an exact version; else none.
    static std::optional<std::string> HonoredUpdateVersion(const Interfaces::IPackage& package,
                                                           const InstallOptions& options);
    // An update of a pinned row offering a new version within the current major, with
    // SkipMajorUpdates on, no explicit version yet, and a manager that can update to an exact one.
    static bool Applies(const Interfaces::IPackage& package, const InstallOptions& options,
                        Enums::OperationType operation);
    // When Applies: a copy whose Version is the row's NewVersion, marked explicit; otherwise the
    // options unchanged.
    static InstallOptions Apply(const Interfaces::IPackage& package, const InstallOptions& options,
                                Enums::OperationType operation);
};

} // namespace Lumapak::PackageEngine::Packages
