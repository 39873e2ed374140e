/*
 * Builds the npm arguments for installing, updating and uninstalling global packages and judges
 * the result by the exit code. GetOperationParameters refuses user scope, picks verb and package
 * spec for the operation, then appends the global flag, the optional dev flag and the custom
 * arguments. Install and update share ResolveInstallSpec, which checks the version and handles
 * aliases; uninstall needs only a name.
 */
#include "Lumapak/PackageEngine/Npm/NpmPkgOperationHelper.h"

#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Processes/CommandLineSafety.h"
#include "Lumapak/PackageEngine/Interfaces/IPackage.h"
#include "Lumapak/PackageEngine/Interfaces/IPackageManager.h"
#include "Lumapak/PackageEngine/Npm/NpmPackageIdentifier.h"
#include "Lumapak/PackageEngine/Packages/InstallOptions.h"
#include "Lumapak/PackageEngine/Packages/Package.h"

namespace Lumapak::PackageEngine::Npm {

using Enums::OperationType;
using Packages::InstallOptions;

std::string NpmPkgOperationHelper::ResolveInstallSpec(std::string_view id, std::string_view version) const {
    if (!version.empty() && !Core::Processes::IsValidPackageVersion(version)) {
        throw Core::InvalidOperationError("Refusing to build an " + Manager().Name() +
                                          " command line for package version \"" + std::string(version) +
                                          "\": it is not a valid package version.");
    }
    const std::string suffix = version.empty() ? std::string() : "@" + std::string(version);
    const auto parsed = NpmPackageIdentifier::Parse(id);
    if (parsed.IsAlias) {
        return parsed.InstalledName + "@npm:" + parsed.PackageName + suffix;
    }
    return std::string(id) + suffix;
}

std::string NpmPkgOperationHelper::ResolveRequestedVersion(const Interfaces::IPackage& package,
                                                           const InstallOptions& options) {
    return options.Version().empty() ? package.Version() : options.Version();
}

std::vector<std::string> NpmPkgOperationHelper::GetOperationParameters(const Interfaces::PackagePtr& package,
                                                                       const InstallOptions& options,
                                                                       OperationType operation) {
    // Either source of the scope is enough to refuse, and this happens before any argument is
    // built.
    if (package->Overrides().Scope == "user" || options.Get(InstallOptions::Text::InstallationScope) == "user") {
        throw Core::InvalidOperationError("VKZ manages global npm packages only. Project dependency changes require "
                                          "a separate explicit project workflow.");
    }
    const auto properties = Manager().Properties();
    std::vector<std::string> parameters;
    switch (operation) {
    case OperationType::Install:
        parameters = {properties.InstallVerb,
                      ResolveInstallSpec(package->Id(), ResolveRequestedVersion(*package, options))};
        break;
    case OperationType::Update:
        // An update goes to the version the listing offered; a version set in the options is used
        // for installs only.
        parameters = {properties.UpdateVerb, ResolveInstallSpec(package->Id(), package->NewVersion())};
        break;
    case OperationType::Uninstall: {
        const auto parsed = NpmPackageIdentifier::Parse(package->Id());
        // npm knows an installed alias by its alias name, so the target package's name would not
        // match it.
        parameters = {properties.UninstallVerb, parsed.IsAlias ? parsed.InstalledName : package->Id()};
        break;
    }
    default: throw Core::InvalidDataError("Invalid package operation");
    }
    parameters.emplace_back("--global");
    if (options.Get(InstallOptions::Flag::PreRelease)) {
        parameters.emplace_back("--include");
        parameters.emplace_back("dev");
    }
    for (auto& argument : options.EffectiveCustomArguments(operation)) {
        parameters.push_back(std::move(argument));
    }
    return parameters;
}

Enums::OperationVeredict NpmPkgOperationHelper::GetOperationResult(const Interfaces::PackagePtr&, OperationType,
                                                                   const std::vector<std::string>&,
                                                                   std::int32_t returnCode) {
    // The operation and the printed output play no part in the verdict.
    return returnCode == 0 ? Enums::OperationVeredict::Success : Enums::OperationVeredict::Failure;
}

} // namespace Lumapak::PackageEngine::Npm
