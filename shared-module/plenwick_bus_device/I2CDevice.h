// One device at a fixed address on a shared I2C bus.
#pragma once

#include "py/obj.h"

typedef struct {
    zn_obj_base_t base;
    zn_obj_t i2c;             // the bus, used only through method calls
    uint8_t device_address;   // the low 8 bits of the given address
} plenwick_bus_device_i2cdevice_obj_t;
