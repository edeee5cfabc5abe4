// io.StringIO and io.BytesIO: in-memory streams over a growable buffer, and the io module.
#include "py/objstr.h"
#include "py/runtime.h"
#include "py/stream.h"

// Both stream types share one object layout and the same read, write and ioctl callbacks, which
// work at a byte position, pos, over the buffer held by vstr. Construction either allocates that
// buffer or borrows the data of a str or bytes argument, with ref_obj holding the owner; the first
// write then swaps in a private copy. Close drops the buffer and leaves vstr null, which checked
// turns into a ValueError for later reads, writes, seeks and getvalue calls. The tables at the end
// bind these functions to the two types and to the io module.
static zn_obj_stringio_t *checked(zn_obj_t self_in) {
    zn_obj_stringio_t *self = static_cast<zn_obj_stringio_t *>(ZN_OBJ_TO_PTR(self_in));
    if (self->vstr == nullptr) {
        zn_raise_ValueError(ZN_ERROR_TEXT("I/O operation on closed file"));
    }
    return self;
}

static void stringio_print(const zn_print_t *print, zn_obj_t self_in, zn_print_kind_t kind) {
    (void)kind;
    // Does not go through checked, so a closed stream can still be printed; only the type and the
    // address are used.
    zn_obj_stringio_t *self = static_cast<zn_obj_stringio_t *>(ZN_OBJ_TO_PTR(self_in));
    if (self->base.type == &zn_type_stringio) {
        zn_printf(print, "<io.StringIO 0x%x>", static_cast<unsigned>(reinterpret_cast<uintptr_t>(self)));
    } else {
        zn_printf(print, "<io.BytesIO 0x%x>", static_cast<unsigned>(reinterpret_cast<uintptr_t>(self)));
    }
}

static zn_uint_t stringio_read(zn_obj_t o_in, void *buf, zn_uint_t size, int *errcode) {
    (void)errcode;
    zn_obj_stringio_t *o = checked(o_in);
    // A seek may leave pos beyond the end. Returning 0 here reports end of stream and keeps the
    // unsigned subtraction below from wrapping.
    if (o->pos >= o->vstr->len) {
        return 0;
    }
    zn_uint_t remaining = o->vstr->len - o->pos;
    if (size > remaining) {
        size = remaining;
    }
    memcpy(buf, o->vstr->buf + o->pos, size);
    o->pos += size;
    return size;
}

// A borrowed buffer is copied into one of our own before the first write.
static void stringio_copy_on_write(zn_obj_stringio_t *o) {
    const void *buf = o->vstr->buf;
    // Allocates alloc bytes rather than len, because stringio_write compares against alloc to
    // decide whether to grow. Borrowing 5 bytes sets alloc to 6, so the copy must really have room
    // for 6.
    o->vstr->buf = static_cast<char *>(m_malloc(o->vstr->alloc));
    o->vstr->fixed_buf = false;
    // The stream now owns its bytes, so the source object no longer has to be kept alive.
    o->ref_obj = ZN_OBJ_NULL;
    memcpy(o->vstr->buf, buf, o->vstr->len);
}

static zn_uint_t stringio_write(zn_obj_t o_in, const void *buf, zn_uint_t size, int *errcode) {
    zn_obj_stringio_t *o = checked(o_in);
    // Must come before anything that grows or modifies the buffer, since a borrowed one is the
    // storage of an immutable object.
    if (o->vstr->fixed_buf) {
        stringio_copy_on_write(o);
    }
    size_t new_pos;
    if (__builtin_add_overflow(o->pos, size, &new_pos)) {
        *errcode = ZN_EFBIG;
        return ZN_STREAM_ERROR;
    }
    if (new_pos > o->vstr->alloc) {
        // The extra room is counted from len, not from pos, so it also covers any gap left by a
        // seek. With len 4 and pos 10, writing 3 bytes asks for 9 more, enough to reach 13.
        vstr_ensure_extra(o->vstr, new_pos - o->vstr->len);
    }
    // A gap between the old end and the position is filled with zeros.
    if (o->pos > o->vstr->len) {
        memset(o->vstr->buf + o->vstr->len, 0, o->pos - o->vstr->len);
    }
    memcpy(o->vstr->buf + o->pos, buf, size);
    o->pos = new_pos;
    // Overwriting inside the existing data keeps the tail: writing 2 bytes at position 0 of a
    // 6-byte stream leaves len at 6.
    if (new_pos > o->vstr->len) {
        o->vstr->len = new_pos;
    }
    return size;
}

static zn_uint_t stringio_ioctl(zn_obj_t o_in, zn_uint_t request, uintptr_t arg, int *errcode) {
    zn_obj_stringio_t *o = static_cast<zn_obj_stringio_t *>(ZN_OBJ_TO_PTR(o_in));
    switch (request) {
        case ZN_STREAM_SEEK: {
            // Only seek needs an open stream; flush and close skip the check and so succeed on a
            // closed one.
            checked(o_in);
            zn_stream_seek_t *s = reinterpret_cast<zn_stream_seek_t *>(arg);
            size_t ref = 0;
            switch (s->whence) {
                case 1:
                    ref = o->pos;
                    break;
                case 2:
                    ref = o->vstr->len;
                    break;
                default:
                    break;
            }
            int64_t new_pos = static_cast<int64_t>(ref) + s->offset;
            // A seek to before the start is clamped instead of failing: from position 3, an offset
            // of -10 with whence 1 lands on 0.
            if (s->offset < 0 && new_pos < 0) {
                new_pos = 0;
            } else if (new_pos > static_cast<int64_t>(SIZE_MAX)) {
                *errcode = ZN_EINVAL;
                return ZN_STREAM_ERROR;
            }
            o->pos = static_cast<size_t>(new_pos);
            // The request struct also carries the result, so the caller reads the resulting
            // absolute position back from offset.
            s->offset = new_pos;
            return 0;
        }
        case ZN_STREAM_FLUSH:
            return 0;
        case ZN_STREAM_CLOSE:
            // The null test makes a second close harmless.
            if (o->vstr != nullptr) {
                // A borrowed buffer belongs to the object in ref_obj, so only the vstr header may
                // be freed in that case.
                if (!o->vstr->fixed_buf) {
                    vstr_clear(o->vstr);
                }
                m_free(o->vstr);
                o->vstr = nullptr;
            }
            o->ref_obj = ZN_OBJ_NULL;
            return 0;
        default:
            *errcode = ZN_EINVAL;
            return ZN_STREAM_ERROR;
    }
}

static zn_obj_t stringio_getvalue(zn_obj_t self_in) {
    // Returns the whole content whatever pos is, and leaves pos unchanged.
    zn_obj_stringio_t *self = checked(self_in);
    if (self->base.type == &zn_type_stringio) {
        return zn_obj_new_str(self->vstr->buf, self->vstr->len);
    }
    return zn_obj_new_bytes(reinterpret_cast<const byte *>(self->vstr->buf), self->vstr->len);
}
static ZN_DEFINE_CONST_FUN_OBJ_1(stringio_getvalue_obj, stringio_getvalue);

static zn_obj_t stringio_make_new(const zn_obj_type_t *type_in, size_t n_args, size_t n_kw, const zn_obj_t *args) {
    zn_arg_check_num(n_args, n_kw, 0, 1, false);
    zn_obj_stringio_t *o = zn_obj_malloc<zn_obj_stringio_t>(type_in);
    o->pos = 0;
    o->ref_obj = ZN_OBJ_NULL;
    size_t sz = 16;
    if (n_args > 0) {
        // An integer argument only sets the initial capacity; the stream still starts out empty.
        if (zn_obj_is_int(args[0])) {
            sz = static_cast<size_t>(zn_obj_get_int(args[0]));
        } else if (zn_obj_is_str_or_bytes(args[0])) {
            // Borrow the immutable data until the first write.
            size_t len;
            const byte *data = zn_obj_str_get_data_no_check(args[0], &len);
            o->vstr = static_cast<vstr_t *>(m_malloc(sizeof(vstr_t)));
            // The capacity is one more than the data length, so 3 bytes of data give alloc 4. The
            // const_cast is acceptable only because fixed_buf makes stringio_write copy before it
            // stores anything.
            vstr_init_fixed_buf(o->vstr, len + 1, const_cast<char *>(reinterpret_cast<const char *>(data)));
            o->vstr->len = len;
            // Keeps the source object referenced while vstr points into its data.
            o->ref_obj = args[0];
            return ZN_OBJ_FROM_PTR(o);
        } else {
            zn_buffer_info_t bufinfo;
            zn_get_buffer_raise(args[0], &bufinfo, ZN_BUFFER_READ);
            o->vstr = vstr_new(bufinfo.len);
            int err;
            // vstr has to be set before this call, or checked would raise. err can be ignored
            // because the only failure is overflow of pos plus size, and pos is 0 here.
            stringio_write(ZN_OBJ_FROM_PTR(o), bufinfo.buf, bufinfo.len, &err);
            // The write moved pos to the end; rewinding lets the first read return the initial
            // data.
            o->pos = 0;
            return ZN_OBJ_FROM_PTR(o);
        }
    }
    o->vstr = vstr_new(sz);
    return ZN_OBJ_FROM_PTR(o);
}

static const zn_rom_map_elem_t stringio_locals_dict_table[] = {
    {ZN_ROM_QSTR(ZN_QSTR_read), ZN_ROM_PTR(&zn_stream_read_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_readinto), ZN_ROM_PTR(&zn_stream_readinto_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_readline), ZN_ROM_PTR(&zn_stream_unbuffered_readline_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_write), ZN_ROM_PTR(&zn_stream_write_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_seek), ZN_ROM_PTR(&zn_stream_seek_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_tell), ZN_ROM_PTR(&zn_stream_tell_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_flush), ZN_ROM_PTR(&zn_stream_flush_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_close), ZN_ROM_PTR(&zn_stream_close_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_getvalue), ZN_ROM_PTR(&stringio_getvalue_obj)},
    {ZN_ROM_QSTR(ZN_QSTR___enter__), ZN_ROM_PTR(&zn_identity_obj)},
    {ZN_ROM_QSTR(ZN_QSTR___exit__), ZN_ROM_PTR(&zn_stream___exit___obj)},
};
static ZN_DEFINE_CONST_DICT(stringio_locals_dict, stringio_locals_dict_table);

// The two protocol tables use the same callbacks and differ in a single flag, which is true for
// StringIO and false for BytesIO.
static const zn_stream_p_t stringio_stream_p = {0, stringio_read, stringio_write, stringio_ioctl, true, false, false, false};
static const zn_stream_p_t bytesio_stream_p = {0, stringio_read, stringio_write, stringio_ioctl, false, false, false, false};

ZN_DEFINE_CONST_OBJ_TYPE(zn_type_stringio, ZN_QSTR_StringIO, ZN_TYPE_FLAG_ITER_STREAM,
                         make_new, stringio_make_new,
                         print, stringio_print,
                         iternext, zn_stream_unbuffered_iter,
                         protocol, &stringio_stream_p,
                         locals_dict, &stringio_locals_dict);

ZN_DEFINE_CONST_OBJ_TYPE(zn_type_bytesio, ZN_QSTR_BytesIO, ZN_TYPE_FLAG_ITER_STREAM,
                         make_new, stringio_make_new,
                         print, stringio_print,
                         iternext, zn_stream_unbuffered_iter,
                         protocol, &bytesio_stream_p,
                         locals_dict, &stringio_locals_dict);

extern const zn_obj_fun_builtin_var_t zn_builtin_open_obj;

static const zn_rom_map_elem_t io_module_globals_table[] = {
    {ZN_ROM_QSTR(ZN_QSTR___name__), ZN_ROM_QSTR(ZN_QSTR_io)},
    {ZN_ROM_QSTR(ZN_QSTR_open), ZN_ROM_PTR(&zn_builtin_open_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_StringIO), ZN_ROM_PTR(&zn_type_stringio)},
    {ZN_ROM_QSTR(ZN_QSTR_BytesIO), ZN_ROM_PTR(&zn_type_bytesio)},
};
static ZN_DEFINE_CONST_DICT(io_module_globals, io_module_globals_table);

// The cast only satisfies the field type; the globals table is constant and must not be written
// through this pointer.
const zn_obj_module_t zn_module_io = {{&zn_type_module}, const_cast<zn_obj_dict_t *>(&io_module_globals)};
