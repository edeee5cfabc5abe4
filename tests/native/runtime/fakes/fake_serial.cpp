// The port's serial console: output to stdout, no input.
#define ZN_FAKE __attribute__((weak))
#include <stdio.h>

#include "supervisor/shared/serial.h"

ZN_FAKE void port_serial_early_init(void) {}
ZN_FAKE void port_serial_init(void) {}
// Reports a connection, so output is not held back for want of a listener.
ZN_FAKE bool port_serial_connected(void) { return true; }
// The 0 is a filler, not a received character: the count of available bytes below stays at zero.
ZN_FAKE char port_serial_read(void) { return 0; }
ZN_FAKE uint32_t port_serial_bytes_available(void) { return 0; }
ZN_FAKE void port_serial_write_substring(const char *text, uint32_t length) { fwrite(text, 1, length, stdout); }
