#pragma once
// The manager of global npm packages. It lists the installed packages with npm's list command, the
// updates with its outdated command, searches with its search command, and reads details and
// versions from its show command, always with JSON output. Packages of a project folder are out of
// its reach.
//
// How npm is started depends on the launch form: on Linux npm itself, each argument one argv item;
// on Windows npm.cmd through Windows PowerShell ("-Command" with the script path as a PowerShell
// single-quoted literal, or "-File" with the npm.ps1 beside it for operations). Every run of npm has
// a time budget after which its process tree is killed.

#include "Lumapak/Core/Processes/ProcessRunResult.h"
#include "Lumapak/PackageEngine/Logging/LoggableTaskType.h"
#include "Lumapak/PackageEngine/ManagerClasses/PackageManager.h"

#include <chrono>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Lumapak::PackageEngine::Managers {
class ManagerSource;
}

namespace Lumapak::PackageEngine::Npm {

enum class NpmLaunchForm {
    // npm found on the search path, started with an argument vector.
    Direct,
    // npm.cmd found on the search path, run through Windows PowerShell.
    WindowsPowerShell,
};

class Npm final : public ManagerClasses::PackageManager {
public:
    // The public npm web site, the root of the source and of the package pages.
    static constexpr std::string_view DefaultWebSiteAddress = "https://www.npmjs.com/";
    // The budget of every npm run that is not a listing (the version probe, show); a listing's runs
    // have the base's listing budget.
    static constexpr std::chrono::seconds DefaultToolTimeout{60};

    struct Options {
        // The host's form: Windows PowerShell on Windows, Direct elsewhere.
        NpmLaunchForm LaunchForm = HostLaunchForm();
        // The npm web site; ends with a slash.
        std::string WebSiteAddress = std::string(DefaultWebSiteAddress);
        std::chrono::nanoseconds ToolTimeout = DefaultToolTimeout;
    };

    static NpmLaunchForm HostLaunchForm();

    // Own it through std::shared_ptr (std::make_shared), as the engine does.
    explicit Npm(Options options);
    Npm() : Npm(Options{}) {}

    const Options& ManagerOptions() const noexcept { return options_; }

    // Scope "machine", every other part empty.
    Packages::InstallationContext ExecutionContext() const override;
    // Identifiers and custom arguments must pass the shell-safety rules: PowerShell reads them.
    bool CommandLineIsShellInterpreted() const override { return true; }
    // Semantic versions when both texts read as one, else the base's comparison.
    std::optional<std::int32_t> CompareVersions(std::string_view a, std::string_view b) const override;

    // --- The Windows form's command texts ---
    // "-NoProfile -ExecutionPolicy Bypass -Command \"& '<script>'\" ": the path a PowerShell
    // single-quoted literal, so no character of it can end the literal or start another command.
    static std::string BuildPowerShellCallArguments(const std::filesystem::path& script);
    // The call arguments + " search " + the query as a PowerShell single-quoted literal + " --json".
    static std::string BuildSearchArguments(std::string_view callArguments, std::string_view query);
    // The npm.ps1 beside npm.cmd (same folder and name), when that file exists.
    static std::optional<std::filesystem::path> ResolvePowerShellEntryPoint(const std::filesystem::path& npmScript);

    // --- Reading npm's output; never raise for what npm printed ---
    // The rows of a search output: a JSON array from the first '[' on, else (or when that fails,
    // with a warning) one JSON object per line; unreadable lines are skipped with a warning.
    // `readable` tells whether the output held a result at all (an array, or a JSON object line).
    Interfaces::PackageList ParseSearchOutput(std::string_view output);
    Interfaces::PackageList ParseSearchOutput(std::string_view output, bool& readable);
    // The rows of a search run. A run that failed (an exit code other than 0, an error object on
    // the output) or printed no readable result is a failed search: an InvalidOperationError naming
    // the exit code and the reason (the error's summary, else the error text) is logged and
    // reported as an incomplete listing (which raises in a listing-only flow), and there are no rows.
    Interfaces::PackageList ReadSearchRun(std::int32_t exitCode, std::string_view output, std::string_view errorText);
    // The rows of `npm outdated --json`; unreadable output or entries are reported as an
    // incomplete listing (which raises in a listing-only flow).
    Interfaces::PackageList ParseAvailableUpdatesOutput(std::string_view output);
    // The rows of `npm list --json`, from its "dependencies"; failures as for the updates.
    Interfaces::PackageList ParseInstalledPackagesOutput(std::string_view output);
    // Whether a listing run failed: not for exit code 0, nor for a JSON object without an error
    // object that names a code or summary, nor for one that reports versions or ELSPROBLEMS.
    static bool IsListingFailure(std::int32_t exitCode, std::string_view output);
    // Reports a failed listing run as incomplete (an InvalidOperationError naming the exit code and
    // the error text); returns when the flow is not listing-only.
    void ThrowIfListingFailed(std::int32_t exitCode, std::string_view output, std::string_view errorText) const;
    // Logs the warning and reports the error as an incomplete listing.
    static void ReportListingParseFailure(const std::exception& error);

    // Runs npm (not as a listing) with the call arguments and then `items`, under the tool budget,
    // standard input closed at once; the call arguments are the operations' vector when there is
    // one and `withCallVector` is set, else the call-argument text. With a task type, the run is
    // logged as such a task and closed with its exit code (-1 when it did not end). Raises
    // TimeoutError when the budget ran out (the process tree killed), and the start's errors.
    Core::Processes::ProcessRunResult RunTool(std::optional<Logging::LoggableTaskType> type,
                                              const std::vector<std::string>& items, bool withCallVector = true);

protected:
    std::vector<std::filesystem::path> FindCandidateExecutableFiles() override;
    void LoadManagerExecutableFile(bool& found, std::filesystem::path& path, std::string& callArguments) override;
    std::vector<std::string> GetOperationCallArgs(const std::filesystem::path& executable,
                                                  std::string_view callArguments) override;
    void LoadManagerVersion(std::string& version) override;
    Interfaces::PackageList FindPackages_UnSafe(std::string_view query) override;
    Interfaces::PackageList GetAvailableUpdates_UnSafe() override;
    Interfaces::PackageList GetInstalledPackages_UnSafe() override;

private:
    // A process for npm (file, folder, streams, encodings) with the call arguments (the vector only
    // when `withCallVector`) and then `items`, not started yet.
    std::shared_ptr<Platform::Process> PrepareProcess(const std::vector<std::string>& items, bool withCallVector) const;
    // A listing's run; the updates and installed listings read the call-argument text alone, never
    // the operations' "-File" vector.
    Core::Processes::ProcessRunResult RunListing(Logging::LoggableTaskType type, const std::vector<std::string>& items,
                                                 bool withCallVector);
    Interfaces::PackagePtr MakeRow(const std::string& id, const std::string& version, const std::string& newVersion,
                                   bool scoped);

    Options options_;
    std::shared_ptr<Managers::ManagerSource> defaultSource_;
    mutable std::mutex scriptLock_;
    // The npm.cmd chosen at the last initialisation (Windows form), with its found flag.
    std::filesystem::path script_;
    bool scriptFound_ = false;
};

} // namespace Lumapak::PackageEngine::Npm
