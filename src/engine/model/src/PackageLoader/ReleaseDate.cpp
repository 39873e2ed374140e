/*
 * Parses a release date text into a UTC instant and a calendar day. Cursor moves through the text
 * once from the front: ReadDate takes the date, then Parse takes the optional time, fraction and
 * offset, and checks most ranges after the text has been read. Text with an offset is converted,
 * and its day is the local one at that instant; text without an offset is taken as local time and
 * keeps the day as written.
 */
#include "Lumapak/PackageEngine/PackageLoader/ReleaseDate.h"

#include "Lumapak/Core/Text/Strings.h"
#include "Lumapak/Platform/TimeZone.h"

#include <algorithm>

namespace Lumapak::PackageEngine::PackageLoader {

namespace chrono = std::chrono;

namespace {

// Reads the fixed forms from the front of a text.
class Cursor {
public:
    // The cursor only views the text, so the characters must outlive it.
    explicit Cursor(std::string_view text) : text_(text) {}

    // Between `least` and `most` ASCII digits.
    bool Digits(std::size_t least, std::size_t most, int& value) {
        std::size_t count = 0;
        int read = 0;
        while (count < most && at_ + count < text_.size() && Core::Text::IsAsciiDigit(text_[at_ + count])) {
            read = read * 10 + (text_[at_ + count] - '0');
            ++count;
        }
        // Position and value change only on success, so after a failed read the caller can try
        // another form from the same place.
        if (count < least) {
            return false;
        }
        at_ += count;
        value = read;
        return true;
    }
    bool Char(char c) {
        if (at_ < text_.size() && text_[at_] == c) {
            ++at_;
            return true;
        }
        return false;
    }
    bool AtEnd() const { return at_ == text_.size(); }
    void Rewind() { at_ = 0; }

private:
    std::string_view text_;
    std::size_t at_ = 0;
};

// The local offset at an instant; beyond the system clock's range, the offset at its end.
chrono::seconds OffsetAt(chrono::sys_time<ReleaseDate::Ticks> instant) {
    using Clock = chrono::system_clock;
    // The clamp has to come before the cast to the clock's own duration. With a nanosecond clock
    // the range is roughly the years 1677 to 2262, and an earlier date such as the year 1 would
    // overflow.
    const auto least = chrono::time_point_cast<ReleaseDate::Ticks>(Clock::time_point::min()) + chrono::hours(24);
    const auto most = chrono::time_point_cast<ReleaseDate::Ticks>(Clock::time_point::max()) - chrono::hours(24);
    return Platform::UtcOffsetAt(chrono::time_point_cast<Clock::duration>(std::clamp(instant, least, most)));
}

bool ReadDate(Cursor& in, int& year, int& month, int& day) {
    if (in.Digits(4, 4, year) && in.Char('-')) {
        return in.Digits(2, 2, month) && in.Char('-') && in.Digits(2, 2, day);
    }
    // Four digits without a dash may already have been consumed, so the slash form starts again
    // from the front. It is month first: 3/5/2024 is 5 March.
    in.Rewind();
    return in.Digits(1, 2, month) && in.Char('/') && in.Digits(1, 2, day) && in.Char('/') && in.Digits(4, 4, year);
}

} // namespace

std::optional<ReleaseDate> ReleaseDate::Parse(std::string_view text) {
    Cursor in(Core::Text::Trim(text));
    int year = 0, month = 0, day = 0;
    if (!ReadDate(in, year, month, day)) {
        return std::nullopt;
    }
    int hour = 0, minute = 0, second = 0;
    ReleaseDate::Ticks fraction{0};
    // The time is optional and stays at midnight when absent. Once a separator is found, hours and
    // minutes are required, while seconds and fraction remain optional.
    if (in.Char('T') || in.Char(' ')) {
        if (!in.Digits(2, 2, hour) || !in.Char(':') || !in.Digits(2, 2, minute)) {
            return std::nullopt;
        }
        if (in.Char(':')) {
            if (!in.Digits(2, 2, second)) {
                return std::nullopt;
            }
            if (in.Char('.')) {
                // Up to seven digits, the precision of the stored times.
                std::int64_t ticks = 0;
                int places = 0;
                int digit = 0;
                while (places < 7 && in.Digits(1, 1, digit)) {
                    ticks = ticks * 10 + digit;
                    ++places;
                }
                if (places == 0) {
                    return std::nullopt;
                }
                // Pads the fraction to seven places: ".25" reads as 25 with two places, and five
                // more zeros make 2500000 ticks, a quarter of a second. An eighth digit stays
                // unread and fails the end check below.
                for (; places < 7; ++places) {
                    ticks *= 10;
                }
                fraction = ReleaseDate::Ticks(ticks);
            }
        }
    }
    // Unset means local time, which must stay distinct from a zero offset, meaning UTC.
    std::optional<chrono::minutes> offset;
    if (in.Char('Z')) {
        offset = chrono::minutes(0);
    } else {
        const bool plus = in.Char('+');
        if (plus || in.Char('-')) {
            int offsetHours = 0, offsetMinutes = 0;
            if (!in.Digits(2, 2, offsetHours)) {
                return std::nullopt;
            }
            // The colon is optional, so its result is dropped: "+05:30" and "+0530" both give 330
            // minutes.
            in.Char(':');
            if (!in.Digits(2, 2, offsetMinutes) || offsetHours > 14 || offsetMinutes > 59) {
                return std::nullopt;
            }
            offset = chrono::hours(offsetHours) + chrono::minutes(offsetMinutes);
            if (!plus) {
                *offset = -*offset;
            }
        }
    }
    // Unread text rejects the whole input, so a valid date followed by anything unexpected is not
    // half accepted.
    if (!in.AtEnd() || hour > 23 || minute > 59 || second > 59) {
        return std::nullopt;
    }
    const chrono::year_month_day date{chrono::year(year), chrono::month(static_cast<unsigned>(month)),
                                      chrono::day(static_cast<unsigned>(day))};
    // The calendar of the feeds' dates starts at the year 1; "0000" names no day they can mean.
    if (!date.ok() || year < 1) {
        return std::nullopt;
    }
    const chrono::sys_time<ReleaseDate::Ticks> wall =
        chrono::sys_days(date) + chrono::hours(hour) + chrono::minutes(minute) + chrono::seconds(second) + fraction;
    ReleaseDate result;
    // Without an offset, the wall time is first looked up as if it were UTC, and that guess is
    // used to look up again. Say the offset goes from +1 to +2 hours at 01:00 UTC: for 01:30 the
    // first look-up gives +2, the guess becomes 23:30 the day before, the second gives +1, and the
    // result is 00:30 UTC.
    if (offset) {
        // 01:00 on 5 March at +02:00 becomes 23:00 UTC on 4 March. With a local offset of -5 hours
        // that is 18:00, so Day is 4 March, not the day written.
        result.Utc = wall - *offset;
        const auto local = result.Utc + OffsetAt(result.Utc);
        result.Day = chrono::year_month_day(chrono::floor<chrono::days>(local));
    } else {
        // Local time: the offset in force then, found from a first guess.
        result.Utc = wall - OffsetAt(wall - OffsetAt(wall));
        result.Day = date;
    }
    return result;
}

} // namespace Lumapak::PackageEngine::PackageLoader
