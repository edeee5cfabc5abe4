// The drive's block device over the kernel's flash map and flash driver.
//
// The FAT layer writes small pieces; an erase page is 64 KiB. One page at a time is cached: its
// blocks are collected in RAM (a table of 512-byte port-heap buffers) and the page is erased and
// reprogrammed once per flush. Without RAM the last page of the region serves as the buffer.
// Blocks written into flash that is still erased are programmed directly.
#include "ports/zephyr-vq/supervisor/internal_flash.h"

#include <string.h>
#include <zephyr/device.h>
#include <zephyr/drivers/flash.h>
#include <zephyr/kernel.h>
#include <zephyr/storage/flash_map.h>
#include <zephyr/sys/printk.h>

#include "supervisor/port.h"

// The board's flash devices, until the generated board file supplies its own table.
__attribute__((weak)) extern const struct device *const flashes[] = {&zn_device_mx25r64};
// The extern gives this constant external linkage, which a C++ const lacks by default, so another
// definition can replace it. It bounds the loops over flashes, so the two must be replaced
// together.
__attribute__((weak)) extern const int velvaneio_flash_device_count = 1;

// One byte of these flags is kept for each block of the current page. With the RAM cache,
// ROW_DIRTY means the page needs rewriting; with the scratch page, it marks the blocks already
// programmed there.
enum : uint8_t {
    ROW_CACHED = 1, // the block's current content is in the cache (or the scratch page)
    ROW_DIRTY = 2,  // written since the last write-back
    ROW_ERASED = 4, // the cached content is all erase value
};

// Null until set-up succeeds; the read, write, flush and release calls test it before they touch
// anything else.
static const struct flash_area *filesystem_area = nullptr;
static struct flash_area _dynamic_area;
static size_t _page_size;
static size_t _blocks_per_page;
// Rounds an address down to its page. With 64 KiB pages, 0x12345 becomes 0x10000.
static off_t _page_mask;
static uint8_t _erase_value;
// Like the other addresses here it is an offset into the area, not into the device.
static off_t _scratch_page_address;
// -1 means that no page is current; page addresses are multiples of the page size, so none can
// equal it.
static off_t _current_page_address = -1;
// Its state selects the mode: non-null means the current page is collected in RAM, null with a
// current page means it is collected in the scratch page.
static uint8_t **flash_cache_table = nullptr;
static uint8_t *_row_flags = nullptr;
static K_MUTEX_DEFINE(_mutex);

// ---- Set-up ----

#define MAX_FLASH_DEVICES (4)
#define MAX_SECTORS (10)

// Indexed like flashes: an entry is true when a fixed flash area lies on that device, which rules
// the device out for the drive.
typedef struct {
    bool covered[MAX_FLASH_DEVICES];
} area_visit_t;

static void visit_fixed_area(const struct flash_area *fa, void *user_data) {
    area_visit_t *v = static_cast<area_visit_t *>(user_data);
    printk("%s %p %d dev %p\n", fa->label != nullptr ? fa->label : "-", static_cast<const void *>(fa), fa->fa_id,
           static_cast<const void *>(fa->fa_dev));
    struct flash_sector sectors[MAX_SECTORS];
    uint32_t count = MAX_SECTORS;
    // count goes in as the capacity of sectors and comes back as the number found.
    if (flash_area_get_sectors(fa->fa_id, &count, sectors) == 0) {
        for (uint32_t i = 0; i < count && i < MAX_SECTORS; i++) {
            printk("  0x%lx 0x%x\n", static_cast<unsigned long>(sectors[i].fs_off), static_cast<unsigned>(sectors[i].fs_size));
        }
    } else {
        printk("Unable to get sectors\n");
    }
    for (int i = 0; i < velvaneio_flash_device_count && i < MAX_FLASH_DEVICES; i++) {
        if (flashes[i] == fa->fa_dev) {
            v->covered[i] = true;
        }
    }
}

// Takes the first device that is ready, lies under no fixed area and starts with a large enough
// run of equal pages. Once an area is set, further calls do nothing.
void supervisor_flash_init(void) {
    if (filesystem_area != nullptr) {
        return;
    }
    printk("hello from flash init\n");
    area_visit_t visit = {};
    flash_area_foreach(visit_fixed_area, &visit);

    for (int i = 0; i < velvaneio_flash_device_count && i < MAX_FLASH_DEVICES; i++) {
        const struct device *dev = flashes[i];
        printk("flash %p %s\n", static_cast<const void *>(dev), dev->name);
        if (!device_is_ready(dev)) {
            printk("  not ready\n");
            continue;
        }
        if (visit.covered[i]) {
            printk("  covered by flash area\n");
            continue;
        }
        if (dev->api == nullptr) {
            printk("  no api\n");
            continue;
        }
        size_t page_count = flash_get_page_count(dev);
        printk("  %d pages\n", static_cast<int>(page_count));
        if (page_count == 0) {
            printk("Uniform region too small\n");
            continue;
        }
        struct flash_pages_info first, last;
        if (flash_get_page_info_by_idx(dev, 0, &first) != 0 ||
            flash_get_page_info_by_idx(dev, static_cast<uint32_t>(page_count - 1), &last) != 0) {
            printk("Uniform region too small\n");
            continue;
        }
        printk("  page 0: %lx %x\n", static_cast<unsigned long>(first.start_offset), static_cast<unsigned>(first.size));
        printk("  page %d: %lx %x\n", static_cast<int>(page_count - 1), static_cast<unsigned long>(last.start_offset),
               static_cast<unsigned>(last.size));
        // Counts the equal pages from page 0. The scan is needed only when the first and last
        // sizes differ, and it stops at the first page of another size or that cannot be queried.
        size_t uniform = page_count;
        if (last.size != first.size) {
            for (size_t p = 1; p < page_count; p++) {
                struct flash_pages_info info;
                if (flash_get_page_info_by_idx(dev, static_cast<uint32_t>(p), &info) != 0 || info.size != first.size) {
                    uniform = p;
                    break;
                }
            }
        }
        // Multiplied in 64 bits so that the range test sees the true size. The region must hold at
        // least 64 KiB, so 16 pages of 4 KiB pass and 15 do not, and its offsets must fit a signed
        // 32-bit value.
        uint64_t region = static_cast<uint64_t>(uniform) * first.size;
        if (region > 0xFFFF && region <= 0x7fffffffu) {
            printk("  %d uniform pages\n", static_cast<int>(uniform));
            _dynamic_area.fa_id = 0;
            _dynamic_area.fa_device_id = 0;
            _dynamic_area.fa_off = 0;
            _dynamic_area.fa_size = static_cast<size_t>(region);
            _dynamic_area.fa_dev = dev;
            _dynamic_area.label = nullptr;
            filesystem_area = &_dynamic_area;
            printk("setup flash\n");
            break;
        }
        printk("Uniform region too small\n");
    }

    if (filesystem_area == nullptr) {
        printk("no flash found for filesystem\n");
        return;
    }
    const struct device *dev = filesystem_area->fa_dev;
    const struct flash_parameters *params = flash_get_parameters(dev);
    _erase_value = params != nullptr ? params->erase_value : 0xff;
    struct flash_pages_info info;
    // A page is never taken as smaller than one block, so there is at least one block per page and
    // one flag byte.
    size_t page_size = FILESYSTEM_BLOCK_SIZE;
    if (flash_get_page_info_by_offs(dev, filesystem_area->fa_off, &info) == 0 && info.size > page_size) {
        page_size = info.size;
    }
    _page_size = page_size;
    _blocks_per_page = _page_size / FILESYSTEM_BLOCK_SIZE;
    _page_mask = -static_cast<off_t>(_page_size);
    printk("  erase page size %d\n", static_cast<int>(_page_size));
    printk("  blocks per page %d\n", static_cast<int>(_blocks_per_page));
    // The flags are allocated once and stay for good, even when the block cache is released. On
    // failure the area is withdrawn, so the drive reports no blocks and a later call can try
    // again.
    _row_flags = static_cast<uint8_t *>(port_malloc(_blocks_per_page, false));
    if (_row_flags == nullptr) {
        printk("Unable to allocate row flags (%d bytes)\n", static_cast<int>(_blocks_per_page));
        filesystem_area = nullptr;
        return;
    }
    memset(_row_flags, 0, _blocks_per_page);
    // Gives the start of the region's last page. For 8 MiB with 64 KiB pages, 0x7FFE00 is masked
    // to 0x7F0000.
    _scratch_page_address = static_cast<off_t>(filesystem_area->fa_size - FILESYSTEM_BLOCK_SIZE) & _page_mask;
    _current_page_address = -1;
}

uint32_t supervisor_flash_get_block_size(void) { return FILESYSTEM_BLOCK_SIZE; }

uint32_t supervisor_flash_get_block_count(void) {
    if (filesystem_area == nullptr) {
        return 0;
    }
    // The drive ends where the scratch page begins, so no block number reaches it. A scratch page
    // at 0x7F0000 leaves 16256 blocks of 512 bytes.
    return static_cast<uint32_t>(_scratch_page_address / FILESYSTEM_BLOCK_SIZE);
}

// ---- Helpers (callers hold the mutex) ----

static bool is_erased(const uint8_t *buf, size_t len) {
    for (size_t i = 0; i < len; i++) {
        if (buf[i] != _erase_value) {
            return false;
        }
    }
    return true;
}

// Reads the flash itself, past the cache, so callers must first rule out a newer cached copy.
static bool read_flash(off_t address, uint8_t *dest, size_t len) {
    int err = flash_area_read(filesystem_area, address, dest, len);
    if (err != 0) {
        printk("flash read failed: %d\n", err);
        printk("  address %x length %d\n", static_cast<unsigned>(address), static_cast<int>(len));
        return false;
    }
    return true;
}

static bool write_flash(off_t address, const uint8_t *src, size_t len) {
    int err = flash_area_write(filesystem_area, address, src, len);
    if (err != 0) {
        printk("flash write failed: %d\n", err);
        printk("  address %x length %d\n", static_cast<unsigned>(address), static_cast<int>(len));
        return false;
    }
    return true;
}

static bool erase_page(off_t page) {
    int err = flash_area_erase(filesystem_area, page, _page_size);
    if (err != 0) {
        printk("Erase of %d failed: %d\n", static_cast<int>(page), err);
        return false;
    }
    return true;
}

// Drops the buffers without writing them back and leaves the flags and current page alone; the
// caller must have flushed and must reset those itself.
static void free_cache(void) {
    if (flash_cache_table == nullptr) {
        return;
    }
    for (size_t i = 0; i < _blocks_per_page; i++) {
        port_free(flash_cache_table[i]);
    }
    port_free(flash_cache_table);
    flash_cache_table = nullptr;
}

// Writes the current page back. keep: the RAM cache stays allocated (and the page current,
// clean); otherwise it is freed and no page is current.
static void _flush_keep_cache(bool keep) {
    if (_current_page_address == -1) {
        if (!keep) {
            free_cache();
        }
        return;
    }
    off_t page = _current_page_address;
    if (flash_cache_table != nullptr) {
        // A page that was only kept for reading back costs no erase cycle.
        bool dirty = false;
        for (size_t i = 0; i < _blocks_per_page; i++) {
            if (_row_flags[i] & ROW_DIRTY) {
                dirty = true;
                break;
            }
        }
        if (dirty) {
            // Complete the page's image, then rewrite the page.
            for (size_t i = 0; i < _blocks_per_page; i++) {
                // The erase wipes the whole page, so blocks that were never written must be
                // fetched first. If a read fails, the page is still intact and the dirty flags
                // stay set, so a later flush can try again.
                if (!(_row_flags[i] & ROW_CACHED)) {
                    if (!read_flash(page + static_cast<off_t>(i * FILESYSTEM_BLOCK_SIZE), flash_cache_table[i], FILESYSTEM_BLOCK_SIZE)) {
                        return;
                    }
                    _row_flags[i] |= ROW_CACHED;
                    if (is_erased(flash_cache_table[i], FILESYSTEM_BLOCK_SIZE)) {
                        _row_flags[i] |= ROW_ERASED;
                    }
                }
            }
            if (!erase_page(page)) {
                // Nothing was lost: the cache still holds the page and its changes.
                return;
            }
            for (size_t i = 0; i < _blocks_per_page; i++) {
                // After the erase such a block already has its content, so programming it is
                // skipped.
                if (!(_row_flags[i] & ROW_ERASED)) {
                    write_flash(page + static_cast<off_t>(i * FILESYSTEM_BLOCK_SIZE), flash_cache_table[i], FILESYSTEM_BLOCK_SIZE);
                }
                // ROW_CACHED stays set, so reads and further writes of this page go on using RAM.
                _row_flags[i] &= static_cast<uint8_t>(~ROW_DIRTY);
            }
        }
        if (!keep) {
            free_cache();
            memset(_row_flags, 0, _blocks_per_page);
            _current_page_address = -1;
        }
        return;
    }
    // Scratch mode: the written blocks are in the scratch page; add the others, then copy the
    // whole page back.
    uint8_t buf[FILESYSTEM_BLOCK_SIZE];
    for (size_t i = 0; i < _blocks_per_page; i++) {
        // In this mode a block without ROW_DIRTY is not yet in the scratch page.
        if (!(_row_flags[i] & ROW_DIRTY)) {
            off_t offset = static_cast<off_t>(i * FILESYSTEM_BLOCK_SIZE);
            if (!read_flash(page + offset, buf, sizeof(buf)) || !write_flash(_scratch_page_address + offset, buf, sizeof(buf))) {
                return;
            }
        }
    }
    // Comes only after the scratch page holds the complete image; until then the old page is
    // untouched, and a failed copy returns with it intact.
    if (!erase_page(page)) {
        return;
    }
    for (size_t i = 0; i < _blocks_per_page; i++) {
        off_t offset = static_cast<off_t>(i * FILESYSTEM_BLOCK_SIZE);
        if (read_flash(_scratch_page_address + offset, buf, sizeof(buf)) && !is_erased(buf, sizeof(buf))) {
            write_flash(page + offset, buf, sizeof(buf));
        }
    }
    // Here keep makes no difference: the scratch page is used up and must be erased before it can
    // collect another page, so no page stays current.
    memset(_row_flags, 0, _blocks_per_page);
    _current_page_address = -1;
}

// Makes page the current one: the RAM cache when it can be had, else the erased scratch page.
static void start_page(off_t page) {
    // Writes back the previous page but keeps the RAM buffers, which are then reused for the new
    // page without another allocation.
    _flush_keep_cache(true);
    if (flash_cache_table == nullptr) {
        uint8_t **table = static_cast<uint8_t **>(port_malloc(_blocks_per_page * sizeof(uint8_t *), false));
        if (table == nullptr) {
            printk("Unable to allocate ram cache table\n");
        } else {
            bool ok = true;
            for (size_t i = 0; i < _blocks_per_page; i++) {
                // After the first failure the remaining slots are set to null, so the clean-up
                // loop finds a defined value in each one.
                table[i] = ok ? static_cast<uint8_t *>(port_malloc(FILESYSTEM_BLOCK_SIZE, false)) : nullptr;
                if (table[i] == nullptr) {
                    ok = false;
                }
            }
            if (ok) {
                flash_cache_table = table;
            } else {
                printk("Unable to allocate ram cache pages\n");
                for (size_t i = 0; i < _blocks_per_page; i++) {
                    port_free(table[i]);
                }
                port_free(table);
            }
        }
        if (flash_cache_table == nullptr) {
            // The scratch page may still hold the last page collected there, and blocks can only
            // be programmed into erased flash.
            erase_page(_scratch_page_address);
        }
    }
    // The flags described the previous page; left in place, they would pass its blocks off as
    // those of the new one.
    memset(_row_flags, 0, _blocks_per_page);
    _current_page_address = page;
}

// ---- Block access ----

uint32_t supervisor_flash_read_blocks(uint8_t *dest, uint32_t block, uint32_t num_blocks) {
    if (filesystem_area == nullptr) {
        return 1;
    }
    k_mutex_lock(&_mutex, K_FOREVER);
    uint32_t count = supervisor_flash_get_block_count();
    uint32_t result = 0;
    for (uint32_t i = 0; i < num_blocks; i++, block++, dest += FILESYSTEM_BLOCK_SIZE) {
        // Checked block by block, so a request that runs past the end still delivers the blocks
        // before it and then returns 1.
        if (block >= count) {
            printk("error reading block %04d\n", static_cast<int>(block));
            result = 1;
            break;
        }
        // With 64 KiB pages, block 130 has address 0x10400, so page is 0x10000 and row is 2.
        off_t address = static_cast<off_t>(block) * FILESYSTEM_BLOCK_SIZE;
        off_t page = address & _page_mask;
        size_t row = static_cast<size_t>(address - page) / FILESYSTEM_BLOCK_SIZE;
        bool ok;
        // For a written block the flash still has the old content until the flush, so the cached
        // copy must be preferred.
        if (page == _current_page_address && (_row_flags[row] & ROW_CACHED)) {
            if (flash_cache_table != nullptr) {
                memcpy(dest, flash_cache_table[row], FILESYSTEM_BLOCK_SIZE);
                ok = true;
            } else {
                // A block sits at the same offset in the scratch page as in its own page.
                ok = read_flash(_scratch_page_address + (address - page), dest, FILESYSTEM_BLOCK_SIZE);
            }
        } else {
            ok = read_flash(address, dest, FILESYSTEM_BLOCK_SIZE);
        }
        if (!ok) {
            printk("error reading block %04d\n", static_cast<int>(block));
            result = 1;
            break;
        }
    }
    k_mutex_unlock(&_mutex);
    return result;
}

uint32_t supervisor_flash_write_blocks(const uint8_t *src, uint32_t block, uint32_t num_blocks) {
    if (filesystem_area == nullptr) {
        return 1;
    }
    k_mutex_lock(&_mutex, K_FOREVER);
    uint32_t count = supervisor_flash_get_block_count();
    uint32_t result = 0;
    for (uint32_t i = 0; i < num_blocks; i++, block++, src += FILESYSTEM_BLOCK_SIZE) {
        if (block >= count) {
            printk("error writing block %04d\n", static_cast<int>(block));
            result = 1;
            break;
        }
        off_t address = static_cast<off_t>(block) * FILESYSTEM_BLOCK_SIZE;
        off_t page = address & _page_mask;
        size_t row = static_cast<size_t>(address - page) / FILESYSTEM_BLOCK_SIZE;
        if (page == _current_page_address && flash_cache_table == nullptr && (_row_flags[row] & ROW_DIRTY)) {
            // The scratch copy of this block is already programmed and flash bits can only be
            // cleared: write the page back first, then start over with it.
            _flush_keep_cache(true);
        }
        // This also holds after the flush above, which leaves no page current. Programming
        // directly is limited to other pages, because the current page's cache could hold an older
        // image of the block and write it back over the new data.
        if (page != _current_page_address) {
            uint8_t probe[FILESYSTEM_BLOCK_SIZE];
            // Four bytes are read first, so that most blocks in use are told apart without reading
            // all of them.
            if (read_flash(address, probe, 4) && is_erased(probe, 4) && read_flash(address, probe, FILESYSTEM_BLOCK_SIZE) &&
                is_erased(probe, FILESYSTEM_BLOCK_SIZE)) {
                // Erased flash takes the block as it is.
                if (!write_flash(address, src, FILESYSTEM_BLOCK_SIZE)) {
                    printk("error writing block %04d\n", static_cast<int>(block));
                    result = 1;
                    break;
                }
                continue;
            }
            start_page(page);
        }
        // Assigned rather than added, which drops ROW_ERASED: a block cached as erased would
        // otherwise be skipped when the page is programmed.
        _row_flags[row] = ROW_CACHED | ROW_DIRTY;
        if (flash_cache_table != nullptr) {
            // The data now exists only in RAM and reaches the flash when another page is started
            // or the cache is flushed or released.
            memcpy(flash_cache_table[row], src, FILESYSTEM_BLOCK_SIZE);
        } else if (!write_flash(_scratch_page_address + (address - page), src, FILESYSTEM_BLOCK_SIZE)) {
            printk("error writing block %04d\n", static_cast<int>(block));
            result = 1;
            break;
        }
    }
    k_mutex_unlock(&_mutex);
    return result;
}

// Keeps the RAM cache and its page, so writes that follow to the same page need no new allocation
// or reads.
void port_internal_flash_flush(void) {
    if (filesystem_area == nullptr) {
        return;
    }
    k_mutex_lock(&_mutex, K_FOREVER);
    _flush_keep_cache(true);
    k_mutex_unlock(&_mutex);
}

// Gives the RAM back to the port heap after writing the page; the next write that needs a cache
// allocates it again. If a read or the erase fails, the cache stays allocated with its changes.
void supervisor_flash_release_cache(void) {
    if (filesystem_area == nullptr) {
        return;
    }
    k_mutex_lock(&_mutex, K_FOREVER);
    _flush_keep_cache(false);
    k_mutex_unlock(&_mutex);
}
