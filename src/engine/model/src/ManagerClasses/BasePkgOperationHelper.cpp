#include "Lumapak/PackageEngine/ManagerClasses/BasePkgOperationHelper.h"

#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Logging/Logger.h"
#include "Lumapak/Core/Processes/CommandLineSafety.h"
#include "Lumapak/Core/Security/ElevationTool.h"
#include "Lumapak/Core/Text/Strings.h"
#include "Lumapak/PackageEngine/Interfaces/IPackageManager.h"
#include "Lumapak/PackageEngine/Packages/InstallOptions.h"
#include "Lumapak/PackageEngine/Packages/Package.h"
#include "Lumapak/PackageEngine/Packages/UpdateVersionPin.h"

#include <algorithm>

namespace Lumapak::PackageEngine::ManagerClasses {

using Core::InvalidOperationError;
using Core::Logging::Logger;
using Enums::OperationType;
using Packages::InstallOptions;
namespace CoreTools = Core::CoreTools;

namespace {

void RefuseScopeChange(const Interfaces::IPackage& package, const InstallOptions& options, OperationType operation) {
    const auto fixedScope = package.Identity().Context().Scope().value_or("");
    if (fixedScope.empty()) {
        return;
    }
    const auto& requested = options.Get(InstallOptions::Text::InstallationScope);
    if (operation != OperationType::Install && !requested.empty() && requested != fixedScope) {
        throw InvalidOperationError("An existing installation's scope cannot be changed by an update or removal.");
    }
    const auto& overrideScope = package.Overrides().Scope;
    if (overrideScope && *overrideScope != fixedScope) {
        throw InvalidOperationError("The operation's immutable installation context no longer matches its scope.");
    }
}

} // namespace

std::vector<std::string> BasePkgOperationHelper::GetParameters(const Interfaces::PackagePtr& package,
                                                               const InstallOptions& options, OperationType operation) {
    RefuseScopeChange(*package, options, operation);

    // An update installs the newest version unless this operation chose one or the row is pinned.
    const InstallOptions effective =
        operation == OperationType::Update
            ? Packages::UpdateVersionPin::Apply(*package, options.WithoutSavedVersion(), OperationType::Update)
            : options;

    const auto name = manager_.Name();
    const auto& id = package->Id();
    const auto& version = effective.Version();
    if (!CoreTools::IsOptionSafeIdentifier(id, manager_.IdentifiersAreQuotedOnCommandLine())) {
        throw InvalidOperationError("Refusing to build a " + name + " command line for the package identifier \"" + id +
                                    "\": it would be read as a command-line option or split into further arguments.");
    }
    if (!CoreTools::IsOptionSafeValue(version)) {
        throw InvalidOperationError("Refusing to build a " + name + " command line for package " + id +
                                    ": the requested version \"" + version +
                                    "\" would be read as a command-line option.");
    }
    const bool shellInterpreted = manager_.CommandLineIsShellInterpreted();
    if (shellInterpreted && !CoreTools::IsValidPackageIdentifier(id)) {
        throw InvalidOperationError("Refusing to build a " + name + " command line for the package identifier \"" + id +
                                    "\": it is not a valid package identifier.");
    }
    // Every manager's tool reads the version as a version, so any other text is refused.
    if (!version.empty() && !CoreTools::IsValidPackageVersion(version)) {
        throw InvalidOperationError("Refusing to build a " + name + " command line for package " + id +
                                    ": the requested version \"" + version + "\" is not a valid package version.");
    }
    // A shell reads the custom arguments even when the call arguments are passed as a vector (the
    // tool is still started through the shell), so they are checked whenever a shell is involved.
    // What is checked is what reaches the tool: the arguments the settings let through, with the
    // shell operators already taken out.
    if (shellInterpreted) {
        if (const auto unsafe =
                CoreTools::FindShellReinterpretedArgument(effective.EffectiveCustomArguments(operation), true)) {
            throw InvalidOperationError("Refusing to build a " + name + " command line for package " + id +
                                        ": the custom argument \"" + *unsafe +
                                        "\" contains characters a shell would reinterpret.");
        }
    }

    auto arguments = GetOperationParameters(package, effective, operation, false);
    Logger::Info("Loaded operation parameters for package id=" + id + " on manager " + name + " and operation " +
                     Enums::ToString(operation) + ": " + Core::Text::Join(arguments, " "),
                 "GetParameters");
    std::erase_if(arguments, [](const std::string& argument) { return argument.empty(); });
    return arguments;
}

Enums::OperationVeredict BasePkgOperationHelper::GetResult(const Interfaces::PackagePtr& package,
                                                           OperationType operation,
                                                           const std::vector<std::string>& outputLines,
                                                           std::int32_t returnCode, const InstallOptions& options,
                                                           bool ranThroughElevationTool) {
    using Core::Security::ElevationTool;
    // A tool of the manager's own may end with the same code and print nothing; only the
    // elevation tool's silent refusal, or its refusal line, means the user refused the prompt.
    if (ElevationTool::IsConsentRefused(returnCode, outputLines) && (ranThroughElevationTool || !outputLines.empty())) {
        Logger::Warn("Elevator [or GSudo] UAC prompt was canceled, not showing error message...", "GetResult");
        return Enums::OperationVeredict::Canceled;
    }
    return GetOperationResult(package, operation, outputLines, returnCode, options);
}

std::map<std::string, std::string> BasePkgOperationHelper::GetEnvironment(const Interfaces::PackagePtr&,
                                                                          const InstallOptions&, OperationType) {
    return {};
}

void BasePkgOperationHelper::ApplyElevationRequirements(const Interfaces::PackagePtr&, InstallOptions&, OperationType) {
}

void BasePkgOperationHelper::ApplyOperationOverrides(const Interfaces::PackagePtr&, InstallOptions&, OperationType) {}

std::optional<std::string> BasePkgOperationHelper::GetFailureExplanation(const Interfaces::PackagePtr&, OperationType,
                                                                         const std::vector<std::string>&, std::int32_t,
                                                                         const InstallOptions&) {
    return std::nullopt;
}

std::optional<std::string> BasePkgOperationHelper::GetReinstallRefusal(const Interfaces::PackagePtr&,
                                                                       const InstallOptions&) {
    return std::nullopt;
}

bool BasePkgOperationHelper::UpdateWasRefusedByPublisher(const std::vector<std::string>&, std::int32_t) {
    return false;
}

const std::vector<std::string>& BasePkgOperationHelper::CustomArgumentsFor(const InstallOptions& options,
                                                                           OperationType operation) {
    const bool ownList = operation == OperationType::Update || operation == OperationType::Uninstall;
    return options.Get(ownList ? InstallOptions::CustomParametersOf(operation)
                               : InstallOptions::List::CustomParameters_Install);
}

std::vector<std::string> BasePkgOperationHelper::GetOperationParameters(const Interfaces::PackagePtr& package,
                                                                        const InstallOptions& options,
                                                                        OperationType operation, bool) {
    return GetOperationParameters(package, options, operation);
}

Enums::OperationVeredict BasePkgOperationHelper::GetOperationResult(const Interfaces::PackagePtr& package,
                                                                    OperationType operation,
                                                                    const std::vector<std::string>& outputLines,
                                                                    std::int32_t returnCode, const InstallOptions&) {
    return GetOperationResult(package, operation, outputLines, returnCode);
}

} // namespace Lumapak::PackageEngine::ManagerClasses
