/*
 * Searches a NuGet V3 feed and falls back to a lookup by exact id when the search yields nothing.
 * Search asks SearchPage for one page after another, merges the results by id and stops on the
 * limit, the page cap, a failed or empty page, or the end of the hits. SearchByExactId then treats
 * the query text as a package id and builds one result from the feed's version list. Errors in a
 * search answer are logged and turned into an empty page, so callers see fewer results rather than
 * an exception.
 */
#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Logging/Logger.h"
#include "Lumapak/Core/Text/Strings.h"
#include "Lumapak/PackageEngine/NuGet/NuGetV2Feed.h"
#include "Lumapak/PackageEngine/NuGet/NuGetV3Client.h"
#include "Lumapak/PackageEngine/NuGet/NuGetV3Json.h"
#include "src/NuGet/NuGetVersionText.h"

#include <exception>
#include <map>

namespace Lumapak::PackageEngine::NuGet {

namespace {

namespace Net = Core::Net;
namespace Text = Core::Text;
using Core::Logging::Logger;
using Core::Versions::SemanticVersion;
using Core::Versions::SemanticVersionFlavor;

// Bounds one search to five requests, even when duplicates keep the list below its limit.
constexpr int MaxPages = 5;

bool Usable(const std::optional<std::string>& text) { return text && !Text::Trim(*text).empty(); }

} // namespace

V3SearchPage NuGetV3Client::SearchPage(const NuGetV3ServiceIndex& index, std::optional<std::string_view> query,
                                       bool includePrereleases, std::optional<std::string_view> packageType, int skip,
                                       int take) {
    // An empty page leaves Results unset, which Search takes as the signal to stop paging.
    if (!index.SearchUrl()) {
        return {};
    }
    std::string base = index.SearchUrl()->ToString();
    // Slashes at the end are dropped so that the query string follows the path directly: "/query/"
    // becomes "/query?q=...".
    while (!base.empty() && base.back() == '/') {
        base.pop_back();
    }
    // A missing query is sent as an empty q. Without semVerLevel=2.0.0 a V3 feed leaves out
    // packages that need SemVer 2.0.0.
    std::string text = base + "?q=" + (query ? NuGetV2Feed::FormEncode(*query) : std::string()) +
                       "&skip=" + std::to_string(skip) + "&take=" + std::to_string(take) +
                       "&prerelease=" + (includePrereleases ? "true" : "false") + "&semVerLevel=2.0.0";
    if (packageType && !packageType->empty()) {
        text += "&packageType=" + NuGetV2Feed::FormEncode(*packageType);
    }
    const auto url = Net::Uri::TryCreate(text, Net::UriKind::Absolute);
    std::string body;
    bool notFound = false;
    if (!url || !TryDownloadString(*url, index.ServiceIndexUrl().ToString(), body, notFound)) {
        return {};
    }
    try {
        const auto response = NuGetV3Json::Deserialize<V3SearchResponse>(body);
        // A body that is JSON null still counts as a successful page, with no results and zero
        // hits.
        V3SearchPage page{true, std::vector<V3SearchResult>(), response ? response->TotalHits : 0};
        if (response && response->Data) {
            for (const auto& result : *response->Data) {
                if (!result) {
                    // The throw lands in the catch below, so one null result discards the whole
                    // page, including results already copied. A result with a blank id or version
                    // costs only itself.
                    throw Core::InvalidDataError("A result of the search response is null.");
                }
                // Search dereferences Id without a check and relies on this filter.
                if (Usable(result->Id) && Usable(result->Version)) {
                    page.Results->push_back(*result);
                }
            }
        }
        return page;
    } catch (const std::exception& error) {
        Logger::Warn("Malformed NuGet V3 search response at Url=" + Net::MaskUriUserInfo(url->ToString()),
                     "SearchPage");
        Logger::Warn(error, "SearchPage");
        return {};
    }
}

std::vector<V3SearchResult> NuGetV3Client::Search(const NuGetV3ServiceIndex& index,
                                                  std::optional<std::string_view> query, bool includePrereleases,
                                                  std::optional<std::string_view> packageType, int limit) {
    if (index.SearchUrl()) {
        // The map finds repeated ids regardless of case, while `order` remembers the sequence in
        // which the feed first named them, since the map itself sorts by id.
        std::map<std::string, V3SearchResult, Text::OrdinalIgnoreCaseLess> kept;
        std::vector<std::string> order;
        int skip = 0;
        for (int pages = 0; pages < MaxPages && static_cast<int>(order.size()) < limit; ++pages) {
            // Only the missing number is asked for. With a limit of 20 and a first page of 20
            // results holding 2 repeated ids, 18 are kept, and the next request has skip=20 and
            // take=2.
            const int take = limit - static_cast<int>(order.size());
            const auto page = SearchPage(index, query, includePrereleases, packageType, skip, take);
            // A failure on a later page ends the loop but keeps what earlier pages gave.
            if (!page.Succeeded || !page.Results || page.Results->empty()) {
                break;
            }
            for (const auto& result : *page.Results) {
                const auto [at, added] = kept.try_emplace(*result.Id, result);
                if (added) {
                    order.push_back(*result.Id);
                    continue;
                }
                // For a repeated id the higher version wins but the place stays. If "Foo" 1.0.0
                // comes first and "foo" 1.2.0 later, the later result is returned in the first
                // one's position. A version that does not parse never replaces another, and is
                // itself replaced by one that does.
                const auto offered = Detail::ParseNuGetVersion(result.Version);
                const auto current = Detail::ParseNuGetVersion(at->second.Version);
                if (offered && (!current || offered->CompareTo(*current) > 0)) {
                    at->second = result;
                }
            }
            const int received = static_cast<int>(page.Results->size());
            skip += received;
            // A positive total decides when the hits are used up. Without one, a page shorter than
            // requested is taken as the last.
            if (page.TotalHits > 0 ? skip >= page.TotalHits : received < take) {
                break;
            }
        }
        if (!order.empty()) {
            std::vector<V3SearchResult> results;
            for (const auto& id : order) {
                results.push_back(kept.at(id));
            }
            return results;
        }
    }
    // Reached when the feed has no search address and also when paging collected nothing.
    return SearchByExactId(index, query, includePrereleases, packageType);
}

std::vector<V3SearchResult> NuGetV3Client::SearchByExactId(const NuGetV3ServiceIndex& index,
                                                           std::optional<std::string_view> query,
                                                           bool includePrereleases,
                                                           std::optional<std::string_view> packageType) {
    // The trimmed query is used as the id itself, so a blank query matches nothing.
    const std::string id(query ? Text::Trim(*query) : std::string_view());
    if (id.empty()) {
        return {};
    }
    bool failed = false;
    const auto versions = GetVersions(index, id, std::nullopt, failed);
    // Passing true accepts a version whose listed status cannot be established, so a feed with
    // unreadable leaves can still give a match.
    const auto newest = SelectNewestNotUnlisted(
        index, id, DescendingCandidates(versions, includePrereleases, std::nullopt), true, failed);
    if (!newest) {
        return {};
    }
    if (packageType && !packageType->empty()) {
        // The package type is read from the nuspec if the feed serves package content, otherwise
        // from the catalog entry. Metadata that cannot be had counts as not having the type.
        const auto entry =
            index.ContentUrl() ? GetNuspecMetadata(index, id, *newest) : GetCatalogEntry(index, id, *newest);
        if (!entry || !entry->HasPackageType(*packageType)) {
            Logger::Debug("Discarding exact-id match " + id + " " + *newest + ": it does not advertise " + "the " +
                              std::string(*packageType) + " package type",
                          "SearchByExactId");
            return {};
        }
    }
    V3SearchResult result;
    // The id keeps the spelling of the query, not the feed's. The flag lets callers tell this
    // result from a real search hit.
    result.Id = id;
    result.Version = *newest;
    result.IsExactIdFallback = true;
    return {result};
}

} // namespace Lumapak::PackageEngine::NuGet
