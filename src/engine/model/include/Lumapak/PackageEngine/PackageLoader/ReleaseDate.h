#pragma once
// The publication time of an update as package details report it: "yyyy-MM-dd", optionally with a
// time "HH:mm[:ss[.fraction]]" after "T" or a blank, optionally followed by "Z" or an offset
// "+HH:mm" / "-HH:mm"; or the invariant "MM/dd/yyyy" with the same optional time. A time without an
// offset is local time.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

namespace Lumapak::PackageEngine::PackageLoader {

struct ReleaseDate {
    // 100 ns, which spans every year from 1 to 9999 (the system clock's nanoseconds do not).
    using Ticks = std::chrono::duration<std::int64_t, std::ratio<1, 10000000>>;

    // The instant, in UTC.
    std::chrono::sys_time<Ticks> Utc;
    // The calendar day as written (local days for texts without an offset; with an offset, the
    // local day of the instant).
    std::chrono::year_month_day Day;

    // None for any other text, and for dates or times that do not exist. Never raises.
    static std::optional<ReleaseDate> Parse(std::string_view text);
};

} // namespace Lumapak::PackageEngine::PackageLoader
