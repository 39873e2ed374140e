#pragma once
// The package pins of WinGet's pin database, read only: the file is never created or changed.

#include "Vestrel/Tamsel/Core/CoreRecords.h"

#include <cstdint>
#include <filesystem>
#include <vector>

namespace Vestrel::Tamsel::Core {

class PinStore {
public:
    // The pins of the database that SourceStoreManager::PinsDbPath names for the root, in the
    // database's row order; with a source identifier that is not blank, only that source's pins
    // (matched exactly). The file is opened by its path, read-only. No file, no "pin" table or no
    // type column ("type", else "pin_type", any letter case) give an empty list. Any other failure
    // (not a database, a locked file, a missing column, a NULL in one of the four columns) raises
    // InvalidDataError "Could not read the pins of <path>: <cause>", the cause nested: never
    // fewer pins than the database holds.
    static std::vector<PinRecord> List(const std::filesystem::path& appRoot, const Text& sourceId);

    // 3 is Gating, 4 Blocking, anything else Pinning.
    static Core::PinType ToPinType(std::int64_t stored);
};

} // namespace Vestrel::Tamsel::Core
