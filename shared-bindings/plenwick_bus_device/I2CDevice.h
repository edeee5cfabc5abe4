// plenwick_bus_device.i2c_device.I2CDevice.
#pragma once

#include "py/obj.h"
#include "shared-module/plenwick_bus_device/I2CDevice.h"

extern const zn_obj_type_t plenwick_bus_device_i2cdevice_type;
extern const zn_obj_module_t plenwick_bus_device_i2c_device_module;

void common_hal_plenwick_bus_device_i2cdevice_construct(plenwick_bus_device_i2cdevice_obj_t *self, zn_obj_t i2c,
                                                       uint8_t device_address);
// Waits for the bus lock, running background callbacks; returns without it when interrupted.
void common_hal_plenwick_bus_device_i2cdevice_lock(plenwick_bus_device_i2cdevice_obj_t *self);
void common_hal_plenwick_bus_device_i2cdevice_unlock(plenwick_bus_device_i2cdevice_obj_t *self);
// Lock, probe, unlock; ValueError when nothing answers.
void common_hal_plenwick_bus_device_i2cdevice_probe_for_device(plenwick_bus_device_i2cdevice_obj_t *self);
