#pragma once
// Linguistic comparison of texts under a culture's collation rules, for orders shown to users or
// kept for a tool whose own order is the culture's. Ordinal comparisons are in Strings.h.

#include <string_view>

namespace Lumapak::Core::Text {

// The sign (-1, 0, +1) of a against b under the culture's collation (language tag such as "de-DE";
// "" and an unreadable tag are the invariant culture), letter case ignored and accents kept.
int CompareIgnoreCase(std::string_view a, std::string_view b, std::string_view cultureName);
// The same under the current culture (CurrentCultureName).
int CompareCurrentCultureIgnoreCase(std::string_view a, std::string_view b);

// Whether `needle` occurs in `text` under the same collation (letter case ignored, accents kept);
// an empty needle occurs in every text. For filters typed by users.
bool ContainsCultureIgnoreCase(std::string_view text, std::string_view needle, std::string_view cultureName);
// The same under the current culture (CurrentCultureName).
bool ContainsCurrentCultureIgnoreCase(std::string_view text, std::string_view needle);

} // namespace Lumapak::Core::Text
