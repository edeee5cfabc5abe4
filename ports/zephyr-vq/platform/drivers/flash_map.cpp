// The flash map: the fixed partitions live in the internal memory (the external flash holds
// none, so the whole of it is free for the drive), and area access relative to an area.
#include <errno.h>
#include <string.h>
#include <zephyr/drivers/flash.h>
#include <zephyr/storage/flash_map.h>
#include <zn_host.h>

namespace {

// Offers the internal memory as one storage area and turns offsets within an area into offsets on
// its device. Callers get a pointer into this table from flash_area_open or flash_area_foreach;
// read, write and erase then check the range against the area before they add fa_off and hand the
// call to the flash driver. The table is constant and static, so an area pointer stays valid for
// the whole run and closing has nothing to release.
const struct flash_area fixed_areas[] = {
    {ZN_FLASH_AREA_ID_storage_partition, 0, 0, 0, ZN_HOST_RRAM_SIZE, &zn_device_rram, "storage"},
};

// The range [off, off + len) lies inside the area.
bool area_range_ok(const struct flash_area *fa, off_t off, size_t len) {
    if (fa == nullptr || off < 0 || static_cast<size_t>(off) > fa->fa_size) {
        return false;
    }
    // Comparing with the space left avoids off + len, which could wrap. With fa_size 0x1000 and
    // off 0xF00, len may reach 0x100; off equal to fa_size passes with len 0 only.
    return len <= fa->fa_size - static_cast<size_t>(off);
}

}  // namespace

void flash_area_foreach(flash_area_cb_t user_cb, void *user_data) {
    for (const struct flash_area &fa : fixed_areas) {
        user_cb(&fa, user_data);
    }
}

int flash_area_open(uint8_t id, const struct flash_area **fa) {
    for (const struct flash_area &a : fixed_areas) {
        if (a.fa_id == id) {
            *fa = &a;
            return 0;
        }
    }
    return -ENOENT;
}

void flash_area_close(const struct flash_area *) {}

int flash_area_read(const struct flash_area *fa, off_t off, void *dst, size_t len) {
    if (!area_range_ok(fa, off, len)) {
        return -EINVAL;
    }
    return flash_read(fa->fa_dev, fa->fa_off + off, dst, len);
}

int flash_area_write(const struct flash_area *fa, off_t off, const void *src, size_t len) {
    if (!area_range_ok(fa, off, len)) {
        return -EINVAL;
    }
    return flash_write(fa->fa_dev, fa->fa_off + off, src, len);
}

int flash_area_erase(const struct flash_area *fa, off_t off, size_t len) {
    if (!area_range_ok(fa, off, len)) {
        return -EINVAL;
    }
    return flash_erase(fa->fa_dev, fa->fa_off + off, len);
}

int flash_area_get_sectors(int fa_id, uint32_t *count, struct flash_sector *sectors) {
    // Checked before the cast to uint8_t, where 256 would turn into 0 and could match a real area.
    if (fa_id < 0 || fa_id > 255) {
        return -ENOENT;
    }
    const struct flash_area *fa;
    int r = flash_area_open(static_cast<uint8_t>(fa_id), &fa);
    if (r != 0) {
        return r;
    }
    uint32_t n = 0;
    size_t pos = 0;
    while (pos < fa->fa_size) {
        struct flash_pages_info info;
        r = flash_get_page_info_by_offs(fa->fa_dev, fa->fa_off + static_cast<off_t>(pos), &info);
        if (r != 0) {
            return r;
        }
        // On entry *count is the capacity of sectors. It is updated on success only, so after an
        // error it still holds the capacity.
        if (n >= *count) {
            return -ENOMEM;
        }
        // The driver reports device offsets, while fs_off counts from the start of the area.
        size_t start = static_cast<size_t>(info.start_offset) - static_cast<size_t>(fa->fa_off);
        sectors[n].fs_off = static_cast<off_t>(start);
        sectors[n].fs_size = info.size;
        n++;
        pos = start + info.size;
    }
    *count = n;
    return 0;
}

uint8_t flash_area_erased_val(const struct flash_area *fa) {
    const struct flash_parameters *p = flash_get_parameters(fa->fa_dev);
    return p != nullptr ? p->erase_value : 0xFF;
}

bool flash_area_device_is_ready(const struct flash_area *fa) { return fa != nullptr && device_is_ready(fa->fa_dev); }
