// The FAT file system class (VfsFat) mounted by the VFS layer, its file objects and the disk glue
// that the FAT kit calls.
#pragma once

#include "extmod/vfs.h"
#include "ff.h"
#include "py/gc.h"
#include "py/obj.h"

// A mounted FAT volume (the VfsFat instance).
typedef struct _fs_user_mount_t {
    zn_obj_base_t base;
    zn_vfs_blockdev_t blockdev;
    FATFS fatfs; // drv refers back to this object
    int8_t lock_count;
} fs_user_mount_t;

// An open file.
typedef struct _qel_file_obj_t {
    zn_obj_base_t base;
    FIL fp;
    zn_obj_t vfs; // keeps the volume alive while the file is open: fp points into it
} qel_file_obj_t;

extern const zn_obj_type_t zn_fat_vfs_type;
extern const zn_obj_type_t zn_type_vfs_fat_fileio;
extern const zn_obj_type_t zn_type_vfs_fat_textio;

// A file that nothing refers to any more stays open, holding its lock, until it is collected: a
// call that the kit refuses for a lock (or for a full lock table) is tried once more after a
// collection has closed such files.
template <typename Call>
FRESULT zn_fat_call_collecting_locks(Call call) {
    FRESULT res = call();
    if (res == FR_LOCKED || res == FR_TOO_MANY_OPEN_FILES) {
        gc_collect();
        res = call();
    }
    return res;
}

// FatFs result to errno.
int zn_fresult_to_errno(FRESULT res);
ZN_NORETURN void zn_raise_OSError_fresult(FRESULT res);

zn_import_stat_t fat_vfs_import_stat(void *vfs, const char *path);
zn_obj_t fat_vfs_open(zn_obj_t self_in, zn_obj_t path_in, zn_obj_t mode_in);

// Defined with the drive services: may Python write the volume?
bool filesystem_is_writable_by_python(fs_user_mount_t *vfs);
bool filesystem_python_may_write(fs_user_mount_t *vfs);

// Closes every file still open on the volume (their buffered data reaches the device) and syncs
// the device: run while the program's objects still work, before the volume is unmounted at the
// end of a run.
void fat_vfs_finish_files(zn_obj_t vfs_obj);
