// The time module: the monotonic clock, sleeping that keeps background work running, and
// conversions between seconds and broken-down time (there is no real-time clock).
#pragma once

#include "py/obj.h"

extern const zn_obj_module_t time_module;

// Milliseconds since start-up.
uint64_t common_hal_time_monotonic_ms(void);
// Nanoseconds since start-up, from the raw 1/1024 s ticks and their 1/32768 s remainder.
uint64_t common_hal_time_monotonic_ns(void);
// Waits ms milliseconds running background callbacks; returns early when an exception is pending.
void common_hal_time_delay_ms(uint32_t ms);
