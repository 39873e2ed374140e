#include "Lumapak/Core/Text/Formats.h"

#include "Lumapak/Platform/Environment.h"
#include "Lumapak/Platform/TimeZone.h"
#include "TestSupport.h"
#include "TimeZones.h"

#include <gtest/gtest.h>

using namespace std::chrono;
using namespace Lumapak::Core::Text;
using VkzTest::ScopedEnv;

namespace {

const SystemTime kWinterMorning = sys_days{2026y / December / 22} + 7h + 28min + 4s + nanoseconds(123456789);

TEST(LogTimeFormat, TwelveHourClockWithDesignators) {
    const DayPeriodDesignators invariant{"AM", "PM"};
    const auto day = sys_days{2026y / March / 5};
    const struct {
        SystemTime time;
        seconds offset;
        const char* expected;
    } cases[] = {
        {day + 7h + 28min + 4s, 0s, "2026-03-05 7:28:04 AM"},
        {day + 5min, 0s, "2026-03-05 12:05:00 AM"},
        {day + 12h, 0s, "2026-03-05 12:00:00 PM"},
        {day + 23h + 59min + 59s + 999ms, 0s, "2026-03-05 11:59:59 PM"},
        {day + 23h + 30min, 1h, "2026-03-06 12:30:00 AM"},
        {day + 30min, -1h, "2026-03-04 11:30:00 PM"},
        {sys_days{1969y / December / 31} + 13h, 0s, "1969-12-31 1:00:00 PM"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FormatLogTime(c.time, c.offset, invariant), c.expected);
    }
    // A culture without designators prints nothing for them; the pattern's space stays.
    EXPECT_EQ(FormatLogTime(day + 7h, 0s, {"", ""}), "2026-03-05 7:00:00 ");
}

TEST(LogTimeFormat, CultureDataComesFromIcu) {
    EXPECT_EQ(DayPeriodDesignatorsOf(""), (DayPeriodDesignators{"AM", "PM"}));
    EXPECT_EQ(DayPeriodDesignatorsOf("de-DE"), (DayPeriodDesignators{"AM", "PM"}));
    EXPECT_EQ(DayPeriodDesignatorsOf("ja-JP"),
              (DayPeriodDesignators{"\xE5\x8D\x88\xE5\x89\x8D", "\xE5\x8D\x88\xE5\xBE\x8C"}));
    EXPECT_EQ(NumberSymbolsOf("").DecimalSeparator, ".");
    EXPECT_EQ(NumberSymbolsOf("de-DE").DecimalSeparator, ",");
    EXPECT_EQ(NumberSymbolsOf("en-US").DecimalSeparator, ".");
}

TEST(LogTimeFormat, LocalTimeUnderTheCurrentCulture) {
    Lumapak::Platform::ScopedTimeZoneOverride zone(VkzTest::CentralEuropeanOffset);
    {
        const Lumapak::Platform::ScopedCultureOverride lang("ja-JP");
        EXPECT_EQ(FormatLogTime(kWinterMorning), "2026-12-22 8:28:04 \xE5\x8D\x88\xE5\x89\x8D");
    }
    const Lumapak::Platform::ScopedCultureOverride lang("");
    EXPECT_EQ(FormatLogTime(kWinterMorning), "2026-12-22 8:28:04 AM");
}

TEST(GeneralShortDateTimeFormat, ShortDateAndShortTimeOfTheCulture) {
    const struct {
        const char* culture;
        seconds offset;
        const char* expected;
    } cases[] = {
        {"de-DE", 0s, "22.12.2026 07:28"},    {"de-DE", 1h, "22.12.2026 08:28"}, {"en-US", 0s, "12/22/2026 7:28 AM"},
        {"en-US", 10h, "12/22/2026 5:28 PM"}, {"", 0s, "12/22/2026 07:28"},      {"", -8h, "12/21/2026 23:28"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FormatGeneralShortDateTime(kWinterMorning, c.offset, c.culture), c.expected) << c.culture;
    }
    Lumapak::Platform::ScopedTimeZoneOverride zone(VkzTest::CentralEuropeanOffset);
    const Lumapak::Platform::ScopedCultureOverride lang("de-DE");
    EXPECT_EQ(FormatGeneralShortDateTime(kWinterMorning), "22.12.2026 08:28");
}

TEST(RoundTripFormat, SevenFractionDigitsWithZOrOffset) {
    EXPECT_EQ(FormatRoundTripUtc(kWinterMorning), "2026-12-22T07:28:04.1234567Z");
    EXPECT_EQ(FormatRoundTrip(kWinterMorning, 60min), "2026-12-22T08:28:04.1234567+01:00");
    EXPECT_EQ(FormatRoundTrip(kWinterMorning, -330min), "2026-12-22T01:58:04.1234567-05:30");
    EXPECT_EQ(FormatRoundTrip(kWinterMorning, 0min), "2026-12-22T07:28:04.1234567+00:00");
    EXPECT_EQ(FormatRoundTripUtc(sys_days{2026y / January / 31} + 8h + 15min), "2026-01-31T08:15:00.0000000Z");
    EXPECT_EQ(FormatRoundTripUtc(sys_days{1969y / December / 31} + 23h + 59min + 59s + 500ms),
              "1969-12-31T23:59:59.5000000Z");
    Lumapak::Platform::ScopedTimeZoneOverride zone(VkzTest::CentralEuropeanOffset);
    EXPECT_EQ(FormatRoundTripLocal(kWinterMorning), "2026-12-22T08:28:04.1234567+01:00");
    EXPECT_EQ(FormatRoundTripLocal(sys_days{2026y / July / 1} + 10h), "2026-07-01T12:00:00.0000000+02:00");
}

TEST(NumberFormat, UpToThreeDecimals) {
    const NumberSymbols invariant;
    const struct {
        double value;
        const char* expected;
    } cases[] = {
        {60, "60"},
        {1.5, "1.5"},
        {0, "0"},
        {0.1 + 0.2, "0.3"},
        {1.0005, "1.001"},
        {2.0004, "2"},
        {0.0005, "0.001"},
        {0.0004, "0"},
        {999.9996, "1000"},
        {123.4567, "123.457"},
        {-1.5, "-1.5"},
        {-0.0001, "-0"},
        {1e20, "100000000000000000000"},
        {1.23e-7, "0"},
        {12345678.9125, "12345678.913"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FormatUpToThreeDecimals(c.value, invariant), c.expected) << c.value;
    }
    EXPECT_EQ(FormatUpToThreeDecimals(1.5, NumberSymbolsOf("de-DE")), "1,5");
    const Lumapak::Platform::ScopedCultureOverride lang("de-DE");
    EXPECT_EQ(FormatUpToThreeDecimals(2.25), "2,25");
    EXPECT_EQ(FormatUpToThreeDecimals(60), "60");
}

} // namespace
