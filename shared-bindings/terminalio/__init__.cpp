// The terminalio module: the Terminal stream and the built-in console font.
#include "py/objproperty.h"
#include "py/runtime.h"
#include "py/stream.h"
#include "shared-module/fontio/BuiltinFont.h"
#include "shared-module/terminalio/Terminal.h"

// The OnDiskFont type, when lvfontio is in this build.
extern const zn_obj_type_t lvfontio_ondiskfont_type __attribute__((weak));

// Does no type check of its own: it relies on being called for a real Terminal, as happens when
// the callbacks are reached through the type's own slots and tables.
static terminalio_terminal_obj_t *terminal_self(zn_obj_t self_in) {
    return static_cast<terminalio_terminal_obj_t *>(ZN_OBJ_TO_PTR(self_in));
}

// Tries the built-in font type first, then the on-disk type if this build has one. The constructor
// uses it because two types are acceptable for one argument.
static bool is_font(zn_obj_t font) {
    if (zn_obj_is_type(font, &fontio_builtinfont_type)) {
        return true;
    }
    // A weak symbol with no definition has a null address, so the address is tested first. Without
    // that test the comparison would run against a null type.
    return &lvfontio_ondiskfont_type != nullptr && zn_obj_is_type(font, &lvfontio_ondiskfont_type);
}

// Raises on bad arguments before it allocates anything, so a failed call leaves no half-built
// Terminal behind. The scroll area and font are required, while the status bar is keyword-only and
// may be None.
static zn_obj_t terminal_make_new(const zn_obj_type_t *type, size_t n_args, size_t n_kw, const zn_obj_t *all_args) {
    // These values index args, so their order must match the rows of allowed_args.
    enum { ARG_scroll_area, ARG_font, ARG_status_bar };
    static const zn_arg_t allowed_args[] = {
        {ZN_QSTR_scroll_area, ZN_ARG_OBJ | ZN_ARG_REQUIRED, {.u_obj = ZN_OBJ_NULL}},
        {ZN_QSTR_font, ZN_ARG_OBJ | ZN_ARG_REQUIRED, {.u_obj = ZN_OBJ_NULL}},
        {ZN_QSTR_status_bar, ZN_ARG_OBJ | ZN_ARG_KW_ONLY, {.u_obj = zn_const_none}},
    };
    zn_arg_val_t args[ZN_ARRAY_SIZE(allowed_args)];
    zn_arg_parse_all_kw_array(n_args, n_kw, all_args, ZN_ARRAY_SIZE(allowed_args), allowed_args, args);
    auto *scroll_area = static_cast<displayio_tilegrid_t *>(
        ZN_OBJ_TO_PTR(zn_arg_validate_type(args[ARG_scroll_area].u_obj, &displayio_tilegrid_type, ZN_QSTR_scroll_area)));
    // A null pointer tells the construct call that there is no status bar; the type check runs
    // just for a value other than None.
    displayio_tilegrid_t *status_bar = nullptr;
    if (args[ARG_status_bar].u_obj != zn_const_none) {
        status_bar = static_cast<displayio_tilegrid_t *>(
            ZN_OBJ_TO_PTR(zn_arg_validate_type(args[ARG_status_bar].u_obj, &displayio_tilegrid_type, ZN_QSTR_status_bar)));
    }
    zn_obj_t font = args[ARG_font].u_obj;
    if (!is_font(font)) {
        zn_raise_TypeError_varg(ZN_ERROR_TEXT("unsupported %q type"), ZN_QSTR_font);
    }
    // The product is formed in zn_int_t and must be at least 2: a 1 by 1 grid is refused, a 2 by 1
    // grid passes.
    zn_arg_validate_int_min(static_cast<zn_int_t>(scroll_area->width_in_tiles) * scroll_area->height_in_tiles, 2,
                            ZN_QSTR_scroll_area_area);
    terminalio_terminal_obj_t *self = zn_obj_malloc<terminalio_terminal_obj_t>(&terminalio_terminal_type);
    common_hal_terminalio_terminal_construct(self, scroll_area, font, status_bar);
    return ZN_OBJ_FROM_PTR(self);
}

// Passes the byte count and errcode through untouched, so a failure set by the shared
// implementation reaches the stream layer as it is.
static zn_uint_t terminal_write(zn_obj_t self_in, const void *buf, zn_uint_t size, int *errcode) {
    return common_hal_terminalio_terminal_write(terminal_self(self_in), static_cast<const byte *>(buf), size, errcode);
}

// Answers poll requests alone; any other request gives ZN_EINVAL through errcode and the stream
// error value.
static zn_uint_t terminal_ioctl(zn_obj_t self_in, zn_uint_t request, uintptr_t arg, int *errcode) {
    terminalio_terminal_obj_t *self = terminal_self(self_in);
    if (request == ZN_STREAM_POLL) {
        zn_uint_t ret = 0;
        // The write bit is set when the caller asked for it and the terminal is ready. A poll for
        // read and write together therefore returns at most the write bit.
        if ((arg & ZN_STREAM_POLL_WR) && common_hal_terminalio_terminal_ready_to_tx(self)) {
            ret |= ZN_STREAM_POLL_WR;
        }
        return ret;
    }
    *errcode = ZN_EINVAL;
    return ZN_STREAM_ERROR;
}

static zn_obj_t terminal_get_cursor_x(zn_obj_t self_in) {
    return ZN_OBJ_NEW_SMALL_INT(common_hal_terminalio_terminal_get_cursor_x(terminal_self(self_in)));
}
static ZN_DEFINE_CONST_FUN_OBJ_1(terminal_get_cursor_x_obj, terminal_get_cursor_x);
// The two None entries stand for the setter and deleter, which makes cursor_x read-only; cursor_y
// is built the same way.
static const zn_obj_property_t terminal_cursor_x_obj = {
    {&zn_type_property}, {ZN_ROM_PTR(&terminal_get_cursor_x_obj), ZN_ROM_NONE, ZN_ROM_NONE}};

static zn_obj_t terminal_get_cursor_y(zn_obj_t self_in) {
    return ZN_OBJ_NEW_SMALL_INT(common_hal_terminalio_terminal_get_cursor_y(terminal_self(self_in)));
}
static ZN_DEFINE_CONST_FUN_OBJ_1(terminal_get_cursor_y_obj, terminal_get_cursor_y);
static const zn_obj_property_t terminal_cursor_y_obj = {
    {&zn_type_property}, {ZN_ROM_PTR(&terminal_get_cursor_y_obj), ZN_ROM_NONE, ZN_ROM_NONE}};

// The generic stream write method is listed here, and it reaches terminal_write through the type's
// protocol slot.
static const zn_rom_map_elem_t terminal_locals_dict_table[] = {
    {ZN_ROM_QSTR(ZN_QSTR_write), ZN_ROM_PTR(&zn_stream_write_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_cursor_x), ZN_ROM_PTR(&terminal_cursor_x_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_cursor_y), ZN_ROM_PTR(&terminal_cursor_y_obj)},
};
static ZN_DEFINE_CONST_DICT(terminal_locals_dict, terminal_locals_dict_table);

// Supplies just write and ioctl, so the Terminal has no read function of its own.
static const zn_stream_p_t terminal_stream_p = {0, nullptr, terminal_write, terminal_ioctl, true, false, false, false};

// The accessor flag goes with the property objects in the locals dict: without it, reading
// cursor_x would not run its getter.
ZN_DEFINE_CONST_OBJ_TYPE(terminalio_terminal_type, ZN_QSTR_Terminal, ZN_TYPE_FLAG_ITER_STREAM | ZN_TYPE_FLAG_ACCESSORS,
                         make_new, terminal_make_new, iternext, zn_stream_unbuffered_iter, protocol, &terminal_stream_p,
                         locals_dict, &terminal_locals_dict);

static const zn_rom_map_elem_t terminalio_module_globals_table[] = {
    {ZN_ROM_QSTR(ZN_QSTR___name__), ZN_ROM_QSTR(ZN_QSTR_terminalio)},
    {ZN_ROM_QSTR(ZN_QSTR_FONT), ZN_ROM_PTR(&supervisor_terminal_font)},
    {ZN_ROM_QSTR(ZN_QSTR_Terminal), ZN_ROM_PTR(&terminalio_terminal_type)},
};
static ZN_DEFINE_CONST_DICT(terminalio_module_globals, terminalio_module_globals_table);

// A const object at namespace scope has internal linkage in C++; this earlier extern declaration
// makes the module visible to other source files.
extern const zn_obj_module_t terminalio_module;
const zn_obj_module_t terminalio_module = {{&zn_type_module}, const_cast<zn_obj_dict_t *>(&terminalio_module_globals)};
