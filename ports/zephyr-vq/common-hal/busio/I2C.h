// The port's I2C bus object: a devicetree controller and the cooperative bus lock.
#pragma once

#include <zephyr/device.h>
#include <zephyr/kernel.h>

#include "py/obj.h"

typedef struct _busio_i2c_obj_t {
    zn_obj_base_t base;
    const struct device *i2c_device;
    struct k_mutex mutex;  // the bus lock
    bool has_lock;         // true between a successful try_lock and unlock
} busio_i2c_obj_t;
