/*
 * Builds the Scoop command line for installing, updating or uninstalling a package, and judges the
 * outcome from the output and exit code. The two halves talk through the package's Overrides: when
 * the output shows that global scope or administrator rights were needed, GetOperationResult
 * records that there and asks for a retry, and GetOperationParameters reads the scope when the
 * parameters are next built. The recorded values also stop the same retry from being asked for
 * twice.
 */
#include "Lumapak/PackageEngine/Scoop/ScoopPkgOperationHelper.h"

#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/SettingsEngine/Settings.h"
#include "Lumapak/PackageEngine/Interfaces/IPackage.h"
#include "Lumapak/PackageEngine/Packages/InstallOptions.h"
#include "Lumapak/PackageEngine/Packages/Package.h"
#include "Lumapak/PackageEngine/Scoop/Scoop.h"

namespace Lumapak::PackageEngine::Scoop {

namespace {

using Core::SettingsEngine::Settings;
using Enums::OperationType;
using Enums::OperationVeredict;
using Packages::InstallOptions;

bool Contains(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

} // namespace

ScoopPkgOperationHelper::ScoopPkgOperationHelper(Scoop& manager) : BasePkgOperationHelper(manager), scoop_(manager) {}

std::vector<std::string> ScoopPkgOperationHelper::GetOperationParameters(const Interfaces::PackagePtr& package,
                                                                         const InstallOptions& options,
                                                                         OperationType operation) {
    const auto properties = scoop_.Properties();
    std::vector<std::string> parameters;
    switch (operation) {
    case OperationType::Install: parameters.push_back(properties.InstallVerb); break;
    case OperationType::Update: parameters.push_back(properties.UpdateVerb); break;
    case OperationType::Uninstall: parameters.push_back(properties.UninstallVerb); break;
    default: throw Core::InvalidDataError("Invalid package operation");
    }
    std::string spec = scoop_.GetPackageSpec(*package);
    if (operation == OperationType::Install && !options.Version().empty()) {
        // The version comes from the options, so the joined text passes through
        // RequireSafePackageSpec before it becomes a parameter. Update and uninstall ignore the
        // version and use the plain spec.
        spec = Scoop::RequireSafePackageSpec(spec + "@" + options.Version());
    }
    parameters.push_back(std::move(spec));
    if (operation == OperationType::Update && scoop_.IsPinnedInstall(*package)) {
        parameters.emplace_back("--force");
    }
    auto& overrides = package->Overrides();
    // A scope in the overrides wins over the one in the options: an override of "user" keeps
    // --global out even when the options say "machine". Asking for administrator rights here
    // changes the package itself, and GetOperationResult later reads that flag to see whether the
    // run was already elevated.
    if (overrides.Scope == "machine" ||
        (!overrides.Scope && options.Get(InstallOptions::Text::InstallationScope) == "machine")) {
        overrides.RunAsAdministrator = true;
        parameters.emplace_back("--global");
    }
    for (auto& argument : options.EffectiveCustomArguments(operation)) {
        parameters.push_back(std::move(argument));
    }
    if (operation == OperationType::Uninstall) {
        if (options.Get(InstallOptions::Flag::RemoveDataOnUninstall)) {
            parameters.emplace_back("--purge");
        }
    } else if (options.Get(InstallOptions::Flag::SkipHashCheck)) {
        parameters.emplace_back("--skip-hash-check");
    }
    if (operation == OperationType::Install) {
        const auto& architecture = options.Get(InstallOptions::Text::Architecture);
        // Scoop has its own names for the first two architectures. Any other value, the empty one
        // included, gives null, and --arch is left out so that Scoop picks for itself.
        const char* scoopArchitecture = architecture == "x64"     ? "64bit"
                                        : architecture == "x86"   ? "32bit"
                                        : architecture == "arm64" ? "arm64"
                                                                  : nullptr;
        if (scoopArchitecture != nullptr) {
            parameters.emplace_back("--arch");
            parameters.emplace_back(scoopArchitecture);
        }
    }
    return parameters;
}

// The checks run from the most specific remedy to the plain verdict, and the first match wins. The
// first two go by the text alone, whatever the exit code.
OperationVeredict ScoopPkgOperationHelper::GetOperationResult(const Interfaces::PackagePtr& package, OperationType,
                                                              const std::vector<std::string>& outputLines,
                                                              std::int32_t returnCode) {
    std::string text;
    // The line break between lines keeps a phrase from matching across the end of one line and the
    // start of the next.
    for (std::size_t i = 0; i < outputLines.size(); ++i) {
        text += (i == 0 ? "" : "\n") + outputLines[i];
    }
    auto& overrides = package->Overrides();
    // Each retry below runs the command as administrator, which the settings may forbid.
    const bool mayElevate = !Settings::Get(Settings::K::ProhibitElevation);
    // An unset flag counts as not elevated.
    const bool elevated = overrides.RunAsAdministrator == true;
    // This does not look at elevated, because a run as administrator may still lack --global.
    // Setting the scope to "machine" makes the condition false next time, so the retry cannot
    // loop.
    if (mayElevate && overrides.Scope != "machine" &&
        Contains(text, "Try again with the --global (or -g) flag instead")) {
        overrides.Scope = "machine";
        overrides.RunAsAdministrator = true;
        return OperationVeredict::AutoRetry;
    }
    if (mayElevate && !elevated &&
        (Contains(text, "requires admin rights") || Contains(text, "requires administrator rights") ||
         Contains(text, "you need admin rights to install global apps"))) {
        overrides.RunAsAdministrator = true;
        return OperationVeredict::AutoRetry;
    }
    // Unlike the phrases above, this one counts only together with a failing exit code.
    if (mayElevate && !elevated && returnCode != 0 && Contains(text, "Can't shim")) {
        overrides.RunAsAdministrator = true;
        return OperationVeredict::AutoRetry;
    }
    // A zero exit code is not enough for success: "ERROR" in capitals anywhere in the output still
    // means failure.
    return returnCode != 0 || Contains(text, "ERROR") ? OperationVeredict::Failure : OperationVeredict::Success;
}

} // namespace Lumapak::PackageEngine::Scoop
