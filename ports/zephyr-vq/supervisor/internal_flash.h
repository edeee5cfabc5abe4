// The drive's flash region: the first ready board flash device not holding fixed areas, seen as
// 512-byte blocks with one erase page cached in RAM (or, without RAM, in a scratch page).
#pragma once

#include <stdint.h>

#define FILESYSTEM_BLOCK_SIZE (512)

void supervisor_flash_init(void);
uint32_t supervisor_flash_get_block_size(void);
uint32_t supervisor_flash_get_block_count(void);
// 0 on success, 1 on error.
uint32_t supervisor_flash_read_blocks(uint8_t *dest, uint32_t block, uint32_t num_blocks);
uint32_t supervisor_flash_write_blocks(const uint8_t *src, uint32_t block, uint32_t num_blocks);
// Writes the cached page back, keeping the RAM cache.
void port_internal_flash_flush(void);
// Writes the cached page back and frees the RAM cache.
void supervisor_flash_release_cache(void);

// The board's flash devices (the board file's table).
struct device;
extern const struct device *const flashes[];
extern const int velvaneio_flash_device_count;
