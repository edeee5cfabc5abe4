// plenwick_bus_device.spi_device.SPIDevice.
#pragma once

#include "py/obj.h"
#include "shared-module/plenwick_bus_device/SPIDevice.h"

extern const zn_obj_type_t plenwick_bus_device_spidevice_type;
extern const zn_obj_module_t plenwick_bus_device_spi_device_module;

// Stores the settings; a chip select becomes a push-pull output at its inactive level.
void common_hal_plenwick_bus_device_spidevice_construct(plenwick_bus_device_spidevice_obj_t *self, zn_obj_t spi,
                                                       zn_obj_t cs, bool cs_active_value, uint32_t baudrate,
                                                       uint8_t polarity, uint8_t phase, uint8_t extra_clocks);
// Waits for the bus lock (a pending exception is raised at once), configures the bus, selects
// the device; returns the bus.
zn_obj_t common_hal_plenwick_bus_device_spidevice_enter(plenwick_bus_device_spidevice_obj_t *self);
// Deselects, sends the extra clocks, unlocks.
void common_hal_plenwick_bus_device_spidevice_exit(plenwick_bus_device_spidevice_obj_t *self);
