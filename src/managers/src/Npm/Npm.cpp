/*
 * Runs npm either directly or through Windows PowerShell, as the launch form in the options says.
 * Detection finds the npm script and stores it under scriptLock_; GetOperationCallArgs reads it
 * later to build the PowerShell call, so detection has to come first. Runs are set up in
 * PrepareProcess, which fills the process from Status(). RunTool then serves plain runs with an
 * optional task log, and RunListing serves listings, which get a log each time.
 */
#include "Lumapak/PackageEngine/Npm/Npm.h"
#include "Lumapak/Platform/PathText.h"

#include "Lumapak/Core/Data/CoreData.h"
#include "Lumapak/Core/Logging/Logger.h"
#include "Lumapak/Core/Processes/CommandLineSafety.h"
#include "Lumapak/Core/Processes/ExecutableSearch.h"
#include "Lumapak/Core/Processes/ManagedProcessRunner.h"
#include "Lumapak/Core/Processes/PowerShellLauncher.h"
#include "Lumapak/Core/Text/Strings.h"
#include "Lumapak/Core/Tools/Translate.h"
#include "Lumapak/Core/Versions/SemanticVersion.h"
#include "Lumapak/PackageEngine/Logging/ManagerLogger.h"
#include "Lumapak/PackageEngine/Logging/ProcessTaskLogger.h"
#include "Lumapak/PackageEngine/Managers/ManagerSource.h"
#include "Lumapak/PackageEngine/Npm/NpmPkgDetailsHelper.h"
#include "Lumapak/PackageEngine/Npm/NpmPkgOperationHelper.h"
#include "Lumapak/PackageEngine/Packages/InstallationContext.h"
#include "Lumapak/Platform/KnownFolders.h"
#include "Lumapak/Platform/Process.h"

#include <algorithm>
#include <system_error>

namespace fs = std::filesystem;

namespace Lumapak::PackageEngine::Npm {

namespace {

using Core::Logging::Logger;
namespace Text = Core::Text;

// Every npm of the search path, in its order: the Linux stand-in of the search for npm.cmd (the
// Windows search rules add an extension to a name without one, and npm has none here).
std::vector<fs::path> FindOnSearchPath(std::string_view name) {
    std::vector<fs::path> found;
    for (const auto& folder : Text::Split(Core::Processes::BuildSearchPath(), ';')) {
        if (Text::Trim(folder).empty()) {
            continue;
        }
        const fs::path candidate = Platform::PathFromUtf8(Text::Trim(folder)) / Platform::PathFromUtf8(name);
        std::error_code error;
        // Links are followed, so an npm that is a link is judged by the file it points to. The
        // error_code overload turns a missing or unreadable candidate into a skip instead of an
        // exception.
        const auto status = fs::status(candidate, error);
        constexpr auto exec = fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
        // One execute bit of the three is enough: mode 0755 passes and 0644 does not. Whether the
        // current user is the one allowed to run the file is not checked.
        if (error || !fs::is_regular_file(status) || (status.permissions() & exec) == fs::perms::none) {
            continue;
        }
        // A folder listed twice yields one candidate, at its first position, so the order of the
        // search path is kept.
        if (std::find(found.begin(), found.end(), candidate) == found.end()) {
            found.push_back(candidate);
        }
    }
    return found;
}

} // namespace

// Fixed at compile time by the platform. The methods below go by options_.LaunchForm and not by
// this value directly.
NpmLaunchForm Npm::HostLaunchForm() {
#ifdef _WIN32
    return NpmLaunchForm::WindowsPowerShell;
#else
    return NpmLaunchForm::Direct;
#endif
}

Npm::Npm(Options options) : options_(std::move(options)) {
    Managers::ManagerProperties properties;
    properties.Id = "npm";
    properties.Name = "Npm";
    properties.Description = Core::CoreTools::Translate(
        "Node JS's package manager. Full of libraries and other utilities that orbit the javascript world<br>"
        "Contains: <b>Node javascript libraries and other related utilities</b>");
    properties.IconId = "node_color";
    properties.IconGlyph = 0xE924;
    properties.ExecutableName = "npm";
    properties.InstallVerb = "install";
    // npm's install command replaces a package that is already there with the requested version,
    // so it serves as the update verb too.
    properties.UpdateVerb = "install";
    properties.UninstallVerb = "uninstall";
    properties.DocumentationAnchor = "PACKAGE_MANAGERS.md#npm";
    properties.WindowsInstallHint = "winget install --exact --id OpenJS.NodeJS.LTS";
    properties.OtherSystemInstallHint = "brew install node";
    // Two objects with the same name and address, as the listings and the source list hold them.
    properties.KnownSources = {std::make_shared<Managers::ManagerSource>(*this, "npm", options_.WebSiteAddress)};
    properties.DefaultSource = std::make_shared<Managers::ManagerSource>(*this, "npm", options_.WebSiteAddress);
    // Has to be copied before the properties are moved away in the next statement.
    defaultSource_ = properties.DefaultSource;
    SetProperties(std::move(properties));

    Managers::ManagerCapabilities capabilities;
    capabilities.CanUninstallBeforeUpdate = true;
    capabilities.UninstallBeforeUpdateNeedsMachineScope = true;
    capabilities.CanListDependencies = true;
    capabilities.SupportsCustomVersions = true;
    capabilities.UpdateHonorsVersion = false;
    capabilities.SupportsCustomScopes = false;
    SetCapabilities(std::move(capabilities));

    SetDetailsHelper(std::make_shared<NpmPkgDetailsHelper>(*this));
    SetOperationHelper(std::make_shared<NpmPkgOperationHelper>(*this));
}

Packages::InstallationContext Npm::ExecutionContext() const {
    return Packages::InstallationContext("machine", "", "", "", "", "");
}

std::optional<std::int32_t> Npm::CompareVersions(std::string_view a, std::string_view b) const {
    using Core::Versions::SemanticVersion;
    using Core::Versions::SemanticVersionFlavor;
    SemanticVersion first;
    SemanticVersion second;
    if (SemanticVersion::TryParse(a, SemanticVersionFlavor::SemVer, first) &&
        SemanticVersion::TryParse(b, SemanticVersionFlavor::SemVer, second)) {
        return first.CompareTo(second);
    }
    return PackageManager::CompareVersions(a, b);
}

std::string Npm::BuildPowerShellCallArguments(const fs::path& script) {
    return Core::Processes::PowerShellScriptCallArguments(Platform::PathToUtf8(script));
}

// The result is one command line and not a list of items, so the query has to be escaped for
// PowerShell before it is joined in.
std::string Npm::BuildSearchArguments(std::string_view callArguments, std::string_view query) {
    return std::string(callArguments) + " search " + Core::Processes::EscapePowerShellSingleQuoted(query) + " --json";
}

// Turns the path of "npm.cmd" into "npm.ps1" in the same folder, because PowerShell's -File needs
// a .ps1 script. If that file does not exist the result is empty and GetOperationCallArgs gives up
// on -File.
std::optional<fs::path> Npm::ResolvePowerShellEntryPoint(const fs::path& npmScript) {
    fs::path script = npmScript;
    script.replace_extension(".ps1");
    std::error_code error;
    if (!fs::is_regular_file(script, error)) {
        return std::nullopt;
    }
    return script;
}

std::vector<fs::path> Npm::FindCandidateExecutableFiles() {
    if (options_.LaunchForm == NpmLaunchForm::Direct) {
        return FindOnSearchPath("npm");
    }
    std::vector<fs::path> candidates;
    for (const auto& path : Core::Processes::WhichMultiple("npm.cmd")) {
        candidates.emplace_back(path);
    }
    return candidates;
}

// In the PowerShell form the reported executable is PowerShell and not npm, and the npm script
// appears only inside the call arguments. The script is therefore also kept in script_, where
// GetOperationCallArgs can find it. The flag tells whether npm was found, whichever form is used.
void Npm::LoadManagerExecutableFile(bool& found, fs::path& path, std::string& callArguments) {
    const auto [scriptFound, script] = GetExecutableFile();
    {
        std::lock_guard lock(scriptLock_);
        scriptFound_ = scriptFound;
        script_ = script;
    }
    found = scriptFound;
    if (options_.LaunchForm == NpmLaunchForm::Direct) {
        path = script;
        callArguments = "";
        return;
    }
    path = Core::Data::CoreData::WindowsPowerShellPath();
    callArguments = BuildPowerShellCallArguments(script);
}

// An empty result means that there is no argument list to use. That is normal for the direct form,
// where npm needs nothing in front of its own arguments; in the PowerShell form it means falling
// back to -Command.
std::vector<std::string> Npm::GetOperationCallArgs(const fs::path& executable, std::string_view) {
    if (options_.LaunchForm == NpmLaunchForm::Direct) {
        return {};
    }
    fs::path script;
    {
        // The path is copied out so that the lock is released before the file check and the
        // launcher test below, which can take longer.
        std::lock_guard lock(scriptLock_);
        if (!scriptFound_) {
            return {};
        }
        script = script_;
    }
    const auto entryPoint = ResolvePowerShellEntryPoint(script);
    if (!entryPoint) {
        return {};
    }
    if (!Core::Processes::PowerShellLauncherWorks(executable, Core::Data::CoreData::PowerShellOperationLauncher())) {
        Logger::Warn("Not using -File for npm operations; falling back to -Command", "GetOperationCallArgs");
        return {};
    }
    // PowerShell passes everything after the -File path to the script, so its own switches must
    // stand before it and npm's arguments follow. With -File those arguments are not parsed as
    // PowerShell code, as they would be with -Command.
    return {"-NoProfile", "-ExecutionPolicy", "Bypass", "-File", Platform::PathToUtf8(*entryPoint)};
}

std::shared_ptr<Platform::Process> Npm::PrepareProcess(const std::vector<std::string>& items,
                                                       bool withCallVector) const {
    auto process = std::make_shared<Platform::Process>();
    // A copy, so that clearing the call vector below affects this run and not the shared status.
    auto status = *Status();
    if (!withCallVector) {
        status.ExecutableCallArgv.clear();
    }
    status.ApplyArguments(process->StartInfo(), items);
    auto& info = process->StartInfo();
    info.FileName = Platform::PathFromUtf8(status.ExecutablePath);
    info.WorkingDirectory = Platform::GetKnownFolder(Platform::KnownFolder::UserProfile);
    info.UseShellExecute = false;
    info.CreateNoWindow = true;
    // With its input redirected, npm does not read from the console of this program.
    info.RedirectStandardInput = true;
    info.RedirectStandardOutput = true;
    info.RedirectStandardError = true;
    info.StandardOutputEncoding = "UTF-8";
    info.StandardErrorEncoding = "UTF-8";
    return process;
}

// Waits for npm to end and returns its result even for a non-zero exit code, which the caller has
// to check. An exception means that the run itself did not complete, for example at the timeout.
// Without a task type there is no task log.
Core::Processes::ProcessRunResult Npm::RunTool(std::optional<Logging::LoggableTaskType> type,
                                               const std::vector<std::string>& items, bool withCallVector) {
    auto process = PrepareProcess(items, withCallVector);
    const auto logger = type ? TaskLogger()->CreateNew(*type, process) : nullptr;
    try {
        auto result = Core::Processes::ManagedProcessRunner::RunAsync(process, options_.ToolTimeout, {}, nullptr,
                                                                      ListingOutputLimit)
                          .Get();
        if (logger) {
            if (!result.StandardOutput.empty()) {
                logger->AddToStdOut(Text::Split(result.StandardOutput, '\n'));
            }
            if (!result.StandardError.empty()) {
                logger->AddToStdErr(result.StandardError);
            }
            logger->Close(result.ExitCode);
        }
        return result;
    } catch (const std::exception& error) {
        // The item list may be empty, and front() on an empty vector is undefined, hence the test.
        Logger::Error("npm " + (items.empty() ? std::string() : items.front()) + " did not complete", "RunTool");
        Logger::Error(error, "RunTool");
        if (logger) {
            try {
                logger->AddToStdErr(std::string_view(error.what()));
                // No exit code exists for a run that did not complete, so -1 closes the log as
                // failed. Errors from the logger stay in the inner handler, and the throw below
                // passes on the original exception.
                logger->Close(-1);
            } catch (const std::exception&) {
                // A logger closed meanwhile keeps what it had; the run's own error matters.
            }
        }
        throw;
    }
}

// Unlike RunTool, this creates a task log each time and leaves running the process and handling
// the log to RunListingProcess.
Core::Processes::ProcessRunResult Npm::RunListing(Logging::LoggableTaskType type, const std::vector<std::string>& items,
                                                  bool withCallVector) {
    auto process = PrepareProcess(items, withCallVector);
    return RunListingProcess(process, TaskLogger()->CreateNew(type, process));
}

// Needs the executable in Status(), so detection must have finished. The call vector is left out
// and no task log is made for this run.
void Npm::LoadManagerVersion(std::string& version) {
    const auto result = RunTool(std::nullopt, {"--version"}, false);
    version = std::string(Text::Trim(result.StandardOutput));
}

} // namespace Lumapak::PackageEngine::Npm
