#pragma once
// How the COM back end describes a search to the Windows Package Manager API and turns the raw
// matches of several catalogs and requests into one list: one row per (catalog, identifier), in
// order of first occurrence. Reading a match's identifier, name or version is a cross-process call,
// so the resolver reads in parallel and asks for each pair's display data once.

#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Runtime/Cancellation.h"
#include "Lumapak/Core/Runtime/Task.h"
#include "Lumapak/Core/Tasks/RunKey.h"
#include "Lumapak/Platform/PackageDeploymentApi.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace Lumapak::PackageEngine::WinGet {

// One find request per catalog: the field the query is matched on (case-insensitive contains),
// whether the filter is a selector, and the result limit.
struct NativeSearchRequest {
    Platform::Deployment::PackageMatchField Field = Platform::Deployment::PackageMatchField::CatalogDefault;
    bool IsSelector = false;
    std::optional<std::uint32_t> ResultLimit;
    bool operator==(const NativeSearchRequest&) const = default;
};

// A match's catalog and identifier; no identifier when it could not be read. Ordinal equality.
struct NativeSearchMatchId {
    std::string CatalogName;
    std::optional<std::string> Id;
    bool operator==(const NativeSearchMatchId&) const = default;
};

struct NativeSearchMatchIdHash {
    std::size_t operator()(const NativeSearchMatchId& id) const {
        const std::size_t catalog = std::hash<std::string>{}(id.CatalogName);
        return Core::Tasks::detail::CombineHashes(catalog, id.Id ? std::hash<std::string>{}(*id.Id) : 0);
    }
};

// What a row shows of a match.
struct NativeSearchResult {
    std::string Name;
    std::string Version;
    bool operator==(const NativeSearchResult&) const = default;
};

template <class P> struct ResolvedSearchMatch {
    // Where the pair first occurs in the raw list (its catalog gives the row's source).
    std::int32_t FirstIndex = 0;
    std::string Id;
    NativeSearchResult Result;
    P Package;
    bool operator==(const ResolvedSearchMatch&) const = default;
};

template <class P> struct SearchMatchResolution {
    std::vector<ResolvedSearchMatch<P>> Matches;
    // Errors of reading matches, in raw-list order.
    std::vector<std::exception_ptr> Errors;
    // Distinct (catalog, identifier) pairs plus the matches whose identifier could not be read.
    std::int32_t ResultCount = 0;
};

class NativeSearchMatches {
public:
    // An empty query: one selector on the catalog's default field, at most 100 results. Otherwise
    // the filters Name, Id and Moniker, in this order, unlimited.
    static std::vector<NativeSearchRequest> GetSearchRequests(std::string_view query);

    // The index of each pair's first occurrence, in index order; entries without identifier are
    // skipped.
    static std::vector<std::size_t> SelectUniqueSearchMatches(std::span<const NativeSearchMatchId> ids);

    // Reads every raw (catalog name, package) pair on up to `maxParallelism` workers (the caller's
    // thread among them): its identifier, and for the first index to claim a pair, its display
    // data. Errors are kept per index; a pair whose claiming read failed yields no row, even when a
    // later duplicate could have been read. Raises OperationCanceledError once the token fired.
    template <class P>
    static SearchMatchResolution<P> ResolveSearchMatches(std::span<const std::pair<std::string, P>> items,
                                                         const std::function<std::string(const P&)>& readId,
                                                         const std::function<NativeSearchResult(const P&)>& readResult,
                                                         int maxParallelism,
                                                         const Core::Runtime::CancellationToken& token = {}) {
        const std::size_t count = items.size();
        std::vector<std::optional<NativeSearchMatchId>> ids(count);
        std::vector<std::optional<NativeSearchResult>> results(count);
        std::vector<std::exception_ptr> errors(count);
        std::mutex claimsMutex;
        std::unordered_map<NativeSearchMatchId, std::size_t, NativeSearchMatchIdHash> claims;
        std::atomic<std::size_t> next{0};

        // Each index writes only its own slots; the claim map alone is shared.
        const auto work = [&] {
            for (std::size_t i = next.fetch_add(1); i < count; i = next.fetch_add(1)) {
                if (token.IsCancellationRequested()) {
                    return;
                }
                const auto& [catalog, package] = items[i];
                try {
                    ids[i] = NativeSearchMatchId{catalog, readId(package)};
                    bool claimed = false;
                    {
                        std::lock_guard lock(claimsMutex);
                        claimed = claims.emplace(*ids[i], i).second;
                    }
                    if (claimed) {
                        results[i] = readResult(package);
                    }
                } catch (...) {
                    if (!ids[i]) {
                        ids[i] = NativeSearchMatchId{catalog, std::nullopt};
                    }
                    errors[i] = std::current_exception();
                }
            }
        };
        const std::size_t workers = std::min<std::size_t>(count, static_cast<std::size_t>(std::max(1, maxParallelism)));
        std::vector<Core::Runtime::Task<void>> helpers;
        for (std::size_t w = 1; w < workers; ++w) {
            helpers.push_back(Core::Runtime::Run(work));
        }
        work();
        for (const auto& helper : helpers) {
            helper.Wait();
        }
        token.ThrowIfCancellationRequested();

        std::vector<NativeSearchMatchId> readIds;
        readIds.reserve(count);
        std::int32_t withoutId = 0;
        for (const auto& id : ids) {
            readIds.push_back(id.value_or(NativeSearchMatchId{}));
            withoutId += id && !id->Id ? 1 : 0;
        }
        SearchMatchResolution<P> resolution;
        for (const std::size_t first : SelectUniqueSearchMatches(readIds)) {
            const auto claim = claims.find(readIds[first]);
            if (claim == claims.end()) {
                throw Core::BugError("A search match was read without being claimed.");
            }
            if (const auto& result = results[claim->second]) {
                resolution.Matches.push_back(
                    {static_cast<std::int32_t>(first), *readIds[first].Id, *result, items[claim->second].second});
            }
        }
        for (auto& error : errors) {
            if (error) {
                resolution.Errors.push_back(std::move(error));
            }
        }
        resolution.ResultCount = static_cast<std::int32_t>(claims.size()) + withoutId;
        return resolution;
    }
};

} // namespace Lumapak::PackageEngine::WinGet
