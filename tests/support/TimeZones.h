#pragma once
// Zones for Lumapak::Platform::ScopedTimeZoneOverride, by their present rules, so a test fakes
// the local zone the same way on every system.

#include <chrono>

namespace VkzTest {

// UTC+1, and UTC+2 from the last Sunday of March to the last Sunday of October (01:00 UTC each).
std::chrono::seconds CentralEuropeanOffset(std::chrono::system_clock::time_point instant);
// UTC-5, and UTC-4 from the second Sunday of March (07:00 UTC) to the first Sunday of November
// (06:00 UTC).
std::chrono::seconds UsEasternOffset(std::chrono::system_clock::time_point instant);

} // namespace VkzTest
