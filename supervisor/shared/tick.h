// The supervisor tick (a ~1 ms kernel timer that runs only while held), the millisecond time base
// and the interruptible delay.
#pragma once

#include "py/misc.h"

// Take or drop one hold on the tick (any context).
void supervisor_enable_tick(void);
void supervisor_disable_tick(void);
// Called by the port's timer in interrupt context.
void supervisor_tick(void);
// The tick's background work (main thread).
void supervisor_background_tick(void *unused);

// Milliseconds since start-up from the 1/1024 s raw tick.
uint64_t supervisor_ticks_ms64(void);
uint32_t supervisor_ticks_ms32(void);

// Waits ms milliseconds running background callbacks; returns early, without raising, when an
// exception becomes pending.
void zn_hal_delay_ms(zn_uint_t ms);
