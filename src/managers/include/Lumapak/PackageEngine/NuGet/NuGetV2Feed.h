#pragma once
// NuGet v2 feeds: OData services answering in Atom XML. The query addresses of search, update
// batches, per-id lookups and single entries; the answers read as XML (through the area's guarded
// loader) into entries; one request with its outcome; and the process's memory of sources served
// by JFrog Artifactory, whose update function misses updates.

#include "Lumapak/Core/Net/HttpClient.h"
#include "Lumapak/Core/Runtime/Clock.h"
#include "Lumapak/Core/Runtime/OverrideSlot.h"
#include "Lumapak/PackageEngine/Interfaces/IManagerSource.h"

#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Lumapak::PackageEngine::NuGet {

// One Atom entry of an answer, read once.
struct V2Entry {
    // The id and version inside the entry's own address (Packages(Id='..',Version='..')).
    std::optional<std::string> AddressId, AddressVersion;
    // The d:Id and d:Version property elements, trimmed; none when blank.
    std::optional<std::string> ElementId, ElementVersion;
    // The published date begins with "1900-": the feed's mark of an unlisted version.
    bool Unlisted = false;
    // The text of every element of the entry without child elements, by local name, in document
    // order (a name may repeat: author names, dependency lists of several groups).
    std::vector<std::pair<std::string, std::string>> Elements;
    // The src attribute of the entry's content element.
    std::optional<std::string> ContentSource;

    // The address form first, then the element: how search results are read. Each names a member
    // of the entry, valid while the entry is.
    const std::optional<std::string>& SearchId() const { return AddressId ? AddressId : ElementId; }
    const std::optional<std::string>& SearchVersion() const { return AddressVersion ? AddressVersion : ElementVersion; }
    // The element first, then the address form: how update answers and lookups are read.
    const std::optional<std::string>& UpdateId() const { return ElementId ? ElementId : AddressId; }
    const std::optional<std::string>& UpdateVersion() const { return ElementVersion ? ElementVersion : AddressVersion; }
    // The first element of that local name, untrimmed; none without one.
    std::optional<std::string> Element(std::string_view localName) const;

    bool operator==(const V2Entry&) const = default;
};

// How much of each entry a reading keeps: all of it, or only what tells the package and its offer
// (the address form, d:Id, d:Version, the unlisted mark), for the update listing that reads no more.
enum class V2Reading { Whole, IdentityOnly };

// An answer read as a feed (or a single entry): its entries in order and the target of its first
// link with the relation "next" (decoded, not yet resolved).
struct V2Page {
    std::vector<V2Entry> Entries;
    std::optional<std::string> NextLink;
    bool operator==(const V2Page&) const = default;
};

// The outcome of one request.
struct V2Response {
    std::optional<std::string> Content;
    std::optional<std::string> Error;
    bool FromArtifactory = false;
    bool SentCredentials = false;
    // No connection, name resolution, protocol failure or time-out.
    bool Unreachable = false;
    bool operator==(const V2Response&) const = default;
};

// The sources seen answering from JFrog Artifactory, by absolute address text, with the time of
// the last sighting; a sighting counts for Lifetime.
class V2ArtifactoryMemory {
public:
    static constexpr std::chrono::hours Lifetime{1};

    bool IsKnown(const std::string& sourceAddress) const;
    void Remember(const std::string& sourceAddress);

    static V2ArtifactoryMemory& Current();

private:
    mutable std::mutex lock_;
    std::map<std::string, Core::Runtime::UtcTime> seen_;
};

class ScopedV2ArtifactoryMemoryOverride : public Core::Runtime::ScopedOverride<V2ArtifactoryMemory> {
public:
    explicit ScopedV2ArtifactoryMemoryOverride(V2ArtifactoryMemory& memory);
};

class NuGetV2Feed {
public:
    // An answer longer than this many characters (UTF-16 units) is refused unread.
    static constexpr std::size_t MaxAnswerCharacters = 32 * 1024 * 1024;
    // Update batches stop growing before their address passes this many characters.
    static constexpr std::size_t MaxUpdateAddressLength = 8000;
    // Pages one search, lookup query or version listing follows at most.
    static constexpr int MaxPages = 50;
    // Results asked for per search page.
    static constexpr int SearchPageSize = 50;
    // The namespace of the JFrog Artifactory NuGet extension; an answer naming it comes from there.
    static constexpr std::string_view ArtifactoryNamespace = "http://www.jfrog.org/xmlns/nuget/";

    // --- Encodings ---
    // The value as the contents of an OData text literal: each single quote doubled.
    static std::string ODataLiteral(std::string_view value);
    // UTF-8 bytes; letters, digits and "-_.!*()" kept, a blank as "+", every other byte as "%xx"
    // with lower-case digits.
    static std::string FormEncode(std::string_view value);
    // The source address text with leading and trailing "/" removed.
    static std::string TrimSlashes(std::string_view address);

    // --- Query addresses; `address` as the caller prepared it ---
    static std::string SearchUrl(std::string_view address, std::string_view query, bool substring,
                                 bool includePrerelease);
    static std::string LookupLatestUrl(std::string_view address, std::string_view id, bool includePrerelease);
    static std::string LookupAllVersionsUrl(std::string_view address, std::string_view id);
    static std::string VersionListUrl(std::string_view address, std::string_view id);
    static std::string EntryUrl(std::string_view address, std::string_view id, std::string_view version);
    static std::string LatestEntryUrl(std::string_view address, std::string_view id);
    // GetUpdates() addresses for (id, version) pairs, in order, each holding as many pairs as keep
    // it within MaxUpdateAddressLength; a single pair is never split, so it alone may pass it.
    static std::vector<std::string> UpdateUrls(std::string_view trimmedAddress,
                                               const std::vector<std::pair<std::string, std::string>>& pairs,
                                               bool includePrerelease, bool allVersions);

    // --- Reading answers ---
    // Raises InvalidDataError for text that is not well-formed XML, holds a document type
    // declaration or is longer than MaxAnswerCharacters. IdentityOnly gives the same entries with
    // no Elements and no ContentSource.
    static V2Page ReadPage(std::string_view text, V2Reading reading = V2Reading::Whole);
    // The next link resolved against the page's address; none without one or when it forms no
    // absolute http or https address.
    static std::optional<std::string> NextPageUrl(const V2Page& page, std::string_view pageAddress);
    // Unlisted entries never; otherwise any version when pre-releases are allowed, else only a
    // version whose part before the first "+" holds no "-".
    static bool IsUpdateCandidate(const V2Entry& entry, std::string_view version, bool includePrerelease);

    // --- Requests ---
    // A client for the operations of one source: the user's proxy, the User-Agent, the default
    // time-out.
    static Core::Net::HttpClient NewClient();
    // One GET with the feed's credential (over https only; a plain-http request goes without the
    // user information of its address too). Never raises.
    static V2Response Fetch(const Core::Net::HttpClient& client, const Interfaces::IManagerSource& source,
                            std::string_view address);
    // Whether a successful answer came from JFrog Artifactory: its headers, or its text naming the
    // extension's namespace.
    static bool IsArtifactoryAnswer(const Core::Net::HttpResponseMessage& response);
};

} // namespace Lumapak::PackageEngine::NuGet
