#pragma once
// The pip manager's reading of the Python Package Index over HTTP, shared by every pip manager of
// the process: the project-name index for the search (in memory for 120 s after its last use and in
// a cache file for 24 hours), the newest version of a project from the JSON API, and the index
// route of the update listing, which resolves every installed package against its project page
// with entity-tag revalidation under one time budget.
//
// A program installs one for the process (PipIndexClient::Install); a test makes one of its own
// (its addresses, cache file and durations) and points the pip managers at it with
// ScopedPipIndexClientOverride.

#include "Lumapak/Core/Runtime/Cancellation.h"
#include "Lumapak/Core/Runtime/Gate.h"
#include "Lumapak/Core/Runtime/Task.h"
#include "Lumapak/Core/Versions/PythonVersion.h"
#include "Lumapak/PackageEngine/Interfaces/IPackage.h"
#include "Lumapak/PackageEngine/Pip/PipIndexClient.h"
#include "Lumapak/PackageEngine/Pip/PypiEndpoints.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Lumapak::Core::Net {
class HttpClient;
}
namespace Lumapak::PackageEngine::Logging {
class NativeTaskLogger;
}

namespace Lumapak::PackageEngine::Pip {

struct PypiIndexDurations {
    // The in-memory index is dropped this long after its last use.
    std::chrono::nanoseconds ReleaseDelay = std::chrono::seconds(120);
    // All lookups of one update listing end within it.
    std::chrono::nanoseconds UpdateCheckBudget = std::chrono::seconds(45);
    // Each project page request of the update listing.
    std::chrono::milliseconds PageRequestTimeout{20000};
};

class PypiIndexClient final : public IPipIndexClient {
public:
    using ProjectNames = std::shared_ptr<const std::vector<std::string>>;

    using Durations = PypiIndexDurations;

    // A project page's entity tag and the version resolved from that page.
    struct CachedResolution {
        std::string ETag;
        std::optional<std::string> Version;
        bool operator==(const CachedResolution&) const = default;
    };

    // The outcome of one project lookup.
    struct VersionResolution {
        std::optional<std::string> Version;
        bool Failed = false;
        std::optional<std::string> Error;
        bool operator==(const VersionResolution&) const = default;
    };

    // Lookups of each kind (JSON API, project pages) that run at once in one client.
    static constexpr std::ptrdiff_t LookupSlots = 6;
    // The start of a lookup error text that ran out of the update-check budget.
    static constexpr std::string_view OutOfTimePrefix =
        "the update check ran out of time before this lookup finished: ";

    // `cacheFile` empty: "pip_simple_index.cache" in the engine's metadata cache folder.
    explicit PypiIndexClient(PypiEndpoints endpoints = {}, std::filesystem::path cacheFile = {},
                             Durations durations = {});
    ~PypiIndexClient() override;
    PypiIndexClient(const PypiIndexClient&) = delete;
    PypiIndexClient& operator=(const PypiIndexClient&) = delete;

    const PypiEndpoints& Endpoints() const noexcept { return endpoints_; }

    // --- What the pip manager asks (IPipIndexClient) ---
    std::string RootAddress() const override { return endpoints_.Root; }
    std::string JsonApiAddress() const override { return endpoints_.JsonApi; }
    std::string UserAgent() const override { return endpoints_.UserAgent(); }
    bool OffersIndexRoute() const override { return true; }
    // The cache file is fresh (SimpleIndexCacheFile::IsFresh).
    bool IsIndexFileFresh() override;
    // SelectSearchMatches of SimpleIndexNames.h.
    std::vector<std::string> SelectSearchMatches(const std::vector<std::string>& index,
                                                 std::string_view query) override;
    // GetAvailableUpdatesFromIndex below, listing the installed packages through pip.
    Interfaces::PackageList GetAvailableUpdatesFromIndex(Pip& manager,
                                                         const Core::Versions::PythonVersion& interpreter) override;
    const std::filesystem::path& CacheFile() const noexcept { return cacheFile_; }

    // The project names: the in-memory index while it is younger than 24 hours, else the cache
    // file while it is fresh and not empty, else a download of the simple index (then written to
    // the cache file; a failed write is only logged). Each use, failed or not, moves the index's
    // release to ReleaseDelay from now. Raises the download's or the parser's failure ("PyPI simple
    // index returned <status> <reason>" for a status that is no success) and a cache file's read
    // failure. Its lines go to the caller's task log, the empty cache file and a failed write as
    // error lines, the cache file's time in the culture's short date and time.
    ProjectNames GetOrRefreshIndex(Logging::NativeTaskLogger& log) override;
    // Whether the in-memory index is held (tests).
    bool HoldsIndex() const;
    // Starts the release of the in-memory index after ReleaseDelay, unless a later use comes first.
    Core::Runtime::Task<void> ScheduleIndexRelease();

    // The "info" "version" of the project's JSON API document; none on any failure. At most
    // LookupSlots run at once.
    Core::Runtime::Task<std::optional<std::string>> FetchLatestVersionAsync(std::string projectName) override;

    // The newest release of the project the interpreter can install, from its project page (sent
    // with If-None-Match when a tag is cached for the pair; 304 answers the cached version). 404:
    // no version, no failure. Any other failure (the token's cancellation included) is logged,
    // reported to the listing as incomplete, and answers the cached version with the error, or a
    // failure; the error starts with OutOfTimePrefix when the token was cancelled. At most
    // LookupSlots run at once; the wait for a slot ends with the token. The task never fails,
    // except through the incomplete-listing report inside a listing-only scope.
    Core::Runtime::Task<VersionResolution> ResolveLatestVersionAsync(
        std::shared_ptr<const Core::Net::HttpClient> client, std::string projectName,
        Core::Versions::PythonVersion interpreter, Core::Runtime::CancellationToken token);

    // The index route of the pip manager's update listing: lists the installed packages through
    // `listInstalled`, resolves each against its project page under one UpdateCheckBudget (linked
    // with the running listing's token), and answers the packages whose resolved version is newer
    // by the manager's CompareVersions, as update rows of the manager's default source with scope
    // "machine". Failed lookups make the listing incomplete with "<n> of <m> version lookups against
    // <source address> failed, the update list would be incomplete. First failure: ...". Logs to a
    // ListUpdates task log registered with the manager.
    Interfaces::PackageList GetAvailableUpdatesFromIndex(const std::shared_ptr<Interfaces::IPackageManager>& manager,
                                                         const std::function<Interfaces::PackageList()>& listInstalled,
                                                         const Core::Versions::PythonVersion& interpreter);

    // The client of the update listing: the engine's handler, PageRequestTimeout, the User-Agent.
    std::shared_ptr<const Core::Net::HttpClient> CreateListingClient() const;
    // The cached resolution of the pair (tests).
    std::optional<CachedResolution> CachedResolutionFor(const std::string& interpreter, const std::string& name) const;

private:
    ProjectNames LoadIndex(Logging::NativeTaskLogger& log);
    VersionResolution Resolve(const Core::Net::HttpClient& client, const std::string& name,
                              const Core::Versions::PythonVersion& interpreter,
                              const Core::Runtime::CancellationToken& token);
    const Core::Net::HttpClient& SharedJsonClient();

    const PypiEndpoints endpoints_;
    const std::filesystem::path cacheFile_;
    const Durations durations_;

    // Shared with the release tasks, which may outlive the client.
    struct IndexState;
    std::shared_ptr<IndexState> index_;
    Core::Runtime::CancellationTokenSource lifetime_;

    std::once_flag sharedClientOnce_;
    std::unique_ptr<Core::Net::HttpClient> sharedClient_;
    Core::Runtime::Gate jsonGate_{LookupSlots};
    Core::Runtime::Gate pageGate_{LookupSlots};

    mutable std::mutex resolutionLock_;
    std::map<std::pair<std::string, std::string>, CachedResolution> resolutions_;
};

} // namespace Lumapak::PackageEngine::Pip
