#pragma once
// The local time zone.

#include <chrono>
#include <ctime>
#include <functional>

namespace Lumapak::Platform {

// Offset of local time from UTC at the given instant (positive east of Greenwich).
std::chrono::seconds UtcOffsetAt(std::chrono::system_clock::time_point instant);

// The local calendar date and time of the instant (whole seconds), as the C library's local time
// gives it; all fields zero when the system cannot say.
std::tm LocalCalendarTime(std::chrono::system_clock::time_point instant);

// A zone's offset from UTC at each instant.
using UtcOffsetRule = std::function<std::chrono::seconds(std::chrono::system_clock::time_point)>;

// Makes UtcOffsetAt and LocalCalendarTime follow `rule` instead of the system's zone for the
// object's lifetime (tests: each system sets its zone its own way, and only Linux reads TZ).
// Overrides nest; each must end on the thread that made it, innermost first, while no other
// thread asks.
class ScopedTimeZoneOverride {
public:
    explicit ScopedTimeZoneOverride(UtcOffsetRule rule);
    ~ScopedTimeZoneOverride();
    ScopedTimeZoneOverride(const ScopedTimeZoneOverride&) = delete;
    ScopedTimeZoneOverride& operator=(const ScopedTimeZoneOverride&) = delete;

private:
    const ScopedTimeZoneOverride* previous_;
    UtcOffsetRule rule_;
    friend struct TimeZoneOverrideAccess;
};

} // namespace Lumapak::Platform
