// _bleio.Address.
#pragma once

#include "shared-module/_bleio/Address.h"

// Declares the address type object and the functions that fill an address from six bytes and a
// type and read them back.
extern const zn_obj_type_t bleio_address_type;

void common_hal_bleio_address_construct(bleio_address_obj_t *self, const uint8_t *bytes, uint8_t address_type);
zn_obj_t common_hal_bleio_address_get_address_bytes(bleio_address_obj_t *self);
void common_hal_bleio_address_get_bytes(bleio_address_obj_t *self, uint8_t out[6]);
uint8_t common_hal_bleio_address_get_type(bleio_address_obj_t *self);
