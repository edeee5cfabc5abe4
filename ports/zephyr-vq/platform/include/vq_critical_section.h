// The firmware's one nested critical section, shared by the main thread, interrupt handlers and
// platform threads. While it is held no interrupt handler runs and no platform thread starts an
// item of work; code inside must not wait.
#pragma once

#include <stdint.h>

void common_hal_mcu_disable_interrupts(void);
// Leaves one level; a leave without a matching enter resets into safe mode INTERRUPT_ERROR.
void common_hal_mcu_enable_interrupts(void);

// At the end of a program run: a section the program left held (microcontroller.
// disable_interrupts() without its enable) is left completely, so that the tick, console input
// and Ctrl-C work again in the supervisor. Does nothing when the caller does not hold it.
void vq_critical_section_end_of_run(void);

// Depth of nesting (0 outside the section).
uint32_t vq_critical_section_depth(void);

// Test hook for the fallback of reset_into_safe_mode that the platform provides until the
// supervisor defines its own: when set, the fallback calls it with the reason (it must not
// return, e.g. it jumps back into the test) instead of ending the firmware.
void zn_host_set_safe_mode_hook(void (*hook)(int reason));
