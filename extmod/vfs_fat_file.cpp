// Files of a FAT volume: FileIO (bytes) and TextIOWrapper (text), streams over kit files.
#include "extmod/vfs_fat.h"
#include "py/gc.h"
#include "py/objstr.h"
#include "py/runtime.h"
#include "py/stream.h"

// Turns an open call into a stream object wrapped around a kit file, in a bytes and a text flavour
// that share the same code. Opening parses the mode, asks whether Python may write, and only then
// lets the kit touch the volume. Afterwards the stream layer reaches the file through the read,
// write and ioctl functions, which turn kit results into errno values. A null fp.obj.fs marks a
// file as closed, and close, the finaliser and the end-of-run cleanup depend on it. That cleanup
// closes the volume's files first and syncs the device last.
static qel_file_obj_t *file_self(zn_obj_t self_in) { return static_cast<qel_file_obj_t *>(ZN_OBJ_TO_PTR(self_in)); }

static void file_obj_print(const zn_print_t *print, zn_obj_t self_in, zn_print_kind_t kind) {
    zn_printf(print, "<io.%q %p>", zn_obj_get_type_qstr(self_in), self_in);
}

// A short count is a normal result: with 30 bytes left, a request for 100 returns 30, and the next
// one returns 0, which means end of file.
static zn_uint_t file_obj_read(zn_obj_t self_in, void *buf, zn_uint_t size, int *errcode) {
    qel_file_obj_t *self = file_self(self_in);
    UINT sz_out;
    FRESULT res = f_read(&self->fp, buf, size, &sz_out);
    if (res != FR_OK) {
        *errcode = zn_fresult_to_errno(res);
        return ZN_STREAM_ERROR;
    }
    return sz_out;
}

static zn_uint_t file_obj_write(zn_obj_t self_in, const void *buf, zn_uint_t size, int *errcode) {
    qel_file_obj_t *self = file_self(self_in);
    UINT sz_out;
    fs_user_mount_t *vfs = static_cast<fs_user_mount_t *>(ZN_OBJ_TO_PTR(self->vfs));
    // Tested at each write and not just at open, because the lock may be taken while a file is
    // already open for writing.
    if (vfs != nullptr && vfs->lock_count > 0) {
        *errcode = ZN_EROFS;  // a workflow is writing the drive
        return ZN_STREAM_ERROR;
    }
    FRESULT res = f_write(&self->fp, buf, size, &sz_out);
    if (res != FR_OK) {
        *errcode = zn_fresult_to_errno(res);
        return ZN_STREAM_ERROR;
    }
    // The kit reports a full volume as FR_OK with a short count, so the count has to be compared.
    // If 512 of 1000 bytes fitted, those 512 are in the file and the position has moved past them,
    // although the caller gets an error.
    if (sz_out != size) {
        // The volume is full.
        *errcode = ZN_ENOSPC;
        return ZN_STREAM_ERROR;
    }
    return sz_out;
}

// Serves seek, flush and close; any other request gets ZN_EINVAL. A seek returns its new position
// in the caller's structure, not as the return value, which is 0 on success.
static zn_uint_t file_obj_ioctl(zn_obj_t self_in, zn_uint_t request, uintptr_t arg, int *errcode) {
    qel_file_obj_t *self = file_self(self_in);
    if (request == ZN_STREAM_SEEK) {
        zn_stream_seek_t *s = reinterpret_cast<zn_stream_seek_t *>(arg);
        int64_t base;
        switch (s->whence) {
            case 0:
                base = 0;
                break;
            case 1:
                base = static_cast<int64_t>(f_tell(&self->fp));
                break;
            case 2:
                base = static_cast<int64_t>(f_size(&self->fp));
                break;
            default:
                *errcode = ZN_EINVAL;
                return ZN_STREAM_ERROR;
        }
        int64_t target;
        // The target is worked out in signed 64 bits before the cast to the unsigned FSIZE_t,
        // where a negative value would become a huge offset. In a 100-byte file, whence 2 with
        // offset -10 gives 90; whence 1 at position 5 with offset -10 gives -5 and is refused.
        if (__builtin_add_overflow(base, s->offset, &target) || target < 0) {
            *errcode = ZN_EINVAL;
            return ZN_STREAM_ERROR;
        }
        FRESULT res = f_lseek(&self->fp, static_cast<FSIZE_t>(target));
        if (res != FR_OK) {
            *errcode = zn_fresult_to_errno(res);
            return ZN_STREAM_ERROR;
        }
        // Read back from the kit instead of copying target, since a seek may stop short of what
        // was asked.
        s->offset = static_cast<int64_t>(f_tell(&self->fp));
        return 0;
    }
    if (request == ZN_STREAM_FLUSH) {
        FRESULT res = f_sync(&self->fp);
        if (res != FR_OK) {
            *errcode = zn_fresult_to_errno(res);
            return ZN_STREAM_ERROR;
        }
        return 0;
    }
    if (request == ZN_STREAM_CLOSE) {
        // Closing twice is allowed and succeeds: __del__ is also the close method, so a file
        // closed by the program comes here again when it is collected.
        if (self->fp.obj.fs == nullptr) {
            return 0;
        }
        FRESULT res = f_close(&self->fp);
        if (res != FR_OK) {
            *errcode = zn_fresult_to_errno(res);
            return ZN_STREAM_ERROR;
        }
        return 0;
    }
    *errcode = ZN_EINVAL;
    return ZN_STREAM_ERROR;
}

// Both file types use this table. Mapping __del__ to close is what lets a collection release the
// kit's lock on a forgotten file, which the retry in fat_vfs_open relies on.
static const zn_rom_map_elem_t vfs_fat_rawfile_locals_dict_table[] = {
    {ZN_ROM_QSTR(ZN_QSTR_read), ZN_ROM_PTR(&zn_stream_read_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_readinto), ZN_ROM_PTR(&zn_stream_readinto_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_readline), ZN_ROM_PTR(&zn_stream_unbuffered_readline_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_readlines), ZN_ROM_PTR(&zn_stream_unbuffered_readlines_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_write), ZN_ROM_PTR(&zn_stream_write_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_flush), ZN_ROM_PTR(&zn_stream_flush_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_close), ZN_ROM_PTR(&zn_stream_close_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_seek), ZN_ROM_PTR(&zn_stream_seek_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_tell), ZN_ROM_PTR(&zn_stream_tell_obj)},
    {ZN_ROM_QSTR(ZN_QSTR___del__), ZN_ROM_PTR(&zn_stream_close_obj)},
    {ZN_ROM_QSTR(ZN_QSTR___enter__), ZN_ROM_PTR(&zn_identity_obj)},
    {ZN_ROM_QSTR(ZN_QSTR___exit__), ZN_ROM_PTR(&zn_stream___exit___obj)},
};
static ZN_DEFINE_CONST_DICT(vfs_fat_rawfile_locals_dict, vfs_fat_rawfile_locals_dict_table);

static const zn_stream_p_t vfs_fat_fileio_stream_p = {0, file_obj_read, file_obj_write, file_obj_ioctl, false, false, false, false};
// Differs from the FileIO protocol only in the flag that marks the stream as text.
static const zn_stream_p_t vfs_fat_textio_stream_p = {0, file_obj_read, file_obj_write, file_obj_ioctl, true, false, false, false};

ZN_DEFINE_CONST_OBJ_TYPE(zn_type_vfs_fat_fileio, ZN_QSTR_FileIO, ZN_TYPE_FLAG_ITER_STREAM,
                         print, file_obj_print,
                         iternext, zn_stream_unbuffered_iter,
                         protocol, &vfs_fat_fileio_stream_p,
                         locals_dict, &vfs_fat_rawfile_locals_dict);

ZN_DEFINE_CONST_OBJ_TYPE(zn_type_vfs_fat_textio, ZN_QSTR_TextIOWrapper, ZN_TYPE_FLAG_ITER_STREAM,
                         print, file_obj_print,
                         iternext, zn_stream_unbuffered_iter,
                         protocol, &vfs_fat_textio_stream_p,
                         locals_dict, &vfs_fat_rawfile_locals_dict);

// Builds the fast-seek cluster table of a file opened for reading; without memory the file
// works without it.
static void file_make_fast_seek_table(qel_file_obj_t *o) {
    // First pass: a two-word table is too small for a fragmented file, so the kit refuses with
    // FR_NOT_ENOUGH_CORE and leaves the size figure in probe[0].
    DWORD probe[2] = {2, 0};
    o->fp.cltbl = probe;
    FRESULT res = f_lseek(&o->fp, CREATE_LINKMAP);
    // probe lives on this stack frame, so the file must not keep pointing to it.
    o->fp.cltbl = nullptr;
    if (res != FR_NOT_ENOUGH_CORE && res != FR_OK) {
        return;
    }
    if (res == FR_OK) {
        // A file of one fragment (or none) gains nothing from a table.
        return;
    }
    DWORD needed = probe[0];
    size_t words;
    // Computes (needed + 1) * 2 words with overflow checks; a figure of 3 gives 8 words, or 32
    // bytes.
    if (needed == 0 || __builtin_add_overflow(static_cast<size_t>(needed), 1u, &words) || __builtin_mul_overflow(words, 2u, &words)) {
        return;
    }
    DWORD *table = m_new_maybe(DWORD, words);
    if (table == nullptr) {
        return;
    }
    // The first word tells the kit the table's capacity, so it must be set before the second pass.
    table[0] = static_cast<DWORD>(words);
    o->fp.cltbl = table;
    if (f_lseek(&o->fp, CREATE_LINKMAP) != FR_OK) {
        // Detach the table before freeing it, or later seeks would follow a dangling pointer.
        o->fp.cltbl = nullptr;
        m_free(table);
        return;
    }
    // Building the table leaves the position where it was (0); make sure of it.
    f_lseek(&o->fp, 0);
}

zn_obj_t fat_vfs_open(zn_obj_t self_in, zn_obj_t path_in, zn_obj_t mode_in) {
    fs_user_mount_t *self = static_cast<fs_user_mount_t *>(ZN_OBJ_TO_PTR(self_in));
    const zn_obj_type_t *type = &zn_type_vfs_fat_textio;
    const char *mode_s = zn_obj_str_get_str(mode_in);
    BYTE mode = 0;
    int n_rwxa = 0, n_bt = 0, n_plus = 0;
    bool append = false;
    // Letters may come in any order and are counted to catch repeats and conflicts. "rb+" gives
    // FA_READ | FA_WRITE and a FileIO, while "rw" counts two main letters and is refused, as is an
    // empty mode, which counts none.
    for (const char *c = mode_s; *c != '\0'; c++) {
        switch (*c) {
            case 'r':
                mode |= FA_READ;
                n_rwxa++;
                break;
            case 'w':
                mode |= FA_WRITE | FA_CREATE_ALWAYS;
                n_rwxa++;
                break;
            case 'x':
                mode |= FA_WRITE | FA_CREATE_NEW;
                n_rwxa++;
                break;
            case 'a':
                mode |= FA_WRITE | FA_OPEN_ALWAYS;
                append = true;
                n_rwxa++;
                break;
            case '+':
                mode |= FA_READ | FA_WRITE;
                n_plus++;
                break;
            case 'b':
                type = &zn_type_vfs_fat_fileio;
                n_bt++;
                break;
            case 't':
                type = &zn_type_vfs_fat_textio;
                n_bt++;
                break;
            default:
                // Can't fall back to 1 whatever letters follow, so the check after the loop
                // rejects the mode.
                n_rwxa = 99;
                break;
        }
    }
    if (n_rwxa != 1 || n_bt > 1 || n_plus > 1) {
        zn_raise_ValueError_varg(ZN_ERROR_TEXT("Invalid %q"), ZN_QSTR_mode);
    }
    // Must come before f_open, which for "w" would already empty an existing file. Plain "r" skips
    // the test; "r+" does not.
    if ((mode & FA_WRITE) && !filesystem_python_may_write(self)) {
        zn_raise_OSError(ZN_EROFS);
    }

    qel_file_obj_t *o = zn_obj_malloc_with_finaliser<qel_file_obj_t>(type);
    o->vfs = ZN_OBJ_FROM_PTR(self);
    const char *fname = zn_obj_str_get_str(path_in);
    // The call may run twice, with a garbage collection in between that closes forgotten files.
    FRESULT res = zn_fat_call_collecting_locks([&] { return f_open(&self->fatfs, &o->fp, fname, mode); });
    if (res != FR_OK) {
        // Marks the object as closed, so a close on it would return at once instead of handing the
        // kit a file that never opened.
        o->fp.obj.fs = nullptr;
        m_free(o);
        zn_raise_OSError_errno_str(zn_fresult_to_errno(res), path_in);
    }
    // FA_OPEN_ALWAYS starts at position 0, so "a" moves to the end here, once: a 300-byte file
    // starts at 300.
    if (append) {
        res = f_lseek(&o->fp, f_size(&o->fp));
        if (res != FR_OK) {
            f_close(&o->fp);
            o->fp.obj.fs = nullptr;
            zn_raise_OSError_fresult(res);
        }
    }
    // Exact comparison on purpose: the table describes a fixed cluster chain, so a file that can
    // also be written, such as "r+", gets none.
    if (mode == FA_READ) {
        file_make_fast_seek_table(o);
    }
    return ZN_OBJ_FROM_PTR(o);
}

// ---- Before a volume is unmounted ----

static bool file_on_volume(const zn_obj_base_t *obj, void *vfs) {
    // The type is checked before the cast because other heap objects have no fp to look at.
    if (obj->type != &zn_type_vfs_fat_fileio && obj->type != &zn_type_vfs_fat_textio) {
        return false;
    }
    const qel_file_obj_t *f = reinterpret_cast<const qel_file_obj_t *>(obj);
    // Each volume embeds its own FATFS, so its address identifies the volume. A closed file has a
    // null fs and does not match.
    return f->fp.obj.fs == &static_cast<fs_user_mount_t *>(vfs)->fatfs;
}

void fat_vfs_finish_files(zn_obj_t vfs_obj) {
    if (!zn_obj_is_type(vfs_obj, &zn_fat_vfs_type)) {
        return;
    }
    fs_user_mount_t *vfs = static_cast<fs_user_mount_t *>(ZN_OBJ_TO_PTR(vfs_obj));
    // Has to precede the sync: closing the files writes out their buffered data, which the sync
    // then pushes through the device.
    gc_finalise_matching(file_on_volume, vfs);
    zn_vfs_blockdev_ioctl(&vfs->blockdev, BLOCKDEV_IOCTL_SYNC, 0);
}
