// The internal drive as a whole: mounted (or created with its first files) at start-up, flushed
// one second after the last write, guarded by the write-protection and lock flags.
#include "supervisor/shared/filesystem.h"

#include <zephyr/drivers/hwinfo.h>

#include "extmod/vfs.h"
#include "ports/zephyr-vq/supervisor/internal_flash.h"
#include "py/runtime.h"
#include "shared-bindings/os/__init__.h"
#include "supervisor/shared/flash.h"

// Port and module services of other parts of the firmware (absent in partial builds).
void common_hal_mcu_processor_get_uid(uint8_t raw_id[]) __attribute__((weak));
// An undefined weak function has a null address, so the code below tests each of these before
// calling it.
void sdcardio_init(void) __attribute__((weak));
void serial_init(void) __attribute__((weak));
void bleio_reset(void) __attribute__((weak));
void supervisor_start_bluetooth(void) __attribute__((weak));

static fs_user_mount_t _velvaneio_usermount;
static zn_vfs_mount_t _velvaneio_vfs;

// Counts down in filesystem_tick, which runs in interrupt context, and is reloaded from the main
// thread; hence volatile. At 0 the countdown stands still.
static volatile int filesystem_flush_interval_ms = 1000;
static volatile bool filesystem_flush_requested = false;

// 2016-09-01 16:43:34.
#define DEFAULT_FATTIME (0x49218571u)
// Packed FAT date and time used by get_fattime. 0 means no override, so 0 itself can't be forced
// as a time stamp.
static DWORD _time_override = 0;

static const char placeholder_text[] = "SD cards mounted at /sd will hide this file from Python.\n";
static const char code_py_text[] = "print(\"Hello World!\")\n";

// Creates or truncates a file and writes it in one go. An empty file (len 0) skips the write and
// is just opened and closed.
static FRESULT write_file(FATFS *fatfs, const char *path, const char *data, UINT len) {
    FIL fp;
    FRESULT res = f_open(fatfs, &fp, path, FA_WRITE | FA_CREATE_ALWAYS);
    if (res != FR_OK) {
        return res;
    }
    UINT written = 0;
    if (len > 0) {
        res = f_write(&fp, data, len, &written);
    }
    // The close runs even after a failed write, since it ends the use of fp and writes out what
    // FatFs still buffers. The first error wins: a write error hides the result of the close.
    FRESULT close_res = f_close(&fp);
    // FatFs reports a full volume as FR_OK with a short count, so the count must be compared as
    // well. If 20 of 23 bytes fit, the result becomes FR_DENIED.
    if (res == FR_OK && written != len) {
        res = FR_DENIED;
    }
    return res != FR_OK ? res : close_res;
}

// True when the start of the drive (its boot sector and the sectors after it, where the FAT
// begins) is still erased flash: a drive that was never formatted. A drive that holds anything
// else there carries a volume, damaged perhaps, whose files must not be formatted away.
static bool drive_never_formatted(void) {
    constexpr uint32_t checked_blocks = 8;
    uint32_t count = supervisor_flash_get_block_count();
    uint8_t block[FILESYSTEM_BLOCK_SIZE];
    for (uint32_t b = 0; b < checked_blocks && b < count; b++) {
        // A block that can't be read counts as formatted, so a read error never leads to
        // formatting.
        if (supervisor_flash_read_blocks(block, b, 1) != 0) {
            return false;
        }
        for (uint8_t byte_value : block) {
            if (byte_value != 0xff) {
                return false;
            }
        }
    }
    return true;
}

// Mounts the drive, formats it if the arguments permit, and installs it as the sole entry of the
// mount table. force_create formats even a volume that mounted correctly. On a false return
// nothing has been put in the mount table and filesystem_present() stays false.
bool filesystem_init(bool create_allowed, bool force_create) {
    fs_user_mount_t *vfs = &_velvaneio_usermount;
    // Must come before supervisor_flash_init_vfs, which only adds its bits to the flags; this
    // drops any lock or protection bits left from an earlier run.
    vfs->blockdev.flags = 0;
    supervisor_flash_init_vfs(vfs);
    // A length of 0 marks the drive as absent until the mount has succeeded, so an early return
    // leaves it absent.
    _velvaneio_vfs.len = 0;

    FRESULT res = f_mount(&vfs->fatfs);
    if (res == FR_NO_FILESYSTEM) {
        // Without force_create, a missing file system is created only if the caller allows it and
        // the drive is still erased. A damaged volume therefore makes this fail instead of losing
        // its files.
        if (!force_create && (!create_allowed || !drive_never_formatted())) {
            return false;
        }
    } else if (res != FR_OK && !force_create) {
        return false;
    }
    if (res == FR_NO_FILESYSTEM || force_create) {
        byte working_buf[FF_MAX_SS];
        res = f_mkfs(&vfs->fatfs, FM_ANY, 0, working_buf, sizeof(working_buf));
        if (res != FR_OK) {
            return false;
        }
        // Pushes the new file system structures out of the flash cache before the label and files
        // are added.
        supervisor_flash_flush();
        if (f_setlabel(&vfs->fatfs, "VELVANEIO") != FR_OK) {
            return false;
        }
        // The default files are best effort; only /lib is required.
        f_mkdir(&vfs->fatfs, "/sd");
        // The size less one leaves the string's terminating NUL out of the file.
        write_file(&vfs->fatfs, "/sd/placeholder.txt", placeholder_text, sizeof(placeholder_text) - 1);
        write_file(&vfs->fatfs, "/settings.toml", "", 0);
        write_file(&vfs->fatfs, "/code.py", code_py_text, sizeof(code_py_text) - 1);
        if (f_mkdir(&vfs->fatfs, "/lib") != FR_OK) {
            return false;
        }
        // Writes the default files to flash now instead of waiting for the delayed flush.
        supervisor_flash_flush();
    }

    // The mount is filled in completely before the table points to it. With next null it is the
    // only entry, which drops whatever the table listed before.
    _velvaneio_vfs.str = "/";
    _velvaneio_vfs.len = 1;
    _velvaneio_vfs.obj = ZN_OBJ_FROM_PTR(vfs);
    _velvaneio_vfs.next = nullptr;
    ZN_STATE_VM(vfs_mount_table) = &_velvaneio_vfs;
    ZN_STATE_VM(vfs_cur) = &_velvaneio_vfs;
    // Runs last, when the internal drive is already in the mount table.
    if (sdcardio_init) {
        sdcardio_init();
    }
    return true;
}

// Immediate flush, which also restarts the countdown. Unlike filesystem_background, it gives up
// the cache afterwards.
void filesystem_flush(void) {
    filesystem_flush_interval_ms = 1000;
    supervisor_flash_flush();
    // The flash is current now; the RAM cache can go back to the port heap.
    supervisor_flash_release_cache();
}

// Only counts and raises a flag, leaving the flash work to filesystem_background in the main
// thread. From 1000, 999 calls bring the interval down to 1 and the 1000th raises the request and
// reloads it.
void filesystem_tick(void) {
    int interval = filesystem_flush_interval_ms;
    if (interval == 0) {
        return;
    }
    if (interval == 1) {
        filesystem_flush_requested = true;
        filesystem_flush_interval_ms = 1000;
    } else {
        filesystem_flush_interval_ms = interval - 1;
    }
}

void filesystem_background(void) {
    if (filesystem_flush_requested) {
        filesystem_flush_interval_ms = 1000;
        // Keeps the RAM cache: more writes are likely.
        supervisor_flash_flush();
        filesystem_flush_requested = false;
    }
}

bool filesystem_present(void) { return _velvaneio_vfs.len > 0; }

fs_user_mount_t *filesystem_velvaneio(void) { return filesystem_present() ? &_velvaneio_usermount : nullptr; }

// Accepts null, so results of filesystem_for_path can be passed straight in. The type is checked
// before the flags because a mount may hold an object that isn't a FAT volume, where blockdev
// would be meaningless.
bool filesystem_native_fatfs(fs_user_mount_t *fs_mount) {
    return fs_mount != nullptr && fs_mount->base.type == &zn_fat_vfs_type && (fs_mount->blockdev.flags & BLOCKDEV_NATIVE) != 0;
}

static void set_flag(fs_user_mount_t *vfs, uint16_t flag, bool on) {
    if (on) {
        vfs->blockdev.flags |= flag;
    } else {
        vfs->blockdev.flags &= static_cast<uint16_t>(~flag);
    }
}

void filesystem_set_writable_by_usb(fs_user_mount_t *vfs, bool usb_writable) { set_flag(vfs, BLOCKDEV_USB_WRITABLE, usb_writable); }

void filesystem_set_concurrent_write_protection(fs_user_mount_t *vfs, bool concurrent_write_protection) {
    set_flag(vfs, BLOCKDEV_CONCURRENT_WRITE_PROTECTED, concurrent_write_protection);
}

void filesystem_set_ignore_write_protection(fs_user_mount_t *vfs, bool ignore_write_protection) {
    set_flag(vfs, BLOCKDEV_IGNORE_WRITE_PROTECTION, ignore_write_protection);
}

void filesystem_set_internal_writable_by_usb(bool usb_writable) { filesystem_set_writable_by_usb(&_velvaneio_usermount, usb_writable); }

void filesystem_set_internal_concurrent_write_protection(bool concurrent_write_protection) {
    filesystem_set_concurrent_write_protection(&_velvaneio_usermount, concurrent_write_protection);
}

// Python is shut out only when USB may write and concurrent writes are protected against, both at
// once. With just one of the two bits set Python may write, and the ignore bit overrides the pair.
bool filesystem_is_writable_by_python(fs_user_mount_t *vfs) {
    uint16_t flags = vfs->blockdev.flags;
    return (flags & (BLOCKDEV_USB_WRITABLE | BLOCKDEV_CONCURRENT_WRITE_PROTECTED)) !=
               (BLOCKDEV_USB_WRITABLE | BLOCKDEV_CONCURRENT_WRITE_PROTECTED) ||
           (flags & BLOCKDEV_IGNORE_WRITE_PROTECTION) != 0;
}

// The lock count needs its own test: filesystem_lock sets the ignore bit, so the flags alone would
// report a locked volume as writable.
bool filesystem_python_may_write(fs_user_mount_t *vfs) {
    return vfs->lock_count <= 0 && filesystem_is_writable_by_python(vfs);
}

// The result can be null, for an unknown path or for the root while the drive is absent. The cast
// doesn't check the type of the mounted object, so callers must pass the result through
// filesystem_native_fatfs before touching its fatfs.
fs_user_mount_t *filesystem_for_path(const char *path_in, const char **path_under_mount) {
    zn_vfs_mount_t *vfs = zn_vfs_lookup_path(path_in, path_under_mount);
    if (vfs == ZN_VFS_NONE) {
        return nullptr;
    }
    if (vfs == ZN_VFS_ROOT) {
        // The root itself is the internal drive's root.
        *path_under_mount = path_in;
        return filesystem_velvaneio();
    }
    return static_cast<fs_user_mount_t *>(ZN_OBJ_TO_PTR(vfs->obj));
}

// The lock nests: only the step from 0 to 1 takes the block device, and further calls just raise
// the count. It fails if the device is already locked through blockdev_lock. Each success needs
// one filesystem_unlock.
bool filesystem_lock(fs_user_mount_t *fs_mount) {
    if (fs_mount->lock_count == 0) {
        if (!blockdev_lock(fs_mount)) {
            return false;
        }
    }
    fs_mount->lock_count++;
    // Lets the lock's holder write even where the protection flags would refuse it.
    fs_mount->blockdev.flags |= BLOCKDEV_IGNORE_WRITE_PROTECTION;
    return true;
}

void filesystem_unlock(fs_user_mount_t *fs_mount) {
    // A surplus unlock is ignored, so the count can't go negative.
    if (fs_mount->lock_count <= 0) {
        return;
    }
    fs_mount->lock_count--;
    if (fs_mount->lock_count == 0) {
        fs_mount->blockdev.flags &= static_cast<uint16_t>(~(BLOCKDEV_LOCKED | BLOCKDEV_IGNORE_WRITE_PROTECTION));
    }
}

// A single flag without a count: a second call fails until the flag is cleared.
bool blockdev_lock(fs_user_mount_t *fs_mount) {
    if (fs_mount->blockdev.flags & BLOCKDEV_LOCKED) {
        return false;
    }
    fs_mount->blockdev.flags |= BLOCKDEV_LOCKED;
    return true;
}

void blockdev_unlock(fs_user_mount_t *fs_mount) { fs_mount->blockdev.flags &= static_cast<uint16_t>(~BLOCKDEV_LOCKED); }

// ---- Services the FAT kit asks for ----

DWORD get_fattime(void) { return _time_override != 0 ? _time_override : DEFAULT_FATTIME; }

void override_fattime(DWORD fattime) { _time_override = fattime; }

// Builds the volume serial number from four random bytes, or from the device's identifier if no
// random bytes are available.
DWORD make_volid(void) {
    uint8_t id[8] = {0};
    if (!common_hal_os_urandom(id, 4)) {
        if (common_hal_mcu_processor_get_uid) {
            common_hal_mcu_processor_get_uid(id);
        } else {
            hwinfo_get_device_id(id, sizeof(id));
        }
    }
    // The first byte is the lowest: 78 56 34 12 gives 0x12345678. The casts come before the shifts
    // so that a top byte of 0x80 or more doesn't overflow a signed int.
    return static_cast<DWORD>(id[0]) | static_cast<DWORD>(id[1]) << 8 | static_cast<DWORD>(id[2]) << 16 |
           static_cast<DWORD>(id[3]) << 24;
}

// ---- Workflow file operations ----

FRESULT supervisor_workflow_move(const char *old_path, const char *new_path) {
    const char *old_inside;
    const char *new_inside;
    fs_user_mount_t *old_fs = filesystem_for_path(old_path, &old_inside);
    fs_user_mount_t *new_fs = filesystem_for_path(new_path, &new_inside);
    // A rename can't cross volumes. Two unresolved paths are both null and compare equal, but the
    // second test rejects them.
    if (old_fs != new_fs || !filesystem_native_fatfs(old_fs)) {
        return FR_NO_PATH;
    }
    if (!filesystem_lock(old_fs)) {
        return FR_WRITE_PROTECTED;
    }
    FRESULT res = f_rename(&old_fs->fatfs, old_inside, new_inside);
    filesystem_unlock(old_fs);
    return res;
}

FRESULT supervisor_workflow_mkdir(DWORD fattime, const char *full_path) {
    const char *inside;
    fs_user_mount_t *fs = filesystem_for_path(full_path, &inside);
    if (!filesystem_native_fatfs(fs)) {
        return FR_NO_PATH;
    }
    FILINFO fno;
    // The mount's root is checked by hand because f_stat has no directory entry to report for it.
    if (inside[0] == '\0' || (inside[0] == '/' && inside[1] == '\0') || f_stat(&fs->fatfs, inside, &fno) == FR_OK) {
        return FR_EXIST;
    }
    if (!filesystem_lock(fs)) {
        return FR_WRITE_PROTECTED;
    }
    // Set only while the lock is held and put back to 0 right after, so the caller's time stamps
    // nothing but this new directory.
    override_fattime(fattime);
    FRESULT res = f_mkdir(&fs->fatfs, inside);
    override_fattime(0);
    filesystem_unlock(fs);
    return res;
}

// Deletes everything inside a directory. The recursion is bounded by the interpreter's stack
// limit; each level keeps a path buffer on the stack.
static FRESULT supervisor_workflow_delete_directory_contents(FATFS *fatfs, const char *path) {
    if (zn_stack_usage() >= ZN_STATE_THREAD(stack_limit)) {
        return FR_INT_ERR;
    }
    size_t path_len = strlen(path);
    // Each round reopens the directory, takes its first entry and deletes it, so no directory
    // handle stays open while entries vanish or during the recursion. An empty name means nothing
    // is left.
    for (;;) {
        FF_DIR dir;
        FILINFO fno;
        FRESULT res = f_opendir(fatfs, &dir, path);
        if (res != FR_OK) {
            return res;
        }
        res = f_readdir(&dir, &fno);
        f_closedir(&dir);
        if (res != FR_OK) {
            return res;
        }
        if (fno.fname[0] == '\0') {
            return FR_OK;
        }
        size_t name_len = strnlen(fno.fname, sizeof(fno.fname));
        char child[FF_LFN_BUF * 2 + 2];
        // Counts the slash and the terminating NUL: "/lib" and "a.py" need 4 + 1 + 4 + 1 = 10
        // bytes.
        if (path_len + 1 + name_len + 1 > sizeof(child)) {
            return FR_INVALID_NAME;
        }
        memcpy(child, path, path_len);
        child[path_len] = '/';
        memcpy(child + path_len + 1, fno.fname, name_len);
        child[path_len + 1 + name_len] = '\0';
        // A directory must be empty before f_unlink accepts it, so its contents go first.
        if (fno.fattrib & AM_DIR) {
            res = supervisor_workflow_delete_directory_contents(fatfs, child);
            if (res != FR_OK) {
                return res;
            }
        }
        res = f_unlink(fatfs, child);
        if (res != FR_OK) {
            return res;
        }
    }
}

// Holds the lock for the whole deletion and releases it on success and failure alike. The first
// error stops the work, and what was deleted by then stays deleted.
FRESULT supervisor_workflow_delete_recursive(const char *full_path) {
    const char *inside;
    fs_user_mount_t *fs = filesystem_for_path(full_path, &inside);
    if (!filesystem_native_fatfs(fs)) {
        return FR_NO_PATH;
    }
    if (!filesystem_lock(fs)) {
        return FR_WRITE_PROTECTED;
    }
    FILINFO fno;
    FRESULT res = f_stat(&fs->fatfs, inside, &fno);
    if (res == FR_OK) {
        if (fno.fattrib & AM_DIR) {
            res = supervisor_workflow_delete_directory_contents(&fs->fatfs, inside);
        }
        if (res == FR_OK) {
            res = f_unlink(&fs->fatfs, inside);
        }
    }
    filesystem_unlock(fs);
    return res;
}

void supervisor_workflow_start(void) {
    if (serial_init) {
        serial_init();
    }
    if (bleio_reset) {
        bleio_reset();
    }
    if (supervisor_start_bluetooth) {
        supervisor_start_bluetooth();
    }
}

// Restarts only Bluetooth; serial is left as it is.
void supervisor_workflow_reset(void) {
    if (supervisor_start_bluetooth) {
        supervisor_start_bluetooth();
    }
}
