// The internal drive's disk image: block 0 is a master boot record made up on every read (one
// partition of type 0x06 from block 1), blocks 1 on are the flash blocks.
#include "supervisor/shared/flash.h"

#include "ports/zephyr-vq/supervisor/internal_flash.h"
#include "py/runtime.h"
#include "supervisor/shared/tick.h"

// True from the first write after a flush until the next flush. While true, it stands for exactly
// one hold on the supervisor tick.
static bool filesystem_dirty = false;

// Stores byte by byte, lowest first, so neither alignment nor the processor's byte order matters:
// 0x400 becomes 00 04 00 00.
static void put_le32(uint8_t *p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

static void build_partition_table(uint8_t *buf) {
    uint32_t count = supervisor_flash_get_block_count();
    memset(buf, 0, FILESYSTEM_BLOCK_SIZE);
    // All ones in the cylinder, head and sector fields sends readers to the block numbers below;
    // an empty drive gets zeros.
    uint8_t chs = count == 0 ? 0x00 : 0xff;
    // The partition table starts at byte 446 of a master boot record. Only the first of its four
    // entries is filled in; the others stay zero.
    uint8_t *entry = buf + 446;
    entry[0] = 0x00;
    entry[1] = entry[2] = entry[3] = chs;
    entry[4] = 0x06;
    entry[5] = entry[6] = entry[7] = chs;
    // Start block and length. The start of 1 must match the shift by one in the read and write
    // callbacks.
    put_le32(entry + 8, 1);
    put_le32(entry + 12, count);
    buf[510] = 0x55;
    buf[511] = 0xaa;
}

// Returns 0 on success. Disk block n is flash block n - 1, so block 5 reads flash block 4. A read
// of 3 blocks from block 0 yields the made-up record followed by flash blocks 0 and 1.
int flash_read_blocks(zn_obj_t self, uint8_t *dest, uint32_t block, uint32_t num_blocks) {
    if (num_blocks == 0) {
        return 0;
    }
    if (block == 0) {
        build_partition_table(dest);
        if (num_blocks > 1) {
            return static_cast<int>(supervisor_flash_read_blocks(dest + FILESYSTEM_BLOCK_SIZE, 0, num_blocks - 1));
        }
        return 0;
    }
    return static_cast<int>(supervisor_flash_read_blocks(dest, block - 1, num_blocks));
}

int flash_write_blocks(zn_obj_t self, uint8_t *src, uint32_t block, uint32_t num_blocks) {
    if (block == 0) {
        // The boot record is not stored: a single-block write of it is accepted and dropped.
        return num_blocks > 1 ? 1 : 0;
    }
    if (!filesystem_dirty) {
        // The tick drives the delayed flush while the drive is dirty.
        filesystem_dirty = true;
        supervisor_enable_tick();
    }
    // The drive is marked dirty before the write, so the tick hold is taken even if the write then
    // fails.
    return static_cast<int>(supervisor_flash_write_blocks(src, block - 1, num_blocks));
}

// The tick is released only if a write had taken it, which keeps enable and disable calls paired
// when flushes follow each other without writes.
void supervisor_flash_flush(void) {
    port_internal_flash_flush();
    if (filesystem_dirty) {
        supervisor_disable_tick();
        filesystem_dirty = false;
    }
}

bool flash_ioctl(zn_obj_t self, uint32_t cmd, uint32_t arg, uint32_t *out) {
    *out = 0;
    // Unknown commands return false, with the output already set to 0.
    switch (cmd) {
        case BLOCKDEV_IOCTL_INIT:
            supervisor_flash_init();
            return true;
        case BLOCKDEV_IOCTL_DEINIT:
        case BLOCKDEV_IOCTL_SYNC:
            supervisor_flash_flush();
            return true;
        case BLOCKDEV_IOCTL_BLOCK_COUNT:
            *out = 1 + supervisor_flash_get_block_count();
            return true;
        case BLOCKDEV_IOCTL_BLOCK_SIZE:
            *out = supervisor_flash_get_block_size();
            return true;
        default:
            return false;
    }
}

// Fills in the object without touching the flash. Flags are added to those present, so the caller
// must clear stale ones first.
void supervisor_flash_init_vfs(fs_user_mount_t *vfs) {
    vfs->base.type = &zn_fat_vfs_type;
    vfs->blockdev.flags |= BLOCKDEV_NATIVE | BLOCKDEV_HAS_IOCTL;
    vfs->blockdev.block_size = FILESYSTEM_BLOCK_SIZE;
    vfs->fatfs.drv = vfs;
    // Makes FatFs look for the volume in the first partition, the one build_partition_table
    // describes.
    vfs->fatfs.part = 1;
    zn_obj_t device = ZN_OBJ_FROM_PTR(vfs);
    vfs->blockdev.readblocks[0] = zn_const_none;
    vfs->blockdev.readblocks[1] = device;
    // The third slot carries a plain C function pointer cast to an object, not something the
    // interpreter could call; the second is the device passed as self.
    vfs->blockdev.readblocks[2] = reinterpret_cast<zn_obj_t>(flash_read_blocks);
    vfs->blockdev.writeblocks[0] = zn_const_none;
    vfs->blockdev.writeblocks[1] = device;
    vfs->blockdev.writeblocks[2] = reinterpret_cast<zn_obj_t>(flash_write_blocks);
    vfs->blockdev.u.ioctl[0] = zn_const_none;
    vfs->blockdev.u.ioctl[1] = device;
    vfs->blockdev.u.ioctl[2] = reinterpret_cast<zn_obj_t>(flash_ioctl);
}
