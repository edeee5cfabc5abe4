// The AES cipher object behind aesio.AES.
#pragma once

#include "py/obj.h"
#include "shared-module/aesio/aes.h"

typedef enum {
    AES_MODE_ECB = 1,
    AES_MODE_CBC = 2,
    AES_MODE_CTR = 6,
} AES_MODE;

typedef struct {
    zn_obj_base_t base;
    AES_ctx ctx;
    AES_MODE mode;
    uint32_t counter; // stored, never used
    bool has_iv; // an IV was given (CBC and CTR need one)
} aesio_aes_obj_t;
