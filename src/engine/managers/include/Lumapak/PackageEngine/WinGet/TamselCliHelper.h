#pragma once
// The core-executable back end's runs and the small readings of their answers: the argument
// vectors of its query commands, RunJson (one run of the core executable read as one JSON
// document through TamselCliJsonContext) and the filters that turn records into rows.
//
// The manager class is not here yet, so what a run takes from it comes as a TamselCliRun.

#include "Lumapak/Core/Processes/ManagedProcessRunner.h"
#include "Lumapak/Core/Runtime/Cancellation.h"
#include "Lumapak/PackageEngine/Logging/LoggableTaskType.h"
#include "Lumapak/PackageEngine/ManagerClasses/PackageManager.h"
#include "Lumapak/PackageEngine/WinGet/TamselSourcesResponse.h"
#include "Vestrel/Tamsel/Core/CoreRecords.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace Lumapak::PackageEngine::Logging {
class ManagerLogger;
}

namespace Lumapak::PackageEngine::WinGet {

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

class TamselCliHelper {
public:
    // Results of one source when browsing every source with an empty query.
    static constexpr std::int32_t BrowseCount = 100;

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

    TamselCliHelper() = delete;
};

template <> Vestrel::Tamsel::Core::ListResponse TamselCliHelper::DeserializeJson(std::string_view json);
template <> Vestrel::Tamsel::Core::SearchResponse TamselCliHelper::DeserializeJson(std::string_view json);
template <> Vestrel::Tamsel::Core::VersionsResult TamselCliHelper::DeserializeJson(std::string_view json);
template <> TamselSourcesResponse TamselCliHelper::DeserializeJson(std::string_view json);

} // namespace Lumapak::PackageEngine::WinGet
