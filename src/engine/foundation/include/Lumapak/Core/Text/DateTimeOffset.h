#pragma once
// Calendar values of the stored formats, in the Windows runtime's range and resolution: a date and
// time with its offset from UTC (100 ns ticks, years 1 to 9999) and a calendar date, with their
// ISO 8601 text forms.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace Lumapak::Core::Text {

// 100 ns, the tick of the Windows runtime's clock values.
using Ticks = std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>;
using UtcTicks = std::chrono::sys_time<Ticks>;

class DateTimeOffset {
public:
    // 0001-01-01T00:00:00+00:00, the earliest representable value.
    DateTimeOffset() = default;
    // The instant seen at the offset (whole minutes).
    DateTimeOffset(UtcTicks instant, std::chrono::minutes offset) : instant_(instant), offset_(offset) {}
    // The instant at the local offset of that instant.
    static DateTimeOffset Local(std::chrono::system_clock::time_point instant);

    UtcTicks Instant() const noexcept { return instant_; }
    std::chrono::minutes Offset() const noexcept { return offset_; }
    // The wall-clock time at the offset, as ticks of that local calendar.
    std::chrono::local_time<Ticks> LocalTime() const noexcept;

    // "2026-12-27T09:30:05.5+01:00": the time to the second, then a point and the fraction only when
    // it is not zero, without trailing zeros, then the offset (never "Z").
    std::string ToIsoString() const;
    // "2026-12-27T09:30:05.1234567+01:00": always seven fraction digits.
    std::string ToRoundTripString() const;

    // A date alone ("2026-12-27", midnight), or date and time with minutes, optional seconds and one
    // to seven fraction digits, followed by "Z", an offset ("+01:00") or nothing (the local offset of
    // that time). None for anything else, also for values outside the calendar.
    static std::optional<DateTimeOffset> ParseIso(std::string_view text);

    // Equal when they name the same instant, whatever their offsets.
    bool operator==(const DateTimeOffset& other) const noexcept { return instant_ == other.instant_; }

private:
    UtcTicks instant_ = std::chrono::sys_days(std::chrono::year(1) / 1 / 1);
    std::chrono::minutes offset_{0};
};

// "2026-12-27" of a valid date with a year from 1 to 9999.
std::string FormatIsoDate(std::chrono::year_month_day date);
// Exactly "yyyy-MM-dd" naming a valid date of the years 1 to 9999; none otherwise.
std::optional<std::chrono::year_month_day> ParseIsoDate(std::string_view text);

} // namespace Lumapak::Core::Text
