// The internal drive as a native block device for the FAT glue: a synthesized master boot record
// in block 0 and the flash blocks as partition 1 from block 1 on.
#pragma once

#include "extmod/vfs_fat.h"

// Sets vfs up as the VfsFat object of the internal drive.
void supervisor_flash_init_vfs(fs_user_mount_t *vfs);
// Writes the flash cache back; ends the tick hold taken by the first write after a flush.
void supervisor_flash_flush(void);

// The native callbacks (the device argument is the VfsFat object).
int flash_read_blocks(zn_obj_t self, uint8_t *dest, uint32_t block, uint32_t num_blocks);
int flash_write_blocks(zn_obj_t self, uint8_t *src, uint32_t block, uint32_t num_blocks);
bool flash_ioctl(zn_obj_t self, uint32_t cmd, uint32_t arg, uint32_t *out);
