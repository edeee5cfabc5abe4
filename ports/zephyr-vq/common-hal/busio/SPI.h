// The port's SPI bus object: a devicetree controller, the bus lock, two configuration slots and
// the completion signal of asynchronous transfers.
#pragma once

#include <zephyr/device.h>
#include <zephyr/drivers/spi.h>
#include <zephyr/kernel.h>

#include "py/obj.h"

typedef struct _busio_spi_obj_t {
    zn_obj_base_t base;
    const struct device *spi_device;
    struct k_mutex mutex;  // the bus lock
    bool has_lock;
    // Two slots: a change of clock rate or mode writes the other slot and makes it active, so the
    // driver sees a new configuration pointer and reconfigures.
    struct spi_config config[2];
    uint8_t active_config;
    struct k_poll_signal signal;  // raised by the driver when a transfer completes
} busio_spi_obj_t;
