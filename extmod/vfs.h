// The VFS layer: several file systems in one path space, the importer's path queries, the file
// reader of the lexer and loader, and the adaptor of block devices for the FAT glue.
#pragma once

#include "py/obj.h"
#include "py/reader.h"
#include "py/vfs_import.h"

#define ZN_VFS_NONE (reinterpret_cast<zn_vfs_mount_t *>(1))
#define ZN_VFS_ROOT (static_cast<zn_vfs_mount_t *>(nullptr))

// Block-device flags.
#define BLOCKDEV_NATIVE (0x01)
#define BLOCKDEV_FREE_OBJ (0x02)
#define BLOCKDEV_HAS_IOCTL (0x04)
#define BLOCKDEV_NO_FILESYSTEM (0x08)
#define BLOCKDEV_USB_WRITABLE (0x10)
#define BLOCKDEV_CONCURRENT_WRITE_PROTECTED (0x20)
#define BLOCKDEV_LOCKED (0x40)
#define BLOCKDEV_IGNORE_WRITE_PROTECTION (0x80)

// Block-device ioctl commands.
#define BLOCKDEV_IOCTL_INIT (1)
#define BLOCKDEV_IOCTL_DEINIT (2)
#define BLOCKDEV_IOCTL_SYNC (3)
#define BLOCKDEV_IOCTL_BLOCK_COUNT (4)
#define BLOCKDEV_IOCTL_BLOCK_SIZE (5)

// errno numbers used by the file-system layers.
#define ZN_EPERM (1)
#define ZN_ENOENT (2)
#define ZN_EIO (5)
#define ZN_ENOMEM (12)
#define ZN_EACCES (13)
#define ZN_EBUSY (16)
#define ZN_EEXIST (17)
#define ZN_ENODEV (19)
#define ZN_ENOTDIR (20)
#define ZN_EISDIR (21)
#define ZN_EMFILE (24)
#define ZN_EINVAL (22)
#define ZN_ENOSPC (28)
#define ZN_EROFS (30)

// Stream ioctl asking a file for its preferred buffer size.
#define ZN_STREAM_GET_BUFFER_SIZE (11)

typedef struct _zn_vfs_mount_t {
    const char *str; // "/" or "/sd"
    size_t len;
    zn_obj_t obj;
    struct _zn_vfs_mount_t *next;
} zn_vfs_mount_t;

// The protocol record of a file-system class (name "protocol_vfs").
typedef struct _zn_vfs_proto_t {
    uint16_t name;
    zn_import_stat_t (*import_stat)(void *self, const char *path);
} zn_vfs_proto_t;

// Native block-device callbacks.
typedef int (*zn_vfs_blockdev_rw_fun_t)(zn_obj_t device, uint8_t *buf, uint32_t first_block, uint32_t count);
typedef bool (*zn_vfs_blockdev_ioctl_fun_t)(zn_obj_t device, uint32_t cmd, uint32_t arg, uint32_t *out);

typedef struct _zn_vfs_blockdev_t {
    uint16_t flags;
    size_t block_size;
    zn_obj_t readblocks[5];
    zn_obj_t writeblocks[5];
    union {
        zn_obj_t ioctl[4];
        struct {
            zn_obj_t sync[2];
            zn_obj_t count[2];
        } old;
    } u;
} zn_vfs_blockdev_t;

zn_vfs_mount_t *zn_vfs_lookup_path(const char *path, const char **path_out);
zn_obj_t zn_vfs_proxy_call(zn_vfs_mount_t *vfs, qstr meth_name, size_t n_args, const zn_obj_t *args);
zn_obj_t zn_vfs_open(size_t n_args, const zn_obj_t *pos_args, zn_map_t *kw_args);
zn_obj_t zn_vfs_umount(zn_obj_t mnt_in);
// The mount covering a path object and the path inside it (same type as the path), or a marker.
zn_vfs_mount_t *zn_vfs_lookup_path_obj(zn_obj_t path_in, zn_obj_t *path_out);

// The file reader of the lexer and the compiled-module loader.
void zn_reader_new_file(zn_reader_t *reader, qstr filename);
int zn_reader_vfs_readbyte(void *data);
void zn_reader_vfs_close(void *data);

void zn_vfs_blockdev_init(zn_vfs_blockdev_t *self, zn_obj_t bdev);
int zn_vfs_blockdev_read(zn_vfs_blockdev_t *self, size_t block_num, size_t num_blocks, uint8_t *buf);
int zn_vfs_blockdev_write(zn_vfs_blockdev_t *self, size_t block_num, size_t num_blocks, const uint8_t *buf);
zn_obj_t zn_vfs_blockdev_ioctl(zn_vfs_blockdev_t *self, uintptr_t cmd, uintptr_t arg);

// The SD-card auto-mount hook (defined with sdcardio; weak default does nothing).
void automount_sd_card(void);
