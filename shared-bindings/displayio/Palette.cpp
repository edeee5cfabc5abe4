// displayio.Palette: a list of colours indexed by bitmap values.
#include "shared-module/displayio/Palette.h"

#include "py/binary.h"
#include "py/objproperty.h"
#include "py/runtime.h"

// Gives Python a fixed-length sequence of colours with a transparency mark per entry and one
// dither setting for the whole palette. Subscripts read and write colours, and the
// make_transparent, make_opaque and is_transparent methods take an index through one shared range
// check. The code here turns Python values into plain integers and raises on bad ones; the colours
// themselves are kept behind the common_hal calls. The length is set at construction, and no
// method here changes it.
static displayio_palette_t *palette_self(zn_obj_t self_in) { return static_cast<displayio_palette_t *>(ZN_OBJ_TO_PTR(self_in)); }

static zn_obj_t palette_make_new(const zn_obj_type_t *type, size_t n_args, size_t n_kw, const zn_obj_t *all_args) {
    enum { ARG_color_count, ARG_dither };
    static const zn_arg_t allowed_args[] = {
        {ZN_QSTR_color_count, ZN_ARG_INT | ZN_ARG_REQUIRED, {.u_int = 0}},
        {ZN_QSTR_dither, ZN_ARG_BOOL | ZN_ARG_KW_ONLY, {.u_bool = false}},
    };
    zn_arg_val_t args[ZN_ARRAY_SIZE(allowed_args)];
    zn_arg_parse_all_kw_array(n_args, n_kw, all_args, ZN_ARRAY_SIZE(allowed_args), allowed_args, args);
    // At least one colour is required, so the highest index, color_count - 1, is never below 0 in
    // palette_index_arg, and the cast to uint32_t below cannot meet a negative number.
    zn_int_t count = zn_arg_validate_int_range(args[ARG_color_count].u_int, 1, 32767, ZN_QSTR_color_count);
    displayio_palette_t *self = zn_obj_malloc<displayio_palette_t>(&displayio_palette_type);
    common_hal_displayio_palette_construct(self, static_cast<uint32_t>(count), args[ARG_dither].u_bool);
    return ZN_OBJ_FROM_PTR(self);
}

// Truth is answered without asking for the length. ZN_OBJ_NULL tells the runtime that an operator
// is not supported, so the error is raised there and not here.
static zn_obj_t palette_unary_op(zn_unary_op_t op, zn_obj_t self_in) {
    switch (op) {
        case ZN_UNARY_OP_BOOL:
            return zn_const_true;
        case ZN_UNARY_OP_LEN:
            return ZN_OBJ_NEW_SMALL_INT(static_cast<zn_int_t>(common_hal_displayio_palette_get_len(palette_self(self_in))));
        default:
            return ZN_OBJ_NULL;
    }
}

// A colour value: an int 0 to 0xFFFFFF, or 3 or 4 bytes (R, G, B and a pad byte) from a buffer,
// a tuple or a list.
static uint32_t palette_color_from(zn_obj_t value) {
    zn_int_t c;
    // Integers are tried first, as they need no buffer. A value that is not an integer falls
    // through to the byte forms below.
    if (zn_obj_get_int_maybe(value, &c)) {
        if (c < 0 || c > 0xFFFFFF) {
            zn_raise_TypeError(ZN_ERROR_TEXT("color must be between 0x000000 and 0xffffff"));
        }
        return static_cast<uint32_t>(c);
    }
    // Turning a tuple or list into bytes lets it share the buffer path and its length check: (255,
    // 128, 0) becomes three bytes and then the colour 0xFF8000.
    if (zn_obj_is_type(value, &zn_type_tuple) || zn_obj_is_type(value, &zn_type_list)) {
        value = zn_call_function_1(ZN_OBJ_FROM_PTR(&zn_type_bytes), value);
    }
    zn_buffer_info_t info;
    if (!zn_get_buffer(value, &info, ZN_BUFFER_READ)) {
        zn_raise_TypeError(ZN_ERROR_TEXT("color buffer must be a buffer, tuple, list, or int"));
    }
    // The length test below counts bytes, not items. Without this test an array of two 16-bit
    // items would pass as a 4-byte colour.
    if (info.typecode != 'B' && info.typecode != 'b' && info.typecode != BYTEARRAY_TYPECODE) {
        zn_raise_ValueError(ZN_ERROR_TEXT("color buffer must be a bytearray or array of type 'b' or 'B'"));
    }
    if (info.len != 3 && info.len != 4) {
        zn_raise_ValueError(ZN_ERROR_TEXT("color buffer must be 3 bytes (RGB) or 4 bytes (RGB + pad byte)"));
    }
    const uint8_t *b = static_cast<const uint8_t *>(info.buf);
    // Red ends up in the highest byte, so the bytes 0x12, 0x34, 0x56 give 0x123456. A fourth byte
    // is accepted but not read.
    return static_cast<uint32_t>(b[0]) << 16 | static_cast<uint32_t>(b[1]) << 8 | b[2];
}

// One handler serves three operations, told apart by value: ZN_OBJ_NULL is a delete,
// ZN_OBJ_SENTINEL a read, and anything else the colour to store. Deletes and slices are turned
// down as unsupported, which keeps the length fixed.
static zn_obj_t palette_subscr(zn_obj_t self_in, zn_obj_t index_in, zn_obj_t value) {
    if (value == ZN_OBJ_NULL) {
        return ZN_OBJ_NULL;
    }
    if (zn_obj_is_type(index_in, &zn_type_slice)) {
        return ZN_OBJ_NULL;
    }
    displayio_palette_t *self = palette_self(self_in);
    // The index is checked before the value is looked at, so a bad index is reported even when the
    // colour is bad too.
    size_t index = zn_get_index(&displayio_palette_type, self->color_count, index_in, false);
    if (value == ZN_OBJ_SENTINEL) {
        return ZN_OBJ_NEW_SMALL_INT(static_cast<zn_int_t>(common_hal_displayio_palette_get_color(self, index)));
    }
    common_hal_displayio_palette_set_color(self, index, palette_color_from(value));
    return zn_const_none;
}

// Index check for the transparency methods. It demands an integer from 0 to color_count - 1, so a
// palette of 4 takes 0 to 3 and -1 raises. The count is made signed before 1 is taken off, to
// match the signed range check.
static uint32_t palette_index_arg(displayio_palette_t *self, zn_obj_t index) {
    zn_int_t i = zn_arg_validate_type_int(index, ZN_QSTR_palette_index);
    return static_cast<uint32_t>(zn_arg_validate_int_range(i, 0, static_cast<zn_int_t>(self->color_count) - 1, ZN_QSTR_palette_index));
}

static zn_obj_t palette_make_transparent(zn_obj_t self_in, zn_obj_t index) {
    displayio_palette_t *self = palette_self(self_in);
    common_hal_displayio_palette_make_transparent(self, palette_index_arg(self, index));
    return zn_const_none;
}
static ZN_DEFINE_CONST_FUN_OBJ_2(palette_make_transparent_obj, palette_make_transparent);

static zn_obj_t palette_make_opaque(zn_obj_t self_in, zn_obj_t index) {
    displayio_palette_t *self = palette_self(self_in);
    common_hal_displayio_palette_make_opaque(self, palette_index_arg(self, index));
    return zn_const_none;
}
static ZN_DEFINE_CONST_FUN_OBJ_2(palette_make_opaque_obj, palette_make_opaque);

static zn_obj_t palette_is_transparent(zn_obj_t self_in, zn_obj_t index) {
    displayio_palette_t *self = palette_self(self_in);
    return zn_obj_new_bool(common_hal_displayio_palette_is_transparent(self, palette_index_arg(self, index)));
}
static ZN_DEFINE_CONST_FUN_OBJ_2(palette_is_transparent_obj, palette_is_transparent);

static zn_obj_t palette_get_dither(zn_obj_t self_in) {
    return zn_obj_new_bool(common_hal_displayio_palette_get_dither(palette_self(self_in)));
}
static ZN_DEFINE_CONST_FUN_OBJ_1(palette_get_dither_obj, palette_get_dither);

static zn_obj_t palette_set_dither(zn_obj_t self_in, zn_obj_t value) {
    // Any Python object is accepted and judged by its truth value, so 0, None and an empty list
    // all turn dithering off.
    common_hal_displayio_palette_set_dither(palette_self(self_in), zn_obj_is_true(value));
    return zn_const_none;
}
static ZN_DEFINE_CONST_FUN_OBJ_2(palette_set_dither_obj, palette_set_dither);

static const zn_obj_property_t palette_dither_obj = {
    {&zn_type_property}, {ZN_ROM_PTR(&palette_get_dither_obj), ZN_ROM_PTR(&palette_set_dither_obj), ZN_ROM_NONE}};

static const zn_rom_map_elem_t palette_locals_dict_table[] = {
    {ZN_ROM_QSTR(ZN_QSTR_dither), ZN_ROM_PTR(&palette_dither_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_make_transparent), ZN_ROM_PTR(&palette_make_transparent_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_make_opaque), ZN_ROM_PTR(&palette_make_opaque_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_is_transparent), ZN_ROM_PTR(&palette_is_transparent_obj)},
};
static ZN_DEFINE_CONST_DICT(palette_locals_dict, palette_locals_dict_table);

// Iteration has no code of its own: the generic iterator calls palette_subscr with 0, 1, 2 and so
// on, and stops when the index check raises IndexError.
ZN_DEFINE_CONST_OBJ_TYPE(displayio_palette_type, ZN_QSTR_Palette, ZN_TYPE_FLAG_ACCESSORS, make_new, palette_make_new,
                         unary_op, palette_unary_op, subscr, palette_subscr, iter, zn_obj_generic_subscript_getiter,
                         locals_dict, &palette_locals_dict);
