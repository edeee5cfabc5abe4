// Calendar arithmetic (simple leap-year rule, unsigned 32-bit seconds).
#include "shared/timeutils/timeutils.h"

// Days before each month of a common year.
static const uint16_t days_since_jan1[13] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365};
// Month lengths from March to February (February of a leap year).
static const uint8_t days_in_month[12] = {31, 30, 31, 30, 31, 31, 30, 31, 30, 31, 31, 29};

static bool is_leap(uint32_t year) { return (year & 3) == 0; }

uint32_t timeutils_days_in_month(uint32_t year, uint32_t month) {
    uint32_t mdays = days_since_jan1[month] - days_since_jan1[month - 1];
    if (month == 2 && is_leap(year)) {
        mdays++;
    }
    return mdays;
}

uint32_t timeutils_year_day(uint32_t year, uint32_t month, uint32_t day) {
    uint32_t yday = days_since_jan1[month - 1] + day;
    if (month >= 3 && is_leap(year)) {
        yday++;
    }
    return yday;
}

uint32_t timeutils_seconds_since_1970(uint32_t year, uint32_t month, uint32_t day, uint32_t hour, uint32_t minute, uint32_t second) {
    uint32_t days = year * 365u + (year - 1969u) / 4u + timeutils_year_day(year, month, day) - 719051u;
    return days * 86400u + hour * 3600u + minute * 60u + second;
}

void timeutils_seconds_since_1970_to_struct_time(uint32_t t, timeutils_struct_time_t *tm) {
    uint32_t secs_of_day = t % 86400u;
    tm->tm_hour = static_cast<uint8_t>(secs_of_day / 3600u);
    tm->tm_min = static_cast<uint8_t>(secs_of_day / 60u % 60u);
    tm->tm_sec = static_cast<uint8_t>(secs_of_day % 60u);
    uint32_t days = t / 86400u;
    // 1970-01-01 was a Thursday.
    tm->tm_wday = static_cast<uint8_t>((days + 3u) % 7u);

    // Days since 1968-03-01, in four-year cycles that start on 1 March of a leap year.
    uint32_t d = days + 671u;
    uint32_t cycle = d / 1461u;
    uint32_t r = d % 1461u;
    uint32_t y = r / 365u;
    if (y > 3) {
        y = 3;
    }
    uint32_t year = 1968u + 4u * cycle + y;
    r -= 365u * y;

    uint32_t month = 0;
    while (month < 11 && r >= days_in_month[month]) {
        r -= days_in_month[month];
        month++;
    }
    // Index 0 is March; 10 and 11 are January and February of the next year.
    month += 3;
    if (month > 12) {
        month -= 12;
        year++;
    }
    tm->tm_year = static_cast<uint16_t>(year);
    tm->tm_mon = static_cast<uint8_t>(month);
    tm->tm_mday = static_cast<uint8_t>(r + 1);
    tm->tm_yday = static_cast<uint16_t>(timeutils_year_day(year, month, r + 1));
}

// Floor division and the matching remainder (0 <= remainder < divisor).
static int64_t floor_div(int64_t a, int64_t b, int64_t *rem) {
    int64_t q = a / b;
    int64_t r = a % b;
    if (r < 0) {
        r += b;
        q -= 1;
    }
    *rem = r;
    return q;
}

// Days in four years under the simple leap rule: a date moves by exactly four years.
static constexpr int64_t DAYS_PER_CYCLE = 4 * 365 + 1;

uint32_t timeutils_mktime_1970(int32_t year, int32_t month, int32_t mday, int32_t hours, int32_t minutes, int32_t seconds) {
    // Carried in 64 bits, so that no field of any 32-bit value overflows.
    int64_t sec, min, hour, mon, day;
    min = minutes + floor_div(seconds, 60, &sec);
    hour = hours + floor_div(min, 60, &min);
    day = mday + floor_div(hour, 24, &hour);
    int64_t y = year + floor_div(static_cast<int64_t>(month) - 1, 12, &mon);
    mon += 1;
    // Whole four-year cycles go into the year first, leaving a day of 1 to 1461: the month walk
    // below then takes at most 48 steps, whatever the day was.
    y += 4 * floor_div(day - 1, DAYS_PER_CYCLE, &day);
    day += 1;
    for (;;) {
        int64_t mdays = timeutils_days_in_month(static_cast<uint32_t>(y), static_cast<uint32_t>(mon));
        if (day <= mdays) {
            break;
        }
        day -= mdays;
        if (++mon == 13) {
            mon = 1;
            y++;
        }
    }
    // A year outside the exact range wraps in the unsigned seconds, as the arithmetic always has.
    return timeutils_seconds_since_1970(static_cast<uint32_t>(y), static_cast<uint32_t>(mon), static_cast<uint32_t>(day),
                                        static_cast<uint32_t>(hour), static_cast<uint32_t>(min), static_cast<uint32_t>(sec));
}
