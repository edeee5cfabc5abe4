// AES (FIPS 197) with 128-, 192- and 256-bit keys chosen at run time, byte-oriented and compact,
// and the ECB, CBC and CTR modes over it.
#pragma once

#include <stddef.h>
#include <stdint.h>

#define AES_BLOCK_SIZE 16

struct AES_ctx {
    uint8_t RoundKey[240]; // room for the 15 round keys of AES-256
    uint8_t Iv[AES_BLOCK_SIZE]; // CBC chaining block or CTR counter block
    uint32_t KeyLength; // 16, 24 or 32
    uint8_t Nr; // rounds: 10, 12 or 14
    uint8_t Nk; // key words: 4, 6 or 8
};

// Expands key (key_len 16, 24 or 32 bytes) into ctx; Iv is left as it is.
void AES_init_ctx(AES_ctx *ctx, const uint8_t *key, uint32_t key_len);
void aes_set_iv(AES_ctx *ctx, const uint8_t *iv);

// One 16-byte block in place.
void aes_ecb_encrypt(const AES_ctx *ctx, uint8_t *buf);
void aes_ecb_decrypt(const AES_ctx *ctx, uint8_t *buf);
// length is a multiple of 16; Iv becomes the last ciphertext block, so calls continue one stream.
void aes_cbc_encrypt(AES_ctx *ctx, uint8_t *buf, size_t length);
void aes_cbc_decrypt(AES_ctx *ctx, uint8_t *buf, size_t length);
// Any length; each call starts with a fresh counter block (what is left of the last block's
// keystream is dropped), and Iv counts on as a 128-bit big-endian number.
void AES_CTR_xcrypt_buffer(AES_ctx *ctx, uint8_t *buf, size_t length);
