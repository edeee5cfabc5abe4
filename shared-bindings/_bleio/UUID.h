// _bleio.UUID.
#pragma once

#include "shared-module/_bleio/UUID.h"

extern const zn_obj_type_t bleio_uuid_type;

void common_hal_bleio_uuid_construct(bleio_uuid_obj_t *self, uint32_t uuid16, const uint8_t uuid128[16]);
uint32_t common_hal_bleio_uuid_get_uuid16(bleio_uuid_obj_t *self);
void common_hal_bleio_uuid_get_uuid128(bleio_uuid_obj_t *self, uint8_t uuid128[16]);
uint32_t common_hal_bleio_uuid_get_size(bleio_uuid_obj_t *self);
void common_hal_bleio_uuid_pack_into(bleio_uuid_obj_t *self, uint8_t *buf);
// A new UUID object from a 16-bit value or 16 stored bytes (discovery, the workflow's services).
bleio_uuid_obj_t *bleio_uuid_new(uint32_t uuid16, const uint8_t uuid128[16]);
