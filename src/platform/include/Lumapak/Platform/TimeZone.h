#pragma once
// The local time zone.

#include <chrono>
#include <ctime>

namespace Lumapak::Platform {

// Offset of local time from UTC at the given instant (positive east of Greenwich).
std::chrono::seconds UtcOffsetAt(std::chrono::system_clock::time_point instant);

// The local calendar date and time of the instant (whole seconds), as the C library's local time
// gives it; all fields zero when the system cannot say.
std::tm LocalCalendarTime(std::chrono::system_clock::time_point instant);

} // namespace Lumapak::Platform
