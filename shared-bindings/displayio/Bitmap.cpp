// displayio.Bitmap: a packed pixel store of 1 to 16 bits per value.
#include "shared-module/displayio/Bitmap.h"

#include "py/objproperty.h"
#include "py/runtime.h"
#include "shared-bindings/util.h"

// Binds the script class Bitmap to the common_hal pixel functions: arguments are checked and
// converted here, and the pixel work is done there. Apart from construction and deinit, the
// operations first pass through bitmap_self, which raises once the bitmap has been deinitialised.
// Values to be stored go through validate_value, so they fit the bit depth that the constructor
// derived from value_count. A single subscript handler serves both reads and writes and accepts
// either a flat index or an (x, y) pair.
static displayio_bitmap_t *bitmap_self(zn_obj_t self_in) {
    displayio_bitmap_t *self = static_cast<displayio_bitmap_t *>(ZN_OBJ_TO_PTR(self_in));
    if (common_hal_displayio_bitmap_deinited(self)) {
        raise_deinited_error();
    }
    return self;
}

static zn_obj_t bitmap_make_new(const zn_obj_type_t *type, size_t n_args, size_t n_kw, const zn_obj_t *args) {
    zn_arg_check_num(n_args, n_kw, 3, 3, false);
    // Zero is accepted for both dimensions, giving a bitmap without pixels. The upper bound 32767
    // is the largest int16_t, the type in which coordinates are passed on to the pixel functions.
    uint32_t width = static_cast<uint32_t>(zn_arg_validate_int_range(zn_obj_get_int(args[0]), 0, 32767, ZN_QSTR_width));
    uint32_t height = static_cast<uint32_t>(zn_arg_validate_int_range(zn_obj_get_int(args[1]), 0, 32767, ZN_QSTR_height));
    uint32_t value_count = static_cast<uint32_t>(zn_arg_validate_int_range(zn_obj_get_int(args[2]), 1, 65536, ZN_QSTR_value_count));
    // Finds the smallest depth out of 1, 2, 4, 8 and 16 that holds the largest value, value_count
    // - 1. For 17 values the largest is 16, which still leaves a bit after shifts by 1, 2 and 4
    // but none after 8, so the depth is 8. For 257 values, 256 >> 8 is 1 and the depth goes to 16,
    // which also covers the maximum of 65536 values.
    uint32_t bits = 1;
    while ((value_count - 1) >> bits) {
        bits = bits < 8 ? bits << 1 : bits + 8;
    }
    displayio_bitmap_t *self = zn_obj_malloc<displayio_bitmap_t>(&displayio_bitmap_type);
    common_hal_displayio_bitmap_construct(self, width, height, bits);
    return ZN_OBJ_FROM_PTR(self);
}

// Makes a getter, its function object and a property for one attribute. The expression is
// evaluated with self in scope, after the deinit check, and the two None slots leave the property
// without a setter or deleter.
#define BITMAP_GETTER(name, expr)                                        \
    static zn_obj_t bitmap_get_##name(zn_obj_t self_in) {                \
        displayio_bitmap_t *self = bitmap_self(self_in);                 \
        return ZN_OBJ_NEW_SMALL_INT(static_cast<zn_int_t>(expr));        \
    }                                                                    \
    static ZN_DEFINE_CONST_FUN_OBJ_1(bitmap_get_##name##_obj, bitmap_get_##name); \
    static const zn_obj_property_t bitmap_##name##_obj = {{&zn_type_property}, {ZN_ROM_PTR(&bitmap_get_##name##_obj), ZN_ROM_NONE, ZN_ROM_NONE}}

BITMAP_GETTER(width, common_hal_displayio_bitmap_get_width(self));
BITMAP_GETTER(height, common_hal_displayio_bitmap_get_height(self));
BITMAP_GETTER(bits_per_value, common_hal_displayio_bitmap_get_bits_per_value(self));

static uint32_t validate_value(displayio_bitmap_t *self, zn_obj_t value_in) {
    zn_int_t value = zn_obj_get_int(value_in);
    uint32_t depth = self->bits_per_value;
    // The limit is the largest value of the depth: 15 for 4 bits, 65535 for 16. Depths of 31 and
    // more take the small integer maximum instead, since shifting a 32-bit 1 by 32 is undefined.
    zn_int_t max = depth >= 31 ? ZN_SMALL_INT_MAX : static_cast<zn_int_t>((1u << depth) - 1u);
    return static_cast<uint32_t>(zn_arg_validate_int_range(value, 0, max, ZN_QSTR_value));
}

// The value argument selects the operation: ZN_OBJ_SENTINEL reads the pixel, ZN_OBJ_NULL asks for
// deletion, and anything else is a value to store.
static zn_obj_t bitmap_subscr(zn_obj_t self_in, zn_obj_t index, zn_obj_t value) {
    // None is treated like a deletion. The test comes before bitmap_self, so a deletion raises
    // AttributeError even on a deinitialised bitmap.
    if (value == zn_const_none || value == ZN_OBJ_NULL) {
        zn_raise_AttributeError(ZN_ERROR_TEXT("Cannot delete values"));
    }
    displayio_bitmap_t *self = bitmap_self(self_in);
    if (zn_obj_is_type(index, &zn_type_slice)) {
        zn_raise_NotImplementedError(ZN_ERROR_TEXT("Slices not supported"));
    }
    uint16_t x, y;
    if (zn_obj_is_small_int(index)) {
        uint32_t count = static_cast<uint32_t>(self->width) * self->height;
        // Going unsigned turns a negative index into a huge one, so the single comparison rejects
        // both ends, and indexes do not count from the end. With zero pixels each index is
        // refused, which keeps a zero width away from the division below.
        zn_uint_t i = static_cast<zn_uint_t>(ZN_OBJ_SMALL_INT_VALUE(index));
        if (i >= count) {
            zn_raise_IndexError_varg(ZN_ERROR_TEXT("%q must be %d-%d"), ZN_QSTR_index, 0, static_cast<int>(count) - 1);
        }
        // Pixels are numbered row by row: with a width of 10, index 23 is y 2 and x 3.
        y = static_cast<uint16_t>(i / self->width);
        x = static_cast<uint16_t>(i % self->width);
    } else {
        zn_obj_t *items;
        // Anything but a small integer or slice has to be a sequence of exactly two items, x first
        // and then y.
        zn_obj_get_array_fixed_n(index, 2, &items);
        zn_int_t xi = zn_obj_get_int(items[0]);
        if (xi < 0 || xi >= self->width) {
            zn_raise_IndexError_varg(ZN_ERROR_TEXT("%q must be %d-%d"), ZN_QSTR_x, 0, self->width - 1);
        }
        zn_int_t yi = zn_obj_get_int(items[1]);
        if (yi < 0 || yi >= self->height) {
            zn_raise_IndexError_varg(ZN_ERROR_TEXT("%q must be %d-%d"), ZN_QSTR_y, 0, self->height - 1);
        }
        x = static_cast<uint16_t>(xi);
        y = static_cast<uint16_t>(yi);
    }
    if (value == ZN_OBJ_SENTINEL) {
        return zn_obj_new_int_from_uint(common_hal_displayio_bitmap_get_pixel(self, static_cast<int16_t>(x), static_cast<int16_t>(y)));
    }
    // The value is checked after the position, so when both are wrong the script sees the
    // IndexError.
    uint32_t v = validate_value(self, value);
    common_hal_displayio_bitmap_set_pixel(self, static_cast<int16_t>(x), static_cast<int16_t>(y), v);
    return zn_const_none;
}

static zn_obj_t bitmap_fill(zn_obj_t self_in, zn_obj_t value_in) {
    displayio_bitmap_t *self = bitmap_self(self_in);
    common_hal_displayio_bitmap_fill(self, validate_value(self, value_in));
    return zn_const_none;
}
static ZN_DEFINE_CONST_FUN_OBJ_2(bitmap_fill_obj, bitmap_fill);

static zn_obj_t bitmap_dirty(size_t n_args, const zn_obj_t *pos_args, zn_map_t *kw_args) {
    enum { ARG_x1, ARG_y1, ARG_x2, ARG_y2 };
    static const zn_arg_t allowed_args[] = {
        {ZN_QSTR_x1, ZN_ARG_INT, {.u_int = 0}},
        {ZN_QSTR_y1, ZN_ARG_INT, {.u_int = 0}},
        {ZN_QSTR_x2, ZN_ARG_INT, {.u_int = -1}},
        {ZN_QSTR_y2, ZN_ARG_INT, {.u_int = -1}},
    };
    displayio_bitmap_t *self = bitmap_self(pos_args[0]);
    zn_arg_val_t args[ZN_ARRAY_SIZE(allowed_args)];
    zn_arg_parse_all(n_args - 1, pos_args + 1, kw_args, ZN_ARRAY_SIZE(allowed_args), allowed_args, args);
    displayio_area_t a;
    a.x1 = static_cast<int16_t>(args[ARG_x1].u_int);
    a.y1 = static_cast<int16_t>(args[ARG_y1].u_int);
    // The default of -1 stands for the bitmap's own edge, so dirty() without arguments covers (0,
    // 0) to (width, height). An explicit -1 means the same.
    a.x2 = static_cast<int16_t>(args[ARG_x2].u_int == -1 ? self->width : args[ARG_x2].u_int);
    a.y2 = static_cast<int16_t>(args[ARG_y2].u_int == -1 ? self->height : args[ARG_y2].u_int);
    // The area is a local variable passed on its own, so its link is cleared rather than left with
    // whatever the stack held.
    a.next = nullptr;
    displayio_bitmap_set_dirty_area(self, &a);
    return zn_const_none;
}
static ZN_DEFINE_CONST_FUN_OBJ_KW(bitmap_dirty_obj, 1, bitmap_dirty);

// Skips bitmap_self on purpose of its role: calling deinit on a bitmap that is already
// deinitialised does not raise the deinited error here.
static zn_obj_t bitmap_deinit(zn_obj_t self_in) {
    common_hal_displayio_bitmap_deinit(static_cast<displayio_bitmap_t *>(ZN_OBJ_TO_PTR(self_in)));
    return zn_const_none;
}
static ZN_DEFINE_CONST_FUN_OBJ_1(bitmap_deinit_obj, bitmap_deinit);

// The deinit check comes first, so a script asking for the buffer of a deinitialised bitmap gets
// an exception and not a view of the pixels.
static zn_int_t bitmap_get_buffer(zn_obj_t self_in, zn_buffer_info_t *bufinfo, zn_uint_t flags) {
    return common_hal_displayio_bitmap_get_buffer(bitmap_self(self_in), bufinfo, flags);
}

static const zn_rom_map_elem_t bitmap_locals_dict_table[] = {
    {ZN_ROM_QSTR(ZN_QSTR_width), ZN_ROM_PTR(&bitmap_width_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_height), ZN_ROM_PTR(&bitmap_height_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_bits_per_value), ZN_ROM_PTR(&bitmap_bits_per_value_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_fill), ZN_ROM_PTR(&bitmap_fill_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_dirty), ZN_ROM_PTR(&bitmap_dirty_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_deinit), ZN_ROM_PTR(&bitmap_deinit_obj)},
};
static ZN_DEFINE_CONST_DICT(bitmap_locals_dict, bitmap_locals_dict_table);

ZN_DEFINE_CONST_OBJ_TYPE(displayio_bitmap_type, ZN_QSTR_Bitmap, ZN_TYPE_FLAG_ACCESSORS, make_new, bitmap_make_new, subscr,
                         bitmap_subscr, buffer, bitmap_get_buffer, locals_dict, &bitmap_locals_dict);
