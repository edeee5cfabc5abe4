// The console: one logical byte stream over the board's transports, and the interpreter's console
// primitives.
#pragma once

#include "py/misc.h"

void serial_early_init(void);
void serial_init(void);
bool serial_connected(void);
uint32_t serial_bytes_available(void);
char serial_read(void);
uint32_t serial_write_substring(const char *text, uint32_t length);
void serial_write(const char *text);
bool serial_console_write_disable(bool disabled);
bool serial_display_write_disable(bool disabled);

// The byte that interrupts a running program (3 while user code runs, -1 otherwise).
extern volatile int zn_interrupt_char;
void zn_hal_set_interrupt_char(int c);

void zn_hal_stdout_tx_strn(const char *str, size_t len);
void zn_hal_stdout_tx_str(const char *str);
void zn_hal_stdout_tx_strn_cooked(const char *str, size_t len);
int zn_hal_stdin_rx_chr(void);
uintptr_t zn_hal_stdio_poll(uintptr_t poll_flags);

// While set, console output is also captured here (boot_out.txt), at most 512 bytes.
extern vstr_t *boot_output;

// Port console (ports/zephyr-vq/supervisor/serial.cpp): the static UART object over UARTE20.
struct _busio_uart_obj_t;
extern struct _busio_uart_obj_t uart_console;
void port_serial_early_init(void);
void port_serial_init(void);
bool port_serial_connected(void);
char port_serial_read(void);
uint32_t port_serial_bytes_available(void);
void port_serial_write_substring(const char *text, uint32_t length);
