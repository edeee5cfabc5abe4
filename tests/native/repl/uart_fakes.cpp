// What the UART object uses from the interpreter: the interrupt character, the scheduled
// KeyboardInterrupt (counted here) and its type record.
#include <atomic>

#include "shared-bindings/busio/UART.h"

volatile int zn_interrupt_char = -1;
std::atomic<int> g_keyboard_interrupts;
void zn_sched_keyboard_interrupt(void) { g_keyboard_interrupts++; }
const zn_obj_type_t busio_uart_type = {};
