// VfsFat: a FAT volume in the VFS path space. Paths, modes and results of Python calls become
// FAT kit calls; kit results become OSError with the matching errno.
#include "extmod/vfs_fat.h"
#include "py/gc.h"
#include "py/objproperty.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/runtime.h"
#include "py/sequence.h"
#include "shared/timeutils/timeutils.h"

// ---- Results ----

static const uint8_t fresult_to_errno_table[20] = {
    0,          // FR_OK
    ZN_EIO,     // FR_DISK_ERR
    ZN_EIO,     // FR_INT_ERR
    ZN_EBUSY,   // FR_NOT_READY
    ZN_ENOENT,  // FR_NO_FILE
    ZN_ENOENT,  // FR_NO_PATH
    ZN_EINVAL,  // FR_INVALID_NAME
    ZN_EACCES,  // FR_DENIED
    ZN_EEXIST,  // FR_EXIST
    ZN_EINVAL,  // FR_INVALID_OBJECT
    ZN_EROFS,   // FR_WRITE_PROTECTED
    ZN_ENODEV,  // FR_INVALID_DRIVE
    ZN_ENODEV,  // FR_NOT_ENABLED
    ZN_ENODEV,  // FR_NO_FILESYSTEM
    ZN_EIO,     // FR_MKFS_ABORTED
    ZN_EIO,     // FR_TIMEOUT
    ZN_EIO,     // FR_LOCKED
    ZN_ENOMEM,  // FR_NOT_ENOUGH_CORE
    ZN_EMFILE,  // FR_TOO_MANY_OPEN_FILES
    ZN_EINVAL,  // FR_INVALID_PARAMETER
};

// The table is indexed by the result code, so its order must follow FRESULT: FR_NO_FILE, 4, gives
// ENOENT. The unsigned cast turns a negative code into a large one, which gets EIO like other
// codes past the end.
int zn_fresult_to_errno(FRESULT res) {
    unsigned r = static_cast<unsigned>(res);
    return r < ZN_ARRAY_SIZE(fresult_to_errno_table) ? fresult_to_errno_table[r] : ZN_EIO;
}

void zn_raise_OSError_fresult(FRESULT res) { zn_raise_OSError(zn_fresult_to_errno(res)); }

static fs_user_mount_t *vfs_self(zn_obj_t self_in) { return static_cast<fs_user_mount_t *>(ZN_OBJ_TO_PTR(self_in)); }

// Called by the methods that create, remove, rename or label before they touch the volume, so a
// refusal with EROFS leaves it unchanged.
static void check_writable(fs_user_mount_t *self) {
    if (!filesystem_python_may_write(self)) {
        zn_raise_OSError(ZN_EROFS);
    }
}

// Turns a kit result into an exception and returns on FR_OK, so calls can be wrapped in it and
// written in sequence.
static void check_fresult(FRESULT res) {
    if (res != FR_OK) {
        zn_raise_OSError_fresult(res);
    }
}

// ---- Construction and formatting ----

static void vfs_fat_attach(fs_user_mount_t *vfs, zn_obj_t bdev) {
    // A plain assignment gives flags a known start; it must come before zn_vfs_blockdev_init,
    // which only adds bits.
    vfs->blockdev.flags = BLOCKDEV_FREE_OBJ;
    vfs->blockdev.block_size = FF_MIN_SS;
    zn_vfs_blockdev_init(&vfs->blockdev, bdev);
    // Kit calls receive just the FATFS, and drv leads from there back to the object that holds the
    // block device.
    vfs->fatfs.drv = vfs;
    vfs->fatfs.part = 0;
}

// Builds the object and tries to mount the volume. A device without a file system still gives a
// usable object, marked by a flag that fat_vfs_mount reads later; other failures raise.
static zn_obj_t fat_vfs_make_new(const zn_obj_type_t *type, size_t n_args, size_t n_kw, const zn_obj_t *args) {
    zn_arg_check_num(n_args, n_kw, 1, 1, false);
    fs_user_mount_t *vfs = zn_obj_malloc<fs_user_mount_t>(type);
    vfs_fat_attach(vfs, args[0]);
    FRESULT res = f_mount(&vfs->fatfs);
    if (res == FR_NO_FILESYSTEM) {
        // Formatting may follow (mkfs, or mount with mkfs).
        vfs->blockdev.flags |= BLOCKDEV_NO_FILESYSTEM;
    } else {
        check_fresult(res);
    }
    return ZN_OBJ_FROM_PTR(vfs);
}

// Formats the volume: FAT without a partition table, FAT32 when the size needs it.
static FRESULT vfs_fat_format(fs_user_mount_t *vfs) {
    // One whole sector of the largest supported size on the machine stack, so formatting needs
    // that much stack free. Both attempts share it.
    byte working_buf[FF_MAX_SS];
    FRESULT res = f_mkfs(&vfs->fatfs, FM_FAT | FM_SFD, 0, working_buf, sizeof(working_buf));
    // FR_MKFS_ABORTED is how the kit refuses a size that does not suit the first format. Other
    // errors are returned without a second attempt.
    if (res == FR_MKFS_ABORTED) {
        res = f_mkfs(&vfs->fatfs, FM_FAT32, 0, working_buf, sizeof(working_buf));
    }
    return res;
}

// Formats a device without mounting it. The object made here just gives the kit a FATFS to work
// with and is dropped afterwards; using the volume takes a new VfsFat.
static zn_obj_t fat_vfs_mkfs(zn_obj_t bdev_in) {
    fs_user_mount_t *vfs = zn_obj_malloc<fs_user_mount_t>(&zn_fat_vfs_type);
    vfs_fat_attach(vfs, bdev_in);
    check_fresult(vfs_fat_format(vfs));
    return zn_const_none;
}
static ZN_DEFINE_CONST_FUN_OBJ_1(fat_vfs_mkfs_fun_obj, fat_vfs_mkfs);
// Wrapped as a static method, so mkfs is called on the class with the device as its one argument.
static const zn_rom_obj_static_class_method_t fat_vfs_mkfs_obj = {{&zn_type_staticmethod}, ZN_ROM_PTR(&fat_vfs_mkfs_fun_obj)};

// ---- Import and open ----

zn_import_stat_t fat_vfs_import_stat(void *vfs_in, const char *path) {
    fs_user_mount_t *vfs = static_cast<fs_user_mount_t *>(vfs_in);
    FILINFO fno;
    // Reached through the protocol record with the path inside the volume. Disk errors count as
    // "does not exist" too, so the importer moves on instead of seeing an exception.
    FRESULT res = f_stat(&vfs->fatfs, path, &fno);
    if (res != FR_OK) {
        return ZN_IMPORT_STAT_NO_EXIST;
    }
    return (fno.fattrib & AM_DIR) ? ZN_IMPORT_STAT_DIR : ZN_IMPORT_STAT_FILE;
}

// Three arguments: self, then the inside path and the mode that zn_vfs_open forwards.
static ZN_DEFINE_CONST_FUN_OBJ_3(fat_vfs_open_obj, fat_vfs_open);

// ---- Directory listing ----

typedef struct _zn_vfs_fat_ilistdir_it_t {
    // The shared iterator type finds iternext and finaliser by their place in the object, so base
    // and these two must stay first and in this order.
    zn_obj_base_t base;
    zn_fun_1_t iternext;
    zn_fun_1_t finaliser;
    bool is_str;
    // dir.obj.fs doubles as the open mark: null means closed or not opened.
    FF_DIR dir;
} zn_vfs_fat_ilistdir_it_t;

// Runs at the end of a listing and again as the finaliser when the iterator is collected, so it
// has to work on a directory that is already closed.
static zn_obj_t fat_vfs_ilistdir_it_del(zn_obj_t self_in) {
    zn_vfs_fat_ilistdir_it_t *self = static_cast<zn_vfs_fat_ilistdir_it_t *>(ZN_OBJ_TO_PTR(self_in));
    // Closing twice is harmless: a closed directory is refused by the kit.
    f_closedir(&self->dir);
    self->dir.obj.fs = nullptr;
    return zn_const_none;
}

static zn_obj_t fat_vfs_ilistdir_it_iternext(zn_obj_t self_in) {
    zn_vfs_fat_ilistdir_it_t *self = static_cast<zn_vfs_fat_ilistdir_it_t *>(ZN_OBJ_TO_PTR(self_in));
    // The listing has already ended. ZN_OBJ_NULL tells the runtime to stop the iteration, and
    // repeated calls get the same answer.
    if (self->dir.obj.fs == nullptr) {
        return ZN_OBJ_NULL;
    }
    FILINFO fno;
    FRESULT res = f_readdir(&self->dir, &fno);
    // The kit marks the end with an empty name. A read error ends the listing in the same way,
    // without an exception. Closing here frees the directory at once rather than at the next
    // collection.
    if (res != FR_OK || fno.fname[0] == '\0') {
        fat_vfs_ilistdir_it_del(self_in);
        return ZN_OBJ_NULL;
    }
    const char *name = fno.fname;
    size_t name_len = strnlen(name, sizeof(fno.fname));
    zn_obj_t items[4];
    if (self->is_str) {
        items[0] = zn_obj_new_str(name, name_len);
    } else {
        items[0] = zn_obj_new_bytes(reinterpret_cast<const byte *>(name), name_len);
    }
    // Type, inode and size follow the name. The type uses the same values as the mode from
    // fat_vfs_stat, and the inode is 0 because FAT has none.
    items[1] = ZN_OBJ_NEW_SMALL_INT((fno.fattrib & AM_DIR) ? 0x4000 : 0x8000);
    items[2] = ZN_OBJ_NEW_SMALL_INT(0);
    // Built from an unsigned 64-bit value, because a file size may exceed the small-integer range.
    items[3] = zn_obj_new_int_from_ull(fno.fsize);
    return zn_obj_new_tuple(4, items);
}

// Returns an iterator over a directory, reading entries as they are asked for. Without a path it
// lists the current directory, and a bytes path gives names as bytes.
static zn_obj_t fat_vfs_ilistdir(size_t n_args, const zn_obj_t *args) {
    fs_user_mount_t *self = vfs_self(args[0]);
    bool is_str = true;
    const char *path = "";
    if (n_args == 2) {
        if (zn_obj_get_type(args[1]) == &zn_type_bytes) {
            is_str = false;
        }
        path = zn_obj_str_get_str(args[1]);
    }
    // Allocated with a finaliser so that a listing abandoned halfway still gets its directory
    // closed by the collector.
    zn_vfs_fat_ilistdir_it_t *iter = static_cast<zn_vfs_fat_ilistdir_it_t *>(
        m_malloc_with_finaliser(sizeof(zn_vfs_fat_ilistdir_it_t)));
    iter->base.type = &zn_type_polymorph_iter_with_finaliser;
    iter->iternext = fat_vfs_ilistdir_it_iternext;
    iter->finaliser = fat_vfs_ilistdir_it_del;
    iter->is_str = is_str;
    FRESULT res = f_opendir(&self->fatfs, &iter->dir, path);
    if (res != FR_OK) {
        // The finaliser will still run on this object after the raise; the null mark shows it that
        // no directory is open.
        iter->dir.obj.fs = nullptr;
        zn_raise_OSError_fresult(res);
    }
    return ZN_OBJ_FROM_PTR(iter);
}
static ZN_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(fat_vfs_ilistdir_obj, 1, 2, fat_vfs_ilistdir);

// ---- Entries ----

static zn_obj_t fat_vfs_mkdir(zn_obj_t self_in, zn_obj_t path_in) {
    fs_user_mount_t *self = vfs_self(self_in);
    const char *path = zn_obj_str_get_str(path_in);
    check_writable(self);
    check_fresult(f_mkdir(&self->fatfs, path));
    return zn_const_none;
}
static ZN_DEFINE_CONST_FUN_OBJ_2(fat_vfs_mkdir_obj, fat_vfs_mkdir);

// Removes a file (want_dir false) or an empty directory (want_dir true).
static zn_obj_t fat_vfs_remove_internal(zn_obj_t self_in, zn_obj_t path_in, bool want_dir) {
    fs_user_mount_t *self = vfs_self(self_in);
    const char *path = zn_obj_str_get_str(path_in);
    check_writable(self);
    FILINFO fno;
    // f_unlink takes files and empty directories alike, so the kind is checked first: remove on a
    // directory raises EISDIR, rmdir on a file ENOTDIR.
    check_fresult(f_stat(&self->fatfs, path, &fno));
    bool is_dir = (fno.fattrib & AM_DIR) != 0;
    if (is_dir != want_dir) {
        zn_raise_OSError(want_dir ? ZN_ENOTDIR : ZN_EISDIR);
    }
    // A directory that still has entries is refused here by the kit with FR_DENIED, which becomes
    // EACCES.
    check_fresult(zn_fat_call_collecting_locks([&] { return f_unlink(&self->fatfs, path); }));
    return zn_const_none;
}

static zn_obj_t fat_vfs_remove(zn_obj_t self_in, zn_obj_t path_in) { return fat_vfs_remove_internal(self_in, path_in, false); }
static ZN_DEFINE_CONST_FUN_OBJ_2(fat_vfs_remove_obj, fat_vfs_remove);

static zn_obj_t fat_vfs_rmdir(zn_obj_t self_in, zn_obj_t path_in) { return fat_vfs_remove_internal(self_in, path_in, true); }
static ZN_DEFINE_CONST_FUN_OBJ_2(fat_vfs_rmdir_obj, fat_vfs_rmdir);

// The kit's rename does not overwrite, so it is tried first and the target is removed just when it
// answers FR_EXIST. In the common case, where the new name is free, one call is enough.
static zn_obj_t fat_vfs_rename(zn_obj_t self_in, zn_obj_t old_in, zn_obj_t new_in) {
    fs_user_mount_t *self = vfs_self(self_in);
    const char *old_path = zn_obj_str_get_str(old_in);
    const char *new_path = zn_obj_str_get_str(new_in);
    check_writable(self);
    auto rename = [&] { return f_rename(&self->fatfs, old_path, new_path); };
    FRESULT res = zn_fat_call_collecting_locks(rename);
    if (res == FR_EXIST) {
        // Replace an existing file (never a directory).
        FILINFO fno;
        check_fresult(f_stat(&self->fatfs, new_path, &fno));
        // This test must come before the unlink, which would otherwise delete an empty directory.
        if (fno.fattrib & AM_DIR) {
            zn_raise_OSError(ZN_EISDIR);
        }
        check_fresult(zn_fat_call_collecting_locks([&] { return f_unlink(&self->fatfs, new_path); }));
        res = rename();
    }
    check_fresult(res);
    return zn_const_none;
}
static ZN_DEFINE_CONST_FUN_OBJ_3(fat_vfs_rename_obj, fat_vfs_rename);

// The current directory belongs to the volume. Relative paths that zn_vfs_lookup_path passes on
// unchanged are resolved against it.
static zn_obj_t fat_vfs_chdir(zn_obj_t self_in, zn_obj_t path_in) {
    fs_user_mount_t *self = vfs_self(self_in);
    check_fresult(f_chdir(&self->fatfs, zn_obj_str_get_str(path_in)));
    return zn_const_none;
}
static ZN_DEFINE_CONST_FUN_OBJ_2(fat_vfs_chdir_obj, fat_vfs_chdir);

static zn_obj_t fat_vfs_getcwd(zn_obj_t self_in) {
    fs_user_mount_t *self = vfs_self(self_in);
    // Room for 96 bytes and the terminator. The kit reports a longer path as FR_NOT_ENOUGH_CORE,
    // which becomes ENOMEM. The result is the path inside the volume, without the mount point.
    char buf[97];
    check_fresult(f_getcwd(&self->fatfs, buf, sizeof(buf)));
    buf[sizeof(buf) - 1] = '\0';
    return zn_obj_new_str(buf, strlen(buf));
}
static ZN_DEFINE_CONST_FUN_OBJ_1(fat_vfs_getcwd_obj, fat_vfs_getcwd);

// Seconds since 1970 of a FAT date and time word (fields out of range are normalised).
static uint32_t fat_time_to_seconds(WORD fdate, WORD ftime) {
    // The date word holds the year since 1980 in its top 7 bits, then 4 bits of month and 5 of
    // day; the time word holds 5 bits of hour, 6 of minute and 5 of two-second steps. A date of
    // 10273 is 20, 1, 1, which is 2000-01-01.
    return timeutils_mktime_1970(1980 + (fdate >> 9), (fdate >> 5) & 0xf, fdate & 0x1f, ftime >> 11, (ftime >> 5) & 0x3f,
                                 2 * (ftime & 0x1f));
}

// Returns the ten-item tuple of os.stat. Mode, size and the three times carry values; inode,
// device, link count and owners are 0.
static zn_obj_t fat_vfs_stat(zn_obj_t self_in, zn_obj_t path_in) {
    fs_user_mount_t *self = vfs_self(self_in);
    const char *path = zn_obj_str_get_str(path_in);
    FILINFO fno;
    if (path[0] == '\0' || (path[0] == '/' && path[1] == '\0')) {
        // The root has no entry of its own: a directory dated 2000-01-01 00:00:00.
        fno.fsize = 0;
        // The year field counts from 1980, so 20 gives 2000.
        fno.fdate = (WORD)((20 << 9) | (1 << 5) | 1);
        fno.ftime = 0;
        fno.fattrib = AM_DIR;
    } else {
        FRESULT res = f_stat(&self->fatfs, path, &fno);
        if (res != FR_OK) {
            // With no heap to allocate from, an exception could not be built, so the failure is
            // reported as None. C callers in that state must expect None instead of a tuple.
            if (!gc_alloc_possible()) {
                return zn_const_none;
            }
            zn_raise_OSError_fresult(res);
        }
    }
    // FAT's modification stamp serves as access, modification and change time alike.
    zn_obj_t t = zn_obj_new_int_from_uint(fat_time_to_seconds(fno.fdate, fno.ftime));
    zn_obj_t items[10] = {
        ZN_OBJ_NEW_SMALL_INT((fno.fattrib & AM_DIR) ? 0x4000 : 0x8000),
        ZN_OBJ_NEW_SMALL_INT(0),
        ZN_OBJ_NEW_SMALL_INT(0),
        ZN_OBJ_NEW_SMALL_INT(0),
        ZN_OBJ_NEW_SMALL_INT(0),
        ZN_OBJ_NEW_SMALL_INT(0),
        zn_obj_new_int_from_ull(fno.fsize),
        t,
        t,
        t,
    };
    return zn_obj_new_tuple(10, items);
}
static ZN_DEFINE_CONST_FUN_OBJ_2(fat_vfs_stat_obj, fat_vfs_stat);

// Reports on the whole volume; the path is not looked at. Free space in bytes is item 0 times item
// 3.
static zn_obj_t fat_vfs_statvfs(zn_obj_t self_in, zn_obj_t path_in) {
    fs_user_mount_t *self = vfs_self(self_in);
    DWORD nclst;
    check_fresult(f_getfree(&self->fatfs, &nclst));
    // The block size is a whole cluster: 8 sectors of 512 bytes give 4096. The counts below are in
    // clusters, so they must be multiplied by this value.
    zn_obj_t bsize = zn_obj_new_int_from_uint(static_cast<zn_uint_t>(self->fatfs.csize) * FF_MIN_SS);
    zn_obj_t free_clusters = zn_obj_new_int_from_uint(nclst);
    // n_fatent counts FAT entries. The first two are reserved and have no cluster behind them, so
    // 1002 entries mean 1000 clusters.
    zn_obj_t items[10] = {
        bsize,
        bsize,
        zn_obj_new_int_from_uint(self->fatfs.n_fatent - 2),
        free_clusters,
        free_clusters,
        ZN_OBJ_NEW_SMALL_INT(0),
        ZN_OBJ_NEW_SMALL_INT(0),
        ZN_OBJ_NEW_SMALL_INT(0),
        ZN_OBJ_NEW_SMALL_INT(0),
        ZN_OBJ_NEW_SMALL_INT(FF_MAX_LFN),
    };
    return zn_obj_new_tuple(10, items);
}
static ZN_DEFINE_CONST_FUN_OBJ_2(fat_vfs_statvfs_obj, fat_vfs_statvfs);

// Completes the mount after the constructor: records who may write and, if the constructor found
// no file system, formats the volume when mkfs allows it.
static zn_obj_t fat_vfs_mount(zn_obj_t self_in, zn_obj_t readonly, zn_obj_t mkfs) {
    fs_user_mount_t *self = vfs_self(self_in);
    // The flag states the USB side's right to write, so read-only for Python sets it and writable
    // for Python clears it.
    if (zn_obj_is_true(readonly)) {
        self->blockdev.flags |= BLOCKDEV_USB_WRITABLE;
    } else {
        self->blockdev.flags &= static_cast<uint16_t>(~BLOCKDEV_USB_WRITABLE);
    }
    if (self->blockdev.flags & BLOCKDEV_NO_FILESYSTEM) {
        if (!zn_obj_is_true(mkfs)) {
            zn_raise_OSError(ZN_ENODEV);
        }
        // The flag is cleared after formatting has succeeded, so a failed format can be tried
        // again with another mount call.
        check_fresult(vfs_fat_format(self));
        self->blockdev.flags &= static_cast<uint16_t>(~BLOCKDEV_NO_FILESYSTEM);
        // The constructor's own f_mount found nothing to mount, so the fresh volume has to be
        // mounted now.
        check_fresult(f_mount(&self->fatfs));
    }
    return zn_const_none;
}
static ZN_DEFINE_CONST_FUN_OBJ_3(fat_vfs_mount_obj, fat_vfs_mount);

// Must exist all the same, because zn_vfs_umount calls it by name after unlinking the mount.
static zn_obj_t fat_vfs_umount(zn_obj_t self_in) {
    // Nothing to release: the kit keeps no state beyond the object.
    return zn_const_none;
}
static ZN_DEFINE_CONST_FUN_OBJ_1(fat_vfs_umount_obj, fat_vfs_umount);

// 1980-01-01 00:00:00, the first time a FAT stamp holds, in seconds since 1970.
constexpr zn_int_t FAT_FIRST_SECOND = 315532800;

// Sets the stamp of an entry from a tuple of two integers. Both are checked for type, though one
// is stored; None or a float raises TypeError.
static zn_obj_t fat_vfs_utime(zn_obj_t self_in, zn_obj_t path_in, zn_obj_t times_in) {
    fs_user_mount_t *self = vfs_self(self_in);
    const char *path = zn_obj_str_get_str(path_in);
    if (!zn_obj_is_type(times_in, &zn_type_tuple)) {
        zn_raise_type_arg(&zn_type_TypeError, times_in);
    }
    size_t n;
    zn_obj_t *items;
    zn_obj_tuple_get(times_in, &n, &items);
    if (n != 2 || !zn_obj_is_int(items[0]) || !zn_obj_is_int(items[1])) {
        zn_raise_type_arg(&zn_type_TypeError, times_in);
    }
    // Only the first time (the access time in CPython) is stored; FAT keeps one stamp. Its range
    // starts in 1980; the calendar's unsigned 32-bit seconds end in 2106, before FAT's 2107.
    if (zn_obj_is_true(zn_binary_op(ZN_BINARY_OP_LESS, items[0], ZN_OBJ_NEW_SMALL_INT(FAT_FIRST_SECOND))) ||
        zn_obj_is_true(zn_binary_op(ZN_BINARY_OP_MORE, items[0], zn_obj_new_int_from_uint(UINT32_MAX)))) {
        // The limits are compared as Python integers, before truncation. Otherwise 4294967296
        // would wrap to 0 and be stored as a wrong date.
        zn_raise_msg(&zn_type_OverflowError, ZN_ERROR_TEXT("timestamp out of range"));
    }
    // The value now lies between 315532800 and 4294967295, so the truncation loses nothing.
    uint32_t t = static_cast<uint32_t>(zn_obj_int_get_truncated(items[0]));
    timeutils_struct_time_t tm;
    timeutils_seconds_since_1970_to_struct_time(t, &tm);
    FILINFO fno;
    // The range check makes the year at least 1980, so the subtraction cannot wrap; at most it
    // gives 126, which fits the 7-bit field.
    uint32_t year = tm.tm_year - 1980u;
    fno.fdate = static_cast<WORD>((year << 9) | (tm.tm_mon << 5) | tm.tm_mday);
    // Seconds are stored in steps of two, so 59 is kept as 29 and reads back as 58.
    fno.ftime = static_cast<WORD>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
    // The kit takes just the date and time words from fno, so its other fields can stay unset.
    check_fresult(f_utime(&self->fatfs, path, &fno));
    return zn_const_none;
}
static ZN_DEFINE_CONST_FUN_OBJ_3(fat_vfs_utime_obj, fat_vfs_utime);

// Worked out at each read, so it follows changes made by a later mount.
static zn_obj_t fat_vfs_getreadonly(zn_obj_t self_in) {
    return zn_obj_new_bool(!filesystem_is_writable_by_python(vfs_self(self_in)));
}
static ZN_DEFINE_CONST_FUN_OBJ_1(fat_vfs_getreadonly_obj, fat_vfs_getreadonly);
// The slots are getter, setter and deleter. With None for the last two, the attribute cannot be
// assigned or deleted.
static const zn_obj_property_t fat_vfs_readonly_obj = {
    {&zn_type_property},
    {ZN_ROM_PTR(&fat_vfs_getreadonly_obj), ZN_ROM_NONE, ZN_ROM_NONE},
};

static zn_obj_t fat_vfs_getlabel(zn_obj_t self_in) {
    fs_user_mount_t *self = vfs_self(self_in);
    char label[34]; // the kit's maximum label text in UTF-8, with its terminator
    // The null argument tells the kit that the volume serial number is not wanted.
    check_fresult(f_getlabel(&self->fatfs, label, nullptr));
    label[sizeof(label) - 1] = '\0';
    return zn_obj_new_str(label, strlen(label));
}
static ZN_DEFINE_CONST_FUN_OBJ_1(fat_vfs_getlabel_obj, fat_vfs_getlabel);

static zn_obj_t fat_vfs_setlabel(zn_obj_t self_in, zn_obj_t label_in) {
    fs_user_mount_t *self = vfs_self(self_in);
    // Tests Python's right to write. Write protection found by the kit itself shows up below as
    // FR_WRITE_PROTECTED and gets a readable message instead of a bare errno.
    check_writable(self);
    const char *label = zn_obj_str_get_str(label_in);
    FRESULT res = f_setlabel(&self->fatfs, label);
    if (res == FR_WRITE_PROTECTED) {
        zn_raise_msg(&zn_type_OSError, ZN_ERROR_TEXT("Read-only filesystem"));
    }
    check_fresult(res);
    return zn_const_none;
}
static ZN_DEFINE_CONST_FUN_OBJ_2(fat_vfs_setlabel_obj, fat_vfs_setlabel);
static const zn_obj_property_t fat_vfs_label_obj = {
    {&zn_type_property},
    {ZN_ROM_PTR(&fat_vfs_getlabel_obj), ZN_ROM_PTR(&fat_vfs_setlabel_obj), ZN_ROM_NONE},
};

// zn_vfs_proxy_call finds methods by these names, so renaming open, stat or umount here would
// break the calls that the VFS layer forwards.
static const zn_rom_map_elem_t fat_vfs_locals_dict_table[] = {
    {ZN_ROM_QSTR(ZN_QSTR_mkfs), ZN_ROM_PTR(&fat_vfs_mkfs_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_open), ZN_ROM_PTR(&fat_vfs_open_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_ilistdir), ZN_ROM_PTR(&fat_vfs_ilistdir_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_mkdir), ZN_ROM_PTR(&fat_vfs_mkdir_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_rmdir), ZN_ROM_PTR(&fat_vfs_rmdir_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_chdir), ZN_ROM_PTR(&fat_vfs_chdir_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_getcwd), ZN_ROM_PTR(&fat_vfs_getcwd_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_remove), ZN_ROM_PTR(&fat_vfs_remove_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_rename), ZN_ROM_PTR(&fat_vfs_rename_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_stat), ZN_ROM_PTR(&fat_vfs_stat_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_statvfs), ZN_ROM_PTR(&fat_vfs_statvfs_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_mount), ZN_ROM_PTR(&fat_vfs_mount_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_umount), ZN_ROM_PTR(&fat_vfs_umount_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_utime), ZN_ROM_PTR(&fat_vfs_utime_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_readonly), ZN_ROM_PTR(&fat_vfs_readonly_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_label), ZN_ROM_PTR(&fat_vfs_label_obj)},
};
static ZN_DEFINE_CONST_DICT(fat_vfs_locals_dict, fat_vfs_locals_dict_table);

// Initialised by position: the name comes first and must be protocol_vfs, which zn_vfs_import_stat
// asks for. Without this record, imports would take the slower route through the stat method.
static const zn_vfs_proto_t fat_vfs_proto = {
    ZN_QSTR_protocol_vfs,
    fat_vfs_import_stat,
};

// The accessors flag tells the runtime that the locals hold properties, here readonly and label.
ZN_DEFINE_CONST_OBJ_TYPE(zn_fat_vfs_type, ZN_QSTR_VfsFat, ZN_TYPE_FLAG_ACCESSORS,
                         make_new, fat_vfs_make_new,
                         protocol, &fat_vfs_proto,
                         locals_dict, &fat_vfs_locals_dict);
