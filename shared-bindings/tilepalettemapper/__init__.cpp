// The tilepalettemapper module: TilePaletteMapper, a shader with one colour table per tile.
#include "py/objproperty.h"
#include "py/runtime.h"
#include "shared-module/displayio/Palette.h"
#include "shared-module/tilepalettemapper/TilePaletteMapper.h"

// Binds a per-tile colour mapping to Python subscripts. The constructor accepts a palette or a
// colour converter plus the number of input colours. A subscript is first resolved to a tile
// position, then either reads that tile's mapping or replaces entries from a list, whose values
// are checked against the highest value the shader allows. The tile width and height in the struct
// bound each index; this code reads them but does not set them, and while the width is zero an
// index raises IndexError.
static tilepalettemapper_tilepalettemapper_t *mapper_self(zn_obj_t self) {
    return static_cast<tilepalettemapper_tilepalettemapper_t *>(ZN_OBJ_TO_PTR(self));
}

static zn_obj_t mapper_make_new(const zn_obj_type_t *type, size_t n_args, size_t n_kw, const zn_obj_t *all_args) {
    // These values index args, so their order must match the rows of allowed_args.
    enum { ARG_pixel_shader, ARG_input_color_count };
    static const zn_arg_t allowed_args[] = {
        {ZN_QSTR_pixel_shader, ZN_ARG_OBJ | ZN_ARG_REQUIRED, {.u_obj = ZN_OBJ_NULL}},
        {ZN_QSTR_input_color_count, ZN_ARG_INT | ZN_ARG_REQUIRED, {.u_int = 0}},
    };
    zn_arg_val_t args[ZN_ARRAY_SIZE(allowed_args)];
    zn_arg_parse_all_kw_array(n_args, n_kw, all_args, ZN_ARRAY_SIZE(allowed_args), allowed_args, args);
    zn_obj_t shader = args[ARG_pixel_shader].u_obj;
    // Two shader types are accepted, so they are tested by hand and share one TypeError.
    if (!zn_obj_is_type(shader, &displayio_palette_type) && !zn_obj_is_type(shader, &displayio_colorconverter_type)) {
        zn_raise_TypeError_varg(ZN_ERROR_TEXT("unsupported %q type"), ZN_QSTR_pixel_shader);
    }
    // The upper bound of 65535 is what lets the count be narrowed to uint16_t below without losing
    // bits.
    zn_int_t count = zn_arg_validate_int_range(args[ARG_input_color_count].u_int, 1, 65535, ZN_QSTR_input_color_count);
    tilepalettemapper_tilepalettemapper_t *self =
        zn_obj_malloc<tilepalettemapper_tilepalettemapper_t>(&tilepalettemapper_tilepalettemapper_type);
    common_hal_tilepalettemapper_tilepalettemapper_construct(self, shader, static_cast<uint16_t>(count));
    return ZN_OBJ_FROM_PTR(self);
}

// The tile an index names: an int counts row by row, a tuple gives (x, y).
static void tile_of(tilepalettemapper_tilepalettemapper_t *self, zn_obj_t index, uint16_t *x, uint16_t *y) {
    // Kept in the wide signed type until the final range check, so that a negative or huge
    // coordinate is refused instead of being wrapped by the narrowing casts.
    zn_int_t tx, ty;
    if (zn_obj_is_type(index, &zn_type_tuple)) {
        size_t n;
        zn_obj_t *items;
        zn_obj_get_array(index, &n, &items);
        // A tuple must have exactly two items, which makes the two reads below valid.
        zn_arg_validate_length(n, 2, ZN_QSTR_index);
        tx = zn_obj_get_int(items[0]);
        ty = zn_obj_get_int(items[1]);
    } else {
        zn_int_t i = zn_obj_get_int(index);
        // Zero width is caught here because the modulo and division below would otherwise divide
        // by zero. Negative indexes are refused, not counted from the end as in a Python list.
        if (i < 0 || self->width_in_tiles == 0) {
            zn_raise_IndexError(ZN_ERROR_TEXT("Tile index out of bounds"));
        }
        // With a width of 4, index 6 gives x = 2 and y = 1.
        tx = i % self->width_in_tiles;
        ty = i / self->width_in_tiles;
    }
    // Covers both index forms. For a 4 by 3 grid, the int 12 becomes (0, 3) and fails here on y.
    if (tx < 0 || ty < 0 || tx >= self->width_in_tiles || ty >= self->height_in_tiles) {
        zn_raise_IndexError(ZN_ERROR_TEXT("Tile index out of bounds"));
    }
    *x = static_cast<uint16_t>(tx);
    *y = static_cast<uint16_t>(ty);
}

// Gives the largest value a mapping entry may hold. For a palette that is its last index, so 16
// colours give 15; a colour converter allows values up to 0xFFFFFF.
static uint32_t shader_limit(zn_obj_t shader) {
    if (zn_obj_is_type(shader, &displayio_palette_type)) {
        return common_hal_displayio_palette_get_len(static_cast<displayio_palette_t *>(ZN_OBJ_TO_PTR(shader))) - 1;
    }
    return 0xFFFFFF;
}

// One slot serves three operations, told apart by value: null means delete, the sentinel means
// load, and anything else is the object to store. Returning null for delete reports the operation
// as unsupported.
static zn_obj_t mapper_subscr(zn_obj_t self_in, zn_obj_t index, zn_obj_t value) {
    if (value == ZN_OBJ_NULL) {
        return ZN_OBJ_NULL;
    }
    if (zn_obj_is_type(index, &zn_type_slice)) {
        zn_raise_NotImplementedError(ZN_ERROR_TEXT("Slices not supported"));
    }
    tilepalettemapper_tilepalettemapper_t *self = mapper_self(self_in);
    uint16_t x, y;
    // The index is resolved before the value is looked at, so a bad index raises first, for loads
    // and stores alike.
    tile_of(self, index, &x, &y);
    if (value == ZN_OBJ_SENTINEL) {
        return common_hal_tilepalettemapper_tilepalettemapper_get_mapping(self, x, y);
    }
    zn_arg_validate_type(value, &zn_type_list, ZN_QSTR_mapping);
    size_t n;
    zn_obj_t *items;
    zn_obj_get_array(value, &n, &items);
    // A list shorter than input_color_count is accepted and passes on just its own entries. An
    // empty list skips both loops and changes nothing.
    zn_arg_validate_length_max(n, self->input_color_count, ZN_QSTR_mapping_length);
    uint32_t values[16];
    uint32_t limit = shader_limit(self->pixel_shader);
    // Checked and applied in chunks of a small stack buffer; every value is checked first.
    for (size_t i = 0; i < n; i++) {
        // This pass finishes before the first set_mapping call, so one bad value raises while the
        // tile's mapping is still untouched.
        zn_int_t v = zn_arg_validate_type_int(items[i], ZN_QSTR_mapping_value);
        zn_arg_validate_int_range(v, 0, static_cast<zn_int_t>(limit), ZN_QSTR_mapping_value);
    }
    for (size_t done = 0; done < n;) {
        // Takes at most the 16 entries that fit in values. A list of 40 goes out as 16, 16 and 8,
        // with done at 0, 16 and 32.
        size_t k = n - done < 16 ? n - done : 16;
        for (size_t i = 0; i < k; i++) {
            values[i] = static_cast<uint32_t>(zn_obj_get_int(items[done + i]));
        }
        common_hal_tilepalettemapper_tilepalettemapper_set_mapping(self, x, y, done, k, values);
        done += k;
    }
    // A store has to return something other than null, since null would mean that the operation is
    // unsupported.
    return zn_const_none;
}

// Each use creates a getter, its function object and a read-only property named mapper_<name>_obj,
// the names the locals table refers to. The expr argument is evaluated with self in scope and must
// yield an object.
#define MAPPER_GETTER(name, expr)                                                        \
    static zn_obj_t mapper_get_##name(zn_obj_t self_in) {                                \
        tilepalettemapper_tilepalettemapper_t *self = mapper_self(self_in);              \
        return expr;                                                                     \
    }                                                                                    \
    static ZN_DEFINE_CONST_FUN_OBJ_1(mapper_get_##name##_obj, mapper_get_##name);        \
    static const zn_obj_property_t mapper_##name##_obj = {                               \
        {&zn_type_property}, {ZN_ROM_PTR(&mapper_get_##name##_obj), ZN_ROM_NONE, ZN_ROM_NONE}}

MAPPER_GETTER(width, ZN_OBJ_NEW_SMALL_INT(self->width_in_tiles));
MAPPER_GETTER(height, ZN_OBJ_NEW_SMALL_INT(self->height_in_tiles));
// Returned without boxing because the field already holds an object, unlike the two integer sizes
// above.
MAPPER_GETTER(pixel_shader, self->pixel_shader);
MAPPER_GETTER(tilegrid, self->tilegrid);

static const zn_rom_map_elem_t mapper_locals_dict_table[] = {
    {ZN_ROM_QSTR(ZN_QSTR_width), ZN_ROM_PTR(&mapper_width_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_height), ZN_ROM_PTR(&mapper_height_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_pixel_shader), ZN_ROM_PTR(&mapper_pixel_shader_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_tilegrid), ZN_ROM_PTR(&mapper_tilegrid_obj)},
};
static ZN_DEFINE_CONST_DICT(mapper_locals_dict, mapper_locals_dict_table);

ZN_DEFINE_CONST_OBJ_TYPE(tilepalettemapper_tilepalettemapper_type, ZN_QSTR_TilePaletteMapper, ZN_TYPE_FLAG_ACCESSORS, make_new,
                         mapper_make_new, subscr, mapper_subscr, locals_dict, &mapper_locals_dict);

static const zn_rom_map_elem_t tilepalettemapper_module_globals_table[] = {
    {ZN_ROM_QSTR(ZN_QSTR___name__), ZN_ROM_QSTR(ZN_QSTR_tilepalettemapper)},
    {ZN_ROM_QSTR(ZN_QSTR_TilePaletteMapper), ZN_ROM_PTR(&tilepalettemapper_tilepalettemapper_type)},
};
static ZN_DEFINE_CONST_DICT(tilepalettemapper_module_globals, tilepalettemapper_module_globals_table);

// Gives the const definition below external linkage, which C++ would otherwise deny it.
extern const zn_obj_module_t tilepalettemapper_module;
const zn_obj_module_t tilepalettemapper_module = {{&zn_type_module},
                                                  const_cast<zn_obj_dict_t *>(&tilepalettemapper_module_globals)};
