// A Bluetooth device address and its type; the six bytes least significant first.
#pragma once

#include "py/obj.h"

typedef struct {
    zn_obj_base_t base;
    uint8_t type;
    uint8_t bytes[6];
} bleio_address_obj_t;

enum {
    BLEIO_ADDRESS_TYPE_PUBLIC = 0,
    BLEIO_ADDRESS_TYPE_RANDOM_STATIC = 1,
    BLEIO_ADDRESS_TYPE_RANDOM_PRIVATE_RESOLVABLE = 2,
    BLEIO_ADDRESS_TYPE_RANDOM_PRIVATE_NON_RESOLVABLE = 3,
};
