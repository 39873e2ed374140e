/*
 * Checks how ISO texts become points in time with an offset and how they are written back.
 * ParseIso gives an empty result for a text it refuses, so the tests either check the result first
 * or use a text that must parse. Where the text names no offset, a scoped time zone replaces the
 * machine's own, which keeps the expected values fixed.
 */
#include "Lumapak/Core/Text/DateTimeOffset.h"

#include "Lumapak/Platform/TimeZone.h"
#include "TestSupport.h"
#include "TimeZones.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono;
using Lumapak::Core::Text::DateTimeOffset;
using Lumapak::Core::Text::Ticks;

TEST(DateTimeOffsetTest, IsoTextsReadAndWriteBack) {
    struct Case {
        const char* Text;
        const char* Written; // nullptr: the text itself
    } cases[] = {
        {"2026-12-27T09:30:05+01:00", nullptr},
        {"2026-12-27T09:30:05.5-07:30", nullptr},
        {"2026-12-27T09:30:05.1234567+14:00", nullptr},
        {"2026-12-27T09:30:05.1200000+00:00", "2026-12-27T09:30:05.12+00:00"},
        {"2026-12-27T09:30Z", "2026-12-27T09:30:00+00:00"},
        {"2024-02-29T23:59:59.9999999-14:00", nullptr},
        {"0001-01-01T00:00:00+00:00", nullptr},
        {"9999-12-31T23:59:59.9999999+00:00", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Text);
        const auto parsed = DateTimeOffset::ParseIso(c.Text);
        ASSERT_TRUE(parsed);
        // Writing normalizes: trailing zeros of the fraction go, missing seconds are filled in,
        // and Z becomes +00:00.
        EXPECT_EQ(parsed->ToIsoString(), c.Written ? c.Written : c.Text);
    }
}

// The limits apply to the instant in UTC as well as to the fields: 0001-01-01T00:00+01:00 falls an
// hour before year 1, and 9999-12-31T23:59-01:00 falls in year 10000. An offset of 14 hours and
// seven fraction digits are still read, 15 hours and eight digits are not.
TEST(DateTimeOffsetTest, MalformedOrOutOfRangeTextsAreRefused) {
    for (const char* text :
         {"", "2026-12-27T", "2026-12-27 09:30", "2026-13-01", "2026-02-29", "2026-12-27T24:00", "2026-12-27T09:60",
          "2026-12-27T09:30:60", "2026-12-27T09:30:05.", "2026-12-27T09:30:05.12345678Z", "2026-12-27T09:30+15:00",
          "2026-12-27T09:30+01", "2026-12-27Z", "0000-12-31", "0001-01-01T00:00+01:00", "9999-12-31T23:59-01:00",
          "2026-12-27T09:30:05Zx", "+2026-12-27"}) {
        EXPECT_FALSE(DateTimeOffset::ParseIso(text)) << text;
    }
}

TEST(DateTimeOffsetTest, TextsWithoutOffsetTakeTheLocalOne) {
    Lumapak::Platform::ScopedTimeZoneOverride zone(VkzTest::CentralEuropeanOffset);
    EXPECT_EQ(DateTimeOffset::ParseIso("2026-07-01T12:00")->ToIsoString(), "2026-07-01T12:00:00+02:00");
    EXPECT_EQ(DateTimeOffset::ParseIso("2026-12-27")->ToIsoString(), "2026-12-27T00:00:00+01:00");
    // Beyond the system clock's years the offset of its nearer end applies.
    EXPECT_EQ(DateTimeOffset::ParseIso("9999-12-31")->ToIsoString(), "9999-12-31T00:00:00+01:00");
    // Compares two parsed offsets instead of naming one: the early date must borrow whatever the
    // zone gives near the clock's lower end.
    EXPECT_EQ(DateTimeOffset::ParseIso("0001-01-02T00:00")->Offset(), DateTimeOffset::ParseIso("1679-01-02")->Offset());
}

TEST(DateTimeOffsetTest, RoundTripFormKeepsSevenDigitsAndEqualityComparesInstants) {
    // The constructor takes the instant in UTC, and the offset changes just the time shown: 8h at
    // 60 minutes reads 09:00. A tick is 100 ns, so five ticks print as .0000005.
    const auto instant = sys_days(year(2026) / 12 / 27) + 8h + Ticks(5);
    const DateTimeOffset utc(instant, 0min);
    const DateTimeOffset berlin(instant, 60min);
    EXPECT_EQ(berlin.ToRoundTripString(), "2026-12-27T09:00:00.0000005+01:00");
    EXPECT_EQ(utc, berlin);
    EXPECT_EQ(DateTimeOffset().ToIsoString(), "0001-01-01T00:00:00+00:00");
}

TEST(IsoDateTest, OnlyTheExactDateFormIsRead) {
    EXPECT_EQ(Lumapak::Core::Text::ParseIsoDate("2026-12-26"), year(2026) / 12 / 26);
    EXPECT_EQ(Lumapak::Core::Text::FormatIsoDate(year(5) / 1 / 9), "0005-01-09");
    // A time after the date is refused here, although ParseIso reads such a text.
    for (const char* text : {"2026-12-26T00:00", "2026-2-26", "2026-02-30", "26-12-2026", ""}) {
        EXPECT_FALSE(Lumapak::Core::Text::ParseIsoDate(text)) << text;
    }
}

} // namespace
