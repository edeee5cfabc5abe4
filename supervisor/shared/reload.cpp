// Auto-reload. The trigger runs in the Bluetooth receive work queue; the stamp and flags are
// single words, and the reload exception reaches the VM through the pending-exception word.
#include "supervisor/shared/reload.h"

#include "py/obj.h"
#include "py/state.h"
#include "shared-module/supervisor/__init__.h"
#include "supervisor/port.h"
#include "supervisor/shared/tick.h"

static volatile bool autoreload_enabled;
static volatile uint32_t autoreload_suspended;
// supervisor_ticks_ms32() at the latest trigger; 0 = none pending.
static volatile uint32_t last_autoreload_trigger;

void reload_initiate(supervisor_run_reason_t run_reason) {
    supervisor_set_run_reason(run_reason);
    // Release: the run reason is visible before the main thread sees the exception.
    __atomic_store_n(&ZN_STATE_THREAD(zn_pending_exception), ZN_OBJ_FROM_PTR(&ZN_STATE_VM(zn_reload_exception)),
                     __ATOMIC_RELEASE);
    port_wake_main_task();
}

void autoreload_trigger(void) {
    if (!autoreload_enabled || autoreload_suspended != 0) {
        return;
    }
    bool was_pending = last_autoreload_trigger != 0;
    uint32_t now = supervisor_ticks_ms32();
    last_autoreload_trigger = now == 0 ? 1 : now;
    if (!was_pending) {
        reload_initiate(RUN_REASON_AUTO_RELOAD);
    }
}

bool autoreload_ready(void) {
    uint32_t stamp = last_autoreload_trigger;
    if (stamp == 0 || autoreload_suspended != 0) {
        return false;
    }
    // Modular difference: correct across the wrap of the 32-bit counter.
    return supervisor_ticks_ms32() - stamp > AUTORELOAD_DELAY_MS;
}

bool autoreload_pending(void) { return last_autoreload_trigger != 0; }

void autoreload_reset(void) { last_autoreload_trigger = 0; }

void autoreload_enable(void) {
    autoreload_enabled = true;
    last_autoreload_trigger = 0;
}

void autoreload_disable(void) { autoreload_enabled = false; }

bool autoreload_is_enabled(void) { return autoreload_enabled; }

void autoreload_suspend(uint32_t suspend_reason) {
    __atomic_fetch_or(&autoreload_suspended, suspend_reason, __ATOMIC_ACQ_REL);
}

void autoreload_resume(uint32_t suspend_reason) {
    __atomic_fetch_and(&autoreload_suspended, ~suspend_reason, __ATOMIC_ACQ_REL);
}
