#pragma once
// A pre-indexed source: its whole catalogue is one signed package (a ZIP archive) holding an SQLite
// index at "Public/index.db". This static class keeps the local copy of that index current
// (Update), searches both index schemas with one bound statement each (SearchV2, SearchV1), reads
// the versions of one package (QueryV1Versions, LoadV2VersionData) and fetches the manifests and
// version data of the source through the digest-checked file cache (GetCachedSourceFile).
// Everything is synchronous and blocks the calling thread; connections are the caller's, opened
// read-only (IndexDatabase).
//
// Every request passes SourceAddressRules (https only; loopback http only under rules a test puts
// in effect); a package is swapped in only when its signature names the publisher expected for the
// source (SourceTrust.h).

#include "Vestrel/Tamsel/Core/CoreRecords.h"
#include "Vestrel/Tamsel/Core/IndexDatabase.h"
#include "Vestrel/Tamsel/Core/SearchSemantics.h"

#include "Lumapak/Core/Net/HttpClient.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace Vestrel::Tamsel::Core {

// How the index file is moved into place; the platform's rename unless a test injects failures.
class IIndexFileMover {
public:
    virtual ~IIndexFileMover() = default;
    // Moves `from` over `to`, replacing it; the error of the rename, none on success.
    virtual std::error_code Move(const std::filesystem::path& from, const std::filesystem::path& to) const = 0;
};

class PreIndexedSource {
public:
    // --- Package (download, validators, swap) --------------------------------------------------

    // The candidate package names, tried in this order: schema 2, then schema 1.
    static constexpr std::string_view CandidatePackages[] = {"source2.msix", "source.msix"};

    // Brings the state folder's "index.db" up to date from the source's base address (`Arg`) and
    // answers a one-line outcome ("Already up to date from <package>[ (v<version>)]", "Updated from
    // <package>[ (v<version>)]"). The state folder is SourceStoreManager::SourceStateDir(source,
    // appRoot, byIdentifier). `SourceVersion`, `ETag`, `LastModified` and `LastUpdate` change only
    // after a confirmation or a completed replacement. A package whose signature does not verify
    // for the source counts as one without an index. When no candidate succeeded raises
    // InvalidOperationError "Failed to update preindexed source '<Name>': <last failure>" and the old
    // index is intact.
    static std::string Update(const Lumapak::Core::Net::HttpClient& http, SourceRecord& source,
                              const std::filesystem::path& appRoot, bool byIdentifier);

    // True with "Already up to date from <package> (v<version>)" when a HEAD of `packageUrl` reports
    // the stored `SourceVersion` (ignoring case); the validators and LastUpdate are then refreshed.
    // False with an empty text when no version is stored (no request), on any other answer and on a
    // request failure, time-out or cancellation.
    static std::pair<bool, std::string> TrySkipUnchangedBySourceVersion(const Lumapak::Core::Net::HttpClient& http,
                                                                        std::string_view packageUrl,
                                                                        SourceRecord& source,
                                                                        std::string_view packageName);

    // If-None-Match from a valid entity tag in `ETag`, If-Modified-Since from a parseable
    // `LastModified`; a value that does not parse is not sent.
    static void AddConditionalHeaders(Lumapak::Core::Net::HttpRequestHeaders& headers, const SourceRecord& source);
    // ETag and Last-Modified of the response into the record (the latter in RFC 1123 form, UTC);
    // an absent header leaves the stored value.
    static void UpdateHttpValidators(SourceRecord& source, const Lumapak::Core::Net::HttpResponseMessage& response);

    // Moves `temporary` over `index`. An I/O or access failure while both files exist is retried
    // five times after 50, 100, 150, 200 and 250 ms (on Clock::Current()); then the index is moved
    // aside to "index.old.tmp", the temporary file moved in, and on failure the aside copy moved
    // back, so the old index is in place whenever this raises. Failures raise FileError or
    // AccessError.
    static void ReplaceIndexFile(const std::filesystem::path& temporary, const std::filesystem::path& index);
    // Deletes "<index>-wal" and "<index>-shm", ignoring failures.
    static void RemoveSqliteSidecars(const std::filesystem::path& index);
    // Deletes the file when it exists; ignores every failure.
    static void TryDelete(const std::filesystem::path& file);

    // --- Index search -----------------------------------------------------------------------------

    struct V2MatchRow {
        std::int64_t PackageRowId = 0;
        std::string Id;
        std::string Name;
        Text Moniker;
        // latest_version; empty when NULL.
        std::string Version;
        // Lower-case hexadecimal of a blob, else the text lower-cased; empty when NULL.
        std::string PackageHash;
        Text MatchCriteria;
        bool operator==(const V2MatchRow&) const = default;
    };

    struct V1MatchRow {
        std::int64_t ManifestRowId = 0;
        std::int64_t PackageRowId = 0;
        std::string Id;
        std::string Name;
        Text Moniker;
        std::string Version;
        std::string Channel;
        Text MatchCriteria;
        bool operator==(const V1MatchRow&) const = default;
    };

    template <class Row> struct SearchResult {
        std::vector<Row> Rows;
        bool Truncated = false;
    };

    // A WHERE text with its parameters in the order @p1, @p2, ... name them.
    struct WhereClause {
        std::string Text;
        std::vector<std::string> Parameters;
        bool operator==(const WhereClause&) const = default;
    };

    enum class IndexSchema { V1, V2 };

    // One statement over `packages` with the query's WHERE and LIMIT MaxResults + 1, rows in the
    // database's order, each with its match criteria. Truncated when the statement returned
    // limit + 1 rows (the last one is dropped). SQLite failures raise InvalidDataError.
    static SearchResult<V2MatchRow> SearchV2(const IndexDatabase& db, const PackageQuery& query, SearchSemantics mode);
    // The same over the manifests of schema 1, one row per package: the latest version by
    // RestSource::CompareVersionStrings (the first row kept among equal ones), packages in the order
    // of their first row. Truncated when the statement returned limit + 1 rows or more packages than
    // the limit remain.
    static SearchResult<V1MatchRow> SearchV1(const IndexDatabase& db, const PackageQuery& query, SearchSemantics mode);

    // 2 in lookup mode; else 50, or Count when that is larger.
    static int MaxResults(const PackageQuery& query, SearchSemantics mode);
    // The condition of the first query field set (Id, Name, Moniker, Tag, Command, Query), else
    // "1 = 1". Every LIKE carries ESCAPE '\' and its value has "%", "_" and "\" escaped, so a value
    // matches only itself (ignoring ASCII case); non-exact values are then wrapped in "%".
    static WhereClause BuildWhere(IndexSchema schema, const PackageQuery& query, SearchSemantics mode);
    // Why a row matched: "Tag: ", "Command: " or "Moniker: " and the value, or none when the id or
    // name explains it. `owner` is the packages/manifest rowid; the shortest matching tag (then
    // command) wins, the first among equally short ones.
    static Text DetermineMatchCriteria(const IndexDatabase& db, IndexSchema schema, const PackageQuery& query,
                                       SearchSemantics mode, std::int64_t owner, std::string_view id,
                                       std::string_view name, const Text& moniker);
    // The value for a LIKE with ESCAPE '\': "%", "_" and "\" preceded by "\".
    static std::string EscapeLike(std::string_view value);

    // --- Versions and cached files ----------------------------------------------------------------

    struct V1VersionRow {
        std::int64_t ManifestRowId = 0;
        std::string Version;
        // Empty when the manifest has none.
        std::string Channel;
        std::optional<std::int64_t> PathPart;
        // Empty when NULL.
        std::string ManifestHash;
        bool operator==(const V1VersionRow&) const = default;
    };

    struct V2VersionDataEntry {
        std::string Version;
        std::string RelativePath;
        std::string Sha256;
        Text ArpMinVersion;
        Text ArpMaxVersion;
        bool operator==(const V2VersionDataEntry&) const = default;
    };

    struct V2VersionDataDocument {
        std::vector<V2VersionDataEntry> Entries;
        bool operator==(const V2VersionDataDocument&) const = default;
    };

    // The cache kinds of GetCachedSourceFile.
    static constexpr std::string_view CacheKindV1Manifest = "V1_M";
    static constexpr std::string_view CacheKindV2Manifest = "V2_M";
    static constexpr std::string_view CacheKindV2PackageVersionData = "V2_PVD";
    // Path segments the schema 1 path walk follows at most (a looping parent chain ends there).
    static constexpr int MaxPathPartSegments = 64;

    // The manifests of one package (the `ids` rowid), versions in descending SQLite text order.
    static std::vector<V1VersionRow> QueryV1Versions(const IndexDatabase& db, std::int64_t packageRowId);
    // The "/"-joined path from the path-part tree, root first; empty without a value. Raises
    // InvalidDataError when the chain is longer than MaxPathPartSegments.
    static std::string ResolveV1RelativePath(const IndexDatabase& db, std::optional<std::int64_t> pathPart);

    struct LoadedVersionData {
        V2VersionDataDocument Document;
        std::filesystem::path CachePath;
    };
    // The version data of one package (packages/<id>/<first 8 of the hash, lower case>/
    // versionData.mszyml), through the cache with the package hash as digest. Raises
    // InvalidOperationError "Package rowid <n> not found", "Failed to parse versionData.mszyml", and
    // refuses a package without a hash ("Package rowid <n> has no hash"), which would go unchecked.
    static LoadedVersionData LoadV2VersionData(const Lumapak::Core::Net::HttpClient& http, const IndexDatabase& db,
                                               const SourceRecord& source, std::int64_t packageRowId,
                                               std::string_view packageHash, const std::filesystem::path& appRoot);

    // The local path of a cached source file: the packaged file cache root, the kind, the source's
    // Identifier as one safe segment, then the relative path ("\" and "/" both separators) without
    // its leading separators. Refuses (InvalidOperationError) a path that is empty after them, names
    // a drive, has an empty, "." or ".." segment, or holds NUL or control characters.
    static std::filesystem::path CachedSourceFilePath(std::string_view cacheKind, const SourceRecord& source,
                                                      std::string_view relativePath,
                                                      const std::filesystem::path& appRoot);
    // The file's bytes: the cached copy when it matches `expectedSha256` (or none is expected), else a
    // download from `Arg` + "/" + the relative path, cached (atomically) only when it matches. Raises
    // the client's errors, HttpStatusError for a non-success status, and InvalidOperationError "Hash
    // mismatch for source file '<path>'. Expected: <digest>." (the stale copy left as it was).
    static std::string GetCachedSourceFile(const Lumapak::Core::Net::HttpClient& http, std::string_view cacheKind,
                                           const SourceRecord& source, std::string_view relativePath,
                                           const Text& expectedSha256, const std::filesystem::path& appRoot);

    // True for an absent or blank digest; else SHA-256 of the bytes equals it as hexadecimal
    // (ignoring case).
    static bool HashMatches(const Text& expectedSha256, std::string_view bytes);
    // The text of version data: "CK" at the start or at its first occurrence dropped (everything
    // before it too), then one raw deflate stream inflated. Raises InvalidDataError for a broken
    // stream or output that is no UTF-8.
    static std::string DecompressMszyml(std::string_view bytes);
    // None without a YAML stream and document start; an empty document when the root is no
    // mapping. Raises InvalidDataError for a YAML syntax error.
    static std::optional<V2VersionDataDocument> ParseV2VersionDataDocument(std::string_view yaml);

    // The request address of a source file or package below `Arg`; raises InvalidOperationError
    // when SourceAddressRules refuses it ("Source '<Name>' refused: <the rules' reason>").
    static std::string SourceAddress(const SourceRecord& source, std::string_view relativePath);
};

// A non-success status of a source request: the status and the address.
class HttpStatusError : public Lumapak::Core::Net::HttpRequestError {
public:
    HttpStatusError(int status, std::string reason, const std::string& address);
    const char* TypeName() const noexcept override { return "HttpStatusError"; }
    int StatusCode() const noexcept { return status_; }

private:
    int status_;
};

// Replaces the index file mover for its lifetime (tests).
class ScopedIndexFileMoverOverride {
public:
    explicit ScopedIndexFileMoverOverride(std::shared_ptr<const IIndexFileMover> mover);
    ~ScopedIndexFileMoverOverride();
    ScopedIndexFileMoverOverride(const ScopedIndexFileMoverOverride&) = delete;
    ScopedIndexFileMoverOverride& operator=(const ScopedIndexFileMoverOverride&) = delete;

private:
    std::shared_ptr<const IIndexFileMover> previous_;
};

} // namespace Vestrel::Tamsel::Core
