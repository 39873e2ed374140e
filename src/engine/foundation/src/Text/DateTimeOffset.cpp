/*
 * Converts points in time with a UTC offset to and from ISO 8601 text. A value pairs a UTC instant
 * in ticks of 100 nanoseconds with an offset in whole minutes; the wall-clock time is derived by
 * adding the two. The formatting methods work from that local time. Parsing goes the other way: it
 * reads date, time and offset in order through small readers sharing one position, then subtracts
 * the offset to get the instant. Text without an offset takes the system's local one.
 */
#include "Lumapak/Core/Text/DateTimeOffset.h"

#include "Lumapak/Platform/TimeZone.h"

#include <fmt/format.h>

#include <algorithm>

namespace Lumapak::Core::Text {

namespace {

using namespace std::chrono;

constexpr std::int64_t kTicksPerSecond = 10'000'000;

// Flooring to the day keeps the ticks of the day non-negative, also before 1970. For 45,296
// seconds into the day the divisions give 12:34:56.
std::string FormatWallClock(local_time<Ticks> local) {
    const auto day = floor<days>(local);
    const year_month_day date(day);
    const auto ticksOfDay = (local - day).count();
    const auto seconds = ticksOfDay / kTicksPerSecond;
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(date.year()),
                       static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), seconds / 3600,
                       seconds / 60 % 60, seconds % 60);
}

std::string FormatOffset(minutes offset) {
    const auto total = offset.count();
    // The sign is written once, apart from the digits: -330 minutes becomes "-05:30", where
    // dividing the negative number would put a minus on both parts.
    const auto magnitude = total < 0 ? -total : total;
    return fmt::format("{}{:02}:{:02}", total < 0 ? '-' : '+', magnitude / 60, magnitude % 60);
}

// Reads exactly `count` digits at `pos`.
bool ReadDigits(std::string_view text, std::size_t& pos, std::size_t count, int& value) {
    if (pos + count > text.size()) {
        return false;
    }
    value = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const char c = text[pos + i];
        if (c < '0' || c > '9') {
            return false;
        }
        value = value * 10 + (c - '0');
    }
    // The position moves only when all digits were read; on failure it stays put, though value may
    // hold a partial number.
    pos += count;
    return true;
}

// A mismatch leaves the position alone, which lets ParseIso use this to probe for optional parts.
bool ReadChar(std::string_view text, std::size_t& pos, char expected) {
    if (pos < text.size() && text[pos] == expected) {
        ++pos;
        return true;
    }
    return false;
}

std::optional<year_month_day> ReadDate(std::string_view text, std::size_t& pos) {
    int y = 0;
    int m = 0;
    int d = 0;
    if (!ReadDigits(text, pos, 4, y) || !ReadChar(text, pos, '-') || !ReadDigits(text, pos, 2, m) ||
        !ReadChar(text, pos, '-') || !ReadDigits(text, pos, 2, d)) {
        return std::nullopt;
    }
    const year_month_day date{year(y), month(static_cast<unsigned>(m)), day(static_cast<unsigned>(d))};
    // Four digits can spell year 0, which chrono accepts, so it is refused separately. The other
    // test refuses days such as 2023-02-29.
    if (y < 1 || !date.ok()) {
        return std::nullopt;
    }
    return date;
}

// The local offset at the instant. The system's clock spans only the years 1678 to 2261; an instant
// beyond gets the offset at that span's nearer end.
minutes LocalOffsetAt(UtcTicks instant) {
    const auto earliest = time_point_cast<Ticks>(sys_days(year(1679) / 1 / 1));
    const auto latest = time_point_cast<Ticks>(sys_days(year(2261) / 1 / 1));
    // Clamped before the cast to the system clock's duration, which could overflow for a distant
    // instant.
    const auto inRange = std::clamp(instant, earliest, latest);
    return duration_cast<minutes>(Platform::UtcOffsetAt(time_point_cast<system_clock::duration>(inRange)));
}

} // namespace

DateTimeOffset DateTimeOffset::Local(system_clock::time_point instant) {
    // The cast drops seconds from the zone's offset, since offsets are kept in whole minutes.
    const auto offset = duration_cast<minutes>(Platform::UtcOffsetAt(instant));
    return DateTimeOffset(time_point_cast<Ticks>(instant), offset);
}

local_time<Ticks> DateTimeOffset::LocalTime() const noexcept {
    // Only the type changes after the addition: the shifted count is relabelled as local time,
    // with no time zone lookup.
    return local_time<Ticks>((instant_ + offset_).time_since_epoch());
}

std::string DateTimeOffset::ToIsoString() const {
    const auto local = LocalTime();
    std::string text = FormatWallClock(local);
    auto fraction = (local - floor<seconds>(local)).count();
    if (fraction != 0) {
        // Padded to seven digits before the trailing zeros go: 500,000 ticks become "0500000",
        // then "05", so the text reads ".05" and not ".5".
        std::string digits = fmt::format("{:07}", fraction);
        digits.erase(digits.find_last_not_of('0') + 1);
        text += '.';
        text += digits;
    }
    return text + FormatOffset(offset_);
}

std::string DateTimeOffset::ToRoundTripString() const {
    const auto local = LocalTime();
    // Unlike ToIsoString, this writes all seven fraction digits, even when they are zeros.
    return FormatWallClock(local) + fmt::format(".{:07}", (local - floor<seconds>(local)).count()) +
           FormatOffset(offset_);
}

// Accepts a date alone or a date with "T" and hours and minutes; seconds, a fraction of one to
// seven digits and an offset are optional. Other text gives nothing.
std::optional<DateTimeOffset> DateTimeOffset::ParseIso(std::string_view text) {
    std::size_t pos = 0;
    const auto date = ReadDate(text, pos);
    if (!date) {
        return std::nullopt;
    }
    Ticks timeOfDay{0};
    bool hasTime = false;
    if (ReadChar(text, pos, 'T')) {
        hasTime = true;
        int h = 0;
        int m = 0;
        int s = 0;
        if (!ReadDigits(text, pos, 2, h) || !ReadChar(text, pos, ':') || !ReadDigits(text, pos, 2, m) || h > 23 ||
            m > 59) {
            return std::nullopt;
        }
        std::int64_t fraction = 0;
        if (ReadChar(text, pos, ':')) {
            if (!ReadDigits(text, pos, 2, s) || s > 59) {
                return std::nullopt;
            }
            if (ReadChar(text, pos, '.')) {
                int digits = 0;
                while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
                    // An eighth digit would be finer than a tick, so the text is refused rather
                    // than rounded.
                    if (++digits > 7) {
                        return std::nullopt;
                    }
                    fraction = fraction * 10 + (text[pos++] - '0');
                }
                if (digits == 0) {
                    return std::nullopt;
                }
                // Scales the digits read to ticks: ".25" gives 25, and five more steps make it
                // 2,500,000, a quarter of a second.
                for (int i = digits; i < 7; ++i) {
                    fraction *= 10;
                }
            }
        }
        // Computed in 64 bits, as 23:59:59 alone is 863,990,000,000 ticks.
        timeOfDay = Ticks((h * 3600LL + m * 60LL + s) * kTicksPerSecond + fraction);
    }
    const local_time<Ticks> local = local_days(*date) + timeOfDay;
    std::optional<minutes> offset;
    // An offset counts only after a time; in "2024-05-01Z" the Z stays unread and the end-of-text
    // check refuses it.
    if (hasTime && ReadChar(text, pos, 'Z')) {
        offset = minutes(0);
    } else if (hasTime && pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        const bool negative = text[pos++] == '-';
        int h = 0;
        int m = 0;
        // Limits offsets to 14 hours either way: "+14:00" passes, "+14:30" makes 870 minutes and
        // is refused.
        if (!ReadDigits(text, pos, 2, h) || !ReadChar(text, pos, ':') || !ReadDigits(text, pos, 2, m) || m > 59 ||
            h * 60 + m > 14 * 60) {
            return std::nullopt;
        }
        offset = minutes(negative ? -(h * 60 + m) : h * 60 + m);
    }
    if (pos != text.size()) {
        return std::nullopt;
    }
    if (!offset) {
        // The local offset of that wall-clock time: asked for the instant it would be in UTC, then
        // once more for the instant that offset gives, which settles it outside the hour of a change.
        const auto guess = sys_time<Ticks>(local.time_since_epoch());
        // In a zone at +02:00, 10:00 is first taken as 10:00 UTC; that offset moves the instant to
        // 08:00 UTC, whose offset is the one used.
        offset = LocalOffsetAt(guess - LocalOffsetAt(guess));
    }
    const UtcTicks instant(local.time_since_epoch() - *offset);
    const auto earliest = sys_days(year(1) / 1 / 1);
    const auto latest = sys_days(year(10000) / 1 / 1);
    // The limits apply to the UTC instant, not the written date: "0001-01-01T00:00+01:00" falls in
    // the year before and is refused.
    if (instant < earliest || instant >= latest) {
        return std::nullopt;
    }
    return DateTimeOffset(instant, *offset);
}

std::string FormatIsoDate(year_month_day date) {
    return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                       static_cast<unsigned>(date.day()));
}

std::optional<year_month_day> ParseIsoDate(std::string_view text) {
    std::size_t pos = 0;
    auto date = ReadDate(text, pos);
    // The date must be the whole text, so one followed by a time is refused.
    if (!date || pos != text.size()) {
        return std::nullopt;
    }
    return date;
}

} // namespace Lumapak::Core::Text
