// busio.UART: the serial-port object. It has no Python methods on this build; it is the backend
// of the serial console and of board.UART().
#pragma once

#include "ports/zephyr-vq/common-hal/busio/UART.h"
#include "py/obj.h"

typedef enum {
    BUSIO_UART_PARITY_NONE = 0,
    BUSIO_UART_PARITY_EVEN = 1,
    BUSIO_UART_PARITY_ODD = 2,
} busio_uart_parity_t;

extern const zn_obj_type_t busio_uart_type;

// Binds self to the UART device: receive interrupt, a queue of receiver_buffer_size one-byte
// messages over receiver_buffer, reads that wait forever. Returns the object that now serves the
// device: self, or, when another object already receives from this device, that object (the
// driver keeps one receive callback per UART, so a second object would silently take the first
// one's input; the caller must use the returned object, and self stays unused).
busio_uart_obj_t *common_hal_busio_uart_construct_from_device(busio_uart_obj_t *self, const struct device *device,
                                                              uint16_t receiver_buffer_size, byte *receiver_buffer);
// Takes up to len bytes, each waiting up to the read timeout; stops at the first failure.
size_t common_hal_busio_uart_read(busio_uart_obj_t *self, uint8_t *data, size_t len, int *errcode);
// Sends every byte with the driver's polled output; returns len.
size_t common_hal_busio_uart_write(busio_uart_obj_t *self, const uint8_t *data, size_t len, int *errcode);
uint32_t common_hal_busio_uart_rx_characters_available(busio_uart_obj_t *self);
