// Supervisor tick, time base and delay.
#include "supervisor/shared/tick.h"

#include "py/runtime.h"
#include "supervisor/port.h"
#include "supervisor/shared/background_callback.h"

#if __has_include("vq_critical_section.h")
#include "vq_critical_section.h"
#else
// Counts holds on a port timer, and lets that timer's interrupt do little itself: it runs the
// filesystem tick and queues the slower work as a background callback. The same port clock
// supplies the millisecond time base and the delay. The delay alternates between running queued
// callbacks and sleeping, so queued work goes on while the caller waits.
void common_hal_mcu_disable_interrupts(void);
void common_hal_mcu_enable_interrupts(void);
#endif

// Work of subsystems that may be absent from a build (drive flush, displays): weak references.
extern void filesystem_tick(void) __attribute__((weak));
extern void filesystem_background(void) __attribute__((weak));
extern void displayio_background(void) __attribute__((weak));

static volatile int tick_enable_count;
static background_callback_t tick_callback;

void supervisor_enable_tick(void) {
    // The test of the count, the timer start and the increment must not be split by an interrupt
    // that takes or drops a hold itself.
    common_hal_mcu_disable_interrupts();
    if (tick_enable_count == 0) {
        port_enable_tick();
    }
    tick_enable_count = tick_enable_count + 1;
    common_hal_mcu_enable_interrupts();
}

void supervisor_disable_tick(void) {
    common_hal_mcu_disable_interrupts();
    // An unmatched disable is ignored; a negative count would make the next enable skip starting
    // the timer.
    if (tick_enable_count > 0) {
        tick_enable_count = tick_enable_count - 1;
        if (tick_enable_count == 0) {
            port_disable_tick();
        }
    }
    common_hal_mcu_enable_interrupts();
}

void supervisor_tick(void) {
    if (filesystem_tick) {
        filesystem_tick();
    }
    background_callback_add(&tick_callback, supervisor_background_tick, nullptr);
}

void supervisor_background_tick(void *unused) {
    (void)unused;
    port_start_background_tick();
    port_background_tick();
    if (displayio_background) {
        displayio_background();
    }
    if (filesystem_background) {
        filesystem_background();
    }
    port_finish_background_tick();
}

uint64_t supervisor_ticks_ms64(void) {
    // Rounds down: 1024 raw ticks give 1000 ms, and 1 raw tick gives 0.
    return port_get_raw_ticks(nullptr) * 1000u / 1024u;
}

uint32_t supervisor_ticks_ms32(void) {
    return static_cast<uint32_t>(supervisor_ticks_ms64());
}

// Now in 1/32768 s units.
static uint64_t now_subticks(void) {
    uint8_t sub = 0;
    uint64_t raw = port_get_raw_ticks(&sub);
    return raw * 32u + sub;
}

void zn_hal_delay_ms(zn_uint_t ms) {
    uint64_t start = now_subticks();
    // Widened before multiplying so the product cannot overflow 32 bits; 100 ms becomes 3276
    // units.
    uint64_t duration = static_cast<uint64_t>(ms) * 32768u / 1000u;
    uint64_t end = start + duration;
    for (;;) {
        // Signed, so a deadline already passed reads as negative rather than as a huge wait.
        int64_t remaining = static_cast<int64_t>(end - now_subticks());
        if (remaining < 1 || zn_hal_is_interrupted()) {
            break;
        }
        background_callback_run_all();
        if (zn_hal_is_interrupted()) {
            break;
        }
        // Measured again because the callbacks took time. Below 32 units, less than one raw tick,
        // the loop polls instead of sleeping past the deadline.
        remaining = static_cast<int64_t>(end - now_subticks());
        if (remaining >= 32) {
            uint64_t ticks = static_cast<uint64_t>(remaining) / 32u;
            port_interrupt_after_ticks(ticks > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(ticks));
            port_idle_until_interrupt();
        }
    }
}
