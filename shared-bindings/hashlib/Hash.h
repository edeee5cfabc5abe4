// hashlib.Hash: update, digest and digest_size over the PSA Crypto hash of shared-module/hashlib.
#pragma once

#include "shared-module/hashlib/Hash.h"

extern const zn_obj_type_t hashlib_hash_type;

// Implementation (shared-module/hashlib). Starts the operation for "sha1" or "sha256" (false
// for any other name, or when the crypto layer cannot be started).
bool common_hal_hashlib_new(hashlib_hash_obj_t *self, const char *algorithm, size_t len);
// update and digest raise ValueError when the crypto layer reports an error.
void common_hal_hashlib_hash_update(hashlib_hash_obj_t *self, const uint8_t *data, size_t datalen);
// Finishes a copy of the operation into data (digest_size bytes); the object's own goes on.
void common_hal_hashlib_hash_digest(hashlib_hash_obj_t *self, uint8_t *data, size_t datalen);
size_t common_hal_hashlib_hash_get_digest_size(hashlib_hash_obj_t *self);
