// The internal drive: mounting or creating it, the delayed flush, write protection and locking,
// the FAT time stamp and volume serial number, and the file operations of remote workflows.
#pragma once

#include "extmod/vfs_fat.h"

bool filesystem_init(bool create_allowed, bool force_create);
void filesystem_flush(void);
void filesystem_tick(void);       // interrupt context, every supervisor tick
void filesystem_background(void); // main thread, from the tick's background work
bool filesystem_present(void);
fs_user_mount_t *filesystem_velvaneio(void);
bool filesystem_native_fatfs(fs_user_mount_t *fs_mount);

void filesystem_set_writable_by_usb(fs_user_mount_t *vfs, bool usb_writable);
void filesystem_set_concurrent_write_protection(fs_user_mount_t *vfs, bool concurrent_write_protection);
void filesystem_set_ignore_write_protection(fs_user_mount_t *vfs, bool ignore_write_protection);
void filesystem_set_internal_writable_by_usb(bool usb_writable);
void filesystem_set_internal_concurrent_write_protection(bool concurrent_write_protection);
bool filesystem_is_writable_by_python(fs_user_mount_t *vfs);
// Python may change the volume: writable by Python and no workflow holding its lock.
bool filesystem_python_may_write(fs_user_mount_t *vfs);

// The file system holding an absolute path and the path inside it (NULL: none).
fs_user_mount_t *filesystem_for_path(const char *path_in, const char **path_under_mount);
bool filesystem_lock(fs_user_mount_t *fs_mount);
void filesystem_unlock(fs_user_mount_t *fs_mount);
bool blockdev_lock(fs_user_mount_t *fs_mount);
void blockdev_unlock(fs_user_mount_t *fs_mount);

void override_fattime(DWORD fattime);

// Workflow file operations (FatFs result codes).
FRESULT supervisor_workflow_move(const char *old_path, const char *new_path);
FRESULT supervisor_workflow_mkdir(DWORD fattime, const char *full_path);
FRESULT supervisor_workflow_delete_recursive(const char *full_path);
void supervisor_workflow_start(void);
void supervisor_workflow_reset(void);
