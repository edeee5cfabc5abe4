// displayio.TileGrid: a grid of bitmap tiles shown through a pixel shader.
#include "shared-module/displayio/TileGrid.h"

#include "py/objproperty.h"
#include "py/objtype.h"
#include "shared-bindings/util.h"
#include "py/runtime.h"
#include "shared-module/displayio/OnDiskBitmap.h"
#include "shared-module/displayio/Palette.h"
#include "shared-module/tilepalettemapper/TilePaletteMapper.h"

// Exposes a grid of tiles cut from one bitmap, with a position, flips, a transpose and a
// replaceable bitmap and shader. The constructor checks the bitmap and shader, derives the tile
// counts and then builds the native object; later access goes through this function, which finds
// the native part of a Python subclass instance and raises if that part was never initialised.
// Most properties are generated by three macros, with getters reading fields directly and setters
// going through common_hal calls. Subscripts read or change the tile number at one grid cell.
static displayio_tilegrid_t *native_tilegrid(zn_obj_t self_in) {
    zn_obj_t native = zn_obj_cast_to_native_base(self_in, &displayio_tilegrid_type);
    zn_obj_assert_native_inited(native);
    return static_cast<displayio_tilegrid_t *>(ZN_OBJ_TO_PTR(native));
}

// Accepts an in-memory bitmap only, so an OnDiskBitmap raises TypeError here; the constructor
// tests for that type before calling this. A bitmap that has been deinitialised is refused as
// well. Both the constructor and the bitmap setter rely on this check before they read the width
// and height.
static displayio_bitmap_t *validate_bitmap(zn_obj_t bitmap) {
    if (!zn_obj_is_type(bitmap, &displayio_bitmap_type)) {
        zn_raise_TypeError_varg(ZN_ERROR_TEXT("unsupported %q type"), ZN_QSTR_bitmap);
    }
    displayio_bitmap_t *b = static_cast<displayio_bitmap_t *>(ZN_OBJ_TO_PTR(bitmap));
    if (common_hal_displayio_bitmap_deinited(b)) {
        raise_deinited_error();
    }
    return b;
}

// The shader must be one of three types. None is not among them, so a grid cannot be left without
// a shader through the constructor or the setter.
static void validate_shader(zn_obj_t shader) {
    if (!zn_obj_is_type(shader, &displayio_palette_type) && !zn_obj_is_type(shader, &displayio_colorconverter_type) &&
        !zn_obj_is_type(shader, &tilepalettemapper_tilepalettemapper_type)) {
        zn_raise_TypeError_varg(ZN_ERROR_TEXT("unsupported %q type"), ZN_QSTR_pixel_shader);
    }
}

// A TilePaletteMapper shader learns the grid's size when the grid takes it.
static void bind_mapper(zn_obj_t shader, displayio_tilegrid_t *grid) {
    if (zn_obj_is_type(shader, &tilepalettemapper_tilepalettemapper_type)) {
        tilepalettemapper_tilepalettemapper_bind(static_cast<tilepalettemapper_tilepalettemapper_t *>(ZN_OBJ_TO_PTR(shader)),
                                                 ZN_OBJ_FROM_PTR(grid));
    }
}

static zn_obj_t tilegrid_make_new(const zn_obj_type_t *type, size_t n_args, size_t n_kw, const zn_obj_t *all_args) {
    enum { ARG_bitmap, ARG_pixel_shader, ARG_width, ARG_height, ARG_tile_width, ARG_tile_height, ARG_default_tile, ARG_x, ARG_y };
    static const zn_arg_t allowed_args[] = {
        {ZN_QSTR_bitmap, ZN_ARG_OBJ | ZN_ARG_REQUIRED, {.u_obj = ZN_ROM_NONE}},
        {ZN_QSTR_pixel_shader, ZN_ARG_OBJ | ZN_ARG_KW_ONLY | ZN_ARG_REQUIRED, {.u_obj = ZN_ROM_NONE}},
        {ZN_QSTR_width, ZN_ARG_INT | ZN_ARG_KW_ONLY, {.u_int = 1}},
        {ZN_QSTR_height, ZN_ARG_INT | ZN_ARG_KW_ONLY, {.u_int = 1}},
        {ZN_QSTR_tile_width, ZN_ARG_INT | ZN_ARG_KW_ONLY, {.u_int = 0}},
        {ZN_QSTR_tile_height, ZN_ARG_INT | ZN_ARG_KW_ONLY, {.u_int = 0}},
        {ZN_QSTR_default_tile, ZN_ARG_INT | ZN_ARG_KW_ONLY, {.u_int = 0}},
        {ZN_QSTR_x, ZN_ARG_INT | ZN_ARG_KW_ONLY, {.u_int = 0}},
        {ZN_QSTR_y, ZN_ARG_INT | ZN_ARG_KW_ONLY, {.u_int = 0}},
    };
    zn_arg_val_t args[ZN_ARRAY_SIZE(allowed_args)];
    zn_arg_parse_all_kw_array(n_args, n_kw, all_args, ZN_ARRAY_SIZE(allowed_args), allowed_args, args);
    uint16_t bw, bh;
    // The two bitmap kinds are different structs, so each is cast to its own type before its size
    // is read. From here on only bw and bh matter.
    if (zn_obj_is_type(args[ARG_bitmap].u_obj, &displayio_ondiskbitmap_type)) {
        displayio_ondiskbitmap_t *odb = static_cast<displayio_ondiskbitmap_t *>(ZN_OBJ_TO_PTR(args[ARG_bitmap].u_obj));
        bw = odb->width;
        bh = odb->height;
    } else {
        displayio_bitmap_t *bitmap = validate_bitmap(args[ARG_bitmap].u_obj);
        bw = bitmap->width;
        bh = bitmap->height;
    }
    zn_obj_t shader = args[ARG_pixel_shader].u_obj;
    validate_shader(shader);
    uint16_t tw = static_cast<uint16_t>(args[ARG_tile_width].u_int);
    uint16_t th = static_cast<uint16_t>(args[ARG_tile_height].u_int);
    // A tile width of 0, which is also the default, means the full bitmap width, so a grid made
    // without tile sizes treats the whole bitmap as a single tile. The height works the same way.
    if (tw == 0) {
        tw = bw;
    }
    if (th == 0) {
        th = bh;
    }
    // The test for 0 comes first because tw is still 0 when the bitmap itself has no width, and
    // the remainder would then divide by zero. Otherwise the tiles must fit exactly: 64 pixels
    // take tiles of 16, but tiles of 24 leave 16 over and raise.
    if (tw == 0 || bw % tw != 0) {
        zn_raise_ValueError(ZN_ERROR_TEXT("Tile width must exactly divide bitmap width"));
    }
    if (th == 0 || bh % th != 0) {
        zn_raise_ValueError(ZN_ERROR_TEXT("Tile height must exactly divide bitmap height"));
    }
    displayio_tilegrid_t *self = zn_obj_malloc<displayio_tilegrid_t>(&displayio_tilegrid_type);
    // The two quotients are the number of tiles across and down the bitmap, not the grid: a 64 by
    // 32 bitmap with 16 by 16 tiles gives 4 and 2. The grid's own size in tiles comes from the
    // width and height arguments.
    common_hal_displayio_tilegrid_construct(self, args[ARG_bitmap].u_obj, static_cast<uint16_t>(bw / tw), static_cast<uint16_t>(bh / th),
                                            shader, static_cast<uint16_t>(args[ARG_width].u_int),
                                            static_cast<uint16_t>(args[ARG_height].u_int), tw, th,
                                            static_cast<uint16_t>(args[ARG_x].u_int), static_cast<uint16_t>(args[ARG_y].u_int),
                                            static_cast<uint16_t>(args[ARG_default_tile].u_int));
    // Has to follow the construct call, since the mapper takes its size from the grid and the grid
    // has none before that.
    bind_mapper(shader, self);
    return ZN_OBJ_FROM_PTR(self);
}

// Joins a getter, and a setter or ZN_ROM_NONE for a read-only property, into one property object.
// A setter's function object must already be defined at this point, so TILEGRID_SETTER comes
// before TILEGRID_PROPERTY for the same name.
#define TILEGRID_PROPERTY(name, getter, setter)                                                                   \
    static ZN_DEFINE_CONST_FUN_OBJ_1(tilegrid_get_##name##_obj, getter);                                          \
    static const zn_obj_property_t tilegrid_##name##_obj = {{&zn_type_property}, {ZN_ROM_PTR(&tilegrid_get_##name##_obj), setter, ZN_ROM_NONE}}

// The body runs with self already resolved and value as the raw Python object, and the setter
// returns None. The body may hold several statements split by semicolons, but a comma outside
// parentheses would be taken as another macro argument.
#define TILEGRID_SETTER(name, body)                                                         \
    static zn_obj_t tilegrid_set_##name(zn_obj_t self_in, zn_obj_t value) {                \
        displayio_tilegrid_t *self = native_tilegrid(self_in);                              \
        body;                                                                               \
        return zn_const_none;                                                               \
    }                                                                                       \
    static ZN_DEFINE_CONST_FUN_OBJ_2(tilegrid_set_##name##_obj, tilegrid_set_##name)

// Expands to a complete function, which is why its uses carry no closing semicolon, unlike those
// of the other two macros. The expression can use self and must yield a Python object.
#define TILEGRID_GETTER(name, expr)                                 \
    static zn_obj_t tilegrid_get_##name(zn_obj_t self_in) {        \
        displayio_tilegrid_t *self = native_tilegrid(self_in);      \
        return expr;                                                \
    }

TILEGRID_GETTER(hidden, zn_obj_new_bool(self->hidden))
TILEGRID_SETTER(hidden, common_hal_displayio_tilegrid_set_hidden(self, zn_obj_is_true(value)));
TILEGRID_PROPERTY(hidden, tilegrid_get_hidden, ZN_ROM_PTR(&tilegrid_set_hidden_obj));
// The setter converts to int16_t, so negative positions are accepted: x = -8 is passed on as -8.
TILEGRID_GETTER(x, ZN_OBJ_NEW_SMALL_INT(self->x))
TILEGRID_SETTER(x, common_hal_displayio_tilegrid_set_x(self, static_cast<int16_t>(zn_obj_get_int(value))));
TILEGRID_PROPERTY(x, tilegrid_get_x, ZN_ROM_PTR(&tilegrid_set_x_obj));
TILEGRID_GETTER(y, ZN_OBJ_NEW_SMALL_INT(self->y))
TILEGRID_SETTER(y, common_hal_displayio_tilegrid_set_y(self, static_cast<int16_t>(zn_obj_get_int(value))));
TILEGRID_PROPERTY(y, tilegrid_get_y, ZN_ROM_PTR(&tilegrid_set_y_obj));
TILEGRID_GETTER(flip_x, zn_obj_new_bool(self->flip_x))
TILEGRID_SETTER(flip_x, common_hal_displayio_tilegrid_set_flip_x(self, zn_obj_is_true(value)));
TILEGRID_PROPERTY(flip_x, tilegrid_get_flip_x, ZN_ROM_PTR(&tilegrid_set_flip_x_obj));
TILEGRID_GETTER(flip_y, zn_obj_new_bool(self->flip_y))
TILEGRID_SETTER(flip_y, common_hal_displayio_tilegrid_set_flip_y(self, zn_obj_is_true(value)));
TILEGRID_PROPERTY(flip_y, tilegrid_get_flip_y, ZN_ROM_PTR(&tilegrid_set_flip_y_obj));
TILEGRID_GETTER(transpose_xy, zn_obj_new_bool(self->transpose_xy))
TILEGRID_SETTER(transpose_xy, common_hal_displayio_tilegrid_set_transpose_xy(self, zn_obj_is_true(value)));
TILEGRID_PROPERTY(transpose_xy, tilegrid_get_transpose_xy, ZN_ROM_PTR(&tilegrid_set_transpose_xy_obj));
// The grid's size and the tile size have no setters; they are fixed when the grid is built.
TILEGRID_GETTER(width, ZN_OBJ_NEW_SMALL_INT(self->width_in_tiles))
TILEGRID_PROPERTY(width, tilegrid_get_width, ZN_ROM_NONE);
TILEGRID_GETTER(height, ZN_OBJ_NEW_SMALL_INT(self->height_in_tiles))
TILEGRID_PROPERTY(height, tilegrid_get_height, ZN_ROM_NONE);
TILEGRID_GETTER(tile_width, ZN_OBJ_NEW_SMALL_INT(self->tile_width))
TILEGRID_PROPERTY(tile_width, tilegrid_get_tile_width, ZN_ROM_NONE);
TILEGRID_GETTER(tile_height, ZN_OBJ_NEW_SMALL_INT(self->tile_height))
TILEGRID_PROPERTY(tile_height, tilegrid_get_tile_height, ZN_ROM_NONE);
// The setter works in a fixed order: the type check, then the mapper's binding, then the store. An
// error in either of the first two leaves the old shader in place. The getter returns the stored
// object as it is.
TILEGRID_GETTER(pixel_shader, self->pixel_shader)
TILEGRID_SETTER(pixel_shader, validate_shader(value); bind_mapper(value, self); common_hal_displayio_tilegrid_set_pixel_shader(self, value));
TILEGRID_PROPERTY(pixel_shader, tilegrid_get_pixel_shader, ZN_ROM_PTR(&tilegrid_set_pixel_shader_obj));
TILEGRID_GETTER(bitmap, self->bitmap)

static void tilegrid_replace_bitmap(displayio_tilegrid_t *self, zn_obj_t value) {
    // Validation comes first, so b is a live in-memory bitmap by the time its size is compared.
    displayio_bitmap_t *b = validate_bitmap(value);
    if (zn_obj_is_type(self->bitmap, &displayio_bitmap_type)) {
        displayio_bitmap_t *old = static_cast<displayio_bitmap_t *>(ZN_OBJ_TO_PTR(self->bitmap));
        // The tile counts were worked out from the old bitmap's size at construction and are not
        // worked out again here, so both dimensions must match. A 64 by 32 bitmap cannot be
        // replaced by one of 32 by 64, though the pixel count is equal.
        if (old->width != b->width || old->height != b->height) {
            zn_raise_ValueError(ZN_ERROR_TEXT("New bitmap must be same size as old bitmap"));
        }
    }
    common_hal_displayio_tilegrid_set_bitmap(self, value);
}
TILEGRID_SETTER(bitmap, tilegrid_replace_bitmap(self, value));
TILEGRID_PROPERTY(bitmap, tilegrid_get_bitmap, ZN_ROM_PTR(&tilegrid_set_bitmap_obj));

static zn_obj_t tilegrid_contains(zn_obj_t self_in, zn_obj_t touch_tuple) {
    displayio_tilegrid_t *self = native_tilegrid(self_in);
    zn_obj_t *items;
    // The argument must hold exactly three items, or this call raises. Only the first two, x and
    // y, are used.
    zn_obj_get_array_fixed_n(touch_tuple, 3, &items);
    uint16_t x = static_cast<uint16_t>(zn_obj_get_int(items[0]));
    uint16_t y = static_cast<uint16_t>(zn_obj_get_int(items[1]));
    return zn_obj_new_bool(common_hal_displayio_tilegrid_contains(self, x, y));
}
static ZN_DEFINE_CONST_FUN_OBJ_2(tilegrid_contains_obj, tilegrid_contains);

static zn_obj_t tilegrid_subscr(zn_obj_t self_in, zn_obj_t index, zn_obj_t value) {
    displayio_tilegrid_t *self = native_tilegrid(self_in);
    // Deleting a cell and assigning None are both reported to the runtime as unsupported. A cell
    // therefore always keeps some tile number.
    if (value == ZN_OBJ_NULL || value == zn_const_none) {
        return ZN_OBJ_NULL;
    }
    if (zn_obj_is_type(index, &zn_type_slice)) {
        zn_raise_NotImplementedError(ZN_ERROR_TEXT("Slices not supported"));
    }
    // Kept at 32 bits until the bounds check. In a grid one tile wide, index 65536 gives y = 65536
    // and is refused; in 16 bits it would wrap to 0 and reach the first row.
    uint32_t x, y;
    if (zn_obj_is_small_int(index)) {
        zn_int_t i = ZN_OBJ_SMALL_INT_VALUE(index);
        // The width is tested before it is used as a divisor below. Negative indices do not count
        // from the end, as they would in a Python list.
        if (i < 0 || self->width_in_tiles == 0) {
            zn_raise_IndexError(ZN_ERROR_TEXT("Tile index out of bounds"));
        }
        // A single integer counts cells row by row: in a grid 4 tiles wide, index 6 is x = 2, y =
        // 1, the same cell as [2, 1].
        x = static_cast<uint32_t>(i) % self->width_in_tiles;
        y = static_cast<uint32_t>(i) / self->width_in_tiles;
    } else {
        zn_obj_t *items;
        zn_obj_get_array_fixed_n(index, 2, &items);
        x = static_cast<uint16_t>(zn_obj_get_int(items[0]));
        y = static_cast<uint16_t>(zn_obj_get_int(items[1]));
    }
    // Both index forms meet here. For the integer form x is already below the width, so an index
    // past the last cell is caught by y.
    if (x >= self->width_in_tiles || y >= self->height_in_tiles) {
        zn_raise_IndexError(ZN_ERROR_TEXT("Tile index out of bounds"));
    }
    if (value == ZN_OBJ_SENTINEL) {
        return ZN_OBJ_NEW_SMALL_INT(common_hal_displayio_tilegrid_get_tile(self, static_cast<uint16_t>(x), static_cast<uint16_t>(y)));
    }
    // Only a write gets this far. With tiles_in_bitmap at 8 the accepted numbers are 0 to 7, so a
    // cell cannot be made to name a tile beyond the bitmap's last one.
    zn_int_t tile = zn_arg_validate_int_range(zn_obj_get_int(value), 0, static_cast<zn_int_t>(self->tiles_in_bitmap) - 1, ZN_QSTR_tile);
    common_hal_displayio_tilegrid_set_tile(self, static_cast<uint16_t>(x), static_cast<uint16_t>(y), static_cast<uint16_t>(tile));
    return zn_const_none;
}

static const zn_rom_map_elem_t tilegrid_locals_dict_table[] = {
    {ZN_ROM_QSTR(ZN_QSTR_hidden), ZN_ROM_PTR(&tilegrid_hidden_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_x), ZN_ROM_PTR(&tilegrid_x_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_y), ZN_ROM_PTR(&tilegrid_y_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_width), ZN_ROM_PTR(&tilegrid_width_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_height), ZN_ROM_PTR(&tilegrid_height_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_tile_width), ZN_ROM_PTR(&tilegrid_tile_width_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_tile_height), ZN_ROM_PTR(&tilegrid_tile_height_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_flip_x), ZN_ROM_PTR(&tilegrid_flip_x_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_flip_y), ZN_ROM_PTR(&tilegrid_flip_y_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_transpose_xy), ZN_ROM_PTR(&tilegrid_transpose_xy_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_pixel_shader), ZN_ROM_PTR(&tilegrid_pixel_shader_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_bitmap), ZN_ROM_PTR(&tilegrid_bitmap_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_contains), ZN_ROM_PTR(&tilegrid_contains_obj)},
};
static ZN_DEFINE_CONST_DICT(tilegrid_locals_dict, tilegrid_locals_dict_table);

ZN_DEFINE_CONST_OBJ_TYPE(displayio_tilegrid_type, ZN_QSTR_TileGrid, ZN_TYPE_FLAG_ACCESSORS, make_new, tilegrid_make_new, subscr,
                         tilegrid_subscr, locals_dict, &tilegrid_locals_dict);
