/*
 * Opens the index file of one pre-indexed source read-only, after checking that the position is
 * valid and the source is of the right kind. The outcome returned beside the database is a default
 * one.
 */
#include "Vestrel/Tamsel/Core/Repository.h"

#include "Vestrel/Tamsel/Core/SourceStoreManager.h"

#include "Lumapak/Core/Errors.h"

#include <string>

namespace Vestrel::Tamsel::Core {

// The index as it is on disk: no refresh is attempted here.
std::pair<IndexDatabase, PreIndexedRefreshOutcome> Repository::OpenPreindexedConnection(int sourceIndex) {
    const auto& sources = *store_.Sources;
    // The negative case is tested first, because the cast to an unsigned type would turn -1 into a
    // huge position.
    if (sourceIndex < 0 || static_cast<std::size_t>(sourceIndex) >= sources.size()) {
        throw Lumapak::Core::InvalidOperationError("Source index " + std::to_string(sourceIndex) +
                                                   " is outside the source list.");
    }
    const SourceRecord& source = sources[static_cast<std::size_t>(sourceIndex)];
    if (source.Kind != SourceKind::PreIndexed) {
        throw Lumapak::Core::InvalidOperationError("Source '" + source.Name.value_or("") +
                                                   "' is not a pre-indexed source.");
    }
    const auto index = SourceStoreManager::SourceStateDir(source, appRoot_, UsesSourceIdentifiers()) / "index.db";
    return {IndexDatabase::OpenReadOnly(index), PreIndexedRefreshOutcome{}};
}

} // namespace Vestrel::Tamsel::Core
