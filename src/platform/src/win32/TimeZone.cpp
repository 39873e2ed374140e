#include "Lumapak/Platform/TimeZone.h"

#include "src/TimeZoneOverride.h"
#include "src/win32/WindowsApi.h"

#include <cstdint>
#include <cstring>
#include <mutex>

namespace Lumapak::Platform {

namespace {

// 100 ns ticks between 1601-01-01 (the FILETIME epoch) and 1970-01-01.
constexpr std::int64_t EpochTicks = 116444736000000000LL;
constexpr std::int64_t TicksPerSecond = 10000000LL;

std::int64_t TicksOf(const FILETIME& time) {
    return static_cast<std::int64_t>((static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime);
}

bool SameZone(const DYNAMIC_TIME_ZONE_INFORMATION& a, const DYNAMIC_TIME_ZONE_INFORMATION& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// The year's rules of the zone in the older form, which every system converts with (wine has no
// SystemTimeToTzSpecificLocalTimeEx). Asking for them reads the registry (milliseconds each time
// under wine, and a log line asks), so the last answer is kept while the zone and year stay.
bool RulesForYear(DYNAMIC_TIME_ZONE_INFORMATION& zone, USHORT year, TIME_ZONE_INFORMATION& rules) {
    static std::mutex lock;
    static DYNAMIC_TIME_ZONE_INFORMATION lastZone{};
    static USHORT lastYear = 0;
    static TIME_ZONE_INFORMATION lastRules{};
    std::lock_guard guard(lock);
    if (lastYear != year || !SameZone(lastZone, zone)) {
        TIME_ZONE_INFORMATION fresh{};
        if (!GetTimeZoneInformationForYear(year, &zone, &fresh)) {
            return false;
        }
        lastZone = zone;
        lastYear = year;
        lastRules = fresh;
    }
    rules = lastRules;
    return true;
}

} // namespace

std::chrono::seconds UtcOffsetAt(std::chrono::system_clock::time_point instant) {
    if (const auto overridden = Detail::OverriddenUtcOffset(instant)) {
        return *overridden;
    }
    const auto seconds = std::chrono::floor<std::chrono::seconds>(instant).time_since_epoch().count();
    const std::int64_t ticks = seconds * TicksPerSecond + EpochTicks;
    if (ticks < 0) {
        return std::chrono::seconds(0); // before the system's calendar starts
    }
    FILETIME utcFile{static_cast<DWORD>(ticks & 0xFFFFFFFF), static_cast<DWORD>(ticks >> 32)};
    SYSTEMTIME utc{};
    if (!FileTimeToSystemTime(&utcFile, &utc)) {
        return std::chrono::seconds(0);
    }
    // The zone with its rules for every year (daylight saving dates change between years); read
    // each time, so a zone the user changes shows at once.
    DYNAMIC_TIME_ZONE_INFORMATION zone{};
    if (GetDynamicTimeZoneInformation(&zone) == TIME_ZONE_ID_INVALID) {
        return std::chrono::seconds(0);
    }
    // The UTC year's rules: they differ from the local year's only around New Year.
    TIME_ZONE_INFORMATION rules{};
    SYSTEMTIME local{};
    FILETIME localFile{};
    if (!RulesForYear(zone, utc.wYear, rules) || !SystemTimeToTzSpecificLocalTime(&rules, &utc, &local) ||
        !SystemTimeToFileTime(&local, &localFile)) {
        return std::chrono::seconds(0);
    }
    return std::chrono::seconds((TicksOf(localFile) - ticks) / TicksPerSecond);
}

} // namespace Lumapak::Platform
