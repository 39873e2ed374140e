#pragma once
// The reference package manager: a complete PackageManager subclass over a script tool of the
// tests (FakeTool.h). Every new manager copies its shape: descriptors and helpers set in the
// constructor, the executable found through FindCandidateExecutableFiles and GetExecutableFile,
// the version loaded by running the tool, and the raw listings running the tool through
// RunListingProcess with a task logger of the listing's type, then parsing its output.
//
// Its tool speaks a small line protocol: "--version" prints the version; "search <query>",
// "updates" and "installed" print one row per line as "id|name|version" (search) or
// "id|name|version|new version"; "versions <id>" prints one version per line; "eligible <id>
// <version>" prints "yes" or "no" (anything else: no answer); "refresh" and "repair" do their work.
// Operations run "install <id>", "update <id>" or "uninstall <id>", followed by "--version <version>"
// when the options name one; exit code 0 is a success, RestartExitCode a success that needs a
// restart, and any other code a failure.
// A listing fails when the tool's exit code is not 0. Only the text after a line's last carriage
// return counts (progress redraws its line); lines without "|" are chatter; a row with the wrong
// number of fields makes the listing incomplete.

#include "FakeTool.h"
#include "Lumapak/Core/Processes/ProcessRunResult.h"
#include "Lumapak/PackageEngine/Logging/LoggableTaskType.h"
#include "Lumapak/PackageEngine/ManagerClasses/PackageManager.h"

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace EngineTest {

class ReferenceManager : public Lumapak::PackageEngine::ManagerClasses::PackageManager {
public:
    struct Options {
        // The manager's id: another one lets a command name it as a known manager.
        std::string Id = "reftool";
        std::string Name = "RefTool";
        std::string DisplayName = "Reference Tool";
        // Looked up on the search path: the name the default FakeTool is placed under.
        std::string ExecutableName = FakeTool::PlacedName("reftool.sh");
        // Capabilities SupportsCustomVersions (so it can update to an exact version).
        bool SupportsCustomVersions = true;
        bool SupportsCustomSources = false;
        bool RetryListingTasksOnTimeout = true;
        // Refuses every path the user selected in ManagerPaths.
        bool RefuseSelectedExecutable = false;
        // Keeps the base's placeholders, as a broken subclass would.
        bool PlaceholderCapabilities = false;
        bool PlaceholderProperties = false;
        // The variables its operation helper gives an operation's child; none: the base's answer.
        std::optional<std::map<std::string, std::string>> OperationEnvironment = std::nullopt;
    };

    // The operation exit code that asks for a restart.
    static constexpr int RestartExitCode = 3;

    // Own it through std::shared_ptr (std::make_shared), as the engine does.
    explicit ReferenceManager(Options options);
    ReferenceManager() : ReferenceManager(Options{}) {}

    // How often the listings asked for a fast repair.
    int FastRepairs() const { return fastRepairs_.load(); }

    // Runs the tool with the arguments after the status's call arguments, through RunListingProcess.
    Lumapak::Core::Processes::ProcessRunResult RunTool(Lumapak::PackageEngine::Logging::LoggableTaskType type,
                                                       const std::vector<std::string>& arguments);

    std::optional<bool> IsEligibleUpdateTarget(const Lumapak::PackageEngine::Interfaces::PackagePtr& package,
                                               std::string_view candidateVersion) override;

    // The base's time limit, for tests that hand it a function of their own.
    using PackageManager::RunListingTaskWithTimeout;

protected:
    void LoadManagerExecutableFile(bool& found, std::filesystem::path& path, std::string& callArguments) override;
    void LoadManagerVersion(std::string& version) override;
    std::vector<std::filesystem::path> FindCandidateExecutableFiles() override;
    bool CanUseSelectedExecutable(const std::filesystem::path& path) override;
    bool RetryListingTasksOnTimeout() const override { return options_.RetryListingTasksOnTimeout; }
    Lumapak::PackageEngine::Interfaces::PackageList FindPackages_UnSafe(std::string_view query) override;
    Lumapak::PackageEngine::Interfaces::PackageList GetAvailableUpdates_UnSafe() override;
    Lumapak::PackageEngine::Interfaces::PackageList GetInstalledPackages_UnSafe() override;
    void RefreshPackageIndexes() override;
    void AttemptFastRepair() override;

private:
    Lumapak::PackageEngine::Interfaces::PackageList List(Lumapak::PackageEngine::Logging::LoggableTaskType type,
                                                         const std::vector<std::string>& arguments, std::size_t fields);

    Options options_;
    std::atomic<int> fastRepairs_{0};
};

// The rows' text after the last carriage return of each line, without the line end.
std::vector<std::string> VisibleLines(std::string_view output);

} // namespace EngineTest
