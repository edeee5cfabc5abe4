// The fontio module: BuiltinFont and the Glyph record.
#include "py/objproperty.h"
#include "py/runtime.h"
#include "shared-module/fontio/BuiltinFont.h"

// Gives Python access to the built-in font and defines the named tuple that describes one glyph.
// Each font method turns its self argument into the native struct through the helper below and
// hands it to a common_hal function, so no font data is computed here. The font type has no
// make_new slot, so scripts can't construct one by calling the type. The constant tables tie the
// Python names to these objects, and the module object at the end publishes them.
static const fontio_builtinfont_t *font_self(zn_obj_t self_in) {
    return static_cast<const fontio_builtinfont_t *>(ZN_OBJ_TO_PTR(self_in));
}

static zn_obj_t builtinfont_get_bitmap(zn_obj_t self_in) { return common_hal_fontio_builtinfont_get_bitmap(font_self(self_in)); }
static ZN_DEFINE_CONST_FUN_OBJ_1(builtinfont_get_bitmap_obj, builtinfont_get_bitmap);
// The two None entries take the places of the setter and the deleter, which makes bitmap
// read-only.
static const zn_obj_property_t builtinfont_bitmap_obj = {
    {&zn_type_property}, {ZN_ROM_PTR(&builtinfont_get_bitmap_obj), ZN_ROM_NONE, ZN_ROM_NONE}};

static zn_obj_t builtinfont_get_bounding_box(zn_obj_t self_in) {
    return common_hal_fontio_builtinfont_get_bounding_box(font_self(self_in));
}
static ZN_DEFINE_CONST_FUN_OBJ_1(builtinfont_get_bounding_box_obj, builtinfont_get_bounding_box);

// A codepoint that isn't an integer raises before the lookup starts. The value itself is passed on
// without a range check here.
static zn_obj_t builtinfont_get_glyph(zn_obj_t self_in, zn_obj_t codepoint) {
    zn_int_t c = zn_arg_validate_type_int(codepoint, ZN_QSTR_codepoint);
    return common_hal_fontio_builtinfont_get_glyph(font_self(self_in), c);
}
static ZN_DEFINE_CONST_FUN_OBJ_2(builtinfont_get_glyph_obj, builtinfont_get_glyph);

static const zn_rom_map_elem_t builtinfont_locals_dict_table[] = {
    {ZN_ROM_QSTR(ZN_QSTR_bitmap), ZN_ROM_PTR(&builtinfont_bitmap_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_get_bounding_box), ZN_ROM_PTR(&builtinfont_get_bounding_box_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_get_glyph), ZN_ROM_PTR(&builtinfont_get_glyph_obj)},
};
static ZN_DEFINE_CONST_DICT(builtinfont_locals_dict, builtinfont_locals_dict_table);

ZN_DEFINE_CONST_OBJ_TYPE(fontio_builtinfont_type, ZN_QSTR_BuiltinFont, ZN_TYPE_FLAG_ACCESSORS, locals_dict,
                         &builtinfont_locals_dict);

// The field order fixes the tuple index, so glyph[0] is bitmap and glyph[7] is shift_y. The 8 must
// equal the number of names listed. The parent slot makes a glyph a kind of tuple.
const fontio_glyph_type_t fontio_glyph_type = {
    zn_type_detail::make(ZN_QSTR_Glyph, ZN_TYPE_FLAG_EQ_ANY_TYPE, ZN_TYPE_SLOT_PAIR_(make_new, namedtuple_make_new),
                         ZN_TYPE_SLOT_PAIR_(print, namedtuple_print), ZN_TYPE_SLOT_PAIR_(unary_op, zn_obj_tuple_unary_op),
                         ZN_TYPE_SLOT_PAIR_(binary_op, zn_obj_tuple_binary_op), ZN_TYPE_SLOT_PAIR_(attr, namedtuple_attr),
                         ZN_TYPE_SLOT_PAIR_(subscr, zn_obj_tuple_subscr), ZN_TYPE_SLOT_PAIR_(iter, zn_obj_tuple_getiter),
                         ZN_TYPE_SLOT_PAIR_(parent, &zn_type_tuple)),
    8,
    {ZN_QSTR_bitmap, ZN_QSTR_tile_index, ZN_QSTR_width, ZN_QSTR_height, ZN_QSTR_dx, ZN_QSTR_dy, ZN_QSTR_shift_x,
     ZN_QSTR_shift_y},
};

static const zn_rom_map_elem_t fontio_module_globals_table[] = {
    {ZN_ROM_QSTR(ZN_QSTR___name__), ZN_ROM_QSTR(ZN_QSTR_fontio)},
    {ZN_ROM_QSTR(ZN_QSTR_BuiltinFont), ZN_ROM_PTR(&fontio_builtinfont_type)},
    {ZN_ROM_QSTR(ZN_QSTR_Glyph), ZN_ROM_PTR(&fontio_glyph_type)},
};
static ZN_DEFINE_CONST_DICT(fontio_module_globals, fontio_module_globals_table);

// A const object at namespace scope has internal linkage in C++, so this declaration is needed for
// other sources to link to the module.
extern const zn_obj_module_t fontio_module;
const zn_obj_module_t fontio_module = {{&zn_type_module}, const_cast<zn_obj_dict_t *>(&fontio_module_globals)};
