#include "Lumapak/PackageEngine/Packages/UpdateVersionPin.h"

#include "Lumapak/PackageEngine/Interfaces/IPackage.h"
#include "Lumapak/PackageEngine/Interfaces/IPackageManager.h"

namespace Lumapak::PackageEngine::Packages {

using Flag = InstallOptions::Flag;

bool UpdateVersionPin::HasExplicitVersion(const InstallOptions& options) {
    return options.VersionIsExplicit && !options.Version().empty();
}

bool UpdateVersionPin::HonorsVersionOnUpdate(const Interfaces::IPackageManager& manager) {
    return manager.Capabilities().UpdateHonorsVersion || manager.CanUpdateToExactVersion();
}

std::optional<std::string> UpdateVersionPin::HonoredUpdateVersion(const Interfaces::IPackage& package,
                                                                  const InstallOptions& options) {
    if (options.Version().empty()) {
        return std::nullopt;
    }
    const auto& manager = *package.Manager();
    if (manager.Capabilities().UpdateHonorsVersion) {
        return options.Version();
    }
    if (options.Get(Flag::SkipMajorUpdates) && HasExplicitVersion(options) && HonorsVersionOnUpdate(manager)) {
        return options.Version();
    }
    return std::nullopt;
}

bool UpdateVersionPin::Applies(const Interfaces::IPackage& package, const InstallOptions& options,
                               Enums::OperationType operation) {
    return operation == Enums::OperationType::Update && options.Get(Flag::SkipMajorUpdates) && package.OffersUpdate() &&
           package.Overrides().PinUpdate && !package.NewVersion().empty() && !HasExplicitVersion(options) &&
           !package.IsUpdateMajor() && package.Manager()->CanUpdateToExactVersion();
}

InstallOptions UpdateVersionPin::Apply(const Interfaces::IPackage& package, const InstallOptions& options,
                                       Enums::OperationType operation) {
    if (!Applies(package, options, operation)) {
        return options;
    }
    InstallOptions pinned = options.Copy();
    pinned.Set(InstallOptions::Text::Version, package.NewVersion());
    pinned.VersionIsExplicit = true;
    return pinned;
}

} // namespace Lumapak::PackageEngine::Packages
