#pragma once
// The manager of Chocolatey packages. Search and details come from the community feed through the
// NuGet-feed base; everything that depends on the machine comes from choco.exe: the installed
// packages, the updates, the installable versions, the sources and its version. Every run of
// choco.exe has a time budget after which its process tree is killed, and proxy credentials never
// reach its command line.

#include "Lumapak/Core/Processes/ProcessRunResult.h"
#include "Lumapak/PackageEngine/Logging/LoggableTaskType.h"
#include "Lumapak/PackageEngine/NuGet/BaseNuGet.h"

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Lumapak::Platform {
class Process;
}

namespace Lumapak::PackageEngine::Chocolatey {

class Chocolatey final : public NuGet::BaseNuGet {
public:
    static constexpr std::string_view DefaultCommunityFeed = "https://community.chocolatey.org/api/v2/";
    static constexpr std::string_view DefaultCommunityFeedAlias = "https://chocolatey.org/api/v2/";
    // The budget of every choco.exe run that is not a listing (the version probe, the versions
    // search, the source list); the two listings have the base's listing budget.
    static constexpr std::chrono::seconds DefaultToolTimeout{60};

    struct Options {
        // The community feed; ends with "/api/v2/". The alias is the same feed under a second host.
        std::string CommunityFeed = std::string(DefaultCommunityFeed);
        std::string CommunityFeedAlias = std::string(DefaultCommunityFeedAlias);
        std::chrono::nanoseconds ToolTimeout = DefaultToolTimeout;
    };

    // Own it through std::shared_ptr (std::make_shared), as the engine does.
    explicit Chocolatey(Options options);
    Chocolatey() : Chocolatey(Options{}) {}

    const Options& ManagerOptions() const noexcept { return options_; }

    // The console's encoding.
    std::string OutputEncoding() const override;
    // Scope "machine", every other part empty.
    Packages::InstallationContext ExecutionContext() const override;

    // --- Proxy ---
    // The items every choco.exe run ends with, from the settings as they are now: none without a
    // proxy; "--proxy" and the address; with authentication and stored credentials "--proxy=" the
    // address and "--proxy-user=" the user name (registered as a secret), never the password, which
    // choco.exe would read only from its command line (logged: the proxy then runs without it).
    static std::vector<std::string> GetProxyArguments();

    // --- The stale ChocolateyInstall variable ---
    // The folders where earlier versions kept a Chocolatey copy of their own, normalised.
    static std::vector<std::string> LegacyFolders();
    // Trimmed, surrounding double quotes removed, %NAME% expanded, made full, one trailing
    // separator removed; none for a blank value or one that cannot be made a path.
    static std::optional<std::string> NormalizeDirectory(std::optional<std::string_view> value);
    // The value's path is a legacy folder or lies below one (ignoring case).
    static bool IsLegacyBundledChocolateyRoot(std::optional<std::string_view> value);
    struct RemovalPlan {
        bool RemoveUser = false;
        bool RefreshProcess = false;
        std::optional<std::string> Replacement;
        bool operator==(const RemovalPlan&) const = default;
    };
    static RemovalPlan PlanStaleLegacyInstallVariableRemoval(const std::optional<std::string>& user,
                                                             const std::optional<std::string>& machine,
                                                             const std::optional<std::string>& process);
    // Removes a legacy user value from the stored environment every time; replaces a legacy
    // process value once per process. Never raises (a failure is logged).
    static void RemoveStaleLegacyInstallVariable();
    // Clears the once-per-process mark (tests).
    static void ResetProcessRefreshForTesting();

    // --- Reading choco's output; never raise for what choco printed ---
    // "id version" rows of `choco list`, the banner and false positives left out.
    Interfaces::PackageList ParseInstalledPackages(const std::vector<std::string>& lines);
    // "id|current|available|pinned" rows of `choco outdated`; pinned rows and rows without a newer
    // version left out; a row with too few columns is reported as an incomplete listing.
    Interfaces::PackageList ParseAvailableUpdates(const std::vector<std::string>& lines);
    // Reports a listing that exited with another code than 0 or 2 as incomplete, with its error
    // text or its last three non-blank output lines.
    void ThrowIfListingFailed(std::int32_t exitCode, std::string_view errorText,
                              const std::vector<std::string>& lines) const;
    static bool IsIdFalsePositive(std::string_view id);
    static bool IsVersionFalsePositive(std::string_view version);

    // Runs choco.exe (not as a listing) with `items` and the proxy items, under the tool budget;
    // with a task type, the run is logged as such a task. Raises TimeoutError when the budget ran
    // out (the process tree killed; logged), and the start's errors.
    Core::Processes::ProcessRunResult RunTool(std::optional<Logging::LoggableTaskType> type,
                                              std::vector<std::string> items);

protected:
    std::vector<std::filesystem::path> FindCandidateExecutableFiles() override;
    void LoadManagerExecutableFile(bool& found, std::filesystem::path& path, std::string& callArguments) override;
    void LoadManagerVersion(std::string& version) override;
    void PerformPreInitializationSteps() override { RemoveStaleLegacyInstallVariable(); }
    void PerformExtraLoadingSteps() override;
    bool RetryListingTasksOnTimeout() const override { return false; }
    Interfaces::PackageList GetAvailableUpdates_UnSafe() override;
    Interfaces::PackageList GetInstalledPackagesOfTool() override;

private:
    std::shared_ptr<Platform::Process> PrepareProcess(std::vector<std::string> items) const;
    std::vector<std::string> RunListing(Logging::LoggableTaskType type, std::string_view verb, std::int32_t& exitCode,
                                        std::string& errorText);
    Interfaces::PackagePtr MakeRow(const std::string& id, const std::string& version, const std::string& newVersion);

    Options options_;
};

} // namespace Lumapak::PackageEngine::Chocolatey
