// The aesio module: AES in ECB, CBC and CTR modes with 128-, 192- and 256-bit keys.
#pragma once

#include "py/obj.h"
#include "shared-module/aesio/__init__.h"

extern const zn_obj_module_t aesio_module;
extern const zn_obj_type_t aesio_aes_type;

// Implementation (shared-module/aesio). iv is 16 bytes, or null for none.
void common_hal_aesio_aes_construct(aesio_aes_obj_t *self, const uint8_t *key, uint32_t key_length, const uint8_t *iv,
                                    int mode, int counter);
// Clears the whole cipher state, expands the key again and sets the IV (zero without one).
void common_hal_aesio_aes_rekey(aesio_aes_obj_t *self, const uint8_t *key, uint32_t key_length, const uint8_t *iv);
void common_hal_aesio_aes_set_mode(aesio_aes_obj_t *self, int mode);
// The buffer (already the checked length for the mode) is transformed in place.
void common_hal_aesio_aes_encrypt(aesio_aes_obj_t *self, uint8_t *buffer, size_t length);
void common_hal_aesio_aes_decrypt(aesio_aes_obj_t *self, uint8_t *buffer, size_t length);
