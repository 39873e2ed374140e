/*
 * Reads the pins stored under an app root from their SQLite database, opened read-only, and turns
 * each row into a PinRecord. List looks for the file first, then lets ResolvePinTypeColumn ask the
 * table which column holds the type, and only then builds the SELECT around that name. A database
 * without such a column gives an empty list. A core library error raised while opening or reading
 * comes back nested in an InvalidDataError that names the file.
 */
#include "Vestrel/Tamsel/Core/PinStore.h"
#include "Lumapak/Platform/PathText.h"

#include "Vestrel/Tamsel/Core/IndexDatabase.h"
#include "Vestrel/Tamsel/Core/SourceStoreManager.h"

#include "src/Sqlite/Sqlite.h"

#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Text/Strings.h"

#include <optional>
#include <string>
#include <system_error>

namespace Vestrel::Tamsel::Core {

namespace {

namespace TextUtil = Lumapak::Core::Text;

// "type" when the pin table has such a column, else "pin_type", else none (also without a table).
std::optional<std::string> ResolvePinTypeColumn(const IndexDatabase& database) {
    // table_info gives one row per column with the column's name in field 1. A missing table gives
    // no rows, so both flags stay false.
    Detail::Statement info(database.State().Db, "PRAGMA table_info(pin)");
    bool hasType = false;
    bool hasPinType = false;
    while (info.Step()) {
        const std::string name = TextUtil::ToLowerAscii(info.TextAt(1));
        hasType = hasType || name == "type";
        hasPinType = hasPinType || name == "pin_type";
    }
    if (hasType) {
        return "type";
    }
    if (hasPinType) {
        return "pin_type";
    }
    return std::nullopt;
}

} // namespace

// Only 3 and 4 have a type of their own; any other number, such as 0 or 7, reads as Pinning
// instead of failing.
PinType PinStore::ToPinType(std::int64_t stored) {
    if (stored == 3) {
        return PinType::Gating;
    }
    if (stored == 4) {
        return PinType::Blocking;
    }
    return PinType::Pinning;
}

std::vector<PinRecord> PinStore::List(const std::filesystem::path& appRoot, const Text& sourceId) {
    std::vector<PinRecord> pins;
    const std::filesystem::path path = SourceStoreManager::PinsDbPath(appRoot);
    std::error_code error;
    if (!std::filesystem::exists(path, error)) {
        return pins;
    }
    // Fewer pins than stored would show held packages as upgradable: every failure reaches the caller.
    try {
        const auto database = IndexDatabase::OpenReadOnly(path);
        const auto column = ResolvePinTypeColumn(database);
        if (!column) {
            return pins;
        }
        const bool bySource = !IsNullOrWhiteSpace(sourceId);
        // A column name cannot be a bound parameter, so it is spliced in; it can only be one of
        // the two literals above. The source id comes from the caller and is bound instead.
        Detail::Statement select(database.State().Db, "SELECT package_id, version, source_id, " + *column +
                                                          " FROM pin" + (bySource ? " WHERE source_id = @src" : ""));
        if (bySource) {
            select.Bind(1, *sourceId);
        }
        // Same order as the selected columns, since the column index picks the word for the
        // message.
        static constexpr const char* Missing[] = {"a package", "a version", "a source", "a type"};
        while (select.Step()) {
            for (int i = 0; i < 4; ++i) {
                if (select.IsNull(i)) {
                    throw Lumapak::Core::InvalidDataError(std::string("The database holds a pin without ") +
                                                          Missing[i] + ".");
                }
            }
            pins.push_back(PinRecord{select.TextAt(0), select.TextAt(1), select.TextAt(2), ToPinType(select.Int64(3))});
        }
    } catch (const Lumapak::Core::Error& failure) {
        std::throw_with_nested(Lumapak::Core::InvalidDataError(
            "Could not read the pins of " + Lumapak::Platform::PathToUtf8(path) + ": " + failure.what()));
    }
    return pins;
}

} // namespace Vestrel::Tamsel::Core
