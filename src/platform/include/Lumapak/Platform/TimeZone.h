#pragma once
// The local time zone.

#include <chrono>

namespace Lumapak::Platform {

// Offset of local time from UTC at the given instant (positive east of Greenwich).
std::chrono::seconds UtcOffsetAt(std::chrono::system_clock::time_point instant);

} // namespace Lumapak::Platform
