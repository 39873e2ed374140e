#pragma once
// A time of day typed by the user ("18:00", "6:30 PM"), read with a culture's rules as the Windows
// runtime reads one without style options.

#include "Lumapak/Core/Text/DateTimeOffset.h"

#include <optional>
#include <string_view>

namespace Lumapak::Core::Text {

// The time since midnight that `text` names under the culture ("" is the invariant culture):
// surrounding white space, then the hour (one or two digits), the culture's time separator (":" is
// always accepted) and two-digit minutes, optionally a separator and two-digit seconds with an optional
// fraction after "." or the culture's decimal separator; or an hour alone followed by a day-period
// designator. A designator of the culture (AM or PM, ignoring case, after optional white space) makes
// the hour one of a 12-hour clock (1 to 12; 12 AM is midnight). None for anything else, also for an
// hour above 23, minutes or seconds above 59, or a date.
std::optional<Ticks> ParseTimeOfDay(std::string_view text, std::string_view cultureName);
// The same under the current culture (CurrentCultureName).
std::optional<Ticks> ParseTimeOfDay(std::string_view text);

} // namespace Lumapak::Core::Text
