// The port's clock: the supervisor tick's time base.
#include "shared-bindings/time/__init__.h"

#include "supervisor/port.h"
#include "supervisor/shared/tick.h"

uint64_t common_hal_time_monotonic_ms(void) { return supervisor_ticks_ms64(); }

uint64_t common_hal_time_monotonic_ns(void) {
    uint8_t subticks = 0;
    uint64_t ticks = port_get_raw_ticks(&subticks);
    // 1/1024 s is 976562.5 ns; 1/32768 s is about 30518 ns.
    return ticks * 976562u + ticks / 2u + static_cast<uint64_t>(subticks) * 30518u;
}

void common_hal_time_delay_ms(uint32_t ms) { zn_hal_delay_ms(ms); }
