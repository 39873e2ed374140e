#include "Lumapak/Platform/TimeZone.h"

#include "src/win32/WindowsApi.h"

#include <cstdint>

namespace Lumapak::Platform {

namespace {

// 100 ns ticks between 1601-01-01 (the FILETIME epoch) and 1970-01-01.
constexpr std::int64_t EpochTicks = 116444736000000000LL;
constexpr std::int64_t TicksPerSecond = 10000000LL;

std::int64_t TicksOf(const FILETIME& time) {
    return static_cast<std::int64_t>((static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime);
}

} // namespace

std::chrono::seconds UtcOffsetAt(std::chrono::system_clock::time_point instant) {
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
    // The zone's rules of that year, then the plain conversion: the same answer as
    // SystemTimeToTzSpecificLocalTimeEx, which wine only has as a stub that ends the process.
    TIME_ZONE_INFORMATION rules{};
    SYSTEMTIME local{};
    FILETIME localFile{};
    if (!GetTimeZoneInformationForYear(utc.wYear, &zone, &rules) ||
        !SystemTimeToTzSpecificLocalTime(&rules, &utc, &local) || !SystemTimeToFileTime(&local, &localFile)) {
        return std::chrono::seconds(0);
    }
    return std::chrono::seconds((TicksOf(localFile) - ticks) / TicksPerSecond);
}

} // namespace Lumapak::Platform
