// The VFS layer: the mount table, path lookup, forwarding to mounted file systems, the importer's
// path queries, the file reader and the block-device adaptor.
#include "extmod/vfs.h"
#include "py/builtin.h"
#include "py/objstr.h"
#include "py/runtime.h"
#include "py/stream.h"


// The weak empty body stands in until another module defines a strong automount_sd_card, which the
// linker then takes instead. Lookups that reach the mount table call it, so a replacement has to
// return quickly when there is nothing to mount.
void automount_sd_card(void) __attribute__((weak));
void automount_sd_card(void) {}

// Splits a path into a mount and the path inside it. With "/sd" mounted, "/sd/a.txt" gives that
// mount and "/a.txt". *path_out is written just when a real mount is returned; for ZN_VFS_ROOT and
// ZN_VFS_NONE it keeps its old contents, so callers must test the result before reading it.
zn_vfs_mount_t *zn_vfs_lookup_path(const char *path, const char **path_out) {
    bool is_abs = *path == '/';
    if (is_abs || ZN_STATE_VM(vfs_cur) == ZN_VFS_ROOT) {
        // An absolute path, or a relative one with no current directory.
        if (is_abs) {
            // Dropping the slash lets "/sd/a" and a relative "sd/a" go through the same comparison
            // below, which skips the slash of the mount name too.
            ++path;
        }
        // Both "" and "/" end here, before the table is looked at, so they give the root marker
        // even when a file system is mounted at "/".
        if (*path == '\0') {
            return ZN_VFS_ROOT;
        }
    } else {
        *path_out = path;
        // A relative path goes unchanged to the current mount, and the file system resolves it
        // against a current directory of its own.
        return ZN_STATE_VM(vfs_cur);
    }
    // The hook runs before the list head is read, so a mount it adds can be found by this same
    // lookup.
    automount_sd_card();
    size_t path_len = strlen(path);
    // The first match wins, so list order matters: entries placed after a "/" mount cannot be
    // reached.
    for (zn_vfs_mount_t *vfs = ZN_STATE_VM(vfs_mount_table); vfs != nullptr; vfs = vfs->next) {
        // The length without the leading slash: "/sd" has len 3 and compares 2 characters, while
        // "/" leaves 0.
        size_t len = vfs->len - 1;
        if (len == 0) {
            // "/" covers everything; the inside path keeps its '/' (a relative path has none).
            *path_out = path - (is_abs ? 1 : 0);
            return vfs;
        }
        // A matching prefix is not enough. For "/sdcard" against "/sd" the character at index 2 is
        // 'c', neither '/' nor the end, so the walk goes on. The path_len test also keeps
        // path[len] within the string.
        if (path_len >= len && strncmp(path, vfs->str + 1, len) == 0) {
            if (path[len] == '/') {
                *path_out = path + len;
                return vfs;
            }
            // The path names the mount point itself, so the inside path is the root of that file
            // system.
            if (path[len] == '\0') {
                *path_out = "/";
                return vfs;
            }
        }
    }
    return ZN_VFS_NONE;
}

// p_out is unset when a marker comes back, so it is read just for a real mount. ZN_OBJ_NULL stands
// for "no inside path" and must not reach a method call; zn_vfs_proxy_call raises on both markers
// before it looks at its arguments.
zn_vfs_mount_t *zn_vfs_lookup_path_obj(zn_obj_t path_in, zn_obj_t *path_out) {
    const char *path = zn_obj_str_get_str(path_in);
    const char *p_out;
    zn_vfs_mount_t *vfs = zn_vfs_lookup_path(path, &p_out);
    if (vfs != ZN_VFS_NONE && vfs != ZN_VFS_ROOT) {
        // The inside path has the type of the given path.
        *path_out = zn_obj_new_str_of_type(zn_obj_get_type(path_in), reinterpret_cast<const byte *>(p_out), strlen(p_out));
    } else {
        *path_out = ZN_OBJ_NULL;
    }
    return vfs;
}

// Calls a method of the mounted object by name. Callers may hand over a lookup result unchecked,
// because the two markers become OSError here: ENODEV when no mount covers the path, EPERM for the
// virtual root.
zn_obj_t zn_vfs_proxy_call(zn_vfs_mount_t *vfs, qstr meth_name, size_t n_args, const zn_obj_t *args) {
    if (vfs == ZN_VFS_NONE) {
        zn_raise_OSError(ZN_ENODEV);
    }
    if (vfs == ZN_VFS_ROOT) {
        zn_raise_OSError(ZN_EPERM);
    }
    // Slots 0 and 1 receive the method and its self, and the other four hold arguments. The count
    // is cut to four below so that the copy stays inside the array.
    zn_obj_t meth[2 + 4];
    zn_load_method(vfs->obj, meth_name, meth);
    if (n_args > 4) {
        n_args = 4;
    }
    // zn_vfs_umount passes a null args with a count of 0, so the copy is skipped.
    if (n_args != 0) {
        memcpy(meth + 2, args, n_args * sizeof(zn_obj_t));
    }
    return zn_call_method_n_kw(n_args, 0, meth);
}

// The built-in open: finds the mount and forwards the inside path and the mode to its open method.
// buffering and encoding are accepted but not passed on.
zn_obj_t zn_vfs_open(size_t n_args, const zn_obj_t *pos_args, zn_map_t *kw_args) {
    enum { ARG_file, ARG_mode, ARG_buffering, ARG_encoding };
    static const zn_arg_t allowed_args[] = {
        {ZN_QSTR_file, ZN_ARG_OBJ | ZN_ARG_REQUIRED, {.u_obj = ZN_ROM_NONE}},
        {ZN_QSTR_mode, ZN_ARG_OBJ, {.u_obj = ZN_ROM_QSTR(ZN_QSTR_r)}},
        {ZN_QSTR_buffering, ZN_ARG_OBJ, {.u_obj = ZN_ROM_INT(-1)}},
        {ZN_QSTR_encoding, ZN_ARG_OBJ, {.u_obj = ZN_ROM_NONE}},
    };
    zn_arg_val_t args[ZN_ARRAY_SIZE(allowed_args)];
    zn_arg_parse_all(n_args, pos_args, kw_args, ZN_ARRAY_SIZE(allowed_args), allowed_args, args);
    zn_obj_t path_out;
    zn_vfs_mount_t *vfs = zn_vfs_lookup_path_obj(args[ARG_file].u_obj, &path_out);
    zn_obj_t call_args[2] = {path_out, args[ARG_mode].u_obj};
    return zn_vfs_proxy_call(vfs, ZN_QSTR_open, 2, call_args);
}
ZN_DEFINE_CONST_FUN_OBJ_KW(zn_builtin_open_obj, 1, zn_vfs_open);

// Unmounts by mount path or by file-system object. The string must equal the stored one, so "/sd"
// matches and "/sd/" does not; no match raises EINVAL.
zn_obj_t zn_vfs_umount(zn_obj_t mnt_in) {
    // vfsp points at the link that leads to an entry, not at the entry, so removing the head needs
    // no special case.
    zn_vfs_mount_t **vfsp = &ZN_STATE_VM(vfs_mount_table);
    const char *mnt_str = zn_obj_is_str(mnt_in) ? zn_obj_str_get_str(mnt_in) : nullptr;
    for (; *vfsp != nullptr; vfsp = &(*vfsp)->next) {
        zn_vfs_mount_t *vfs = *vfsp;
        if ((mnt_str != nullptr && strcmp(mnt_str, vfs->str) == 0) || vfs->obj == mnt_in) {
            *vfsp = vfs->next;
            // Without this reset the current directory would go on naming a mount that has left
            // the table, and relative paths would still reach it.
            if (ZN_STATE_VM(vfs_cur) == vfs) {
                ZN_STATE_VM(vfs_cur) = ZN_VFS_ROOT;
            }
            // The entry is unlinked before the file system is told, so an exception from its
            // umount method leaves it out of the table.
            zn_vfs_proxy_call(vfs, ZN_QSTR_umount, 0, nullptr);
            return zn_const_none;
        }
    }
    zn_raise_OSError(ZN_EINVAL);
}

zn_import_stat_t zn_vfs_import_stat(const char *path) {
    const char *path_out;
    zn_vfs_mount_t *vfs = zn_vfs_lookup_path(path, &path_out);
    if (vfs == ZN_VFS_NONE || vfs == ZN_VFS_ROOT) {
        return ZN_IMPORT_STAT_NO_EXIST;
    }
    // A native file system answers through its protocol record.
    const zn_vfs_proto_t *proto = static_cast<const zn_vfs_proto_t *>(zn_proto_get(ZN_QSTR_protocol_vfs, vfs->obj));
    // The native route calls C directly and needs neither a path string object nor an exception
    // guard.
    if (proto != nullptr) {
        return proto->import_stat(ZN_OBJ_TO_PTR(vfs->obj), path_out);
    }
    // Otherwise its stat method: any exception means the path does not exist.
    zn_obj_t path_o = zn_obj_new_str(path_out, strlen(path_out));
    zn_obj_t stat;
    nlr_buf_t nlr;
    // nlr_push returns 0 at first and nonzero when an exception lands here. The guard must be
    // popped on the normal path before the function goes on.
    if (nlr_push(&nlr) == 0) {
        stat = zn_vfs_proxy_call(vfs, ZN_QSTR_stat, 1, &path_o);
        nlr_pop();
    } else {
        return ZN_IMPORT_STAT_NO_EXIST;
    }
    zn_obj_t *items;
    // This unpacking lies outside the guard, so an exception raised here reaches the importer
    // instead of counting as a missing file.
    zn_obj_get_array_fixed_n(stat, 10, &items);
    zn_int_t st_mode = zn_obj_get_int(items[0]);
    // Bit 0x4000 of st_mode marks a directory; whatever lacks it is imported as a file.
    return (st_mode & 0x4000) ? ZN_IMPORT_STAT_DIR : ZN_IMPORT_STAT_FILE;
}

// ---- The file reader ----

typedef struct _zn_reader_vfs_t {
    zn_obj_t file;
    // Position, fill level and capacity are single bytes, which is why zn_reader_new_file limits
    // the buffer to 255.
    uint8_t bufpos;
    uint8_t buflen;
    uint8_t bufsize;
    byte buf[];
} zn_reader_vfs_t;

// Hands out buffered bytes and refills when they run out. With bufsize 25, a 60-byte file is read
// as 25, 25 and 10, and the short 10 ends it without another read. A 50-byte file needs a third
// read, which returns 0.
int zn_reader_vfs_readbyte(void *data) {
    zn_reader_vfs_t *reader = static_cast<zn_reader_vfs_t *>(data);
    if (reader->bufpos >= reader->buflen) {
        if (reader->buflen < reader->bufsize) {
            // The last read was short: the end.
            return ZN_READER_EOF;
        }
        // Pending events are handled once per refill rather than once per byte, which keeps long
        // imports responsive at little cost.
        zn_event_handle_nowait();
        int errcode;
        zn_uint_t n = zn_stream_rw(reader->file, reader->buf, reader->bufsize, &errcode, ZN_STREAM_RW_READ);
        // An error during a refill is reported as the end of the file. The emptied buffer counts
        // as short, so later calls return ZN_READER_EOF without reading again.
        if (errcode != 0 || n == 0) {
            reader->buflen = 0;
            reader->bufpos = 0;
            return ZN_READER_EOF;
        }
        reader->buflen = static_cast<uint8_t>(n);
        reader->bufpos = 0;
    }
    return reader->buf[reader->bufpos++];
}

// Closes the file first, since its handle lives in the block being freed. The reader must not be
// used afterwards.
void zn_reader_vfs_close(void *data) {
    zn_reader_vfs_t *reader = static_cast<zn_reader_vfs_t *>(data);
    zn_stream_close(reader->file);
    m_free(reader);
}

// Opens the file and fills the first buffer at once, so failures to open or to read the start
// raise here, before the caller's reader is filled in.
void zn_reader_new_file(zn_reader_t *reader, qstr filename) {
    zn_obj_t args[2] = {ZN_OBJ_NEW_QSTR(filename), ZN_OBJ_NEW_QSTR(ZN_QSTR_rb)};
    zn_obj_t file = zn_vfs_open(ZN_ARRAY_SIZE(args), args, nullptr);
    // Raises unless the object supports both reading and ioctl, so the direct ioctl call below has
    // a function to go to.
    const zn_stream_p_t *stream_p = zn_get_stream_raise(file, ZN_STREAM_OP_READ | ZN_STREAM_OP_IOCTL);
    int errcode = 0;
    zn_uint_t bufsize = stream_p->ioctl(file, ZN_STREAM_GET_BUFFER_SIZE, 0, &errcode);
    // The file's preferred size is used between 9 and 255, and 25 when it gives none: a wish for
    // 512 becomes 255, one for 4 becomes 9.
    if (bufsize == ZN_STREAM_ERROR || bufsize == 0) {
        bufsize = 25;
    } else if (bufsize < 9) {
        bufsize = 9;
    } else if (bufsize > 255) {
        bufsize = 255;
    }
    zn_reader_vfs_t *rf = static_cast<zn_reader_vfs_t *>(m_malloc(sizeof(zn_reader_vfs_t) + bufsize));
    rf->file = file;
    rf->bufsize = static_cast<uint8_t>(bufsize);
    // Buffers are filled completely (looping over short transfers), so a short count means the end.
    zn_uint_t n = zn_stream_rw(file, rf->buf, rf->bufsize, &errcode, ZN_STREAM_RW_READ);
    // The caller has no reader to close yet, so the file and the block are released here before
    // raising.
    if (errcode != 0) {
        zn_stream_close(file);
        m_free(rf);
        zn_raise_OSError(errcode);
    }
    rf->buflen = static_cast<uint8_t>(n);
    rf->bufpos = 0;
    reader->data = rf;
    reader->readbyte = zn_reader_vfs_readbyte;
    reader->close = zn_reader_vfs_close;
}

// ---- Block devices ----

// sdcardio's card is read and written through C callbacks (absent until sdcardio exists).
extern const zn_obj_type_t sdcardio_SDCard_type __attribute__((weak));
int sdcardio_sdcard_readblocks(zn_obj_t self, uint8_t *buf, uint32_t start_block, uint32_t nblocks) __attribute__((weak));
int sdcardio_sdcard_writeblocks(zn_obj_t self, uint8_t *buf, uint32_t start_block, uint32_t nblocks) __attribute__((weak));
bool sdcardio_sdcard_ioctl(zn_obj_t self, uint32_t cmd, uint32_t arg, uint32_t *out) __attribute__((weak));

// Fills the method slots used by the read, write and ioctl functions: slot 0 the method, slot 1
// its self, later slots the arguments. Flags are added with |=, so the caller must give flags a
// starting value first; block_size is also the caller's to set.
void zn_vfs_blockdev_init(zn_vfs_blockdev_t *self, zn_obj_t bdev) {
    // readblocks is required and raises when missing. The optional ones leave ZN_OBJ_NULL in slot
    // 0, which is tested later.
    zn_load_method(bdev, ZN_QSTR_readblocks, self->readblocks);
    zn_load_method_maybe(bdev, ZN_QSTR_writeblocks, self->writeblocks);
    zn_load_method_maybe(bdev, ZN_QSTR_ioctl, self->u.ioctl);
    // The weak symbol's address is null when the card type is not linked in, so it is tested
    // before the type is compared.
    if (&sdcardio_SDCard_type != nullptr && zn_obj_is_type(bdev, &sdcardio_SDCard_type)) {
        self->flags |= BLOCKDEV_NATIVE | BLOCKDEV_HAS_IOCTL;
        // For native cards slot 0 is just a non-null filler, so that the write function does not
        // take the device for read-only. Slot 2 carries a C function pointer, not an object, and
        // must be used only behind BLOCKDEV_NATIVE.
        self->readblocks[0] = zn_const_none;
        self->readblocks[1] = bdev;
        self->readblocks[2] = reinterpret_cast<zn_obj_t>(sdcardio_sdcard_readblocks);
        self->writeblocks[0] = zn_const_none;
        self->writeblocks[1] = bdev;
        self->writeblocks[2] = reinterpret_cast<zn_obj_t>(sdcardio_sdcard_writeblocks);
        self->u.ioctl[0] = zn_const_none;
        self->u.ioctl[1] = bdev;
        self->u.ioctl[2] = reinterpret_cast<zn_obj_t>(sdcardio_sdcard_ioctl);
        return;
    }
    // Decided before the old methods are loaded, because sync and count share the union with ioctl
    // and overwrite it. From then on the flag, not u.ioctl[0], tells which protocol is in use.
    if (self->u.ioctl[0] != ZN_OBJ_NULL) {
        self->flags |= BLOCKDEV_HAS_IOCTL;
    } else {
        // The old protocol: sync (optional) and count (required).
        zn_load_method_maybe(bdev, ZN_QSTR_sync, self->u.old.sync);
        zn_load_method(bdev, ZN_QSTR_count, self->u.old.count);
    }
}

// Calls a Python readblocks or writeblocks with the block number and a memoryview over buf, so the
// device works in the caller's memory without a copy. The arguments go into slots 2 and 3 of the
// stored method array. None counts as success.
static int zn_vfs_blockdev_call_rw(zn_obj_t *args, size_t block_num, size_t len, void *buf) {
    zn_obj_t bytearray = zn_obj_new_memoryview(0x80 | 'B', len, buf);
    args[2] = zn_obj_new_int_from_uint(block_num);
    args[3] = bytearray;
    zn_obj_t ret = zn_call_method_n_kw(2, 0, args);
    if (ret == zn_const_none) {
        return 0;
    }
    // Zero and negative errno values pass through: -5 stays -5, while 1 becomes -22.
    zn_int_t i = zn_obj_get_int(ret);
    // A positive answer is not a valid result.
    return i > 0 ? -ZN_EINVAL : static_cast<int>(i);
}

// Native callbacks take a count of blocks, Python ones a buffer length in bytes: two blocks of 512
// make a 1024-byte view.
int zn_vfs_blockdev_read(zn_vfs_blockdev_t *self, size_t block_num, size_t num_blocks, uint8_t *buf) {
    if (self->flags & BLOCKDEV_NATIVE) {
        zn_vfs_blockdev_rw_fun_t f = reinterpret_cast<zn_vfs_blockdev_rw_fun_t>(self->readblocks[2]);
        return f(self->readblocks[1], buf, static_cast<uint32_t>(block_num), static_cast<uint32_t>(num_blocks));
    }
    return zn_vfs_blockdev_call_rw(self->readblocks, block_num, num_blocks * self->block_size, buf);
}

int zn_vfs_blockdev_write(zn_vfs_blockdev_t *self, size_t block_num, size_t num_blocks, const uint8_t *buf) {
    // A device without writeblocks is read-only. The error is returned as a negative errno, not
    // raised.
    if (self->writeblocks[0] == ZN_OBJ_NULL) {
        return -ZN_EROFS;
    }
    if (self->flags & BLOCKDEV_NATIVE) {
        zn_vfs_blockdev_rw_fun_t f = reinterpret_cast<zn_vfs_blockdev_rw_fun_t>(self->writeblocks[2]);
        return f(self->writeblocks[1], const_cast<uint8_t *>(buf), static_cast<uint32_t>(block_num), static_cast<uint32_t>(num_blocks));
    }
    return zn_vfs_blockdev_call_rw(self->writeblocks, block_num, num_blocks * self->block_size, const_cast<uint8_t *>(buf));
}

// Answers an ioctl by one of three routes: the native callback, the device's ioctl method, or the
// old sync and count methods. None means that the command gave no value.
zn_obj_t zn_vfs_blockdev_ioctl(zn_vfs_blockdev_t *self, uintptr_t cmd, uintptr_t arg) {
    if (self->flags & BLOCKDEV_HAS_IOCTL) {
        if (self->flags & BLOCKDEV_NATIVE) {
            zn_vfs_blockdev_ioctl_fun_t f = reinterpret_cast<zn_vfs_blockdev_ioctl_fun_t>(self->u.ioctl[2]);
            uint32_t out = 0;
            if (f(self->u.ioctl[1], static_cast<uint32_t>(cmd), static_cast<uint32_t>(arg), &out)) {
                return zn_obj_new_int_from_uint(out);
            }
            return zn_const_none;
        }
        // These slots are free for arguments just because BLOCKDEV_HAS_IOCTL is set; under the old
        // protocol they hold the count method.
        self->u.ioctl[2] = zn_obj_new_int_from_uint(cmd);
        self->u.ioctl[3] = zn_obj_new_int_from_uint(arg);
        return zn_call_method_n_kw(2, 0, self->u.ioctl);
    }
    // The old protocol knows two commands. A missing sync is skipped, and others such as
    // BLOCKDEV_IOCTL_BLOCK_SIZE fall through to None.
    switch (cmd) {
        case BLOCKDEV_IOCTL_SYNC:
            if (self->u.old.sync[0] != ZN_OBJ_NULL) {
                zn_call_method_n_kw(0, 0, self->u.old.sync);
            }
            break;
        case BLOCKDEV_IOCTL_BLOCK_COUNT:
            return zn_call_method_n_kw(0, 0, self->u.old.count);
        default:
            break;
    }
    return zn_const_none;
}
