// displayio.ColorConverter and displayio.Colorspace.
#include "shared-module/displayio/ColorConverter.h"

#include "py/enum.h"
#include "py/objproperty.h"
#include "py/runtime.h"

// Written out (rather than through VQ_ENUM_VALUE) so that the build interns the member names.
const vq_enum_obj_t displayio_colorspace_RGB888_obj = {{&displayio_colorspace_type}, DISPLAYIO_COLORSPACE_RGB888, ZN_QSTR_RGB888};
// Each constant ties together the enum class, the C colour space value that the converter code
// works with, and the name of the member. A new colour space needs a constant here and a matching
// entry in the table below, or scripts cannot reach it.
const vq_enum_obj_t displayio_colorspace_RGB565_obj = {{&displayio_colorspace_type}, DISPLAYIO_COLORSPACE_RGB565, ZN_QSTR_RGB565};
const vq_enum_obj_t displayio_colorspace_RGB555_obj = {{&displayio_colorspace_type}, DISPLAYIO_COLORSPACE_RGB555, ZN_QSTR_RGB555};
const vq_enum_obj_t displayio_colorspace_RGB565_SWAPPED_obj = {
    {&displayio_colorspace_type}, DISPLAYIO_COLORSPACE_RGB565_SWAPPED, ZN_QSTR_RGB565_SWAPPED};
const vq_enum_obj_t displayio_colorspace_RGB555_SWAPPED_obj = {
    {&displayio_colorspace_type}, DISPLAYIO_COLORSPACE_RGB555_SWAPPED, ZN_QSTR_RGB555_SWAPPED};
const vq_enum_obj_t displayio_colorspace_BGR565_obj = {{&displayio_colorspace_type}, DISPLAYIO_COLORSPACE_BGR565, ZN_QSTR_BGR565};
const vq_enum_obj_t displayio_colorspace_BGR555_obj = {{&displayio_colorspace_type}, DISPLAYIO_COLORSPACE_BGR555, ZN_QSTR_BGR555};
const vq_enum_obj_t displayio_colorspace_BGR565_SWAPPED_obj = {
    {&displayio_colorspace_type}, DISPLAYIO_COLORSPACE_BGR565_SWAPPED, ZN_QSTR_BGR565_SWAPPED};
const vq_enum_obj_t displayio_colorspace_BGR555_SWAPPED_obj = {
    {&displayio_colorspace_type}, DISPLAYIO_COLORSPACE_BGR555_SWAPPED, ZN_QSTR_BGR555_SWAPPED};
const vq_enum_obj_t displayio_colorspace_L8_obj = {{&displayio_colorspace_type}, DISPLAYIO_COLORSPACE_L8, ZN_QSTR_L8};

// Makes the members attributes of the class. The entries point at the constants above, so a script
// always gets the same object for a given name.
static const zn_rom_map_elem_t colorspace_locals_dict_table[] = {
    VQ_ENUM_MAP_ENTRY(displayio_colorspace, RGB888),
    VQ_ENUM_MAP_ENTRY(displayio_colorspace, RGB565),
    VQ_ENUM_MAP_ENTRY(displayio_colorspace, RGB555),
    VQ_ENUM_MAP_ENTRY(displayio_colorspace, RGB565_SWAPPED),
    VQ_ENUM_MAP_ENTRY(displayio_colorspace, RGB555_SWAPPED),
    VQ_ENUM_MAP_ENTRY(displayio_colorspace, BGR565),
    VQ_ENUM_MAP_ENTRY(displayio_colorspace, BGR555),
    VQ_ENUM_MAP_ENTRY(displayio_colorspace, BGR565_SWAPPED),
    VQ_ENUM_MAP_ENTRY(displayio_colorspace, BGR555_SWAPPED),
    VQ_ENUM_MAP_ENTRY(displayio_colorspace, L8),
};
static ZN_DEFINE_CONST_DICT(colorspace_locals_dict, colorspace_locals_dict_table);

// Supplies only the module name for the printed form; the shared helper does the rest from the
// object itself.
static void colorspace_print(const zn_print_t *print, zn_obj_t self_in, zn_print_kind_t kind) {
    vq_enum_obj_print_helper(ZN_QSTR_displayio, print, self_in, kind);
}

ZN_DEFINE_CONST_OBJ_TYPE(displayio_colorspace_type, ZN_QSTR_ColorSpace, ZN_TYPE_FLAG_NONE, print, colorspace_print,
                         locals_dict, &colorspace_locals_dict);

// Unlike bitmap_self this has no deinit check, as the converter has no deinit method. It is a
// plain cast, so self_in has to be the native converter object itself.
static displayio_colorconverter_t *converter_self(zn_obj_t self_in) {
    return static_cast<displayio_colorconverter_t *>(ZN_OBJ_TO_PTR(self_in));
}

// Both options are keyword-only and optional. A call without arguments gives a converter that
// takes RGB888 input and does not dither.
static zn_obj_t colorconverter_make_new(const zn_obj_type_t *type, size_t n_args, size_t n_kw, const zn_obj_t *all_args) {
    enum { ARG_input_colorspace, ARG_dither };
    // The default colour space is given as a pointer to the enum member, not as its number, so a
    // default and a script's argument take the same path through vq_enum_value.
    static const zn_arg_t allowed_args[] = {
        {ZN_QSTR_input_colorspace, ZN_ARG_OBJ | ZN_ARG_KW_ONLY, {.u_rom_obj = ZN_ROM_PTR(&displayio_colorspace_RGB888_obj)}},
        {ZN_QSTR_dither, ZN_ARG_BOOL | ZN_ARG_KW_ONLY, {.u_bool = false}},
    };
    zn_arg_val_t args[ZN_ARRAY_SIZE(allowed_args)];
    zn_arg_parse_all_kw_array(n_args, n_kw, all_args, ZN_ARRAY_SIZE(allowed_args), allowed_args, args);
    // Turns the enum object into its C value before the converter is allocated, because construct
    // takes the number as a uint8_t and not the object.
    int input = vq_enum_value(&displayio_colorspace_type, args[ARG_input_colorspace].u_obj, ZN_QSTR_input_colorspace);
    displayio_colorconverter_t *self = zn_obj_malloc<displayio_colorconverter_t>(&displayio_colorconverter_type);
    common_hal_displayio_colorconverter_construct(self, args[ARG_dither].u_bool, static_cast<uint8_t>(input));
    return ZN_OBJ_FROM_PTR(self);
}

// Shared by convert, make_transparent and make_opaque, so a bad argument is reported under the
// name color in all three. The cast keeps the bit pattern: -1 would become 0xFFFFFFFF.
static uint32_t color_arg(zn_obj_t color) { return static_cast<uint32_t>(zn_arg_validate_type_int(color, ZN_QSTR_color)); }

static zn_obj_t colorconverter_convert(zn_obj_t self_in, zn_obj_t color) {
    displayio_colorconverter_t *self = converter_self(self_in);
    // The target is the converter's own output_colorspace field, passed by address, so the result
    // depends on the state of the object and not just on the colour. Scripts choose the input
    // colour space in the constructor, but there is no argument for the output one.
    uint32_t out = common_hal_displayio_colorconverter_convert(self, &self->output_colorspace, color_arg(color));
    return ZN_OBJ_NEW_SMALL_INT(static_cast<zn_int_t>(out));
}
static ZN_DEFINE_CONST_FUN_OBJ_2(colorconverter_convert_obj, colorconverter_convert);

// The colour is handed over as the script wrote it; nothing is converted to the output colour
// space at this level.
static zn_obj_t colorconverter_make_transparent(zn_obj_t self_in, zn_obj_t color) {
    common_hal_displayio_colorconverter_make_transparent(converter_self(self_in), color_arg(color));
    return zn_const_none;
}
static ZN_DEFINE_CONST_FUN_OBJ_2(colorconverter_make_transparent_obj, colorconverter_make_transparent);

// The colour is passed along even though the call is about undoing transparency, so the
// implementation can compare it with what it has stored.
static zn_obj_t colorconverter_make_opaque(zn_obj_t self_in, zn_obj_t color) {
    common_hal_displayio_colorconverter_make_opaque(converter_self(self_in), color_arg(color));
    return zn_const_none;
}
static ZN_DEFINE_CONST_FUN_OBJ_2(colorconverter_make_opaque_obj, colorconverter_make_opaque);

static zn_obj_t colorconverter_get_dither(zn_obj_t self_in) {
    return zn_obj_new_bool(common_hal_displayio_colorconverter_get_dither(converter_self(self_in)));
}
static ZN_DEFINE_CONST_FUN_OBJ_1(colorconverter_get_dither_obj, colorconverter_get_dither);

// Uses the truth value rather than asking for a bool, so 0 and None switch dithering off and any
// non-zero number switches it on.
static zn_obj_t colorconverter_set_dither(zn_obj_t self_in, zn_obj_t value) {
    common_hal_displayio_colorconverter_set_dither(converter_self(self_in), zn_obj_is_true(value));
    return zn_const_none;
}
static ZN_DEFINE_CONST_FUN_OBJ_2(colorconverter_set_dither_obj, colorconverter_set_dither);

// The getter and setter fill the first two slots; None in the third means that the attribute has
// no deleter.
static const zn_obj_property_t colorconverter_dither_obj = {
    {&zn_type_property}, {ZN_ROM_PTR(&colorconverter_get_dither_obj), ZN_ROM_PTR(&colorconverter_set_dither_obj), ZN_ROM_NONE}};

// The property sits in the same table as the methods, so dither is read and assigned as an
// attribute while the other three entries are called.
static const zn_rom_map_elem_t colorconverter_locals_dict_table[] = {
    {ZN_ROM_QSTR(ZN_QSTR_convert), ZN_ROM_PTR(&colorconverter_convert_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_dither), ZN_ROM_PTR(&colorconverter_dither_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_make_transparent), ZN_ROM_PTR(&colorconverter_make_transparent_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_make_opaque), ZN_ROM_PTR(&colorconverter_make_opaque_obj)},
};
static ZN_DEFINE_CONST_DICT(colorconverter_locals_dict, colorconverter_locals_dict_table);

ZN_DEFINE_CONST_OBJ_TYPE(displayio_colorconverter_type, ZN_QSTR_ColorConverter, ZN_TYPE_FLAG_ACCESSORS, make_new,
                         colorconverter_make_new, locals_dict, &colorconverter_locals_dict);
