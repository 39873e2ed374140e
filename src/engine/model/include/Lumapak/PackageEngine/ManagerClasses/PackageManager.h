#pragma once
// The base of every package manager: its descriptors and helpers, initialisation with the log
// banner, the enabled state, the choice of the executable, and the three listings wrapped with a
// time limit, one retry after a fast repair, failure bookkeeping and the offer of updates inside a
// skipped major version.
//
// A concrete manager sets its properties, capabilities and helpers in its constructor, overrides
// the abstract operations (candidate executables, loading the executable and the version, the
// three raw listings) and runs its tools through RunListingProcess. Managers are owned by
// std::shared_ptr: rows and abandoned listings keep their manager alive.
//
// Flow-bound values of a running listing (its process list, its cancellation token) follow the
// runtime's flow context: they reach everything the listing's task runs or starts through
// Runtime::Run and Then, but not threads the manager starts by other means.

#include "Lumapak/Core/Processes/ProcessRunResult.h"
#include "Lumapak/Core/Runtime/Cancellation.h"
#include "Lumapak/PackageEngine/Enums.h"
#include "Lumapak/PackageEngine/Interfaces/IPackageManager.h"
#include "Lumapak/PackageEngine/ManagerClasses/SkippedMajorCaches.h"
#include "Lumapak/PackageEngine/Packages/InstallOptions.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Lumapak::Platform {
class Process;
}

namespace Lumapak::PackageEngine::Logging {
class ProcessTaskLogger;
}

namespace Lumapak::PackageEngine::ManagerClasses {

using Enums::ManagerListingKind;
class ListingTracker;
class RunningListings;

class PackageManager : public Interfaces::IPackageManager, public std::enable_shared_from_this<PackageManager> {
public:
    // The limit of a listing, of the index refresh and of each tool run of a listing.
    static constexpr std::chrono::seconds ListingTimeout{60};
    // Characters kept per output stream of a listing's tool run.
    static constexpr std::int32_t ListingOutputLimit = 4'194'304;
    // The longest wait for the version list of the skipped-major rule.
    static constexpr std::chrono::seconds VersionListingTimeout{35};

    ~PackageManager() override;
    PackageManager(const PackageManager&) = delete;
    PackageManager& operator=(const PackageManager&) = delete;

    // --- Descriptors and helpers ---
    Managers::ManagerProperties Properties() const override { return properties_; }
    Managers::ManagerCapabilities Capabilities() const override { return capabilities_; }
    std::shared_ptr<const Managers::ManagerStatus> Status() const override;
    // Properties().Id, or Name() when that is blank.
    std::string Id() const override;
    std::string Name() const override { return properties_.Name; }
    // Properties().DisplayName, or Name() when there is none.
    std::string DisplayName() const override;
    std::shared_ptr<Logging::ManagerLogger> TaskLogger() const override { return taskLogger_; }
    std::shared_ptr<Interfaces::IMultiSourceHelper> SourcesHelper() const override { return sourcesHelper_; }
    std::shared_ptr<Interfaces::IPackageDetailsHelper> DetailsHelper() const override { return detailsHelper_; }
    std::shared_ptr<Interfaces::IPackageOperationHelper> OperationHelper() const override { return operationHelper_; }

    // --- Overridable answers, with the base's defaults ---
    // "UTF-8".
    std::string OutputEncoding() const override { return "UTF-8"; }
    bool CommandLineIsShellInterpreted() const override { return false; }
    bool IdentifiersAreQuotedOnCommandLine() const override { return false; }
    // The capabilities SupportsCustomVersions, UpdateHonorsVersion and CanListVersions all set.
    bool CanUpdateToExactVersion() const override;
    // Whether the feed still offers the candidate; none when that cannot be told. Base: true.
    virtual std::optional<bool> IsEligibleUpdateTarget(const Interfaces::PackagePtr& package,
                                                       std::string_view candidateVersion);
    // Whether offering this row must wait for a newer version. Base: false.
    virtual bool IsUpdateSuppressed(const Interfaces::PackagePtr& package);
    // The versions the package can be updated to. Base: the details helper's versions (none
    // without a helper); the flag is not used.
    virtual std::vector<std::string> ListVersionsForUpdateSelection(const Interfaces::PackagePtr& package,
                                                                    bool includePreReleases);
    // Base: both texts as dotted versions (CoreTools::VersionStringToStruct); none when either is
    // unknown.
    std::optional<std::int32_t> CompareVersions(std::string_view a, std::string_view b) const override;

    // --- Lifecycle ---
    // Never raises: a failure is logged and leaves the manager not ready. Tells the health store
    // in every case.
    void Initialize() override;
    // Initialised with the executable found, and enabled now.
    bool IsReady() const override;
    // DisabledManagers has no entry for Name(), or a false one.
    bool IsEnabled() const;
    // The user's path from ManagerPaths when AllowCustomManagerPaths is granted to the user and
    // the file exists and is accepted; else the first candidate that may be selected
    // automatically; (false, "") when there is none.
    std::pair<bool, std::filesystem::path> GetExecutableFile();
    // The path stored for Name() in ManagerPaths when the user is granted AllowCustomManagerPaths
    // and the file exists; none otherwise.
    std::optional<std::filesystem::path> GetUserSelectedExecutablePath() const;
    // Raises InvalidDataError with the message.
    [[noreturn]] static void Throw(const std::string& message);

    // --- Listings: block until they end, never raise for a failing tool ---
    // The caller's token (PackageListingScope::CancelWith) ends a listing at once: its processes are
    // killed, no repair or second attempt follows, nothing is recorded, OperationCanceledError is raised.
    Interfaces::PackageList FindPackages(std::string_view query) override;
    Interfaces::PackageList FindPackages(std::string_view query, bool& incomplete) override;
    Interfaces::PackageList GetAvailableUpdates() override;
    Interfaces::PackageList GetAvailableUpdates(bool& incomplete) override;
    Interfaces::PackageList GetInstalledPackages() override;
    Interfaces::PackageList GetInstalledPackages(bool& incomplete) override;
    bool LastUpdatesListingFailed() const override { return lastUpdatesFailed_.load(); }
    void SetLastUpdatesListingFailed(bool value) override { lastUpdatesFailed_.store(value); }
    bool LastInstalledListingFailed() const override { return lastInstalledFailed_.load(); }
    void SetLastInstalledListingFailed(bool value) override { lastInstalledFailed_.store(value); }
    // Raises the installed-listing generation by one.
    void InvalidateInstalledPackages() override { installedGeneration_.fetch_add(1); }
    // Managers that cache their installed listing key the cache with it.
    std::int64_t InstalledListingGeneration() const { return installedGeneration_.load(); }
    // Listings started and not yet forgotten (an abandoned one stays until its task ends).
    std::size_t RunningListingCount() const;

    // Runs a raw listing's tool (not started yet, its start information filled in): the current
    // listing's token, registration with the current listing, at most ListingOutputLimit
    // characters per stream, and a ListingTimeout budget unless the listing runs with its time-out
    // disabled by DisableTimeoutOnPackageListingTasks. Copies the output into the task logger
    // (when given), cut into lines by Text::SplitOutputLines, and closes it with the exit code. Raises InvalidDataError
    // when the output was cut at the limit, and the runner's errors; on any error the logger is closed with -1.
    Core::Processes::ProcessRunResult RunListingProcess(const std::shared_ptr<Platform::Process>& process,
                                                        const std::shared_ptr<Logging::ProcessTaskLogger>& logger);
    // A listing's run with its standard output cut into lines by Text::SplitOutputLines.
    struct ListingRun {
        Core::Processes::ProcessRunResult Result;
        std::vector<std::string> OutputLines;
    };
    // RunListingProcess, and the standard output's lines handed back as well: the lines the task
    // log got, cut once for the log and the caller's reading.
    ListingRun RunListingProcessForLines(const std::shared_ptr<Platform::Process>& process,
                                         const std::shared_ptr<Logging::ProcessTaskLogger>& logger);
    // Adds a started process to the listing running on the current flow; nothing outside one.
    static void RegisterListingProcess(const std::shared_ptr<Platform::Process>& process);
    // The cancellation token of the listing running on the current flow; one that never fires
    // outside a listing.
    static Core::Runtime::CancellationToken CurrentListingToken();

    // RefreshPackageIndexes under ListingTimeout; a failure is logged and ignored.
    void RefreshPackageIndexesSafely();

    // --- Updates inside a skipped major version ---
    // Each major update for which UpdateWithinSkippedMajor has an answer is replaced by it; the
    // given list is never changed, and it is returned itself when nothing was replaced or the
    // manager cannot update to an exact version.
    Interfaces::PackageList OfferUpdatesWithinSkippedMajors(const Interfaces::PackageList& updates);
    // The row offering the newest published version inside the installed major, pinned to it,
    // when the package's options skip major updates; null otherwise. Never raises.
    Interfaces::PackagePtr UpdateWithinSkippedMajor(const Interfaces::PackagePtr& package,
                                                    std::optional<Packages::InstallOptions> options = std::nullopt);
    // The package's version list, cached; none after a recent failure or when the listing took
    // longer than VersionListingTimeout.
    std::optional<std::vector<std::string>> VersionsForSkippedMajor(const Interfaces::PackagePtr& package,
                                                                    bool includePreReleases);
    // The newest version newer than the installed one within its major that the feed still
    // offers; none when there is none or the feed's answer is unknown for a candidate.
    std::optional<std::string> NewestVersionWithinMajor(const Interfaces::PackagePtr& package,
                                                        const std::vector<std::string>& versions,
                                                        bool includePreReleases);
    // IsEligibleUpdateTarget, its answers cached.
    std::optional<bool> CachedEligibility(const Interfaces::PackagePtr& package, std::string_view candidate);
    // Whether a version text names a pre-release (the pattern matches anywhere, ignoring case).
    static bool IsPreRelease(std::string_view version);

protected:
    // Placeholder properties and capabilities, an empty status, the null source helper.
    PackageManager();

    // For the subclass's constructor.
    void SetProperties(Managers::ManagerProperties properties) { properties_ = std::move(properties); }
    void SetCapabilities(Managers::ManagerCapabilities capabilities) { capabilities_ = std::move(capabilities); }
    void SetSourcesHelper(std::shared_ptr<Interfaces::IMultiSourceHelper> helper) {
        sourcesHelper_ = std::move(helper);
    }
    void SetDetailsHelper(std::shared_ptr<Interfaces::IPackageDetailsHelper> helper) {
        detailsHelper_ = std::move(helper);
    }
    void SetOperationHelper(std::shared_ptr<Interfaces::IPackageOperationHelper> helper) {
        operationHelper_ = std::move(helper);
    }

    // --- What a concrete manager supplies ---
    virtual void LoadManagerExecutableFile(bool& found, std::filesystem::path& path, std::string& callArguments) = 0;
    virtual void LoadManagerVersion(std::string& version) = 0;
    // Candidate executables in order of preference.
    virtual std::vector<std::filesystem::path> FindCandidateExecutableFiles() = 0;
    virtual Interfaces::PackageList FindPackages_UnSafe(std::string_view query) = 0;
    virtual Interfaces::PackageList GetAvailableUpdates_UnSafe() = 0;
    virtual Interfaces::PackageList GetInstalledPackages_UnSafe() = 0;

    // --- Hooks with defaults ---
    // The call arguments as separate items for the status. Base: none.
    virtual std::vector<std::string> GetOperationCallArgs(const std::filesystem::path& executable,
                                                          std::string_view callArguments);
    virtual void PerformPreInitializationSteps() {}
    virtual void PerformExtraLoadingSteps() {}
    virtual bool CanSelectAutomatically(const std::filesystem::path&) { return true; }
    virtual bool CanUseSelectedExecutable(const std::filesystem::path&) { return true; }
    virtual bool RetryListingTasksOnTimeout() const { return true; }
    // The updates listing refreshes the indexes even inside a listing-only flow.
    virtual bool IndexRefreshUpdatesOnlyCatalogues() const { return false; }
    // Base: logs that it is not implemented.
    virtual void RefreshPackageIndexes();
    // Base: logs that it is not implemented.
    virtual void AttemptFastRepair();

    // Runs the function on the pool with the listing's flow-bound process list and token, and
    // waits up to ListingTimeout (without limit when `timeoutMayBeDisabled` and the setting
    // DisableTimeoutOnPackageListingTasks is on). On time-out the listing's processes are killed,
    // its token cancelled and TimeoutError raised; the abandoned task is forgotten when it ends. The
    // caller's token (PackageListingScope::CallerToken) abandons it the same way, with
    // OperationCanceledError.
    Interfaces::PackageList RunListingTaskWithTimeout(std::function<Interfaces::PackageList()> listing,
                                                      std::string_view taskName, bool timeoutMayBeDisabled);

private:
    struct AttemptKind;

    Interfaces::PackageList TrackListing(ManagerListingKind kind,
                                         const std::function<Interfaces::PackageList(ListingTracker&)>& attempt,
                                         bool* incomplete);
    Interfaces::PackageList RunAttempt(const AttemptKind& kind, std::string_view query, bool firstAttempt,
                                       ListingTracker& tracker);
    void EnsureProperlyConstructed() const;
    bool RecordDefaultEnabledState(bool found);
    void InitializeSources();
    void LogManagerInfo() const;
    void SetStatus(std::shared_ptr<const Managers::ManagerStatus> status);
    std::shared_ptr<Interfaces::IPackageManager> Self(const Interfaces::PackagePtr& package);

    Managers::ManagerProperties properties_{true};
    Managers::ManagerCapabilities capabilities_{true};
    mutable std::mutex statusMutex_;
    std::shared_ptr<const Managers::ManagerStatus> status_;
    std::shared_ptr<Logging::ManagerLogger> taskLogger_;
    std::shared_ptr<Interfaces::IMultiSourceHelper> sourcesHelper_;
    std::shared_ptr<Interfaces::IPackageDetailsHelper> detailsHelper_;
    std::shared_ptr<Interfaces::IPackageOperationHelper> operationHelper_;
    std::atomic<bool> loaded_{false};

    std::atomic<bool> lastUpdatesFailed_{false};
    std::atomic<bool> lastInstalledFailed_{false};
    std::atomic<std::int64_t> installedGeneration_{0};
    std::shared_ptr<RunningListings> running_;
    SkippedMajorCaches skippedMajorCaches_;
};

} // namespace Lumapak::PackageEngine::ManagerClasses
