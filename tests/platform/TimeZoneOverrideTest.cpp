/*
 * Checks that a scoped override decides the zone for UtcOffsetAt and LocalCalendarTime, and that
 * its end brings back the zone before it. The second test checks the two zone functions that the
 * first one uses as overrides.
 */
#include "Lumapak/Platform/TimeZone.h"

#include "TimeZones.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono;
using Lumapak::Platform::LocalCalendarTime;
using Lumapak::Platform::ScopedTimeZoneOverride;
using Lumapak::Platform::UtcOffsetAt;

// 2026-12-31 23:30:15 UTC, a Thursday: the next day, month and year start within the hour.
const auto kNewYearsEve = sys_days{2026y / December / 31} + 23h + 30min + 15s;

TEST(TimeZoneOverride, OffsetAndCalendarFollowTheInnermostZoneUntilItEnds) {
    // The machine's own zone is unknown here, so its offset is only compared with itself at the
    // end.
    const auto system = UtcOffsetAt(kNewYearsEve);
    {
        ScopedTimeZoneOverride outer(VkzTest::CentralEuropeanOffset);
        EXPECT_EQ(UtcOffsetAt(kNewYearsEve), 1h);
        const std::tm local = LocalCalendarTime(kNewYearsEve);
        // 23:30:15 UTC plus one hour is 00:30:15 on 1 January 2027. tm_year counts from 1900,
        // giving 127; tm_mon and tm_yday count from 0; tm_wday 5 is Friday.
        EXPECT_EQ(local.tm_year, 127);
        EXPECT_EQ(local.tm_mon, 0);
        EXPECT_EQ(local.tm_mday, 1);
        EXPECT_EQ(local.tm_hour, 0);
        EXPECT_EQ(local.tm_min, 30);
        EXPECT_EQ(local.tm_sec, 15);
        EXPECT_EQ(local.tm_wday, 5);
        EXPECT_EQ(local.tm_yday, 0);
        {
            ScopedTimeZoneOverride inner(VkzTest::UsEasternOffset);
            EXPECT_EQ(UtcOffsetAt(kNewYearsEve), -5h);
            const std::tm west = LocalCalendarTime(kNewYearsEve);
            // Five hours back is 18:30:15 on 31 December, the 365th day of 2026, so tm_yday is
            // 364.
            EXPECT_EQ(west.tm_mday, 31);
            EXPECT_EQ(west.tm_hour, 18);
            EXPECT_EQ(west.tm_yday, 364);
        }
        EXPECT_EQ(UtcOffsetAt(kNewYearsEve), 1h);
    }
    EXPECT_EQ(UtcOffsetAt(kNewYearsEve), system);
}

// The test zones change at their rules' instants, so tests of summer time see the real dates.
TEST(TimeZoneOverride, TestZonesChangeAtTheirSummerTimeInstants) {
    // Each pair of rows stands one second before a change and exactly on it. Between 8 and 29
    // March, and again between 25 October and 1 November, the zones are five hours apart instead
    // of six.
    const struct {
        sys_seconds instant;
        seconds central;
        seconds eastern;
    } cases[] = {
        {sys_days{2026y / March / 8} + 6h + 59min + 59s, 1h, -5h},    {sys_days{2026y / March / 8} + 7h, 1h, -4h},
        {sys_days{2026y / March / 29} + 59min + 59s, 1h, -4h},        {sys_days{2026y / March / 29} + 1h, 2h, -4h},
        {sys_days{2026y / October / 25} + 59min + 59s, 2h, -4h},      {sys_days{2026y / October / 25} + 1h, 1h, -4h},
        {sys_days{2026y / November / 1} + 5h + 59min + 59s, 1h, -4h}, {sys_days{2026y / November / 1} + 6h, 1h, -5h},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(VkzTest::CentralEuropeanOffset(c.instant), c.central) << c.instant.time_since_epoch().count();
        EXPECT_EQ(VkzTest::UsEasternOffset(c.instant), c.eastern) << c.instant.time_since_epoch().count();
    }
}

} // namespace
