// sys.stdin, sys.stdout and sys.stderr: text streams over the console.
#include "py/builtin.h"
#include "py/runtime.h"
#include "py/stream.h"
#include "supervisor/shared/serial.h"

// Three constant stream objects share one type and differ only in their descriptor number. Reads
// and writes reach the console through the type's protocol table, where stdio_read accepts
// descriptor 0 and stdio_write accepts 1 and 2; a refused call reports through errcode and returns
// ZN_STREAM_ERROR. zn_sys_stdout_print offers the same output path to code that prints through a
// zn_print_t.
#define ZN_EPERM (1)

static void stdio_obj_print(const zn_print_t *print, zn_obj_t self_in, zn_print_kind_t kind) {
    (void)kind;
    const zn_obj_stdio_t *self = static_cast<const zn_obj_stdio_t *>(ZN_OBJ_TO_PTR(self_in));
    zn_printf(print, "<io.%s %d>", zn_obj_get_type_str(self_in), self->fd);
}

static zn_uint_t stdio_read(zn_obj_t self_in, void *buf, zn_uint_t size, int *errcode) {
    const zn_obj_stdio_t *self = static_cast<const zn_obj_stdio_t *>(ZN_OBJ_TO_PTR(self_in));
    // Only descriptor 0 can be read; for the other two the console is left untouched.
    if (self->fd != 0) {
        *errcode = ZN_EPERM;
        return ZN_STREAM_ERROR;
    }
    // Exactly size bytes; Enter (CR) reads as a newline.
    byte *p = static_cast<byte *>(buf);
    // The count is met in full, one character per round, so there are no short reads; a size of 0
    // returns 0 without asking for a character.
    for (zn_uint_t i = 0; i < size; i++) {
        int c = zn_hal_stdin_rx_chr();
        if (c == '\r') {
            c = '\n';
        }
        p[i] = static_cast<byte>(c);
    }
    return size;
}

static zn_uint_t stdio_write(zn_obj_t self_in, const void *buf, zn_uint_t size, int *errcode) {
    const zn_obj_stdio_t *self = static_cast<const zn_obj_stdio_t *>(ZN_OBJ_TO_PTR(self_in));
    // Descriptors 1 and 2 go to the same output, so nothing there tells stderr text from stdout
    // text.
    if (self->fd != 1 && self->fd != 2) {
        *errcode = ZN_EPERM;
        return ZN_STREAM_ERROR;
    }
    zn_hal_stdout_tx_strn_cooked(static_cast<const char *>(buf), size);
    return size;
}

static zn_uint_t stdio_ioctl(zn_obj_t self_in, zn_uint_t request, uintptr_t arg, int *errcode) {
    (void)self_in;
    if (request == ZN_STREAM_POLL) {
        return zn_hal_stdio_poll(arg);
    }
    // Closing reports success and changes nothing, so the stream still works afterwards.
    if (request == ZN_STREAM_CLOSE) {
        return 0;
    }
    *errcode = ZN_EINVAL;
    return ZN_STREAM_ERROR;
}

static const zn_rom_map_elem_t stdio_locals_dict_table[] = {
    {ZN_ROM_QSTR(ZN_QSTR_read), ZN_ROM_PTR(&zn_stream_read_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_readinto), ZN_ROM_PTR(&zn_stream_readinto_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_readline), ZN_ROM_PTR(&zn_stream_unbuffered_readline_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_readlines), ZN_ROM_PTR(&zn_stream_unbuffered_readlines_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_write), ZN_ROM_PTR(&zn_stream_write_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_close), ZN_ROM_PTR(&zn_identity_obj)},
    {ZN_ROM_QSTR(ZN_QSTR___enter__), ZN_ROM_PTR(&zn_identity_obj)},
    {ZN_ROM_QSTR(ZN_QSTR___exit__), ZN_ROM_PTR(&zn_stream___exit___obj)},
};
static ZN_DEFINE_CONST_DICT(stdio_locals_dict, stdio_locals_dict_table);

static const zn_stream_p_t stdio_obj_stream_p = {0, stdio_read, stdio_write, stdio_ioctl, true, false, false, false};

ZN_DEFINE_CONST_OBJ_TYPE(stdio_obj_type, ZN_QSTR_TextIOWrapper, ZN_TYPE_FLAG_ITER_STREAM,
                         print, stdio_obj_print,
                         iternext, zn_stream_unbuffered_iter,
                         protocol, &stdio_obj_stream_p,
                         locals_dict, &stdio_locals_dict);

// The objects are const: a stream has no state beyond its descriptor.
const zn_obj_stdio_t zn_sys_stdin_obj = {{&stdio_obj_type}, 0};
const zn_obj_stdio_t zn_sys_stdout_obj = {{&stdio_obj_type}, 1};
const zn_obj_stdio_t zn_sys_stderr_obj = {{&stdio_obj_type}, 2};

// Writes through sys.stdout's stream.
static void sys_stdout_print_strn(void *env, const char *str, size_t len) {
    (void)env;
    // Not set or read here: the object passed has descriptor 1, which stdio_write accepts.
    int errcode;
    stdio_write(ZN_OBJ_FROM_PTR(&zn_sys_stdout_obj), str, len, &errcode);
}
const zn_print_t zn_sys_stdout_print = {nullptr, sys_stdout_print_strn};
