// Calendar arithmetic between seconds since 1970-01-01 00:00:00 and broken-down time. Every year
// divisible by 4 is a leap year, which is exact from 1970 to 2099; seconds are unsigned 32-bit.
#pragma once

#include <stdint.h>

typedef struct _timeutils_struct_time_t {
    uint16_t tm_year; // full year
    uint8_t tm_mon;   // 1-12
    uint8_t tm_mday;  // 1-31
    uint8_t tm_hour;
    uint8_t tm_min;
    uint8_t tm_sec;
    uint8_t tm_wday;  // Monday 0 ... Sunday 6
    uint16_t tm_yday; // 1 = 1 January
} timeutils_struct_time_t;

uint32_t timeutils_days_in_month(uint32_t year, uint32_t month);
uint32_t timeutils_year_day(uint32_t year, uint32_t month, uint32_t day);
uint32_t timeutils_seconds_since_1970(uint32_t year, uint32_t month, uint32_t day, uint32_t hour, uint32_t minute, uint32_t second);
void timeutils_seconds_since_1970_to_struct_time(uint32_t t, timeutils_struct_time_t *tm);
// Normalises out-of-range (also negative) fields first.
uint32_t timeutils_mktime_1970(int32_t year, int32_t month, int32_t mday, int32_t hours, int32_t minutes, int32_t seconds);
