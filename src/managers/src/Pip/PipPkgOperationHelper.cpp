/*
 * Turns a package operation into a pip command line and interprets how the command ended.
 * GetOperationParameters builds the arguments and GetEnvironment supplies the variables that go
 * with them; both ask for the proxy settings anew, and a proxy with credentials shows up only in
 * the environment. After the run, GetOperationResult looks at the exit code alone, and
 * GetFailureExplanation searches the output for one known refusal.
 */
#include "Lumapak/PackageEngine/Pip/PipPkgOperationHelper.h"

#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Text/Strings.h"
#include "Lumapak/Core/Tools/Translate.h"
#include "Lumapak/PackageEngine/Interfaces/IPackage.h"
#include "Lumapak/PackageEngine/Interfaces/IPackageManager.h"
#include "Lumapak/PackageEngine/Packages/InstallOptions.h"
#include "Lumapak/PackageEngine/Packages/Package.h"
#include "Lumapak/Platform/CommandLine.h"

#include <algorithm>

namespace Lumapak::PackageEngine::Pip {

using Enums::OperationType;
using Enums::OperationVeredict;
using Packages::InstallOptions;

PipPkgOperationHelper::PipPkgOperationHelper(Interfaces::IPackageManager& manager, PipToolAccess access)
    : BasePkgOperationHelper(manager), access_(std::move(access)) {}

// The order is verb, package, fixed switches, switches for the operation, proxy, then custom
// arguments. With version 2.0 set, package "foo" is passed as "foo==2.0"; with an empty version it
// is just "foo".
std::vector<std::string> PipPkgOperationHelper::GetOperationParameters(const Interfaces::PackagePtr& package,
                                                                       const InstallOptions& options,
                                                                       OperationType operation) {
    const auto properties = Manager().Properties();
    std::string verb;
    switch (operation) {
    case OperationType::Install: verb = properties.InstallVerb; break;
    case OperationType::Update: verb = properties.UpdateVerb; break;
    case OperationType::Uninstall: verb = properties.UninstallVerb; break;
    default: throw Core::InvalidDataError("Invalid package operation");
    }
    // A configured verb may hold several words, and each has to become its own argument: "install
    // --upgrade" gives two items.
    std::vector<std::string> parameters = Platform::SplitWindowsArguments(verb);
    // One argument vector item needs no quoting to stay one argument.
    parameters.push_back(options.Version().empty() ? package->Id() : package->Id() + "==" + options.Version());
    parameters.insert(parameters.end(), {"--no-input", "--no-color", "--no-cache"});

    if (operation == OperationType::Uninstall) {
        // pip asks for confirmation before it uninstalls, and nobody can answer that prompt here.
        // The "--pre" and "--user" switches belong to installing, hence the other branch.
        parameters.emplace_back("--yes");
    } else {
        if (options.Get(InstallOptions::Flag::PreRelease)) {
            parameters.emplace_back("--pre");
        }
        const auto& scope = package->Overrides().Scope;
        // A scope stored on the package decides alone when it is present, whatever the options
        // say: "machine" there with "user" in the options adds no "--user".
        if (scope ? *scope == "user" : options.Get(InstallOptions::Text::InstallationScope) == "user") {
            parameters.emplace_back("--user");
        }
    }
    // The switch depends only on the package's override and applies to all three operations.
    if (package->Overrides().Pip_BreakSystemPackages) {
        parameters.emplace_back("--break-system-packages");
    }
    const auto proxy = access_.Proxy();
    parameters.insert(parameters.end(), proxy.Arguments.begin(), proxy.Arguments.end());
    // Custom arguments come last, so for a pip option that takes a single value they replace one
    // given earlier.
    for (auto& item : options.EffectiveCustomArguments(operation)) {
        parameters.push_back(std::move(item));
    }
    return parameters;
}

std::map<std::string, std::string> PipPkgOperationHelper::GetEnvironment(const Interfaces::PackagePtr&,
                                                                         const InstallOptions&, OperationType) {
    return access_.Proxy().Environment;
}

OperationVeredict PipPkgOperationHelper::GetOperationResult(const Interfaces::PackagePtr&, OperationType,
                                                            const std::vector<std::string>&, std::int32_t returnCode) {
    return returnCode == 0 ? OperationVeredict::Success : OperationVeredict::Failure;
}

// Looks for the marker pip prints when a Python installation is marked as managed by the system.
// Output without it gives no explanation, and the exit code is not consulted.
std::optional<std::string> PipPkgOperationHelper::GetFailureExplanation(const Interfaces::PackagePtr&, OperationType,
                                                                        const std::vector<std::string>& outputLines,
                                                                        std::int32_t, const InstallOptions&) {
    const bool refused = std::any_of(outputLines.begin(), outputLines.end(), [](const std::string& line) {
        return line.find("externally-managed-environment") != std::string::npos;
    });
    if (!refused) {
        return std::nullopt;
    }
    return Core::CoreTools::Translate("This Python environment is externally managed. Select a virtual environment; "
                                      "its protection has not been disabled.");
}

} // namespace Lumapak::PackageEngine::Pip
