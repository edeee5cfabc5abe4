// The stream protocol and the Python-level stream methods built on it.
#pragma once

#include "py/obj.h"

#define ZN_STREAM_ERROR ((size_t)-1)

// ioctl requests.
#define ZN_STREAM_FLUSH (1)
#define ZN_STREAM_SEEK (2)
#define ZN_STREAM_POLL (3)
#define ZN_STREAM_CLOSE (4)

#define ZN_STREAM_POLL_RD (0x0001)
#define ZN_STREAM_POLL_WR (0x0004)
#define ZN_STREAM_POLL_ERR (0x0008)
#define ZN_STREAM_POLL_HUP (0x0010)

// errno numbers of this system used by the stream layer.
#define ZN_EAGAIN (11)
#define ZN_EINVAL (22)
#define ZN_EFBIG (27)

typedef struct _zn_stream_seek_t {
    int64_t offset;
    int whence;
} zn_stream_seek_t;

// The stream protocol record (protocol name 0).
typedef struct _zn_stream_p_t {
    uint16_t name;
    zn_uint_t (*read)(zn_obj_t obj, void *buf, zn_uint_t size, int *errcode);
    zn_uint_t (*write)(zn_obj_t obj, const void *buf, zn_uint_t size, int *errcode);
    zn_uint_t (*ioctl)(zn_obj_t obj, zn_uint_t request, uintptr_t arg, int *errcode);
    bool is_text : 1;
    bool pyserial_readinto_compatibility : 1;
    bool pyserial_read_compatibility : 1;
    bool pyserial_dont_return_none_compatibility : 1;
} zn_stream_p_t;

// Flags of zn_get_stream_raise.
#define ZN_STREAM_OP_READ (1)
#define ZN_STREAM_OP_WRITE (2)
#define ZN_STREAM_OP_IOCTL (4)

// Flags of zn_stream_rw.
#define ZN_STREAM_RW_READ (0)
#define ZN_STREAM_RW_WRITE (2)
#define ZN_STREAM_RW_ONCE (1)

static inline const zn_stream_p_t *zn_get_stream(zn_const_obj_t self) {
    return static_cast<const zn_stream_p_t *>(zn_proto_get(0, self));
}
const zn_stream_p_t *zn_get_stream_raise(zn_obj_t self_in, int flags);
zn_uint_t zn_stream_rw(zn_obj_t stream, void *buf, zn_uint_t size, int *errcode, byte flags);
#define zn_stream_write_exactly(stream, buf, size, err) zn_stream_rw(stream, (byte *)(buf), size, err, ZN_STREAM_RW_WRITE)
#define zn_stream_read_exactly(stream, buf, size, err) zn_stream_rw(stream, buf, size, err, ZN_STREAM_RW_READ)
zn_obj_t zn_stream_write(zn_obj_t self_in, const void *buf, size_t len, byte flags);
void zn_stream_write_adaptor(void *self, const char *buf, size_t len);
zn_obj_t zn_stream_close(zn_obj_t stream);
int zn_stream_flush(zn_obj_t stream, int *errcode);
zn_int_t zn_stream_seek(zn_obj_t stream, zn_int_t offset, int whence, int *errcode);

// Iteration by lines (the iter slot of streams with ZN_TYPE_FLAG_ITER_STREAM).
zn_obj_t zn_stream_unbuffered_iter(zn_obj_t self);

// Shared method objects.
extern const zn_obj_fun_builtin_var_t zn_stream_read_obj;
extern const zn_obj_fun_builtin_var_t zn_stream_readinto_obj;
extern const zn_obj_fun_builtin_var_t zn_stream_unbuffered_readline_obj;
extern const zn_obj_fun_builtin_fixed_t zn_stream_unbuffered_readlines_obj;
extern const zn_obj_fun_builtin_var_t zn_stream_write_obj;
extern const zn_obj_fun_builtin_fixed_t zn_stream_close_obj;
extern const zn_obj_fun_builtin_var_t zn_stream___exit___obj;
extern const zn_obj_fun_builtin_var_t zn_stream_seek_obj;
extern const zn_obj_fun_builtin_fixed_t zn_stream_tell_obj;
extern const zn_obj_fun_builtin_fixed_t zn_stream_flush_obj;

// io.StringIO and io.BytesIO.
typedef struct _zn_obj_stringio_t {
    zn_obj_base_t base;
    vstr_t *vstr;
    size_t pos;
    zn_obj_t ref_obj; // the str or bytes whose data the vstr borrows, or null
} zn_obj_stringio_t;
extern const zn_obj_module_t zn_module_io;
