// Calendar arithmetic: conversions both ways and the normalisation of out-of-range fields.
#include <gtest/gtest.h>

#include "shared/timeutils/timeutils.h"

namespace {

// Checks the conversion between seconds since 1970 and calendar fields on fixed dates, on a long
// run of days, on month and year-day lengths, and on mktime with fields out of range. A Civil row
// pairs a second count with the fields it must give, and the same row is used in both directions;
// weekdays count from Monday as 0 and year days from 1. Many mktime cases take their expected
// value from timeutils_seconds_since_1970, so a fault there also shows up in them.
struct Civil {
    uint32_t secs;
    int year, mon, mday, hour, min, sec, wday, yday;
};

// The rows cover a leap day (31 + 29 = year day 60), the last second of a leap year (day 366) and
// 2100, whose count is above 2147483647 and needs an unsigned type.
const Civil civil_cases[] = {
    {0, 1970, 1, 1, 0, 0, 0, 3, 1},
    {951782400, 2000, 2, 29, 0, 0, 0, 1, 60},
    {951868800, 2000, 3, 1, 0, 0, 0, 2, 61},
    {946684800, 2000, 1, 1, 0, 0, 0, 5, 1},
    {1472748214, 2016, 9, 1, 16, 43, 34, 3, 245},
    {1609459199, 2020, 12, 31, 23, 59, 59, 3, 366},
    {4102444800u, 2100, 1, 1, 0, 0, 0, 4, 1},
};

TEST(TimeUtils, SecondsToCalendarAndBack) {
    for (const Civil &c : civil_cases) {
        timeutils_struct_time_t tm;
        timeutils_seconds_since_1970_to_struct_time(c.secs, &tm);
        EXPECT_EQ(tm.tm_year, c.year) << c.secs;
        EXPECT_EQ(tm.tm_mon, c.mon) << c.secs;
        EXPECT_EQ(tm.tm_mday, c.mday) << c.secs;
        EXPECT_EQ(tm.tm_hour, c.hour) << c.secs;
        EXPECT_EQ(tm.tm_min, c.min) << c.secs;
        EXPECT_EQ(tm.tm_sec, c.sec) << c.secs;
        EXPECT_EQ(tm.tm_wday, c.wday) << c.secs;
        EXPECT_EQ(tm.tm_yday, c.yday) << c.secs;
        EXPECT_EQ(timeutils_seconds_since_1970(c.year, c.mon, c.mday, c.hour, c.min, c.sec), c.secs);
    }
}

TEST(TimeUtils, EveryDayRoundTrips) {
    // Every day from 1970 to 2099, at a time of day that varies.
    for (uint32_t d = 0; d < 47482; d++) {
        uint32_t s = d * 86400u + (d * 3607u) % 86400u;
        timeutils_struct_time_t tm;
        timeutils_seconds_since_1970_to_struct_time(s, &tm);
        ASSERT_GE(tm.tm_mday, 1);
        ASSERT_LE(tm.tm_mday, timeutils_days_in_month(tm.tm_year, tm.tm_mon));
        ASSERT_EQ(timeutils_seconds_since_1970(tm.tm_year, tm.tm_mon, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec), s);
    }
}

TEST(TimeUtils, MonthLengthsAndYearDays) {
    EXPECT_EQ(timeutils_days_in_month(2021, 2), 28u);
    EXPECT_EQ(timeutils_days_in_month(2024, 2), 29u);
    EXPECT_EQ(timeutils_days_in_month(2100, 2), 29u); // the simple rule
    EXPECT_EQ(timeutils_days_in_month(2021, 12), 31u);
    // 31 + 28 + 1 is 60; the leap day in 2024 makes it 61.
    EXPECT_EQ(timeutils_year_day(2021, 3, 1), 60u);
    EXPECT_EQ(timeutils_year_day(2024, 3, 1), 61u);
}

TEST(TimeUtils, MktimeNormalisesFields) {
    // Excess carries upwards: in 25:61:61, 61 s is 1 min 1 s, 62 min is 1 h 2 min and 26 h is 1
    // day 2 h. Day 400 of 2020 is 366 + 34, so 3 February. Month 0 is the December before.
    const struct {
        int32_t y, mo, d, h, mi, s;
        uint32_t expected;
    } cases[] = {
        {2021, 13, 1, 0, 0, 0, timeutils_seconds_since_1970(2022, 1, 1, 0, 0, 0)},
        {2021, 3, 0, 0, 0, 0, timeutils_seconds_since_1970(2021, 2, 28, 0, 0, 0)},
        {1970, 1, 2, 0, 0, -1, 86399},
        {2021, 0, 1, 0, 0, 0, timeutils_seconds_since_1970(2020, 12, 1, 0, 0, 0)},
        {2021, 1, 1, 25, 61, 61, timeutils_seconds_since_1970(2021, 1, 2, 2, 2, 1)},
        {2020, 1, 400, 0, 0, 0, timeutils_seconds_since_1970(2021, 2, 3, 0, 0, 0)},
        {2021, -11, 1, 0, 0, 0, timeutils_seconds_since_1970(2020, 1, 1, 0, 0, 0)},
        // Far-out days move by whole four-year cycles; the extremes of every field neither overflow
        // nor take long.
        {2000, 3, 1 + 1461 * 10, 0, 0, 0, timeutils_seconds_since_1970(2040, 3, 1, 0, 0, 0)},
        {2040, 2, 29 - 1461 * 5, 0, 0, 0, timeutils_seconds_since_1970(2020, 2, 29, 0, 0, 0)},
        {2000, 1, 1, 0, 0, 2147483647, 946684800u + 2147483647u},
        {2030, 1, 1, 0, -2147483647 - 1, 0, timeutils_seconds_since_1970(2030, 1, 1, 0, 0, 0) - 2147483648u * 60u},
        {2000, 1, 2147483647, 2147483647, 2147483647, 2147483647,
         static_cast<uint32_t>(946684800ull + 2147483646ull * 86400 + 2147483647ull * 3600 + 2147483647ull * 60 + 2147483647ull)},
    };
    for (const auto &c : cases) {
        // The row with the largest fields expects the low 32 bits of a 64-bit sum, so the result
        // has to wrap there and not saturate.
        EXPECT_EQ(timeutils_mktime_1970(c.y, c.mo, c.d, c.h, c.mi, c.s), c.expected) << c.y << "-" << c.mo << "-" << c.d;
    }
}

} // namespace
