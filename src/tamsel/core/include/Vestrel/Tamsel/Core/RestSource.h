#pragma once
// The REST source client of the built-in core: the server's information (kept an hour in
// "rest_info.json"), the search, the manifest fetch and the manifest reader, and the version order
// the whole core uses to order version texts. Every call is synchronous and sends through the
// HTTP client it is given; addresses must pass SourceAddressRules (https only).

#include "Vestrel/Tamsel/Core/CoreRecords.h"
#include "Vestrel/Tamsel/Core/PlainValue.h"
#include "Vestrel/Tamsel/Core/SearchSemantics.h"

#include "Lumapak/Core/Text/DateTimeOffset.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Lumapak::Core::Net {
class HttpClient;
}

namespace Vestrel::Tamsel::Core {

class RestSource {
public:
    // The contract versions the client speaks, most preferred first.
    static constexpr std::array<std::string_view, 9> ClientContracts = {"1.12.0", "1.10.0", "1.9.0", "1.7.0", "1.6.0",
                                                                        "1.5.0",  "1.4.0",  "1.1.0", "1.0.0"};
    // The environment variable naming the market of searches that need one; "US" when not set.
    static constexpr std::string_view MarketVariable = "TAMSEL_MARKET";

    // The server's self-description.
    struct RestInformation {
        Text SourceIdentifier = std::string();
        SharedList<std::string> ServerSupportedVersions = MakeList<std::string>();
        SharedList<std::string> RequiredPackageMatchFields = MakeList<std::string>();
        SharedList<std::string> UnsupportedPackageMatchFields = MakeList<std::string>();
        bool operator==(const RestInformation&) const = default;
    };

    // What "rest_info.json" holds.
    struct RestInfoCache {
        Lumapak::Core::Text::UtcTicks ExpiresAt = std::chrono::sys_days(std::chrono::year(1) / 1 / 1);
        RestInformation Value;
        bool operator==(const RestInfoCache&) const = default;
    };

    struct RestMatchResult {
        Text PackageId;
        Text PackageName;
        Text Moniker;
        VersionKey LatestVersion;
        // Newest first.
        SharedList<VersionKey> Versions = MakeList<VersionKey>();
        Text MatchCriteria;
        bool operator==(const RestMatchResult&) const = default;
    };

    struct RestSearchResult {
        SharedList<RestMatchResult> Matches = MakeList<RestMatchResult>();
        // Set when the server gave at least as many packages as were asked for.
        bool Truncated = false;
        bool operator==(const RestSearchResult&) const = default;
    };

    struct RestManifestResult {
        Core::Manifest Manifest;
        // The version, default-locale, installer and locale documents, in this order: mappings
        // whose keys are unique ignoring case.
        PlainSequence Documents;
    };

    // --- Version order -----------------------------------------------------------------------

    // Negative when `a` is the older version, zero when equal, positive when newer. A "<" prefix
    // (blanks around it ignored) means just below the version after it. Otherwise both are split at
    // "." and "-" (empty parts kept, a missing part counting as "0") and compared part by part: as
    // 64-bit numbers when both parse as such (blanks and a leading sign allowed, invariant rules),
    // else as text, ordinal and ignoring case.
    //
    // Antisymmetric and reflexive for any texts; a strict weak ordering over versions whose numeric
    // parts are written without leading zeros, signs or blanks ("01" equals "1" but sorts apart
    // from "0a" in opposite ways, so sorting mixed spellings is not well defined).
    static int CompareVersionStrings(std::string_view a, std::string_view b);
    // Sorts newest first by CompareVersionStrings (an absent version as the empty text); keys that
    // compare equal may come in either order.
    static void SortVersionsDesc(std::vector<VersionKey>& versions);

    // --- Information ---------------------------------------------------------------------------

    // The server's information for the source: from "rest_info.json" in its state folder
    // (SourceStoreManager::SourceStateDir, created here) while the clock's UTC time is before the
    // cache's expiry; else GET <Arg without trailing "/">/information, whose answer is written to
    // the file (atomically, expiring an hour later) and returned. A cache that cannot be read or has
    // no "Value" counts as absent. Raises what the client raises, HttpRequestError for a failing
    // status, InvalidDataError for an answer ReadInformation refuses, InvalidOperationError for an
    // address SourceAddressRules refuses; the file is then left as it was.
    static RestInformation LoadInformation(const Lumapak::Core::Net::HttpClient& client, const SourceRecord& source,
                                           const std::filesystem::path& appRoot, bool byIdentifier);
    // The information of an "/information" answer: its "Data" member, or the root when it has none.
    // A missing or null "SourceIdentifier" gives the empty text, a missing list an empty one, a null
    // list item the empty text. Raises InvalidDataError for text that is no JSON, a node that is no
    // object, and members of other kinds.
    static RestInformation ReadInformation(std::string_view responseText);
    // The cache of a "rest_info.json" text; none when it is not JSON, is no object, holds members of
    // the wrong kinds, or has no "Value" (or a null one). A missing "ExpiresAt" reads as the
    // earliest time, so the cache has expired.
    static std::optional<RestInfoCache> ReadInfoCache(std::string_view fileText);
    // Compact JSON: "ExpiresAt" (ISO 8601 UTC with "Z", fraction digits only as many as needed) and
    // "Value" with its four members, in the order of the records.
    static std::string WriteInfoCache(const RestInfoCache& cache);

    // --- Search --------------------------------------------------------------------------------

    // The first of ClientContracts that the server lists (exact text); none when there is none.
    static Text ChooseContract(const std::vector<std::string>& serverVersions);
    // Lookup: 2. Search: 50, or the query's Count when that is larger.
    static std::int32_t SourceFetchResults(const PackageQuery& query, SearchSemantics mode);
    // The compact JSON body of a search: "MaximumResults", then "Query" (search with a query text:
    // its text, "Exact" or "Substring" by the query's Exact flag), then "Filters" when there are
    // any: a lookup with a query text gives exact PackageIdentifier, PackageName and Moniker filters
    // of that text and nothing else of the query; otherwise Id, Name, Moniker (match type by Exact),
    // Tag and Command (exact) in this order. Last, when the server requires "Market" (any case), an
    // exact Market filter of the market variable's value or "US".
    static std::string BuildSearchBody(const PackageQuery& query, const RestInformation& information,
                                       SearchSemantics mode);
    // POST <Arg without trailing "/">/manifestSearch with BuildSearchBody as UTF-8 JSON and the
    // header "Version" = the chosen contract, read by ReadSearchResponse. Raises
    // InvalidOperationError "No compatible REST contract for <Name>" (nothing sent) when the server
    // shares no contract, InvalidOperationError for an address the rules refuse, what the client
    // raises, HttpRequestError for a failing status, and what ReadSearchResponse raises.
    static RestSearchResult Search(const Lumapak::Core::Net::HttpClient& client, const SourceRecord& source,
                                   const PackageQuery& query, const RestInformation& information, SearchSemantics mode);
    // The packages of a search answer: one per item of its "Data" array (none when "Data" is missing
    // or no array). PackageId from "PackageIdentifier" (null: empty), PackageName from "PackageName"
    // (null: empty; missing: the identifier), Moniker when present, the versions of "Versions" newest
    // first (items without a version dropped), LatestVersion their first or "?" with an empty channel,
    // MatchCriteria "Tag: " or "Command: " and the query's value. Truncated when there are at least
    // `fetchLimit` packages. Raises KeyNotFoundError for an item without "PackageIdentifier",
    // InvalidDataError for text that is no JSON and for members of other kinds.
    static RestSearchResult ReadSearchResponse(std::string_view responseText, const PackageQuery& query,
                                               std::int32_t fetchLimit);

    // --- Manifests -----------------------------------------------------------------------------

    // GET <Arg without trailing "/">/packageManifests/<identifier escaped as URI data> with the
    // header "Version" = the chosen contract, or "1.0.0" when none is shared, read by
    // ParseRestManifest. Raises as Search does (but never for the contract).
    static RestManifestResult FetchManifestWithDocuments(const Lumapak::Core::Net::HttpClient& client,
                                                         const SourceRecord& source, const RestInformation& information,
                                                         const std::string& packageId, const Text& version,
                                                         const Text& channel);
    // The manifest of the requested version in a "/packageManifests" answer and its structured
    // documents. The data node is the root's "Data" or the root; the version node the first item
    // of its "Versions" whose "PackageVersion" equals `version` (ordinal), else the data node; the
    // locale node that item's "DefaultLocale", else the data node's, else the data node. Missing
    // members give absent or empty values; JSON of the wrong kind raises InvalidDataError (also text
    // that is no JSON). Version and Channel are the requested ones.
    static RestManifestResult ParseRestManifest(std::string_view responseText, const Text& packageId,
                                                const Text& version, const Text& channel);
    // The four kinds of documents of the same answer: version, default locale (a copy of the locale
    // node), installer (a copy of the version node without "DefaultLocale" and "Locales", with
    // "Channel" only when `channel` is not blank) and one locale document per item of the version
    // node's "Locales", each given "PackageIdentifier", "PackageVersion", "ManifestType" and
    // "ManifestVersion" (the first text of the version, locale and data nodes, else "1.10.0"). A set
    // key the copy holds in another case keeps its place and spelling; numbers become doubles (one
    // beyond a double's range raises InvalidDataError, as ParseRestManifest does).
    static PlainSequence BuildStructuredDocuments(std::string_view responseText, const Text& packageId,
                                                  const Text& version, const Text& channel);
};

} // namespace Vestrel::Tamsel::Core
