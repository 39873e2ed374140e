/*
 * Presents a command-line tool as a package manager: queries run it with a verb and turn its
 * printed lines into packages, versions or a yes or no. RunTool is the path to the process for the
 * manager and its details helper alike, and it takes the executable from the manager's status,
 * which must be loaded by then. The operation helper starts nothing itself; it builds the
 * arguments, picks the environment and judges the exit code. Listings and index refreshes report a
 * failed tool through Throw, while versions and eligibility turn failure into an empty answer.
 */
#include "ReferenceManager.h"

#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Processes/ExecutableSearch.h"
#include "Lumapak/Core/Text/Strings.h"
#include "Lumapak/PackageEngine/Interfaces/IPackageDetailsHelper.h"
#include "Lumapak/PackageEngine/Listing/PackageListingScope.h"
#include "Lumapak/PackageEngine/Logging/ManagerLogger.h"
#include "Lumapak/PackageEngine/ManagerClasses/BasePkgOperationHelper.h"
#include "Lumapak/PackageEngine/Managers/ManagerSource.h"
#include "Lumapak/PackageEngine/Packages/InstallOptions.h"
#include "Lumapak/PackageEngine/Packages/Package.h"
#include "Lumapak/Platform/Process.h"

namespace EngineTest {

namespace {

using namespace Lumapak::PackageEngine;
using Logging::LoggableTaskType;
using Lumapak::Core::Processes::ProcessRunResult;
namespace Text = Lumapak::Core::Text;

// Versions come from the tool: "versions <id>", one per line.
class ReferenceDetailsHelper final : public Interfaces::IPackageDetailsHelper {
public:
    explicit ReferenceDetailsHelper(ReferenceManager& manager) : manager_(manager) {}
    void GetDetails(Packages::PackageDetails&) override {}
    // A failing tool gives an empty list, which a caller cannot tell from a package without
    // versions. Order and duplicates stay as printed; blank lines are dropped and the rest
    // trimmed.
    std::vector<std::string> GetVersions(const Interfaces::PackagePtr& package) override {
        const auto result = manager_.RunTool(LoggableTaskType::LoadPackageVersions, {"versions", package->Id()});
        std::vector<std::string> versions;
        if (result.ExitCode != 0) {
            return versions;
        }
        for (auto& line : VisibleLines(result.StandardOutput)) {
            if (!Text::Trim(line).empty()) {
                versions.emplace_back(Text::Trim(line));
            }
        }
        return versions;
    }

private:
    // The manager owns its helper.
    ReferenceManager& manager_;
};

// The verb of the operation, the id and the chosen version; the exit code is the verdict.
class ReferenceOperationHelper final : public ManagerClasses::BasePkgOperationHelper {
public:
    ReferenceOperationHelper(Interfaces::IPackageManager& manager,
                             std::optional<std::map<std::string, std::string>> environment)
        : BasePkgOperationHelper(manager), environment_(std::move(environment)) {}
    using BasePkgOperationHelper::GetOperationParameters;
    using BasePkgOperationHelper::GetOperationResult;

    // A given environment replaces the base one entirely and is not merged with it. An empty map
    // is still a given one; only an unset optional falls back to the base class.
    std::map<std::string, std::string> GetEnvironment(const Interfaces::PackagePtr& package,
                                                      const Packages::InstallOptions& options,
                                                      Enums::OperationType operation) override {
        return environment_ ? *environment_ : BasePkgOperationHelper::GetEnvironment(package, options, operation);
    }

protected:
    // An update of "foo" to version "2.1" gives {"update", "foo", "--version", "2.1"}; without a
    // version the last two items are absent. Operations other than update and uninstall take the
    // install verb. The verbs are read from the properties at each call, so they follow what the
    // manager has set.
    std::vector<std::string> GetOperationParameters(const Interfaces::PackagePtr& package,
                                                    const Packages::InstallOptions& options,
                                                    Enums::OperationType operation) override {
        const auto& properties = Manager().Properties();
        std::vector<std::string> arguments{operation == Enums::OperationType::Update      ? properties.UpdateVerb
                                           : operation == Enums::OperationType::Uninstall ? properties.UninstallVerb
                                                                                          : properties.InstallVerb,
                                           package->Id()};
        if (!options.Version().empty()) {
            arguments.insert(arguments.end(), {"--version", options.Version()});
        }
        return arguments;
    }
    // Only the exit code counts; the output lines are ignored. Codes other than 0 and
    // RestartExitCode, negative ones included, are failures.
    Enums::OperationVeredict GetOperationResult(const Interfaces::PackagePtr&, Enums::OperationType,
                                                const std::vector<std::string>&, std::int32_t returnCode) override {
        if (returnCode == 0) {
            return Enums::OperationVeredict::Success;
        }
        return returnCode == ReferenceManager::RestartExitCode ? Enums::OperationVeredict::RestartRequired
                                                               : Enums::OperationVeredict::Failure;
    }

private:
    std::optional<std::map<std::string, std::string>> environment_;
};

} // namespace

// Keeps what a progress line shows last: "10%\r100%\r\n" yields "100%". The trailing carriage
// returns must go first, or the text after the last one would be empty and the line would be lost.
std::vector<std::string> VisibleLines(std::string_view output) {
    std::vector<std::string> lines;
    for (auto& line : Text::Split(output, '\n')) {
        while (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        const auto redraw = line.rfind('\r');
        lines.push_back(redraw == std::string::npos ? line : line.substr(redraw + 1));
    }
    return lines;
}

// With a placeholder option set, the matching setter is not called and the base class keeps what
// it started with. The helpers are installed in either case.
ReferenceManager::ReferenceManager(Options options) : options_(std::move(options)) {
    if (!options_.PlaceholderProperties) {
        Managers::ManagerProperties properties;
        properties.Id = options_.Id;
        properties.Name = options_.Name;
        properties.DisplayName = options_.DisplayName;
        properties.Description = "The reference manager of the tests";
        properties.ExecutableName = options_.ExecutableName;
        properties.InstallVerb = "install";
        properties.UpdateVerb = "update";
        properties.UninstallVerb = "uninstall";
        // The source and the helpers get a plain reference to the manager, since shared_from_this
        // cannot work until a shared_ptr owns the object, which is after construction. Rows made
        // by List carry this same source.
        properties.DefaultSource =
            std::make_shared<Managers::ManagerSource>(*this, "reference", "https://packages.invalid/reference");
        properties.KnownSources = {properties.DefaultSource};
        SetProperties(std::move(properties));
    }
    if (!options_.PlaceholderCapabilities) {
        Managers::ManagerCapabilities capabilities;
        capabilities.SupportsCustomVersions = options_.SupportsCustomVersions;
        capabilities.SupportsCustomSources = options_.SupportsCustomSources;
        SetCapabilities(std::move(capabilities));
    }
    SetDetailsHelper(std::make_shared<ReferenceDetailsHelper>(*this));
    SetOperationHelper(std::make_shared<ReferenceOperationHelper>(*this, options_.OperationEnvironment));
}

std::vector<std::filesystem::path> ReferenceManager::FindCandidateExecutableFiles() {
    std::vector<std::filesystem::path> candidates;
    for (const auto& path : Lumapak::Core::Processes::WhichMultiple(Properties().ExecutableName)) {
        candidates.emplace_back(path);
    }
    return candidates;
}

// The path plays no part: the option alone decides, so a test can have a selected executable
// refused whatever it is.
bool ReferenceManager::CanUseSelectedExecutable(const std::filesystem::path&) {
    return !options_.RefuseSelectedExecutable;
}

// The call arguments are emptied because the verb comes directly after the program.
void ReferenceManager::LoadManagerExecutableFile(bool& found, std::filesystem::path& path, std::string& callArguments) {
    std::tie(found, path) = GetExecutableFile();
    callArguments = "";
}

// The exit code is not looked at, so a failing tool's version is whatever it printed, possibly
// nothing.
void ReferenceManager::LoadManagerVersion(std::string& version) {
    const auto result = RunTool(LoggableTaskType::OtherTask, {"--version"});
    version = Text::Trim(result.StandardOutput);
}

// Returns the result whatever the exit code, leaving each caller to decide what failure means. The
// status is fetched once, so the path and the way arguments are applied belong together. The task
// log is created with the process before the run starts.
ProcessRunResult ReferenceManager::RunTool(LoggableTaskType type, const std::vector<std::string>& arguments) {
    const auto status = Status();
    auto process = std::make_shared<Lumapak::Platform::Process>();
    process->StartInfo().FileName = status->ExecutablePath;
    status->ApplyArguments(process->StartInfo(), arguments);
    process->StartInfo().StandardOutputEncoding = OutputEncoding();
    process->StartInfo().StandardErrorEncoding = OutputEncoding();
    return RunListingProcess(process, TaskLogger()->CreateNew(type, process));
}

// Expects rows of exactly `fields` columns parted by "|". With 4, "a|b|1.0|2.0" becomes
// Package("b", "a", "1.0", "2.0", ...): the first two columns change places. With 3, the fourth
// value is an empty string.
Interfaces::PackageList ReferenceManager::List(LoggableTaskType type, const std::vector<std::string>& arguments,
                                               std::size_t fields) {
    const auto result = RunTool(type, arguments);
    if (result.ExitCode != 0) {
        // The message carries the verb, the code and the trimmed error output, for instance
        // "updates ended with exit code 2: no network" after the manager's name.
        Throw(Name() + " " + arguments.front() + " ended with exit code " + std::to_string(result.ExitCode) + ": " +
              std::string(Text::Trim(result.StandardError)));
    }
    // Requires the manager to be held by a shared_ptr; on a stack object this throws
    // std::bad_weak_ptr.
    const auto self = shared_from_this();
    Interfaces::PackageList rows;
    for (const auto& line : VisibleLines(result.StandardOutput)) {
        // Lines without a separator, such as headings or progress, are skipped silently. One that
        // has a separator but the wrong column count is reported as incomplete, and reading goes
        // on, so one bad row does not cost the others.
        if (line.find('|') == std::string::npos) {
            continue;
        }
        const auto parts = Text::Split(line, '|');
        if (parts.size() != fields) {
            Listing::PackageListingScope::ReportIncomplete(Lumapak::Core::InvalidDataError("Unreadable row: " + line));
            continue;
        }
        rows.push_back(std::make_shared<Packages::Package>(parts[1], parts[0], parts[2], fields == 4 ? parts[3] : "",
                                                           Properties().DefaultSource, self));
    }
    return rows;
}

Interfaces::PackageList ReferenceManager::FindPackages_UnSafe(std::string_view query) {
    // The query stays one argument even when it contains blanks.
    return List(LoggableTaskType::FindPackages, {"search", std::string(query)}, 3);
}

Interfaces::PackageList ReferenceManager::GetAvailableUpdates_UnSafe() {
    return List(LoggableTaskType::ListUpdates, {"updates"}, 4);
}

Interfaces::PackageList ReferenceManager::GetInstalledPackages_UnSafe() {
    return List(LoggableTaskType::ListInstalledPackages, {"installed"}, 4);
}

void ReferenceManager::RefreshPackageIndexes() {
    const auto result = RunTool(LoggableTaskType::RefreshIndexes, {"refresh"});
    if (result.ExitCode != 0) {
        Throw(Name() + " refresh ended with exit code " + std::to_string(result.ExitCode));
    }
}

void ReferenceManager::AttemptFastRepair() {
    // Counted before the run, so an attempt registers even if the tool fails; its result is
    // discarded.
    fastRepairs_.fetch_add(1);
    (void)RunTool(LoggableTaskType::OtherTask, {"repair"});
}

// Has three outcomes: exit code 0 with exactly "yes" or "no" gives true or false, and everything
// else gives no opinion. That covers a nonzero exit, empty output and "Yes", as the comparison is
// case-sensitive. Blanks and line ends around the word do not matter.
std::optional<bool> ReferenceManager::IsEligibleUpdateTarget(const Interfaces::PackagePtr& package,
                                                             std::string_view candidateVersion) {
    const auto result =
        RunTool(LoggableTaskType::OtherTask, {"eligible", package->Id(), std::string(candidateVersion)});
    const auto answer = Text::Trim(result.StandardOutput);
    if (result.ExitCode == 0 && answer == "yes") {
        return true;
    }
    if (result.ExitCode == 0 && answer == "no") {
        return false;
    }
    return std::nullopt;
}

} // namespace EngineTest
