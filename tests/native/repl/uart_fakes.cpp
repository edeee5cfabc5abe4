// What the UART object uses from the interpreter: the interrupt character, the scheduled
// KeyboardInterrupt and the main task's wake-up (counted here) and its type record.
#include <atomic>

#include "shared-bindings/busio/UART.h"

volatile int zn_interrupt_char = -1;
std::atomic<int> g_keyboard_interrupts;
void zn_sched_keyboard_interrupt(void) { g_keyboard_interrupts++; }
std::atomic<int> g_main_task_wakes;
void port_wake_main_task(void) { g_main_task_wakes++; }
const zn_obj_type_t busio_uart_type = {};
