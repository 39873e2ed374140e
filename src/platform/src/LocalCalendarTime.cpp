#include "Lumapak/Platform/TimeZone.h"

#include "src/EnvironmentAccess.h"
#include "src/TimeZoneOverride.h"

namespace Lumapak::Platform {

namespace {

// The calendar fields of the instant moved by the offset, as the C library fills them.
std::tm CalendarAt(std::chrono::system_clock::time_point instant, std::chrono::seconds offset) {
    using namespace std::chrono;
    const auto local = floor<seconds>(instant) + offset;
    const auto day = floor<days>(local);
    const year_month_day date(day);
    const hh_mm_ss time(local - day);
    std::tm out{};
    out.tm_year = static_cast<int>(date.year()) - 1900;
    out.tm_mon = static_cast<int>(static_cast<unsigned>(date.month())) - 1;
    out.tm_mday = static_cast<int>(static_cast<unsigned>(date.day()));
    out.tm_hour = static_cast<int>(time.hours().count());
    out.tm_min = static_cast<int>(time.minutes().count());
    out.tm_sec = static_cast<int>(time.seconds().count());
    out.tm_wday = static_cast<int>(weekday(day).c_encoding());
    out.tm_yday = static_cast<int>((day - sys_days(date.year() / January / 1)).count());
    out.tm_isdst = -1;
    return out;
}

} // namespace

std::tm LocalCalendarTime(std::chrono::system_clock::time_point instant) {
    if (const auto overridden = Detail::OverriddenUtcOffset(instant)) {
        return CalendarAt(instant, *overridden);
    }
    const std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(instant));
    std::tm local{};
#ifdef _WIN32
    if (localtime_s(&local, &t) != 0) {
        return std::tm{};
    }
#else
    // The conversion reads TZ, so it must not run while another thread sets a variable.
    const auto environmentLock = Detail::LockEnvironment();
    if (::localtime_r(&t, &local) == nullptr) {
        return std::tm{};
    }
#endif
    return local;
}

} // namespace Lumapak::Platform
