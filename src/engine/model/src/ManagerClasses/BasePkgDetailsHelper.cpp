#include "Lumapak/PackageEngine/ManagerClasses/BasePkgDetailsHelper.h"

#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Logging/Logger.h"
#include "Lumapak/Core/Processes/CommandLineSafety.h"
#include "Lumapak/PackageEngine/Interfaces/IPackageManager.h"
#include "Lumapak/PackageEngine/Packages/Package.h"
#include "Lumapak/PackageEngine/Packages/PackageDetails.h"

#include <exception>

namespace Lumapak::PackageEngine::ManagerClasses {

using Core::Logging::Logger;

void BasePkgDetailsHelper::GetDetails(Packages::PackageDetails& details) {
    const auto name = manager_.Name();
    if (!manager_.IsReady()) {
        Logger::Warn("Manager " + name + " is disabled but yet GetPackageDetails was called", "GetDetails");
        return;
    }
    const auto& package = details.GetPackage();
    try {
        RequireShellSafeId(package);
        GetDetails_UnSafe(details);
        Logger::Info("Loaded details for package " + package.Id() + " on manager " + name, "GetDetails");
    } catch (...) {
        Logger::Error("Error loading the details of package " + package.Id() + " on manager " + name, "GetDetails");
        Logger::Error(std::current_exception(), "GetDetails");
    }
}

std::vector<std::string> BasePkgDetailsHelper::GetVersions(const Interfaces::PackagePtr& package) {
    const auto name = manager_.Name();
    if (!manager_.IsReady()) {
        Logger::Warn("Manager " + name + " is disabled but yet GetPackageVersions was called", "GetVersions");
        return {};
    }
    try {
        RequireShellSafeId(*package);
        const auto capabilities = manager_.Capabilities();
        if (capabilities.SupportsCustomVersions && !capabilities.CanListVersions) {
            return {};
        }
        if (capabilities.SupportsCustomVersions) {
            auto versions = GetInstallableVersions_UnSafe(package);
            Logger::Debug("Found " + std::to_string(versions.size()) + " versions for package Id=" + package->Id() +
                              " on manager " + name,
                          "GetVersions");
            return versions;
        }
        Logger::Warn("Manager " + name +
                         " does not support version retrieving, this method should have not been called",
                     "GetVersions");
        return {};
    } catch (...) {
        Logger::Error("Error finding available package versions for package " + package->Id() + " on manager " + name,
                      "GetVersions");
        Logger::Error(std::current_exception(), "GetVersions");
        return {};
    }
}

void BasePkgDetailsHelper::RequireShellSafeId(const Interfaces::IPackage& package) const {
    const auto& id = package.Id();
    if (!Core::CoreTools::IsOptionSafeIdentifier(id, manager_.IdentifiersAreQuotedOnCommandLine())) {
        throw Core::InvalidOperationError("Refusing to look up package \"" + id + "\" on manager " + manager_.Name() +
                                          ": the identifier would be read as a command-line option or split into "
                                          "further arguments.");
    }
    if (manager_.CommandLineIsShellInterpreted() && !Core::CoreTools::IsValidPackageIdentifier(id)) {
        throw Core::InvalidOperationError("Refusing to look up package \"" + id + "\" on manager " + manager_.Name() +
                                          ": the identifier is not a valid package identifier and this manager's "
                                          "command line is interpreted by a shell.");
    }
}

} // namespace Lumapak::PackageEngine::ManagerClasses
