/*
 * Checks how release date texts are read into an instant in UTC and a calendar day. The local time
 * zone is fixed for the accepted forms, so the expected values hold on every machine, and the
 * second test lists texts that must give no date at all.
 */
#include "Lumapak/PackageEngine/PackageLoader/ReleaseDate.h"
#include "Lumapak/Core/Text/Formats.h"
#include "Lumapak/Platform/TimeZone.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

namespace {

using Lumapak::PackageEngine::PackageLoader::ReleaseDate;
using namespace std::chrono;

// Brings the instant to the precision of the system clock, as the formatter takes it, so that
// results can be compared as text down to seven decimals.
std::string Utc(const ReleaseDate& date) {
    return Lumapak::Core::Text::FormatRoundTripUtc(time_point_cast<system_clock::duration>(date.Utc));
}

TEST(ReleaseDateTest, ReadsIsoAndInvariantFormsWithLocalTimeWhereNoOffsetIsGiven) {
    // Two hours east of UTC all year.
    Lumapak::Platform::ScopedTimeZoneOverride zone([](auto) { return std::chrono::seconds(2h); });
    struct Case {
        const char* text;
        const char* utc;
        year_month_day day;
    };
    // Texts without an offset are local, so two hours are taken off: midnight on 8 June is 22:00
    // UTC on the 7th, while the day stays the 8th. With +05:30, 14:24:05.5 becomes 08:54:05.5 UTC.
    // In the form with slashes the month comes first.
    const Case cases[] = {
        {"2026-06-08", "2026-06-07T22:00:00.0000000Z", 2026y / June / 8},
        {"2026-06-08T14:24:00Z", "2026-06-08T14:24:00.0000000Z", 2026y / June / 8},
        {"2026-06-08 14:24", "2026-06-08T12:24:00.0000000Z", 2026y / June / 8},
        {"2026-06-08T14:24:05.1234567", "2026-06-08T12:24:05.1234567Z", 2026y / June / 8},
        {"2026-06-08T14:24:05.5+05:30", "2026-06-08T08:54:05.5000000Z", 2026y / June / 8},
        // The day of an instant with an offset is the local day.
        {"2026-06-08T23:30:00-01:00", "2026-06-09T00:30:00.0000000Z", 2026y / June / 9},
        {"6/8/2026", "2026-06-07T22:00:00.0000000Z", 2026y / June / 8},
        {"06/08/2026 01:00:00", "2026-06-07T23:00:00.0000000Z", 2026y / June / 8},
        {"  2026-06-08  ", "2026-06-07T22:00:00.0000000Z", 2026y / June / 8},
        {"9999-12-31T23:59:59", "", 9999y / December / 31},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto date = ReleaseDate::Parse(c.text);
        ASSERT_TRUE(date.has_value());
        // The last case has no expected instant, because the system clock's finer duration may not
        // reach the year 9999. Its day is still checked.
        if (*c.utc) {
            EXPECT_EQ(Utc(*date), c.utc);
        }
        EXPECT_EQ(date->Day, c.day);
    }
}

TEST(ReleaseDateTest, RefusesOtherTextsAndDatesThatDoNotExist) {
    // Covers days, months, hours and minutes out of range, incomplete times, trailing text and the
    // year 0. Single digits are refused between dashes though accepted between slashes, and
    // 13/01/2026 fails because 13 is read as the month.
    for (const char* text :
         {"", "last week", "2026-02-30", "2026-13-01", "2026-6-8", "2026-06-08T24:00", "2026-06-08T12:60",
          "2026-06-08T12", "2026-06-08T12:00:00.", "2026-06-08T12:00+15:00", "2026-06-08Z1", "13/01/2026", "2026/06/08",
          "2026-06-08 garbage", "0000-01-01T00:00:00+14:00", "1/1/0000"}) {
        EXPECT_FALSE(ReleaseDate::Parse(text).has_value()) << text;
    }
}

} // namespace
