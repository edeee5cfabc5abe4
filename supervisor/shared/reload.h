// Auto-reload: a change to the drive from a remote workflow stops the running program and, once
// the drive has been quiet for a while, runs it again. Also the reload request of
// supervisor.reload().
#pragma once

#include "py/misc.h"
#include "shared-bindings/supervisor/RunReason.h"

enum {
    AUTORELOAD_SUSPEND_REPL = 0x1,
    AUTORELOAD_SUSPEND_BLE = 0x2,
    AUTORELOAD_SUSPEND_USB = 0x4,
    AUTORELOAD_SUSPEND_WEB = 0x8,
};

// Quiet time after the last change before a reload (milliseconds).
constexpr uint32_t AUTORELOAD_DELAY_MS = 750;

// Record the run reason, pend the reload exception and wake the main thread (any context).
void reload_initiate(supervisor_run_reason_t run_reason);

void autoreload_trigger(void);
bool autoreload_ready(void);
bool autoreload_pending(void);
void autoreload_reset(void);
void autoreload_enable(void);
void autoreload_disable(void);
bool autoreload_is_enabled(void);
void autoreload_suspend(uint32_t suspend_reason);
void autoreload_resume(uint32_t suspend_reason);
