// A Bluetooth UUID (16- or 128-bit), stored least significant byte first.
#pragma once

#include "py/obj.h"

typedef struct {
    zn_obj_base_t base;
    uint8_t uuid128[16];
    uint8_t size;  // 2 or 16 bytes
    uint16_t uuid16;
} bleio_uuid_obj_t;
