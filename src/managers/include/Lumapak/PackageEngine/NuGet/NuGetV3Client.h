#pragma once
// The client of NuGet v3 feeds: the versions of one package on one feed, the update to offer, the
// listed state of a version and the addresses of its registration leaf, .nuspec and .nupkg. It
// works on a resolved NuGetV3ServiceIndex. Every request goes through TryDownloadString, which
// carries the feed's credential (NuGetFeedCredentials); feed failures never raise: they are
// logged and become none, an empty list or a failed flag.

#include "Lumapak/Core/Net/Uri.h"
#include "Lumapak/Core/Runtime/Clock.h"
#include "Lumapak/Core/Runtime/OverrideSlot.h"
#include "Lumapak/Core/Versions/SemanticVersion.h"
#include "Lumapak/PackageEngine/NuGet/NuGetV3Records.h"
#include "Lumapak/PackageEngine/NuGet/NuGetV3ServiceIndex.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Lumapak::PackageEngine::NuGet {

enum class ListedStatus : int {
    // The version's registration leaf was read and does not say "listed": false.
    Listed = 0,
    Unlisted = 1,
    // No registrations base, or the leaf could not be read.
    Undetermined = 2,
};

// A version as the feed wrote it, with its parsed value.
struct VersionCandidate {
    std::string Text;
    Core::Versions::SemanticVersion Version;
};

// The version lists and registration leaves of the process, each kept for CacheLifetime.
class NuGetV3ClientCaches {
public:
    static constexpr std::chrono::minutes CacheLifetime{10};

    std::optional<std::vector<std::string>> FindVersions(const std::string& key) const;
    void StoreVersions(const std::string& key, std::vector<std::string> versions);
    // The outer none: no entry younger than CacheLifetime; the inner none: a leaf document that was null.
    std::optional<std::optional<V3RegistrationLeaf>> FindLeaf(const std::string& key) const;
    void StoreLeaf(const std::string& key, std::optional<V3RegistrationLeaf> leaf);

    static NuGetV3ClientCaches& Current();

private:
    template <class T> struct Entry {
        T Value;
        Core::Runtime::UtcTime Stored;
    };
    mutable std::mutex lock_;
    std::map<std::string, Entry<std::vector<std::string>>> versions_;
    std::map<std::string, Entry<std::optional<V3RegistrationLeaf>>> leaves_;
};

class ScopedNuGetV3ClientCachesOverride : public Core::Runtime::ScopedOverride<NuGetV3ClientCaches> {
public:
    explicit ScopedNuGetV3ClientCachesOverride(NuGetV3ClientCaches& caches);
};

// One page of a search: whether it was answered and readable, its usable results and total hits.
struct V3SearchPage {
    bool Succeeded = false;
    std::optional<std::vector<V3SearchResult>> Results;
    std::int32_t TotalHits = 0;
};

class NuGetV3Client {
public:
    using SemanticVersion = Core::Versions::SemanticVersion;

    // "VKZUpdateManager/1.0.0.0 (<the maker's web address>)".
    static std::string UserAgent();

    // One GET of `url` on a client of its own (the user's proxy, redirects followed, every content
    // encoding, the default 100 s), with `feedUrl`'s credential when the request goes to that
    // feed's own scheme, host and port. True with `body` the decoded text on a success status;
    // otherwise false, with `notFound` telling a 404. Only absolute http and https addresses are
    // requested; any other is refused (false) without a request. A plain-http request carries no
    // credentials: neither the feed's nor the user information of its address.
    static bool TryDownloadString(const Core::Net::Uri& url, std::optional<std::string_view> feedUrl, std::string& body,
                                  bool& notFound);

    // The package's versions in the feed's order: from the package base address when the index
    // has one, else from the registrations (only pages above `minimum` then). Empty and not failed
    // when the feed does not know the package (remembered for CacheLifetime); empty and failed
    // when a request failed or an answer was malformed.
    static std::vector<std::string> GetVersions(const NuGetV3ServiceIndex& index, std::string_view id,
                                                const std::optional<SemanticVersion>& minimum, bool& failed);
    // The registrations' versions (see GetVersions).
    static std::vector<std::string> GetRegistrationVersions(const NuGetV3ServiceIndex& index, std::string_view id,
                                                            const std::optional<SemanticVersion>& minimum,
                                                            bool& failed);
    // Every version, newest first; texts that are no semantic version last. Empty on a failure.
    static std::vector<std::string> GetVersionsDescending(const NuGetV3ServiceIndex& index, std::string_view id);
    // The newest listed version above the installed one (pre-releases only when asked for); none
    // for an installed text that is no version. A version whose listed state cannot be
    // established ends the check as failed.
    static std::optional<std::string> GetUpdateCandidate(const NuGetV3ServiceIndex& index, std::string_view id,
                                                         std::string_view installed, bool includePrereleases,
                                                         bool& failed);
    static ListedStatus GetListedStatus(const NuGetV3ServiceIndex& index, std::string_view id,
                                        std::string_view version);

    // The addresses of one version; none when the index lacks the endpoint or the address is no
    // absolute URI. The package file falls back to the registration leaf's "packageContent".
    static std::optional<Core::Net::Uri> GetRegistrationLeafUrl(const NuGetV3ServiceIndex& index, std::string_view id,
                                                                std::string_view version);
    static std::optional<Core::Net::Uri> GetNuspecUrl(const NuGetV3ServiceIndex& index, std::string_view id,
                                                      std::string_view version);
    static std::optional<Core::Net::Uri> GetPackageContentUrl(const NuGetV3ServiceIndex& index, std::string_view id,
                                                              std::string_view version);

    // The texts that parse as versions (pre-releases only when included, only above `minimum`
    // when given), newest first.
    static std::vector<VersionCandidate> DescendingCandidates(const std::vector<std::string>& versions,
                                                              bool includePrereleases,
                                                              const std::optional<SemanticVersion>& minimum);
    // The first candidate not unlisted (unchecked without a registrations base). An undetermined
    // one is taken when accepted, else it ends the choice as failed.
    static std::optional<std::string> SelectNewestNotUnlisted(const NuGetV3ServiceIndex& index, std::string_view id,
                                                              const std::vector<VersionCandidate>& candidates,
                                                              bool acceptUndetermined, bool& failed);
    // The version's registration leaf (cached for CacheLifetime); none when it cannot be read.
    static std::optional<V3RegistrationLeaf> GetRegistrationLeaf(const NuGetV3ServiceIndex& index, std::string_view id,
                                                                 std::string_view version);

    // The package's registration index; none without a registrations base.
    static std::optional<Core::Net::Uri> GetRegistrationIndexUrl(const NuGetV3ServiceIndex& index, std::string_view id);

    // A downloaded .nuspec longer than this many characters (UTF-16 units) is refused unread.
    static constexpr std::size_t MaxNuspecCharacters = 4 * 1024 * 1024;

    // The version's catalog entry along the chain: the registration leaf's inline entry, the
    // catalog document it names, the .nuspec, then (without a package base address) the
    // registration pages; completed from the leaf where it lacks package content, publication
    // time or listed state. None when no source has it or one of them is malformed (logged).
    static std::optional<V3CatalogEntry> GetCatalogEntry(const NuGetV3ServiceIndex& index, std::string_view id,
                                                         std::string_view version);
    // The version's .nuspec read as an entry; none (logged when malformed) when it cannot be had.
    static std::optional<V3CatalogEntry> GetNuspecMetadata(const NuGetV3ServiceIndex& index, std::string_view id,
                                                           std::string_view version);
    // The entry of the version (equal by version order: 1.0 finds 1.0.0) on the registration pages
    // whose bounds hold it; only on feeds without a package base address. Raises InvalidDataError
    // for a malformed index or page.
    static std::optional<V3CatalogEntry> GetRegistrationPageEntry(const NuGetV3ServiceIndex& index, std::string_view id,
                                                                  std::string_view version);
    // A .nuspec as an entry (names compared ignoring case and namespaces); none without a metadata
    // element. Raises InvalidDataError for text that is no XML, holds a document type declaration
    // or is longer than MaxNuspecCharacters.
    static std::optional<V3CatalogEntry> ParseNuspec(std::string_view xml, std::string_view requestedId,
                                                     std::string_view requestedVersion,
                                                     const std::optional<Core::Net::Uri>& contentUrl);

    // At most `limit` results, one per id (ignoring case; a later page's greater version replaces
    // the kept one at its place), from at most five pages of the search service; when that finds
    // nothing (or the feed has none), the exact-id fallback. Never raises.
    static std::vector<V3SearchResult> Search(const NuGetV3ServiceIndex& index, std::optional<std::string_view> query,
                                              bool includePrereleases, std::optional<std::string_view> packageType,
                                              int limit);
    // One page: results without a usable id or version dropped.
    static V3SearchPage SearchPage(const NuGetV3ServiceIndex& index, std::optional<std::string_view> query,
                                   bool includePrereleases, std::optional<std::string_view> packageType, int skip,
                                   int take);
    // The query as a package id: its newest version that is not unlisted, as one result marked
    // IsExactIdFallback with the id as typed; nothing when the package is unknown or, with a
    // package type, does not advertise it.
    static std::vector<V3SearchResult> SearchByExactId(const NuGetV3ServiceIndex& index,
                                                       std::optional<std::string_view> query, bool includePrereleases,
                                                       std::optional<std::string_view> packageType);

    // The id trimmed, lower-cased and escaped as URI data.
    static std::string EscapeId(std::string_view id);
    // 1 -> 1.0.0, 01.2 -> 1.2.0, 1.2.3.0 -> 1.2.3, 1.0.0-Beta.1+abc -> 1.0.0-beta.1; a text that is
    // no such version only trimmed and lower-cased.
    static std::string NormalizeVersion(std::string_view version);
};

} // namespace Lumapak::PackageEngine::NuGet
