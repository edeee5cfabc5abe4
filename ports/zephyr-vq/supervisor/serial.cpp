// The port's console: a static UART object over the board UART (UARTE20). Its receive interrupt
// queues each byte; the interrupt character instead empties the queue and schedules a
// KeyboardInterrupt.
#include <zephyr/device.h>

#include "shared-bindings/busio/UART.h"
#include "supervisor/shared/serial.h"

// The queue holds a whole raw-paste flow-control window (128 bytes) twice over, so a host that
// keeps to the window never overflows it, however long the main thread takes to read.
static constexpr uint16_t CONSOLE_RX_QUEUE_SIZE = 256;

busio_uart_obj_t uart_console;
static byte console_rx_buf[CONSOLE_RX_QUEUE_SIZE];
static bool console_ready;

void port_serial_early_init(void) {
    const struct device *dev = device_get_binding("uart@c6000");
    if (dev == nullptr || !device_is_ready(dev)) {
        return;
    }
    common_hal_busio_uart_construct_from_device(&uart_console, dev, CONSOLE_RX_QUEUE_SIZE, console_rx_buf);
    console_ready = true;
}

void port_serial_init(void) {}

bool port_serial_connected(void) { return true; }

char port_serial_read(void) {
    // Only a byte that already waits is taken, so the read never blocks.
    if (!console_ready || common_hal_busio_uart_rx_characters_available(&uart_console) == 0) {
        return static_cast<char>(0xff);
    }
    uint8_t c;
    int errcode;
    if (common_hal_busio_uart_read(&uart_console, &c, 1, &errcode) != 1) {
        return static_cast<char>(0xff);
    }
    return static_cast<char>(c);
}

uint32_t port_serial_bytes_available(void) {
    return console_ready ? common_hal_busio_uart_rx_characters_available(&uart_console) : 0;
}

void port_serial_write_substring(const char *text, uint32_t length) {
    if (!console_ready) {
        return;
    }
    int errcode;
    common_hal_busio_uart_write(&uart_console, reinterpret_cast<const uint8_t *>(text), length, &errcode);
}
