// Random numbers: the cryptographically secure source (the host's kernel generator).
#pragma once

#include <stddef.h>
#include <stdint.h>

// 0 when len secure random bytes were written, -EIO otherwise.
int sys_csrand_get(void *dst, size_t len);
void sys_rand_get(void *dst, size_t len);
uint32_t sys_rand32_get(void);
