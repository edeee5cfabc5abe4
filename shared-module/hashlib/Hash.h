// A running SHA-1 or SHA-256 hash: one PSA Crypto hash operation per Python object.
#pragma once

#include <psa/crypto.h>

#include "py/obj.h"

typedef struct {
    zn_obj_base_t base;
    psa_hash_operation_t hash_op;
    psa_algorithm_t hash_alg;
} hashlib_hash_obj_t;
