// Stand-ins for the platform's critical section and the port's wake-up (see core_fakes.h).
#include <mutex>

#include "core_fakes.h"

// ---- Critical section and wake-up ----
static std::recursive_mutex critical;
static int critical_depth;
std::atomic<int> fake_critical_depth_max;
std::atomic<int> fake_wake_count;

void common_hal_mcu_disable_interrupts(void) {
    critical.lock();
    critical_depth++;
    if (critical_depth > fake_critical_depth_max) {
        fake_critical_depth_max = critical_depth;
    }
}

void common_hal_mcu_enable_interrupts(void) {
    critical_depth--;
    critical.unlock();
}

void port_wake_main_task(void) {
    fake_wake_count++;
}

// The port hook that background_callback_run_all calls first (empty on this board).
void port_background_task(void) {}
