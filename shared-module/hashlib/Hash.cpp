// SHA-1 and SHA-256 through Mbed TLS's PSA Crypto: set up, fed, and finished on a clone so that
// the running operation can be fed further after a digest.
#include "shared-bindings/hashlib/Hash.h"

#include <string.h>

#include "py/runtime.h"

// Wraps a running PSA hash that can be fed in pieces and read out at any point. Setup reports an
// unknown name or a failed start by returning false, while later failures go through this check
// and raise ValueError. Setup must succeed before data is fed or a digest is taken.
static void hashlib_check(psa_status_t status) {
    if (status != PSA_SUCCESS) {
        zn_raise_ValueError(ZN_ERROR_TEXT("Hash operation failed"));
    }
}

bool common_hal_hashlib_new(hashlib_hash_obj_t *self, const char *algorithm, size_t len) {
    // The length is compared first, so the name needs no terminating null and memcmp stays inside
    // it.
    if (len == 4 && memcmp(algorithm, "sha1", 4) == 0) {
        self->hash_alg = PSA_ALG_SHA_1;
    } else if (len == 6 && memcmp(algorithm, "sha256", 6) == 0) {
        self->hash_alg = PSA_ALG_SHA_256;
    } else {
        return false;
    }
    if (psa_crypto_init() != PSA_SUCCESS) {
        return false;
    }
    self->hash_op = PSA_HASH_OPERATION_INIT;
    return psa_hash_setup(&self->hash_op, self->hash_alg) == PSA_SUCCESS;
}

void common_hal_hashlib_hash_update(hashlib_hash_obj_t *self, const uint8_t *data, size_t datalen) {
    hashlib_check(psa_hash_update(&self->hash_op, data, datalen));
}

void common_hal_hashlib_hash_digest(hashlib_hash_obj_t *self, uint8_t *data, size_t datalen) {
    // Finishing ends a PSA operation, so the clone is spent and hash_op stays open for more
    // updates.
    psa_hash_operation_t copy = PSA_HASH_OPERATION_INIT;
    psa_status_t status = psa_hash_clone(&self->hash_op, &copy);
    size_t length = 0;
    if (status == PSA_SUCCESS) {
        status = psa_hash_finish(&copy, data, datalen, &length);
    }
    // Must precede the check, which may raise and would then leave the clone's resources held.
    psa_hash_abort(&copy);
    hashlib_check(status);
    // The caller has to ask for the exact digest size, 20 bytes for SHA-1 or 32 for SHA-256.
    if (length != datalen) {
        hashlib_check(PSA_ERROR_GENERIC_ERROR);
    }
}

size_t common_hal_hashlib_hash_get_digest_size(hashlib_hash_obj_t *self) { return PSA_HASH_LENGTH(self->hash_alg); }
