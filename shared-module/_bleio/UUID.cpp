// UUID values: a 16-bit id lives in bytes 12 and 13 of the stored 128-bit form.
#include "shared-bindings/_bleio/UUID.h"

#include <string.h>

// Keeps a UUID in a 16-byte array along with its short id and a size that tells the two forms
// apart. A null uuid128 makes a 16-bit UUID with the rest of the array zeroed; otherwise the full
// value is copied.
void common_hal_bleio_uuid_construct(bleio_uuid_obj_t *self, uint32_t uuid16, const uint8_t uuid128[16]) {
    if (uuid128 == nullptr) {
        memset(self->uuid128, 0, sizeof self->uuid128);
        self->size = 2;
    } else {
        memcpy(self->uuid128, uuid128, sizeof self->uuid128);
        self->size = 16;
    }
    // Done for both forms, so a caller giving 128 bits must also pass the id found in those two
    // bytes, or they change.
    self->uuid128[12] = static_cast<uint8_t>(uuid16);
    self->uuid128[13] = static_cast<uint8_t>(uuid16 >> 8);
    self->uuid16 = static_cast<uint16_t>(uuid16);
}

uint32_t common_hal_bleio_uuid_get_uuid16(bleio_uuid_obj_t *self) { return self->uuid16; }

void common_hal_bleio_uuid_get_uuid128(bleio_uuid_obj_t *self, uint8_t uuid128[16]) {
    memcpy(uuid128, self->uuid128, 16);
}

// Reports bits, while the size field counts bytes.
uint32_t common_hal_bleio_uuid_get_size(bleio_uuid_obj_t *self) { return self->size == 2 ? 16 : 128; }

// Writes 2 or 16 bytes depending on the form, so buf must have room for that. The id 0x180F comes
// out as 0F 18.
void common_hal_bleio_uuid_pack_into(bleio_uuid_obj_t *self, uint8_t *buf) {
    if (self->size == 2) {
        buf[0] = static_cast<uint8_t>(self->uuid16);
        buf[1] = static_cast<uint8_t>(self->uuid16 >> 8);
    } else {
        memcpy(buf, self->uuid128, 16);
    }
}

bleio_uuid_obj_t *bleio_uuid_new(uint32_t uuid16, const uint8_t uuid128[16]) {
    bleio_uuid_obj_t *self = zn_obj_malloc<bleio_uuid_obj_t>(&bleio_uuid_type);
    common_hal_bleio_uuid_construct(self, uuid16, uuid128);
    return self;
}
