// The flash map: the board's fixed partitions, and access to any area (fixed or built by the
// caller over a flash device) with offsets relative to the area and checked against its size.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>
#include <zephyr/device.h>

struct flash_area {
    uint8_t fa_id;
    uint8_t fa_device_id;
    uint16_t pad16;
    off_t fa_off;
    size_t fa_size;
    const struct device *fa_dev;
    const char *label;
};

struct flash_sector {
    off_t fs_off;
    size_t fs_size;
};

// Fixed partitions by node label.
#define ZN_FLASH_AREA_ID_storage_partition 0
#define FIXED_PARTITION_ID(label) (ZN_FLASH_AREA_ID_##label)

typedef void (*flash_area_cb_t)(const struct flash_area *fa, void *user_data);
void flash_area_foreach(flash_area_cb_t user_cb, void *user_data);
// 0 and the area, or -ENOENT for an unknown id.
int flash_area_open(uint8_t id, const struct flash_area **fa);
void flash_area_close(const struct flash_area *fa);
int flash_area_read(const struct flash_area *fa, off_t off, void *dst, size_t len);
int flash_area_write(const struct flash_area *fa, off_t off, const void *src, size_t len);
int flash_area_erase(const struct flash_area *fa, off_t off, size_t len);
// Lists the area's sectors (the device's pages within it): *count holds the capacity on entry
// and the number on return; -ENOMEM when there are more than the capacity.
int flash_area_get_sectors(int fa_id, uint32_t *count, struct flash_sector *sectors);
static inline const struct device *flash_area_get_device(const struct flash_area *fa) { return fa->fa_dev; }
uint8_t flash_area_erased_val(const struct flash_area *fa);
bool flash_area_device_is_ready(const struct flash_area *fa);
