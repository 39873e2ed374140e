/*
 * Builds the argument list for a package operation, judges the finished run, and lists the
 * registered repositories. The two operation methods cooperate through the package's overrides:
 * when a failed run's output names a cause that another try can get past, GetOperationResult
 * records it there and returns AutoRetry, and GetOperationParameters reads the recorded scope and
 * switches when the command is built again. A cause already recorded is not a reason to retry,
 * which keeps the retries from looping. Listing repositories is separate: one tool run whose
 * printed table is parsed elsewhere.
 */
#include "Lumapak/PackageEngine/PowerShell/PowerShellHelpers.h"
#include "Lumapak/PackageEngine/PowerShell/PowerShellRunner.h"

#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Processes/CommandLineSafety.h"
#include "Lumapak/Core/SettingsEngine/Settings.h"
#include "Lumapak/Core/Text/Strings.h"
#include "Lumapak/PackageEngine/Interfaces/IPackage.h"
#include "Lumapak/PackageEngine/Packages/InstallOptions.h"
#include "Lumapak/PackageEngine/Packages/Package.h"
#include "Lumapak/PackageEngine/PowerShell/PowerShell.h"
#include "Lumapak/PackageEngine/PowerShell/PowerShellRepositoryTable.h"

namespace Lumapak::PackageEngine::PowerShell {

namespace {

namespace Text = Core::Text;
using Core::SettingsEngine::Settings;
using Enums::OperationType;
using Enums::OperationVeredict;
using Packages::InstallOptions;

// The match is case-sensitive, so an error marker has to be spelled exactly as PowerShell prints
// it.
bool Contains(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

} // namespace

// --- Operations -------------------------------------------------------------------------------------

PowerShellPkgOperationHelper::PowerShellPkgOperationHelper(PowerShell& manager)
    : BasePkgOperationHelper(manager), powershell_(manager) {}

std::vector<std::string> PowerShellPkgOperationHelper::GetOperationParameters(const Interfaces::PackagePtr& package,
                                                                              const InstallOptions& options,
                                                                              OperationType operation) {
    std::string action;
    switch (operation) {
    case OperationType::Install: action = "Install"; break;
    case OperationType::Update: action = "Update"; break;
    case OperationType::Uninstall: action = "Uninstall"; break;
    default: throw Core::InvalidDataError("Invalid package operation");
    }
    const auto& overrides = package->Overrides();
    // A scope recorded on the package wins over the one in the options.
    std::string scope = overrides.Scope ? *overrides.Scope : options.Get(InstallOptions::Text::InstallationScope);
    // Only an install gets a default. An update or uninstall with no scope in either place keeps
    // the empty string and is refused by the check below, rather than acting on a scope nobody
    // chose.
    if (operation == OperationType::Install && scope.empty()) {
        scope = "user";
    }
    if (scope != "user" && scope != "machine") {
        throw Core::InvalidOperationError(
            "A Windows PowerShell module action requires an explicit installation scope.");
    }
    // The repository name comes from PowerShell's own listing; a value that starts like a
    // parameter would bind as one.
    const std::string repository = package->Source() ? package->Source()->Name() : std::string();
    if (!Core::CoreTools::IsOptionSafeIdentifier(repository, true)) {
        throw Core::InvalidOperationError("Refusing to build a " + powershell_.Name() + " command line for package " +
                                          package->Id() + ": the repository name \"" + repository +
                                          "\" would be read as a command-line option.");
    }
    // Names and values alternate as separate elements, so a value must stay directly behind its
    // name. A version chosen in the options replaces the package's new version: with "1.9.0"
    // chosen and "2.1.0" available, "-Version" is followed by "1.9.0".
    std::vector<std::string> parameters = {
        "-Name",
        package->Id(),
        "-Action",
        action,
        "-Scope",
        scope,
        "-InstalledVersion",
        package->Version(),
        "-Version",
        options.Version().empty() ? package->NewVersion() : options.Version(),
        "-Repository",
        repository,
    };
    // The retries change the command they repeat: the helper leaves the scope out or allows
    // command conflicts.
    if (overrides.PS_NoScope) {
        // The "-Scope" pair stays in the list as well, so the scope still has to pass the check
        // above on such a retry.
        parameters.emplace_back("-NoScope");
    }
    if (overrides.PS_AllowClobber) {
        parameters.emplace_back("-AllowClobber");
    }
    return parameters;
}

OperationVeredict PowerShellPkgOperationHelper::GetOperationResult(const Interfaces::PackagePtr& package,
                                                                   OperationType operation,
                                                                   const std::vector<std::string>& outputLines,
                                                                   std::int32_t returnCode) {
    // Joining the lines lets two markers of one error be found even when they were printed on
    // different lines.
    const std::string text = Text::Join(outputLines, "\n");
    auto& overrides = package->Overrides();
    // Copied and cleared before the first return, so the flag describes only the run being judged
    // and cannot colour the result of a later one.
    const bool updateThroughInstall = overrides.PS_UpdateThroughInstall;
    overrides.PS_UpdateThroughInstall = false;
    if (returnCode == 0) {
        // A run that succeeded is done, whatever it mentions on the way.
        return OperationVeredict::Success;
    }
    // With elevation prohibited this step is skipped and the output is still checked for the other
    // causes.
    if (!Settings::Get(Settings::K::ProhibitElevation) && overrides.RunAsAdministrator != true &&
        PowerShellRunner::AsksForAdministrator(text)) {
        overrides.RunAsAdministrator = true;
        return OperationVeredict::AutoRetry;
    }
    // Both words are required, because the error id alone could be about some other parameter. One
    // cause is handled per call: a run may be retried elevated, then fail here and be retried
    // without the scope, with both overrides kept.
    if (!overrides.PS_NoScope && Contains(text, "Scope") && Contains(text, "NamedParameterNotFound")) {
        overrides.PS_NoScope = true;
        return OperationVeredict::AutoRetry;
    }
    // Command conflicts count for an update only when it was carried out as an install.
    if ((operation == OperationType::Install || updateThroughInstall) && !overrides.PS_AllowClobber &&
        Contains(text, "CommandAlreadyAvailable")) {
        overrides.PS_AllowClobber = true;
        return OperationVeredict::AutoRetry;
    }
    return OperationVeredict::Failure;
}

// --- Repositories -----------------------------------------------------------------------------------

PowerShellSourceHelper::PowerShellSourceHelper(PowerShell& manager) : BaseSourceHelper(manager), powershell_(manager) {}

std::vector<std::shared_ptr<Interfaces::IManagerSource>> PowerShellSourceHelper::GetSources_UnSafe() {
    // Skipping the profile keeps a user's start-up scripts from printing lines into the table that
    // is parsed next.
    const auto result = powershell_.RunTool({"-NoProfile", "-Command", std::string(PowerShell::RepositoryCommand)},
                                            Logging::LoggableTaskType::ListSources);
    return PowerShellRepositoryTable::Read(Text::SplitOutputLines(result.StandardOutput), powershell_);
}

} // namespace Lumapak::PackageEngine::PowerShell
