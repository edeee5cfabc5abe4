// The storage module: mounting FAT file systems in the shared path space, write permission of
// mounted volumes, and erasing the internal drive.
#pragma once

#include "py/obj.h"

extern const zn_obj_module_t storage_module;

void common_hal_storage_mount(zn_obj_t vfs_obj, const char *path, bool readonly);
void common_hal_storage_umount_path(const char *path);
void common_hal_storage_umount_object(zn_obj_t vfs_obj);
void common_hal_storage_remount(const char *path, bool readonly, bool disable_concurrent_write_protection);
zn_obj_t common_hal_storage_getmount(const char *path);
ZN_NORETURN void common_hal_storage_erase_filesystem(bool extended);
