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
#include "Vestrel/Tamsel/Core/SearchSemantics.h"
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

// How opening a pre-indexed index went for its refresh. The not-attempted outcome has every field
// false or empty.
struct PreIndexedRefreshOutcome {
    // A refresh was tried, while opening or recently.
    bool Attempted = false;
    bool Succeeded = false;
    // The refresh error; none on success.
    std::exception_ptr Exception;
    // Taken over from an earlier attempt instead of a refresh made while opening.
    bool ReusedRecentAttempt = false;

    bool operator==(const PreIndexedRefreshOutcome&) const = default;
};

// An open pre-indexed index and how its opening went; the connection closes with the value.
struct PreIndexedConnection {
    IndexDatabase Connection;
    PreIndexedRefreshOutcome Outcome;
};

// One source that failed during a search: its warning and the error caught (unwrapped).
struct SourceSearchFailure {
    RepositoryWarning Warning;
    std::exception_ptr Exception;

    bool operator==(const SourceSearchFailure&) const = default;
};

// The hits of a search over several sources, with one warning text and one failure per failed
// source, in the same order.
struct LocatedSearchResult {
    std::vector<LocatedMatch> Matches;
    std::vector<std::string> Warnings;
    std::vector<SourceSearchFailure> Failures;
    bool Truncated = false;
};

// The hits of one source.
struct SourceSearchHits {
    std::vector<LocatedMatch> Matches;
    bool Truncated = false;
};

// What a manifest read found: the manifest, its structured document and the cache files it came from.
struct ManifestAnswer {
    Core::Manifest Manifest;
    std::shared_ptr<const PlainValue> Document;
    std::vector<std::string> CachedFiles;
};

// The one hit of a show lookup, with the warning texts and warnings of the sources that failed.
struct SingleShowMatch {
    LocatedMatch Match;
    std::vector<std::string> Warnings;
    std::vector<RepositoryWarning> SourceWarnings;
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

    // Writes the store where the mode keeps it: the mirror file in SystemWingetMirror, else the
    // core's own list (SourceStoreManager::Save). Not for SystemWingetDirect, whose list is never
    // stored (Save refuses a system-managed list).
    void SaveStore();

    // --- Pre-indexed refresh and diagnostics ----------------------------------------------------

    // The source's index, read-only and opened by path, after EnsurePreindexedIndex made sure it is
    // there and fresh where it can. A refresh failure does not fail the opening (it is reported
    // through Diagnostics as a "source-refresh" warning); a missing or unreadable file then raises
    // InvalidDataError with the database's message.
    PreIndexedConnection OpenPreindexedConnection(std::int32_t sourceIndex);
    // A missing index is refreshed forcibly; a stale one unless a recent attempt (5 minutes) is
    // there, whose outcome is then answered; a fresh one is left alone. A refresh error is reported
    // as a "source-refresh" warning and answered in the outcome, never raised.
    PreIndexedRefreshOutcome EnsurePreindexedIndex(std::int32_t sourceIndex, const std::filesystem::path& indexPath);
    // False without AutoUpdateInterval. Else whether the interval has passed since the later of the
    // file's last write and the source's LastUpdate (the file's time alone without LastUpdate);
    // without the file: since LastUpdate, and true without that either.
    bool IsPreindexedIndexStale(const SourceRecord& source, const std::filesystem::path& indexPath) const;
    // Under the source's process-wide refresh lock (waiting as long as it takes): unless forced,
    // "Source already refreshed" when the index is meanwhile there and fresh; else the package update,
    // LastUpdate = now and the store saved (not in SystemWingetDirect). Every attempt is recorded,
    // a failing one with its error, which is raised again (a failing save counts as a failure).
    std::string RefreshPreindexedSource(std::int32_t sourceIndex, bool force, bool forManifestRetry);
    // AppRoot "|" Identifier "|" Name, an absent part as nothing.
    std::string PreindexedRefreshLockKey(const SourceRecord& source) const;
    // True with the attempt's outcome when `key` has one younger than RecentAttemptWindow (or dated
    // after now); else false and the not-attempted outcome.
    bool TryGetRecentPreindexedRefreshAttempt(const std::string& key, PreIndexedRefreshOutcome& outcome) const;
    bool HasRecentSuccessfulPreindexedRefreshAttempt(const SourceRecord& source) const;
    // Replaces the key's attempt with (error, forManifestRetry, now).
    void RecordPreindexedRefreshAttempt(const std::string& key, std::exception_ptr error, bool forManifestRetry);
    // Announces a forced refresh for a missing manifest version as a "manifest-refresh" warning
    // through Diagnostics; it goes into no result.
    void EmitPreindexedRefreshDiagnostic(std::int32_t sourceIndex, const Text& packageId, const Text& version,
                                         const Text& channel) const;
    // The source's state folder joined with "index.db".
    std::filesystem::path PreindexedIndexPath(const SourceRecord& source) const;

    // --- Search across sources ------------------------------------------------------------------

    // Searches the sources the query selects; a source that fails adds a warning text, a failure and
    // a Diagnostics call and the others are still searched. Search semantics rank all hits by
    // SearchMatchSortScore (stable) and keep the query's Count (else 50), Truncated when more were
    // found; lookup semantics answer the hits as found. Raises InvalidOperationError for a source name
    // no source has, before anything is searched, and what the Diagnostics callback raises.
    LocatedSearchResult SearchLocated(const PackageQuery& query, SearchSemantics semantics);
    // A named source: ResolveSourceIndexes. Else every source that is not explicit, by Priority
    // (highest first), equal ones in list order.
    std::vector<std::int32_t> ResolveSearchSourceIndexes(const Text& sourceName) const;
    // The first source whose Name equals `sourceName` ignoring case, else the first whose Identifier
    // does; raises InvalidOperationError "Source '<name>' not found." otherwise.
    std::vector<std::int32_t> ResolveSourceIndexes(const std::string& sourceName) const;
    // One source's hits by its kind; errors propagate (a REST step wrapped in SourceOperationException).
    SourceSearchHits SearchSource(std::int32_t sourceIndex, const PackageQuery& query, SearchSemantics semantics);
    // Schema 2 search, the schema 1 search when that raises anything.
    SourceSearchHits SearchPreindexed(std::int32_t sourceIndex, const PackageQuery& query, SearchSemantics semantics);
    SourceSearchHits SearchRest(std::int32_t sourceIndex, const PackageQuery& query, SearchSemantics semantics);

    // The warning of a source's failing operation, with the error's message, type name and HTTP status.
    RepositoryWarning CreateSourceWarning(std::int32_t sourceIndex, const std::string& operation,
                                          const std::exception_ptr& error) const;
    // A REST source's endpoint (no trailing "/") with "/manifestSearch", "/packageManifests" or
    // "/information" for "search", "manifest", "information"; else, and for other kinds, Arg.
    static Text SourceRequestUri(const SourceRecord& source, std::string_view operation);
    // The state folder's "index.db" (pre-indexed) or "rest_info.json" (REST).
    Text SourceDiagnosticCachePath(const SourceRecord& source) const;
    // Calls the Diagnostics callback, when there is one, on this thread; its errors propagate.
    void EmitDiagnostic(const RepositoryWarning& warning) const;
    // The inner error of a SourceOperationException that has one, else the error itself.
    static std::exception_ptr UnwrapSourceOperationException(const std::exception_ptr& error);

    // The rank of a hit for a query (see the table in Search.cpp), +5 for a pre-indexed source, -10
    // (not below 0) for an "Unknown" version.
    static std::int32_t SearchMatchSortScore(const SearchMatch& match, const PackageQuery& query);
    // `equal` when value equals text ignoring case; else 0 when exact; else `prefix` or `contains`
    // (ignoring case), else 0.
    static std::int32_t ScoreTextMatch(std::string_view value, std::string_view text, bool exact, std::int32_t equal,
                                       std::int32_t prefix, std::int32_t contains);
    // "<field>:<value>" with the colon neither first nor last; the value without leading blanks.
    static bool TryParseMatchCriteria(const Text& text, std::string& field, std::string& value);
    // The version is "Unknown" in any letter case.
    static bool SearchMatchHasUnknownVersion(const SearchMatch& match);

    // --- Show and manifest retrieval ------------------------------------------------------------

    // The one package of a lookup over the query's sources, its manifest and installer. Raises
    // MultiplePackageMatchesException, SourceSearchException (a failing manifest read or installer
    // choice, or a named source that failed without hits) or InvalidOperationError "no package
    // matched the supplied query".
    ShowResult Show(const PackageQuery& query);
    // Without a named source: asks the sources one by one (by priority) and answers the first that
    // has the package, with the warnings of those that failed before it; when none has it, the first
    // failure as SourceSearchException, else "no package matched the supplied query".
    ShowResult ShowFirstMatchAcrossSources(const PackageQuery& query);
    SingleShowMatch FindSingleMatchForShow(const PackageQuery& query, SearchSemantics semantics);
    // Not Private, Source "winget" (ignoring case), no hits and no failures.
    bool ShouldRetryShowAcrossSystemWingetSources(const PackageQuery& query, const LocatedSearchResult& result) const;
    static SingleShowMatch SingleMatchFromLocated(const LocatedSearchResult& result, bool reportSourceFailure);
    ShowResult CreateShowResult(const LocatedMatch& match, const PackageQuery& query, std::vector<std::string> warnings,
                                std::vector<RepositoryWarning> sourceWarnings);
    // The manifest of the wanted version by the match's locator. A version missing from a
    // pre-indexed index, with `allowRefresh`, refreshes the source once and reads again, unless the
    // index was refreshed for this read or successfully within RecentAttemptWindow.
    ManifestAnswer ManifestForMatch(const LocatedMatch& match, const PackageQuery& query, bool allowRefresh);

    // --- Listing ---------------------------------------------------------------------------------

    // What is installed and, with UpgradeOnly, what can be upgraded: the inventory of the query's
    // scope, correlated with the catalogue, filtered, sorted (uninstall entries, then sparse
    // packages, then other MSIX packages; then by name ignoring case, then by local id), with the
    // pins applied to upgrade listings. Raises InvalidOperationError "--include-unknown and
    // --include-pinned require --upgrade-available" and "list --source currently requires a query or
    // explicit filter" for the two invalid queries, after the system sources were refreshed. The
    // warnings are the system-source refresh warning, then the search's.
    ListResponse List(const ListQuery& query);

    // Replaces the catalogue search a listing runs for a query that names a package (tests script
    // it); by default it is SearchLocated with the ordinary search semantics.
    void SetListingSearch(ListingSearch search) { listingSearch_ = std::move(search); }
    // The default listing search: the display matches of SearchLocated in order, with its warnings.
    ListingSearchAnswer SearchForListing(const PackageQuery& query);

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
