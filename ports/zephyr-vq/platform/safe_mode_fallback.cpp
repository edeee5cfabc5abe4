// Stand-in for the supervisor's reset into safe mode, for builds without the supervisor: it
// reports the reason on the console and ends the firmware as a fatal halt (the board then exits
// with a non-zero status) rather than rebooting into a loop. The supervisor's own definition
// replaces it.
#include <unistd.h>
#include <vq_critical_section.h>
#include <zephyr/kernel.h>

#include "host_internal.h"
#include "supervisor/shared/safe_mode.h"

static void (*safe_mode_hook)(int reason);

void zn_host_set_safe_mode_hook(void (*hook)(int reason)) { safe_mode_hook = hook; }

__attribute__((weak)) void reset_into_safe_mode(safe_mode_t reason) {
    if (safe_mode_hook != nullptr) {
        safe_mode_hook(static_cast<int>(reason));
    }
    printk("reset_into_safe_mode: reason %d\n", static_cast<int>(reason));
    _exit(ZN_BOARD_EXIT_FATAL);
}
