#pragma once
// The core-executable back end: the WinGet manager's listings, sources, versions and details
// through runs of the built-in core's executable with JSON output. Its statics are the pieces of
// a run: the argument vectors of its query commands, RunJson (one run read as one JSON document
// through TamselCliJsonContext) with what a run takes as a TamselCliRun, and the readings that
// turn records into rows.
//
// An instance refers to its manager, which outlives it (the manager empties the back-end slot
// when it goes). Calls may come from several threads; the runs are serialised by the CLI lock.

#include "Lumapak/Core/Processes/ManagedProcessRunner.h"
#include "Lumapak/Core/Runtime/Cancellation.h"
#include "Lumapak/PackageEngine/Logging/LoggableTaskType.h"
#include "Lumapak/PackageEngine/ManagerClasses/PackageManager.h"
#include "Lumapak/PackageEngine/WinGet/ITamselPackageDetailsProvider.h"
#include "Lumapak/PackageEngine/WinGet/IWinGetManagerHelper.h"
#include "Lumapak/PackageEngine/WinGet/TamselSourcesResponse.h"
#include "Vestrel/Tamsel/Core/CoreRecords.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Lumapak::PackageEngine::Logging {
class ManagerLogger;
}

namespace Lumapak::PackageEngine::WinGet {

class WinGet;

// What one run of the core executable takes from the manager that owns it.
struct TamselCliRun {
    std::filesystem::path ExecutablePath;
    // The manager status's call arguments, one argument each, before the command's own.
    std::vector<std::string> CallArguments;
    // Where the run's process task log is registered; none: the run is not logged.
    std::shared_ptr<Logging::ManagerLogger> TaskLogger;
    // Takes the WinGet command-line lock (waiting at most its own limit); the holder frees it when
    // destroyed, on the taking thread. None: the run is not serialised.
    std::function<std::shared_ptr<void>()> AcquireCliLock;
    // The run's whole time, output pipes included; at its end the process tree is killed. A listing
    // passes its own budget.
    std::chrono::nanoseconds Budget = ManagerClasses::PackageManager::ListingTimeout;
    // Kills the tree when it fires (a listing passes its token).
    Core::Runtime::CancellationToken Token;
    // Called with the started process (a listing registers it).
    Core::Processes::ManagedProcessRunner::StartCallback OnStarted;
};

class TamselCliHelper final : public IWinGetManagerHelper {
public:
    // Results of one source when browsing every source with an empty query.
    static constexpr std::int32_t BrowseCount = 100;
    static constexpr std::string_view CommunitySourceName = "winget";
    static constexpr std::string_view StoreSourceName = "msstore";

    // The manager's back end over the executable at `executablePath`; details come from
    // `detailsProvider` (never null).
    TamselCliHelper(WinGet& manager, std::filesystem::path executablePath,
                    std::shared_ptr<ITamselPackageDetailsProvider> detailsProvider);

    BackEndKind Kind() const override { return BackEndKind::TamselCli; }

    // The "upgrade" rows that offer a version, in order, except those of a game launcher (logged
    // at Info), a stuck upgrade loop, and (when the installed version was reported) an update the
    // last upgrade already installed (logged at Warn). An unreported installed version shows the
    // version last upgraded to, or "Unknown", and marks the row.
    Interfaces::PackageList GetAvailableUpdates_UnSafe() override;
    // Every "list" row; a game launcher's row by its local identifier and in the launcher's source.
    Interfaces::PackageList GetInstalledPackages_UnSafe() override;
    // The query's matches; an empty query browses every listed source (BrowseCount each), a source
    // whose search fails logged and left out. Versions absent read "Unknown".
    Interfaces::PackageList FindPackages_UnSafe(std::string_view query) override;
    // The exported sources with an absolute address, in order.
    std::vector<std::shared_ptr<Interfaces::IManagerSource>> GetSources_UnSafe() override;
    // VersionText of each version the executable lists for the package, in order.
    std::vector<std::string> GetInstallableVersions_Unsafe(const Interfaces::PackagePtr& package) override;
    // The manifest address of the community source and the store, then the details provider under
    // a task log of its own (closed with 0 when it loaded the details, else 1).
    void GetPackageDetails_UnSafe(Packages::PackageDetails& details) override;

    // One source's packages (BrowseCount at most); raises what the run raises.
    Interfaces::PackageList SearchSourceForBrowse(const Interfaces::IManagerSource& source);

    // The match's SourceName when not blank; else "winget" when the identifier holds the community
    // source's marker or the install location WinGet's portable folder (ignoring case); else none.
    static std::optional<std::string> InferSourceName(const Vestrel::Tamsel::Core::ListMatch& match);
    // The name shown for a listed match: a resource name ("ms-resource:", any case) resolved once
    // per process and key through the MSIX package's indirect strings, with the package name, the
    // identifier or the resource name as fallbacks (each logged at Warn once); any other name as is.
    static std::string ResolveDisplayName(const Vestrel::Tamsel::Core::ListMatch& match);
    // The package full name of a local identifier "MSIX\<full name>" (prefix in any case) whose
    // full name holds "_"; none otherwise.
    static std::optional<std::string> GetMsixPackageFullName(std::string_view identifier);

    // {"upgrade", "--include-unknown", "--output", "json"}.
    static std::vector<std::string> UpgradeArguments();
    // {"list", "--output", "json"}.
    static std::vector<std::string> ListArguments();
    // {"search", "--query", query, "--output", "json"}: the query is one argument whatever it holds
    // (quotes, backslashes, a leading "-"). Raises InvalidOperationError for a query holding a
    // control character.
    static std::vector<std::string> SearchArguments(std::string_view query);
    // {"search", "--query", "", "--source", name, "--count", "100", "--output", "json"}: one
    // source's packages. Raises InvalidOperationError for a name IsOptionSafeIdentifier refuses
    // (white space allowed).
    static std::vector<std::string> BrowseArguments(std::string_view sourceName);
    // {"source", "export", "--output", "json"}.
    static std::vector<std::string> SourceExportArguments();
    // {"show", selector..., "--versions", "--output", "json"}; the selector items as given.
    static std::vector<std::string> VersionsArguments(const std::vector<std::string>& selector);

    // Runs the core executable with the call arguments and `arguments` (argument vector, no shell,
    // no window, both outputs read as UTF-8 to their ends) under the CLI lock, and reads its
    // standard output as T (TamselCliJsonContext). When elevated, the child's TEMP and TMP point at
    // the elevated scratch folder and the task log says so. The task log of `kind` gets both
    // outputs (lines split at line feeds, a carriage return before one dropped, empty lines kept)
    // and the exit code. Raises InvalidOperationError "Tamsel exited with code <n>: <standard error,
    // trimmed>" for a non-zero exit code (standard output is then not read), the runner's
    // TimeoutError or OperationCanceledError when the budget ran out or the token fired (the tree is
    // killed, the task log closed with -1 and the failure logged), InvalidDataError for output cut
    // at the listing limit, and the reader's errors. The lock is freed in every case.
    template <class T>
    static T RunJson(const TamselCliRun& run, Logging::LoggableTaskType kind,
                     const std::vector<std::string>& arguments) {
        return DeserializeJson<T>(RunForOutput(run, kind, arguments));
    }
    // The standard output of a successful run, as RunJson runs it.
    static std::string RunForOutput(const TamselCliRun& run, Logging::LoggableTaskType kind,
                                    const std::vector<std::string>& arguments);

    // Reads the text through TamselCliJsonContext; T is ListResponse, SearchResponse,
    // VersionsResult or TamselSourcesResponse.
    template <class T> static T DeserializeJson(std::string_view json);

    // The update filter: the match offers a version (AvailableVersion present and not empty).
    static bool IsUpdate(const Vestrel::Tamsel::Core::ListMatch& match);
    // The source filter: Arg is present and an absolute address.
    static bool IsListedSource(const TamselSourceRecord& source);
    // The version, then " [" + channel + "]" when the channel is neither empty nor white space.
    static std::string VersionText(const Vestrel::Tamsel::Core::VersionKey& key);
    // The resource references to try for a display name "ms-resource:..." (prefix in any case) of
    // the package named `identityName`, in order: the reference itself when "//" follows the
    // prefix; "ms-resource://" + name + rest when "/" follows; else "ms-resource://" + name +
    // "/Resources/" + rest, then "ms-resource://" + name + "/" + rest. None for another text.
    static std::vector<std::string> GetResourceReferences(std::string_view reference, std::string_view identityName);

private:
    // A run under the CLI lock with the manager's call arguments and task log, in the listing's
    // budget and token.
    TamselCliRun MakeRun() const;
    std::shared_ptr<Interfaces::IManagerSource> GetSource(const std::optional<std::string>& sourceName,
                                                          const std::string& identifier) const;
    // One row per match, as listed: version or "Unknown", no update offered.
    Interfaces::PackageList SearchRows(const Vestrel::Tamsel::Core::SearchResponse& response) const;

    WinGet& manager_;
    std::filesystem::path executablePath_;
    std::shared_ptr<ITamselPackageDetailsProvider> detailsProvider_;
};

template <> Vestrel::Tamsel::Core::ListResponse TamselCliHelper::DeserializeJson(std::string_view json);
template <> Vestrel::Tamsel::Core::SearchResponse TamselCliHelper::DeserializeJson(std::string_view json);
template <> Vestrel::Tamsel::Core::VersionsResult TamselCliHelper::DeserializeJson(std::string_view json);
template <> TamselSourcesResponse TamselCliHelper::DeserializeJson(std::string_view json);

} // namespace Lumapak::PackageEngine::WinGet
