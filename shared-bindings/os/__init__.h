// The os module: file-system operations through the VFS layer, the current directory,
// settings.toml values and the hardware random source.
#pragma once

#include "py/obj.h"

extern const zn_obj_module_t os_module;

// Implementation (shared-module/os): paths are made absolute against the current directory.
const char *common_hal_os_path_abspath(const char *path);
void common_hal_os_chdir(const char *path);
zn_obj_t common_hal_os_getcwd(void);
zn_obj_t common_hal_os_getenv(const char *key, zn_obj_t default_val);
zn_obj_t common_hal_os_listdir(const char *path);
void common_hal_os_mkdir(const char *path);
void common_hal_os_remove(const char *path);
void common_hal_os_rename(const char *old_path, const char *new_path);
void common_hal_os_rmdir(const char *path);
zn_obj_t common_hal_os_stat(const char *path);
zn_obj_t common_hal_os_statvfs(const char *path);
void common_hal_os_utime(const char *path, zn_obj_t times);
void common_hal_os_sync(void);

// The port's secure random source (true when length bytes were written).
bool common_hal_os_urandom(uint8_t *buffer, uint32_t length);
