#pragma once
// The text form of "ManagerHealth.json": an object of manager names, each a record with
// "Search", "Installed" and "Updates", written indented with CR LF line ends.

#include "Lumapak/PackageEngine/Health/ManagerHealthRecord.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Lumapak::PackageEngine::Health {

using ManagerHealthRecords = std::vector<std::pair<std::string, ManagerHealthRecord>>;

class ManagerHealthJsonContext {
public:
    // The records in file order; none for a document that is JSON null. Raises InvalidDataError for
    // text that is not JSON or not of this form, including a null record or listing entry.
    static std::optional<ManagerHealthRecords> Read(std::string_view text);
    static std::string Write(const ManagerHealthRecords& records);
};

} // namespace Lumapak::PackageEngine::Health
