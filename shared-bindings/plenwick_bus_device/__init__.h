// The plenwick_bus_device package (submodules i2c_device and spi_device).
#pragma once

#include "py/obj.h"
#include "shared-bindings/plenwick_bus_device/I2CDevice.h"
#include "shared-bindings/plenwick_bus_device/SPIDevice.h"

extern const zn_obj_module_t plenwick_bus_device_module;
