// Port services: the port heap on malloc, a no-op critical section, console output to stdout.
#define ZN_FAKE __attribute__((weak))
#include <stdio.h>
#include <stdlib.h>

#include "supervisor/port.h"
#include "supervisor/shared/safe_mode.h"

ZN_FAKE void *port_malloc(size_t size, bool dma_capable) { return malloc(size); }
ZN_FAKE void port_free(void *ptr) { free(ptr); }
// A fixed figure, unrelated to what malloc could really provide.
ZN_FAKE size_t port_heap_get_largest_free_size(void) { return 64 * 1024; }
ZN_FAKE void port_wake_main_task(void) {}
ZN_FAKE void port_background_task(void) {}
ZN_FAKE void common_hal_mcu_disable_interrupts(void) {}
ZN_FAKE void common_hal_mcu_enable_interrupts(void) {}
// Prints the reason to stderr and aborts, so the call does not return and the test process ends
// visibly.
ZN_FAKE void reset_into_safe_mode(safe_mode_t reason) {
    fprintf(stderr, "reset_into_safe_mode(%d)\n", static_cast<int>(reason));
    abort();
}
// Bytes go out unchanged: a line feed gets no added carriage return here.
ZN_FAKE void zn_hal_stdout_tx_strn_cooked(const char *str, size_t len) { fwrite(str, 1, len, stdout); }
