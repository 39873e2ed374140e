#pragma once
// The built-in core's facade. A caller opens one repository per request, calls one or two
// operations on it and disposes it. Opening settles, for the repository's lifetime, the
// application root, the source mode in force with its list of sources, and the HTTP client that
// every download and REST call of the repository goes through. Everything runs synchronously on
// the caller's thread; apart from the recent refresh attempts (under their own lock) nothing in a
// repository is guarded, so one repository serves one thread.

#include "Vestrel/Tamsel/Core/CoreRecords.h"
#include "Vestrel/Tamsel/Core/IndexDatabase.h"
#include "Vestrel/Tamsel/Core/RefreshLocks.h"
#include "Vestrel/Tamsel/Core/SourceStoreManager.h"

#include "Lumapak/Core/Net/HttpClient.h"
#include "Lumapak/Core/Text/Strings.h"

#include <chrono>
#include <exception>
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

namespace Vestrel::Tamsel::Core {

// One pre-indexed refresh attempt a repository remembers.
struct RecentRefreshAttempt {
    // The error of a failed attempt; none on success.
    std::exception_ptr Error;
    // The attempt was the forced refresh of a manifest retry.
    bool ForManifestRetry = false;
    UtcTime AttemptedAt;

    bool operator==(const RecentRefreshAttempt&) const = default;
};

// What opening a pre-indexed source's index did about refreshing it.
struct PreIndexedRefreshOutcome {
    bool Attempted = false;
    bool Succeeded = false;
    // The refresh error; none on success.
    std::exception_ptr Exception;
    // Taken over from an earlier attempt instead of a refresh made while opening.
    bool ReusedRecentAttempt = false;

    bool operator==(const PreIndexedRefreshOutcome&) const = default;
};

// What a listing takes from the catalogue search of its derived query: the display match of each
// located match in result order, and one warning text per failed source.
struct ListingSearchAnswer {
    std::vector<SearchMatch> Matches;
    std::vector<std::string> Warnings;
};
using ListingSearch = std::function<ListingSearchAnswer(const PackageQuery&)>;

using RecentRefreshAttempts = std::map<std::string, RecentRefreshAttempt, Lumapak::Core::Text::OrdinalIgnoreCaseLess>;

class Repository {
public:
    // Only connecting is bounded; a request may take as long as it needs after that.
    static constexpr std::chrono::seconds ConnectTimeout{30};
    // How long a recorded refresh attempt counts as recent.
    static constexpr std::chrono::minutes RecentAttemptWindow{5};
    static constexpr std::string_view AppRootVariable = "TAMSEL_APPROOT";
    static constexpr std::string_view SourceModeVariable = "TAMSEL_SOURCE_MODE";
    static constexpr std::string_view SystemSourcesRefreshWarning =
        "Could not refresh the system WinGet sources; using the sources Tamsel cached earlier. ";

    // Opens a repository; absent options mean RepositoryOptions' defaults. The root is the option's
    // AppRoot, else TAMSEL_APPROOT, normalised and created (SourceStoreManager); the requested mode
    // is ResolveRequestedSourceMode of the option, that root input and TAMSEL_SOURCE_MODE; the store
    // and mode in force come from SourceStoreManager::LoadEffective. The HTTP client takes the
    // engine's configured proxy (none when the proxy is off; environment proxies never), leaves
    // responses undecoded, bounds connecting by ConnectTimeout and nothing else, and sends the
    // option's UserAgent (absent or blank: no User-Agent of ours). Catches nothing: a failing
    // root, folder or source load propagates and no repository is made; a UserAgent that is no
    // product list raises InvalidDataError.
    static std::unique_ptr<Repository> Open(const std::optional<RepositoryOptions>& options = std::nullopt);

    Repository(const Repository&) = delete;
    Repository& operator=(const Repository&) = delete;
    ~Repository();

    // Releases the HTTP client; later calls of Http() raise InvalidOperationError. Nothing else is
    // released (the process-wide refresh locks stay). A second call does nothing.
    void Dispose();

    // --- Source mode --------------------------------------------------------------------------

    // The option when set; else the environment text when TryParseSourceMode takes it; else Private
    // when a root input is present (whatever its content), otherwise Auto.
    static SourceMode ResolveRequestedSourceMode(std::optional<SourceMode> option, const Text& rootInput,
                                                 const Text& environmentText);
    // Trimmed and lower-cased (invariant): "auto", "private", "system-winget-mirror" or
    // "systemwingetmirror"; none for anything else and for an absent text.
    static std::optional<SourceMode> TryParseSourceMode(const Text& text);

    // The product tokens and comments of a User-Agent value, each as written ("Tamsel/0.1",
    // "(Windows NT 10.0)"); blank text gives none. Raises InvalidDataError for a text that is not a
    // product list (a character outside tokens and comments, an empty version after "/", an
    // unclosed comment).
    static std::vector<std::string> ParseUserAgentProducts(std::string_view text);

    // Makes the SQLite library ready for the core's connections, at most once per process (a later
    // call, also one that arrives while the first still runs, returns at once). SQLite is linked
    // into the program, so there is no file to look for; a failure here is never raised: the first
    // database access reports it.
    static void EnsureSqliteNativeLibraryLoaded();

    // --- What the other repository operations use -----------------------------------------------

    const std::filesystem::path& AppRoot() const noexcept { return appRoot_; }
    // Raises InvalidOperationError once the repository is disposed.
    const Lumapak::Core::Net::HttpClient& Http() const;
    // Receives each per-source warning when it is raised; may be empty.
    const DiagnosticsCallback& Diagnostics() const noexcept { return diagnostics_; }
    // The effective source list; a source's position in it is its source index.
    SourceStore& Store() noexcept { return store_; }
    const SourceStore& Store() const noexcept { return store_; }
    EffectiveSourceMode Mode() const noexcept { return mode_; }
    // Whether state folders, the REST information cache and the package update name a source by its
    // identifier rather than its name: exactly in the SystemWingetMirror mode.
    bool UsesSourceIdentifiers() const noexcept { return mode_ == EffectiveSourceMode::SystemWingetMirror; }
    // None: a pre-indexed index never counts as stale.
    std::optional<std::chrono::milliseconds> AutoUpdateInterval() const noexcept { return autoUpdateInterval_; }
    // This repository's refresh attempts, only to be touched under RecentAttemptsLock().
    RecentRefreshAttempts& RecentAttempts() noexcept { return recentAttempts_; }
    std::mutex& RecentAttemptsLock() const noexcept { return recentAttemptsLock_; }
    // The per-source refresh locks shared by every repository of the process.
    static RefreshLocks& SharedRefreshLocks() { return RefreshLocks::Shared(); }

    // Reads the system winget's sources again where the mode takes them from there: SystemWingetDirect
    // always (a fresh export), SystemWingetMirror when the mirror is not fresh for `maxAge` (a mirror
    // refresh); Private and a fresh mirror change nothing. When that raises an invalid-operation,
    // input/output or access error, the store stays as it was and the answer is
    // SystemSourcesRefreshWarning followed by the error's message; other errors propagate. None
    // when nothing failed.
    Text RefreshSystemWingetSourcesForQuery(std::chrono::milliseconds maxAge);

    // An open read-only connection to the index of the pre-indexed source at that position, with
    // what was done to refresh it; the caller closes the connection. Raises InvalidOperationError
    // for a position outside the list or a source of another kind, InvalidDataError for an index
    // that cannot be opened.
    std::pair<IndexDatabase, PreIndexedRefreshOutcome> OpenPreindexedConnection(int sourceIndex);

    // --- Listing ---------------------------------------------------------------------------------

    // What is installed and, with UpgradeOnly, what can be upgraded: the inventory of the query's
    // scope, correlated with the catalogue, filtered, sorted (uninstall entries, then sparse
    // packages, then other MSIX packages; then by name ignoring case, then by local id), with the
    // pins applied to upgrade listings. Raises InvalidOperationError "--include-unknown and
    // --include-pinned require --upgrade-available" and "list --source currently requires a query or
    // explicit filter" for the two invalid queries, after the system sources were refreshed. The
    // warnings are the system-source refresh warning, then the search's.
    ListResponse List(const ListQuery& query);

    // The catalogue search a listing runs for a query that names a package; without one set, a
    // listing finds nothing by search and correlates by identity alone.
    void SetListingSearch(ListingSearch search) { listingSearch_ = std::move(search); }

    // Writes the store where the mode keeps it: the mirror file in SystemWingetMirror, else the
    // core's own list (SourceStoreManager::Save). Not for SystemWingetDirect, whose list is never
    // stored (Save refuses a system-managed list).
    void SaveStore();

private:
    Repository(std::filesystem::path appRoot, std::unique_ptr<Lumapak::Core::Net::HttpClient> http, SourceStore store,
               EffectiveSourceMode mode, DiagnosticsCallback diagnostics,
               std::optional<std::chrono::milliseconds> autoUpdateInterval);

    std::filesystem::path appRoot_;
    std::unique_ptr<Lumapak::Core::Net::HttpClient> http_;
    DiagnosticsCallback diagnostics_;
    SourceStore store_;
    EffectiveSourceMode mode_;
    std::optional<std::chrono::milliseconds> autoUpdateInterval_;
    RecentRefreshAttempts recentAttempts_;
    mutable std::mutex recentAttemptsLock_;
    ListingSearch listingSearch_;
};

} // namespace Vestrel::Tamsel::Core
