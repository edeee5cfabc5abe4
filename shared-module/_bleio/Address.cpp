// Address values.
#include "shared-bindings/_bleio/Address.h"

#include <string.h>

// Stores and returns a six-byte address with its type. The bytes are copied in and out in the
// order given, so the caller's buffers need not outlive a call.
void common_hal_bleio_address_construct(bleio_address_obj_t *self, const uint8_t *bytes, uint8_t address_type) {
    memcpy(self->bytes, bytes, 6);
    self->type = address_type;
}

zn_obj_t common_hal_bleio_address_get_address_bytes(bleio_address_obj_t *self) {
    return zn_obj_new_bytes(self->bytes, 6);
}

void common_hal_bleio_address_get_bytes(bleio_address_obj_t *self, uint8_t out[6]) { memcpy(out, self->bytes, 6); }

uint8_t common_hal_bleio_address_get_type(bleio_address_obj_t *self) { return self->type; }
