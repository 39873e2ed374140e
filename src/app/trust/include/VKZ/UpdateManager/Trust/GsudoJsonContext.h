#pragma once
// The JSON forms of gsudo updates: the project's release document (read only) and the receipt.
// Property names are exact and case-sensitive; properties not listed are ignored; a member of the
// wrong type, or text that is not JSON, raises InvalidDataError naming the place.

#include "VKZ/UpdateManager/Trust/GsudoRecords.h"

#include <optional>
#include <string>
#include <string_view>

namespace VKZ::UpdateManager::Trust {

class GsudoJsonContext {
public:
    // None when the document is the JSON null.
    static std::optional<GsudoRelease> ReadRelease(std::string_view text);
    static std::optional<GsudoReceipt> ReadReceipt(std::string_view text);
    // One line, UTF-8 without byte-order mark, members in the record's order, null for absent texts.
    static std::string WriteReceipt(const GsudoReceipt& receipt);
};

} // namespace VKZ::UpdateManager::Trust
