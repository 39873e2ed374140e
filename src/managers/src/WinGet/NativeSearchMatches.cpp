/*
 * Turns a search text into the catalog queries to run, and reduces raw matches to the positions of
 * each identity's first occurrence, in input order.
 */
#include "Lumapak/PackageEngine/WinGet/NativeSearchMatches.h"

namespace Lumapak::PackageEngine::WinGet {

using Platform::Deployment::PackageMatchField;

std::vector<NativeSearchRequest> NativeSearchMatches::GetSearchRequests(std::string_view query) {
    if (query.empty()) {
        return {{PackageMatchField::CatalogDefault, true, 100}};
    }
    return {{PackageMatchField::Name, false, std::nullopt},
            {PackageMatchField::Id, false, std::nullopt},
            {PackageMatchField::Moniker, false, std::nullopt}};
}

std::vector<std::size_t> NativeSearchMatches::SelectUniqueSearchMatches(std::span<const NativeSearchMatchId> ids) {
    std::vector<std::size_t> unique;
    std::unordered_set<NativeSearchMatchId, NativeSearchMatchIdHash> seen;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        // A match without an Id is dropped. For the ids A, B, A the result is 0, 1.
        if (ids[i].Id && seen.insert(ids[i]).second) {
            unique.push_back(i);
        }
    }
    return unique;
}

} // namespace Lumapak::PackageEngine::WinGet
