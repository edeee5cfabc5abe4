// One device behind a chip-select line on a shared SPI bus.
#pragma once

#include "py/obj.h"

typedef struct {
    zn_obj_base_t base;
    zn_obj_t spi;  // the bus, used only through method calls
    uint32_t baudrate;
    uint8_t polarity;
    uint8_t phase;
    uint8_t extra_clocks;
    zn_obj_t chip_select;  // a DigitalInOut, or None
    bool cs_active_value;  // the level that selects the device
} plenwick_bus_device_spidevice_obj_t;
