/*
 * Finds the two clock-change Sundays in the UTC year of an instant and picks the summer offset
 * between them, the winter offset otherwise.
 */
#include "TimeZones.h"

namespace VkzTest {

using namespace std::chrono;

namespace {

// The instant `hour` UTC on the Sunday of the month's week (1 = first, -1 = last).
sys_seconds SundayOf(year y, month m, int week, hours hour) {
    const sys_days day =
        week > 0 ? sys_days(y / m / Sunday[static_cast<unsigned>(week)]) : sys_days(y / m / Sunday[last]);
    return day + hour;
}

// Half-open: the instant of a change already has the new offset, so 31 March 2024 01:00 UTC gives
// 2h in Central Europe.
bool Within(system_clock::time_point instant, sys_seconds from, sys_seconds to) {
    return instant >= from && instant < to;
}

year YearOf(system_clock::time_point instant) { return year_month_day(floor<days>(instant)).year(); }

} // namespace

seconds CentralEuropeanOffset(system_clock::time_point instant) {
    const year y = YearOf(instant);
    return Within(instant, SundayOf(y, March, -1, 1h), SundayOf(y, October, -1, 1h)) ? 2h : 1h;
}

seconds UsEasternOffset(system_clock::time_point instant) {
    const year y = YearOf(instant);
    // Both hours are 02:00 local time: 7h less 5h in March, 6h less 4h in November.
    return Within(instant, SundayOf(y, March, 2, 7h), SundayOf(y, November, 1, 6h)) ? -4h : -5h;
}

} // namespace VkzTest
