// The port's UART object: interrupt-driven reception into a kernel message queue of one-byte
// messages, polled transmission.
#pragma once

#include <zephyr/device.h>
#include <zephyr/kernel.h>

#include "py/obj.h"

typedef struct _busio_uart_obj_t {
    zn_obj_base_t base;
    const struct device *uart_device;
    struct k_msgq msgq;     // 1-byte messages over the caller's receive buffer
    k_timeout_t timeout;    // read wait per byte (forever)
    k_timeout_t write_timeout; // forever; writes are polled and never time out
    // Set by the receive interrupt when a byte found the queue full; while set, received bytes are
    // dropped. Cleared by a read that returns at least one byte.
    volatile bool rx_paused;
} busio_uart_obj_t;
