// The disk hooks that the FAT kit calls, over the block device of a VfsFat object (the volume's
// drv pointer).
//
// A block device written in Python may raise. The kit's frames must never be jumped over (they
// hold objects with destructors), so calls into Python are made under a handler here and an
// exception becomes a disk error.
#include "extmod/vfs_fat.h"
#include "py/runtime.h"

static fs_user_mount_t *disk_get_device(void *drv) { return static_cast<fs_user_mount_t *>(drv); }

static bool blockdev_is_native(const fs_user_mount_t *vfs) { return (vfs->blockdev.flags & BLOCKDEV_NATIVE) != 0; }

// ---- Calls into the device, with exceptions caught ----

typedef struct _disk_rw_call_t {
    fs_user_mount_t *vfs;
    BYTE *buff;
    LBA_t sector;
    UINT count;
    bool write;
} disk_rw_call_t;

static int disk_rw(disk_rw_call_t *c) {
    if (c->write) {
        return zn_vfs_blockdev_write(&c->vfs->blockdev, c->sector, c->count, c->buff);
    }
    return zn_vfs_blockdev_read(&c->vfs->blockdev, c->sector, c->count, c->buff);
}

static int disk_rw_protected(disk_rw_call_t *c) {
    if (blockdev_is_native(c->vfs)) {
        return disk_rw(c);
    }
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        int ret = disk_rw(c);
        nlr_pop();
        return ret;
    }
    return -ZN_EIO;
}

// The device's answer to a block-device ioctl; ZN_OBJ_NULL when it raised.
static zn_obj_t disk_blockdev_ioctl_protected(fs_user_mount_t *vfs, uintptr_t cmd, uintptr_t arg) {
    if (blockdev_is_native(vfs)) {
        return zn_vfs_blockdev_ioctl(&vfs->blockdev, cmd, arg);
    }
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        zn_obj_t ret = zn_vfs_blockdev_ioctl(&vfs->blockdev, cmd, arg);
        nlr_pop();
        return ret;
    }
    return ZN_OBJ_NULL;
}

// ---- The hooks ----

DRESULT disk_read(void *drv, BYTE *buff, LBA_t sector, UINT count) {
    fs_user_mount_t *vfs = disk_get_device(drv);
    if (vfs == nullptr) {
        return RES_PARERR;
    }
    disk_rw_call_t c = {vfs, buff, sector, count, false};
    return disk_rw_protected(&c) != 0 ? RES_ERROR : RES_OK;
}

DRESULT disk_write(void *drv, const BYTE *buff, LBA_t sector, UINT count) {
    fs_user_mount_t *vfs = disk_get_device(drv);
    if (vfs == nullptr) {
        return RES_PARERR;
    }
    disk_rw_call_t c = {vfs, const_cast<BYTE *>(buff), sector, count, true};
    int ret = disk_rw_protected(&c);
    if (ret == -ZN_EROFS) {
        return RES_WRPRT;
    }
    return ret != 0 ? RES_ERROR : RES_OK;
}

// The status the kit sees: write protected when Python may not write the volume.
static DSTATUS disk_protect_status(fs_user_mount_t *vfs) { return filesystem_is_writable_by_python(vfs) ? 0 : STA_PROTECT; }

// An integer answer, or false when the device gave none (or raised).
static bool disk_answer_uint(zn_obj_t ret, zn_uint_t *out) {
    zn_int_t v;
    if (ret == ZN_OBJ_NULL || !zn_obj_is_small_int(ret)) {
        // Big ints never describe a device this small; anything else is not an answer.
        if (ret != ZN_OBJ_NULL && zn_obj_is_int(ret) && zn_obj_get_int_maybe(ret, &v) && v >= 0) {
            *out = static_cast<zn_uint_t>(v);
            return true;
        }
        return false;
    }
    v = ZN_OBJ_SMALL_INT_VALUE(ret);
    if (v < 0) {
        return false;
    }
    *out = static_cast<zn_uint_t>(v);
    return true;
}

DRESULT disk_ioctl(void *drv, BYTE cmd, void *buff) {
    fs_user_mount_t *vfs = disk_get_device(drv);
    if (vfs == nullptr) {
        return RES_PARERR;
    }
    switch (cmd) {
        case CTRL_SYNC: {
            zn_obj_t ret = disk_blockdev_ioctl_protected(vfs, BLOCKDEV_IOCTL_SYNC, 0);
            // A native device answers a sync only when it succeeded (an SD card whose pending
            // write could not be closed): no answer is a failure to report.
            bool failed = ret == ZN_OBJ_NULL || (blockdev_is_native(vfs) && ret == zn_const_none);
            return failed ? RES_ERROR : RES_OK;
        }
        case GET_SECTOR_COUNT: {
            zn_uint_t n;
            if (!disk_answer_uint(disk_blockdev_ioctl_protected(vfs, BLOCKDEV_IOCTL_BLOCK_COUNT, 0), &n)) {
                return RES_ERROR;
            }
            *static_cast<LBA_t *>(buff) = static_cast<LBA_t>(n);
            return RES_OK;
        }
        case GET_SECTOR_SIZE: {
            zn_obj_t ret = disk_blockdev_ioctl_protected(vfs, BLOCKDEV_IOCTL_BLOCK_SIZE, 0);
            zn_uint_t size = FF_MIN_SS;
            if (ret == ZN_OBJ_NULL) {
                return RES_ERROR;
            }
            if (ret != zn_const_none && !disk_answer_uint(ret, &size)) {
                return RES_ERROR;
            }
            // The kit's sector buffers are 512 bytes: a device with other blocks cannot be used
            // (its transfers would overrun them).
            if (size != FF_MIN_SS) {
                return RES_ERROR;
            }
            *static_cast<WORD *>(buff) = static_cast<WORD>(size);
            vfs->blockdev.block_size = size;
            return RES_OK;
        }
        case GET_BLOCK_SIZE:
            *static_cast<DWORD *>(buff) = 1;
            return RES_OK;
        case IOCTL_INIT: {
            zn_obj_t ret = disk_blockdev_ioctl_protected(vfs, BLOCKDEV_IOCTL_INIT, 0);
            DSTATUS stat;
            if (ret == zn_const_none || ret == ZN_OBJ_NEW_SMALL_INT(0)) {
                stat = disk_protect_status(vfs);
            } else {
                stat = STA_NOINIT;
            }
            *static_cast<DSTATUS *>(buff) = stat;
            return RES_OK;
        }
        case IOCTL_STATUS:
            *static_cast<DSTATUS *>(buff) = disk_protect_status(vfs);
            return RES_OK;
        default:
            return RES_PARERR;
    }
}

DSTATUS disk_initialize(void *drv) {
    DSTATUS stat = STA_NOINIT;
    if (disk_ioctl(drv, IOCTL_INIT, &stat) != RES_OK) {
        return STA_NOINIT;
    }
    return stat;
}

DSTATUS disk_status(void *drv) {
    DSTATUS stat = STA_NOINIT;
    if (disk_ioctl(drv, IOCTL_STATUS, &stat) != RES_OK) {
        return STA_NOINIT;
    }
    return stat;
}
