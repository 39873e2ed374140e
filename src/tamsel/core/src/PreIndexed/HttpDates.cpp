/*
 * Writes time points as HTTP dates and reads them back, with its own English day and month names,
 * so the locale has no influence. Parsing tries the fixed 29-character form first and ISO 8601 for
 * text of any other shape. Text that has the fixed shape but an impossible value is refused at
 * once and not tried as ISO.
 */
#include "src/PreIndexed/HttpDates.h"

#include "Lumapak/Core/Text/DateTimeOffset.h"
#include "Lumapak/Core/Text/Strings.h"

#include <array>
#include <cstdio>

namespace Vestrel::Tamsel::Core::Detail {

namespace {
// Sunday comes first because weekday::c_encoding counts from Sunday as 0.
constexpr std::array<std::string_view, 7> kDays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Wants exactly the given count of digits, so signs, blanks and short fields give none. The
// callers ask for at most four, which cannot overflow an int.
std::optional<int> Number(std::string_view text, std::size_t digits) {
    if (text.size() != digits) {
        return std::nullopt;
    }
    int value = 0;
    for (const char c : text) {
        if (!Lumapak::Core::Text::IsAsciiDigit(c)) {
            return std::nullopt;
        }
        value = value * 10 + (c - '0');
    }
    return value;
}
} // namespace

std::string FormatHttpDate(std::chrono::system_clock::time_point instant) {
    using namespace std::chrono;
    // floor rounds towards the past also before 1970: half a second before the epoch becomes
    // 23:59:59 of 31 December 1969, where truncation would give 00:00:00 of the next day.
    const auto seconds = floor<std::chrono::seconds>(instant);
    const auto day = floor<days>(seconds);
    const year_month_day date(day);
    const hh_mm_ss time(seconds - day);
    const weekday wd(day);
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%s, %02u %s %04d %02d:%02d:%02d GMT", kDays[wd.c_encoding()].data(),
                  static_cast<unsigned>(date.day()), kMonths[static_cast<unsigned>(date.month()) - 1].data(),
                  static_cast<int>(date.year()), static_cast<int>(time.hours().count()),
                  static_cast<int>(time.minutes().count()), static_cast<int>(time.seconds().count()));
    return buffer;
}

std::optional<std::chrono::system_clock::time_point> ParseHttpDate(std::string_view raw) {
    using namespace std::chrono;
    const std::string_view text = Lumapak::Core::Text::Trim(raw);
    // "Sun, 06 Nov 1994 08:49:37 GMT": fixed positions.
    if (text.size() == 29 && text.substr(3, 2) == ", " && text[7] == ' ' && text[11] == ' ' && text[16] == ' ' &&
        text[19] == ':' && text[22] == ':' && text[25] == ' ' &&
        (text.substr(26) == "GMT" || text.substr(26) == "UTC")) {
        std::size_t month = 0;
        // Compares with case; an unknown name leaves month at 12, which is refused below.
        while (month < kMonths.size() && kMonths[month] != text.substr(8, 3)) {
            ++month;
        }
        const auto d = Number(text.substr(5, 2), 2);
        const auto y = Number(text.substr(12, 4), 4);
        const auto h = Number(text.substr(17, 2), 2);
        const auto mi = Number(text.substr(20, 2), 2);
        const auto s = Number(text.substr(23, 2), 2);
        // Second 60 is let through for leap seconds; the sum below carries it over, so 23:59:60
        // becomes 00:00:00 of the next day. The day name is not compared with the date.
        if (month == kMonths.size() || !d || !y || !h || !mi || !s || *h > 23 || *mi > 59 || *s > 60) {
            return std::nullopt;
        }
        const year_month_day date{year(*y), std::chrono::month(static_cast<unsigned>(month + 1)),
                                  day(static_cast<unsigned>(*d))};
        // Refuses days the month does not have, such as 00 or 30 February.
        if (!date.ok()) {
            return std::nullopt;
        }
        return sys_days(date) + hours(*h) + minutes(*mi) + seconds(*s);
    }
    if (const auto iso = Lumapak::Core::Text::DateTimeOffset::ParseIso(text)) {
        return time_point_cast<system_clock::duration>(iso->Instant());
    }
    return std::nullopt;
}

} // namespace Vestrel::Tamsel::Core::Detail
