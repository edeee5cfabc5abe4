// The port's time base, supervisor tick timer and idle wait on the kernel.
#include <zephyr/kernel.h>

#include "supervisor/port.h"
#include "supervisor/shared/background_callback.h"
#include "supervisor/shared/tick.h"

// Kernel ticks per second of the uptime counter.
static constexpr uint64_t KERNEL_TICKS_PER_SEC = 31250;

// Zero-filled kernel objects are ready to use before any code runs.
static struct k_timer tick_timer;
static K_EVENT_DEFINE(main_needed);
// The earliest wake-up asked for since the last idle wait (none: forever).
static bool have_next_timepoint;
static k_timepoint_t next_timepoint;
static k_timeout_t next_timeout = K_FOREVER;

static void _tick_function(struct k_timer *timer) {
    (void)timer;
    supervisor_tick();
}

uint64_t port_get_raw_ticks(uint8_t *subticks) {
    // 1/32768 s units from the kernel's 31250 Hz uptime.
    uint64_t s = static_cast<uint64_t>(k_uptime_ticks()) * 32768u / KERNEL_TICKS_PER_SEC;
    if (subticks != nullptr) {
        *subticks = static_cast<uint8_t>(s % 32u);
    }
    return s / 32u;
}

void port_enable_tick(void) {
    // Called with the timer stopped (first hold, inside the critical section): (re)bind the
    // expiry function, then start it with 31 kernel ticks, about 0.99 ms.
    k_timer_init(&tick_timer, _tick_function, nullptr);
    k_timer_start(&tick_timer, K_TICKS(31), K_TICKS(31));
}

void port_disable_tick(void) {
    k_timer_stop(&tick_timer);
}

void port_wake_main_task(void) {
    k_event_set(&main_needed, 1);
}

void port_interrupt_after_ticks(uint32_t ticks) {
    uint64_t k = static_cast<uint64_t>(ticks) * KERNEL_TICKS_PER_SEC / 1024u;
    int64_t now = k_uptime_ticks();
    // The largest absolute timeout the kernel takes; far beyond any real deadline.
    constexpr int64_t ABS_MAX = INT64_MAX / 4;
    int64_t abs = k > static_cast<uint64_t>(ABS_MAX - now) ? ABS_MAX : now + static_cast<int64_t>(k);
    k_timepoint_t tp = sys_timepoint_calc(K_TIMEOUT_ABS_TICKS(abs));
    if (!have_next_timepoint || sys_timepoint_cmp(tp, next_timepoint) < 0) {
        have_next_timepoint = true;
        next_timepoint = tp;
        next_timeout = sys_timepoint_timeout(tp);
    }
}

void port_idle_until_interrupt(void) {
    // The event is cleared when the wait begins. A callback queued just before that would have
    // its wake-up lost, so the queue is checked after clearing: anything queued later posts a
    // bit that the wait below sees.
    k_event_clear(&main_needed, UINT32_MAX);
    if (!background_callback_pending()) {
        k_event_wait(&main_needed, UINT32_MAX, false, next_timeout);
    }
    next_timeout = K_FOREVER;
    have_next_timepoint = false;
}

// Background hooks of the port: nothing to do on this board.
void port_background_task(void) {}
void port_start_background_tick(void) {}
void port_background_tick(void) {}
void port_finish_background_tick(void) {}
