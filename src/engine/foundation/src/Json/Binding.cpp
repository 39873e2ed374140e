/*
 * Supports reading JSON into typed values: it parses the text, turns times into clock values and
 * back, and reports mismatches with the place where they occurred. Places are linked steps from a
 * value up to the root, and FormatJsonPath turns them into text when one of the throwing helpers
 * needs a message. Bad JSON and bad members end in an InvalidDataError, whereas ParseUtcTime
 * reports bad text as an empty optional and leaves the reaction to its caller.
 */
#include "Lumapak/Core/Json/Binding.h"

#include "Lumapak/Core/Text/Formats.h"

#include <fmt/format.h>

#include <vector>

namespace Lumapak::Core::Json {

// Steps link from child to parent, so they are collected from the innermost outwards and written
// in reverse. The root has no parent and adds no step. Member "items", index 2 and member "name"
// give "$.items[2].name"; a null path gives "$".
std::string FormatJsonPath(const JsonPath* path) {
    std::vector<const JsonPath*> steps;
    for (const JsonPath* step = path; step != nullptr && step->Parent != nullptr; step = step->Parent) {
        steps.push_back(step);
    }
    std::string text = "$";
    for (auto it = steps.rbegin(); it != steps.rend(); ++it) {
        if ((*it)->IsIndex) {
            text += fmt::format("[{}]", (*it)->Index);
        } else {
            text += '.';
            text += (*it)->Member;
        }
    }
    return text;
}

// The path text is built here, at the moment of failure; callers only hand over the linked steps.
void ThrowJsonMismatch(const JsonPath* path, std::string_view expected) {
    throw InvalidDataError(
        fmt::format("The JSON value at {} could not be read as {}.", FormatJsonPath(path), expected));
}

void ThrowUnknownJsonMember(const JsonPath* path) {
    throw InvalidDataError(fmt::format("The JSON member {} is not part of the format.", FormatJsonPath(path)));
}

void ThrowMissingJsonMember(const JsonPath* path) {
    throw InvalidDataError(fmt::format("The JSON member {} is missing.", FormatJsonPath(path)));
}

std::string FormatUtcTime(UtcTime time) { return Text::FormatRoundTripUtc(time); }

namespace {

// A read position over text owned by the caller, which must outlive the cursor. pos_ stays at or
// below the text's length as long as Next() is called only when a character is known to be there.
class Cursor {
public:
    explicit Cursor(std::string_view text) : text_(text) {}

    bool AtEnd() const { return pos_ == text_.size(); }
    bool Take(char c) {
        if (pos_ < text_.size() && text_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }
    std::optional<char> Peek() const { return pos_ < text_.size() ? std::optional<char>(text_[pos_]) : std::nullopt; }
    // Exactly `count` digits.
    std::optional<int> Digits(std::size_t count) {
        // Subtracting cannot wrap, since pos_ does not exceed the size. On either failure the
        // position stays where it was.
        if (text_.size() - pos_ < count) {
            return std::nullopt;
        }
        int value = 0;
        for (std::size_t i = 0; i < count; ++i) {
            const char c = text_[pos_ + i];
            if (c < '0' || c > '9') {
                return std::nullopt;
            }
            value = value * 10 + (c - '0');
        }
        pos_ += count;
        return value;
    }
    bool IsDigit() const { return pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9'; }
    // Has no bounds check of its own: call it only after IsDigit() or Peek() has found a
    // character.
    char Next() { return text_[pos_++]; }

private:
    std::string_view text_;
    std::size_t pos_ = 0;
};

} // namespace

// Takes a date alone, or a date, 'T', hours and minutes, then optional seconds, fraction and zone.
// Without a zone the time is read as UTC. "2024-05-01T10:30:00.5+02:00" gives 37800 s plus half a
// second, or 378,005,000,000 ticks, and an offset of 120 minutes, so the result is 08:30:00.5 UTC.
std::optional<UtcTime> ParseUtcTime(std::string_view text) {
    using namespace std::chrono;
    Cursor in(text);
    const auto year = in.Digits(4);
    if (!year || !in.Take('-')) {
        return std::nullopt;
    }
    const auto month = in.Digits(2);
    if (!month || !in.Take('-')) {
        return std::nullopt;
    }
    const auto day = in.Digits(2);
    if (!day) {
        return std::nullopt;
    }
    const year_month_day date{std::chrono::year(*year), std::chrono::month(static_cast<unsigned>(*month)),
                              std::chrono::day(static_cast<unsigned>(*day))};
    // Digits() checks only the form; this rejects month 13 or 30 February.
    if (!date.ok()) {
        return std::nullopt;
    }
    // 100 ns ticks since the start of the day.
    std::int64_t ticks = 0;
    minutes offset{0};
    if (in.Take('T')) {
        const auto hour = in.Digits(2);
        if (!hour || *hour > 23 || !in.Take(':')) {
            return std::nullopt;
        }
        const auto minute = in.Digits(2);
        if (!minute || *minute > 59) {
            return std::nullopt;
        }
        int second = 0;
        std::int64_t fraction = 0;
        if (in.Take(':')) {
            const auto s = in.Digits(2);
            if (!s || *s > 59) {
                return std::nullopt;
            }
            second = *s;
            if (in.Take('.')) {
                if (!in.IsDigit()) {
                    return std::nullopt;
                }
                int digits = 0;
                while (in.IsDigit()) {
                    const int digit = in.Next() - '0';
                    // Seven digits fill one tick of 100 ns. Further digits are consumed but cut
                    // off without rounding, so ".123456789" gives 1234567.
                    if (digits < 7) {
                        fraction = fraction * 10 + digit;
                    }
                    ++digits;
                }
                // Shorter fractions are scaled up to ticks: ".5" becomes 5,000,000.
                for (; digits < 7; ++digits) {
                    fraction *= 10;
                }
            }
        }
        ticks = ((static_cast<std::int64_t>(*hour) * 60 + *minute) * 60 + second) * 10'000'000 + fraction;
        // Any other character is left unread here and makes the AtEnd() check below fail.
        if (!in.Take('Z')) {
            const auto sign = in.Peek();
            if (sign == '+' || sign == '-') {
                in.Next();
                const auto offsetHours = in.Digits(2);
                if (!offsetHours || *offsetHours > 23 || !in.Take(':')) {
                    return std::nullopt;
                }
                const auto offsetMinutes = in.Digits(2);
                if (!offsetMinutes || *offsetMinutes > 59) {
                    return std::nullopt;
                }
                offset = minutes(*offsetHours * 60 + *offsetMinutes);
                // The sign states how far local time is ahead of UTC, which is why the offset is
                // subtracted at the end.
                if (sign == '-') {
                    offset = -offset;
                }
            }
        }
    }
    if (!in.AtEnd()) {
        return std::nullopt;
    }
    // The clock's time points span only about 1677 to 2262; a date beyond would wrap around into
    // some other date, so it does not count as a time at all.
    constexpr std::int64_t limitSeconds = duration_cast<seconds>(system_clock::duration::max()).count();
    // Worked out in whole seconds with 64 bits, where four-digit years fit easily, before anything
    // is converted to the clock's finer unit. The offset is included, so the limit applies to the
    // UTC time.
    const std::int64_t wholeSeconds = static_cast<std::int64_t>(sys_days(date).time_since_epoch().count()) * 86400 +
                                      ticks / 10'000'000 - static_cast<std::int64_t>(offset.count()) * 60;
    if (wholeSeconds >= limitSeconds || wholeSeconds <= -limitSeconds) {
        return std::nullopt;
    }
    const auto local = sys_days(date) +
                       duration_cast<system_clock::duration>(duration<std::int64_t, std::ratio<1, 10'000'000>>(ticks));
    return time_point_cast<system_clock::duration>(local - offset);
}

boost::json::value ParseJson(std::string_view text, const boost::json::parse_options& options) {
    boost::json::error_code error;
    // The overload with an error code does not throw on bad syntax, so callers see the same
    // InvalidDataError as for a mismatch.
    boost::json::value value = boost::json::parse(text, error, {}, options);
    if (error) {
        throw InvalidDataError(fmt::format("The text is not a valid JSON document: {}.", error.message()));
    }
    return value;
}

} // namespace Lumapak::Core::Json
