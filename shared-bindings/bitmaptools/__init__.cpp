// The bitmaptools module's Python face: argument checks, then the drawing routines.
#include "shared-bindings/bitmaptools/__init__.h"

#include "py/binary.h"
#include "py/enum.h"
#include "py/runtime.h"
#include "py/stream.h"
#include "shared-bindings/util.h"
#include "shared-module/displayio/ColorConverter.h"

// The enum values are constant objects that point to their type, whose locals dictionary points
// back to them through the table below. The circle works because everything here is static data
// with no start-up order. The Normal object is also the default for the blendmode argument of
// alphablend, so it must keep existing as a distinct object.
const vq_enum_obj_t bitmaptools_blendmode_Normal_obj = {{&bitmaptools_blendmode_type}, BITMAPTOOLS_BLENDMODE_NORMAL, ZN_QSTR_Normal};
const vq_enum_obj_t bitmaptools_blendmode_Screen_obj = {{&bitmaptools_blendmode_type}, BITMAPTOOLS_BLENDMODE_SCREEN, ZN_QSTR_Screen};
// Each entry makes a value reachable as an attribute of the enum type. A new blend mode needs a
// constant object like those above and an entry here; without the entry Python code cannot name
// it.
static const zn_rom_map_elem_t blendmode_locals_dict_table[] = {
    VQ_ENUM_MAP_ENTRY(bitmaptools_blendmode, Normal),
    VQ_ENUM_MAP_ENTRY(bitmaptools_blendmode, Screen),
};
static ZN_DEFINE_CONST_DICT(blendmode_locals_dict, blendmode_locals_dict_table);

// These follow the same scheme as the blend modes. The Atkinson object doubles as the default
// algorithm of dither, which takes its address in a static argument table.
const vq_enum_obj_t bitmaptools_dither_algorithm_Atkinson_obj = {
    {&bitmaptools_dither_algorithm_type}, DITHER_ALGORITHM_ATKINSON, ZN_QSTR_Atkinson};
const vq_enum_obj_t bitmaptools_dither_algorithm_FloydStenberg_obj = {
    {&bitmaptools_dither_algorithm_type}, DITHER_ALGORITHM_FLOYD_STENBERG, ZN_QSTR_FloydStenberg};
static const zn_rom_map_elem_t dither_algorithm_locals_dict_table[] = {
    VQ_ENUM_MAP_ENTRY(bitmaptools_dither_algorithm, Atkinson),
    VQ_ENUM_MAP_ENTRY(bitmaptools_dither_algorithm, FloydStenberg),
};
static ZN_DEFINE_CONST_DICT(dither_algorithm_locals_dict, dither_algorithm_locals_dict_table);

// One printer serves both enum types, since self_in carries its own type and value and the only
// thing to supply is the module name they share.
static void bitmaptools_enum_print(const zn_print_t *print, zn_obj_t self_in, zn_print_kind_t kind) {
    vq_enum_obj_print_helper(ZN_QSTR_bitmaptools, print, self_in, kind);
}

// The type name given here is the one Python sees, and it matches the key under which the type is
// listed in the module globals at the end.
ZN_DEFINE_CONST_OBJ_TYPE(bitmaptools_blendmode_type, ZN_QSTR_BlendMode, ZN_TYPE_FLAG_NONE, print, bitmaptools_enum_print,
                         locals_dict, &blendmode_locals_dict);
ZN_DEFINE_CONST_OBJ_TYPE(bitmaptools_dither_algorithm_type, ZN_QSTR_DitherAlgorithm, ZN_TYPE_FLAG_NONE, print,
                         bitmaptools_enum_print, locals_dict, &dither_algorithm_locals_dict);

// Turns a Python argument into a usable bitmap or raises, so callers need no null check on the
// result. The pointer refers to the caller's object and transfers no ownership. Each routine of
// this module passes its bitmap arguments through here before reading their width, height or
// bits_per_value.
displayio_bitmap_t *bitmaptools_validate_bitmap(zn_obj_t obj, qstr arg_name) {
    // The type test has to come before the cast: on an object of another type the cast would read
    // unrelated memory as bitmap fields.
    zn_arg_validate_type(obj, &displayio_bitmap_type, arg_name);
    displayio_bitmap_t *bitmap = static_cast<displayio_bitmap_t *>(ZN_OBJ_TO_PTR(obj));
    // A deinited bitmap is still an object of the right type, so the type test alone would let it
    // through to the drawing code after its pixels were given up.
    if (common_hal_displayio_bitmap_deinited(bitmap)) {
        raise_deinited_error();
    }
    return bitmap;
}

// Two checks in sequence: the object must be an integer, then it must lie between lo and hi. The
// narrowing to 16 bits loses nothing as long as hi itself fits, which is why callers pass a bitmap
// dimension as the upper limit.
static int16_t validate_coord(zn_obj_t obj, int lo, int hi, qstr name) {
    return static_cast<int16_t>(zn_arg_validate_int_range(zn_arg_validate_type_int(obj, name), lo, hi, name));
}

// Builds a half-open rectangle: x1 and y1 are inside, x2 and y2 are one past the end. With width
// 10 and x1 = 3, an x2 of 3 gives an empty span, 10 reaches the right edge, 2 is refused, and None
// stands for 10. On return 0 <= x1 <= x2 <= width holds, and likewise for y, so callers can
// subtract without a sign check.
bitmaptools_rect_t bitmaptools_validate_coord_range_pair(const zn_arg_val_t *x1, const zn_arg_val_t *y1,
                                                         const zn_arg_val_t *x2, const zn_arg_val_t *y2, int width,
                                                         int height) {
    bitmaptools_rect_t r;
    r.x1 = validate_coord(x1->u_obj, 0, width, ZN_QSTR_x1);
    // The lower limit for x2 is the x1 just validated, so x1 must be settled first. Passing 0
    // instead would let reversed corners through and make the width negative.
    r.x2 = x2->u_obj == zn_const_none ? static_cast<int16_t>(width) : validate_coord(x2->u_obj, r.x1, width, ZN_QSTR_x2);
    r.y1 = validate_coord(y1->u_obj, 0, height, ZN_QSTR_y1);
    // The same dependency holds for y: r.y1 is already final here and serves as the lower limit
    // for y2.
    r.y2 = y2->u_obj == zn_const_none ? static_cast<int16_t>(height) : validate_coord(y2->u_obj, r.y1, height, ZN_QSTR_y2);
    return r;
}

// 2^bits_per_value of a bitmap: the first value it cannot hold.
static uint64_t value_limit(const displayio_bitmap_t *bitmap) {
    // The 1 is widened to 64 bits before the shift because a 32-bit one shifted by 32 would be
    // undefined. For 1 bit the limit is 2, for 16 bits 65536, for 32 bits 4294967296.
    return static_cast<uint64_t>(1) << bitmap->bits_per_value;
}

// The value rule: below 2^bits_per_value of the destination, compared unsigned.
static uint32_t validate_value(displayio_bitmap_t *bitmap, zn_obj_t value_in, zn_rom_error_text_t message) {
    // The conversion to unsigned lets a single comparison cover both ends: -1 becomes the largest
    // machine word, which is far above the limit of an 8-bit bitmap (256). The final cast to 32
    // bits follows the check, so for bitmaps up to 32 bits per value it drops nothing.
    zn_uint_t value = static_cast<zn_uint_t>(zn_obj_get_int(value_in));
    if (value >= value_limit(bitmap)) {
        zn_raise_ValueError(message);
    }
    return static_cast<uint32_t>(value);
}

// Fills a rectangle given by two corners. All six arguments are required, but None is still
// accepted for x2 or y2 and then means the bitmap's right or bottom edge, because the shared
// corner check handles it.
static zn_obj_t bitmaptools_fill_region(size_t n_args, const zn_obj_t *pos_args, zn_map_t *kw_args) {
    // The enum constants index the parsed args array, so their order must match the rows of
    // allowed_args exactly. Adding or moving an argument means changing both together; a mismatch
    // compiles but reads the wrong argument. The same holds for every function below that parses
    // arguments this way.
    enum { ARG_dest_bitmap, ARG_x1, ARG_y1, ARG_x2, ARG_y2, ARG_value };
    static const zn_arg_t allowed_args[] = {
        {ZN_QSTR_dest_bitmap, ZN_ARG_REQUIRED | ZN_ARG_OBJ, {.u_obj = ZN_OBJ_NULL}},
        {ZN_QSTR_x1, ZN_ARG_REQUIRED | ZN_ARG_OBJ, {.u_obj = ZN_OBJ_NULL}},
        {ZN_QSTR_y1, ZN_ARG_REQUIRED | ZN_ARG_OBJ, {.u_obj = ZN_OBJ_NULL}},
        {ZN_QSTR_x2, ZN_ARG_REQUIRED | ZN_ARG_OBJ, {.u_obj = ZN_OBJ_NULL}},
        {ZN_QSTR_y2, ZN_ARG_REQUIRED | ZN_ARG_OBJ, {.u_obj = ZN_OBJ_NULL}},
        {ZN_QSTR_value, ZN_ARG_REQUIRED | ZN_ARG_OBJ, {.u_obj = ZN_OBJ_NULL}},
    };
    zn_arg_val_t args[ZN_ARRAY_SIZE(allowed_args)];
    // Parsing raises on missing or unknown arguments, so past this call each slot of args holds
    // either a passed value or the default from its row.
    zn_arg_parse_all(n_args, pos_args, kw_args, ZN_ARRAY_SIZE(allowed_args), allowed_args, args);
    displayio_bitmap_t *dest = bitmaptools_validate_bitmap(args[ARG_dest_bitmap].u_obj, ZN_QSTR_dest_bitmap);
    // The limit depends on the destination's bits_per_value, so the bitmap has to be validated
    // before the value. Checking the value ahead of the corners also decides which error is
    // reported when both are bad.
    uint32_t value = validate_value(dest, args[ARG_value].u_obj, ZN_ERROR_TEXT("out of range of target"));
    bitmaptools_rect_t r = bitmaptools_validate_coord_range_pair(&args[ARG_x1], &args[ARG_y1], &args[ARG_x2], &args[ARG_y2],
                                                                 dest->width, dest->height);
    common_hal_bitmaptools_fill_region(dest, r.x1, r.y1, r.x2, r.y2, value);
    return zn_const_none;
}
// The 0 is the minimum number of positional arguments. It lets callers give even the required ones
// by keyword, and leaves it to the parser to enforce what is required.
static ZN_DEFINE_CONST_FUN_OBJ_KW(bitmaptools_fill_region_obj, 0, bitmaptools_fill_region);

// Recolours a whole bitmap in place. Both colours must be values the bitmap can hold, and either
// one out of range raises before a pixel is touched.
static zn_obj_t bitmaptools_replace_color(size_t n_args, const zn_obj_t *pos_args, zn_map_t *kw_args) {
    enum { ARG_bitmap, ARG_old_color, ARG_new_color };
    static const zn_arg_t allowed_args[] = {
        {ZN_QSTR_bitmap, ZN_ARG_REQUIRED | ZN_ARG_OBJ, {.u_obj = ZN_OBJ_NULL}},
        {ZN_QSTR_old_color, ZN_ARG_REQUIRED | ZN_ARG_INT, {.u_int = 0}},
        {ZN_QSTR_new_color, ZN_ARG_REQUIRED | ZN_ARG_INT, {.u_int = 0}},
    };
    zn_arg_val_t args[ZN_ARRAY_SIZE(allowed_args)];
    zn_arg_parse_all(n_args, pos_args, kw_args, ZN_ARRAY_SIZE(allowed_args), allowed_args, args);
    displayio_bitmap_t *bitmap = bitmaptools_validate_bitmap(args[ARG_bitmap].u_obj, ZN_QSTR_bitmap);
    // Kept in 64 bits because both colours are compared with it: for a 32-bit bitmap the limit is
    // 4294967296, which would wrap to 0 in a 32-bit variable and refuse every colour.
    uint64_t limit = value_limit(bitmap);
    // As in validate_value, a negative number turns into a very large unsigned one, so the upper
    // limit check below also catches it on bitmaps narrower than the machine word.
    zn_uint_t old_color = static_cast<zn_uint_t>(args[ARG_old_color].u_int);
    zn_uint_t new_color = static_cast<zn_uint_t>(args[ARG_new_color].u_int);
    if (old_color >= limit || new_color >= limit) {
        zn_raise_ValueError_varg(ZN_ERROR_TEXT("%q out of range"), ZN_QSTR_color);
    }
    common_hal_bitmaptools_replace_color(bitmap, old_color, new_color);
    return zn_const_none;
}
static ZN_DEFINE_CONST_FUN_OBJ_KW(bitmaptools_replace_color_obj, 0, bitmaptools_replace_color);

// The end points are plain integers taken in the order given. Unlike the corners of fill_region
// they need not be sorted, so x2 may be less than x1, and None is not accepted for them.
static zn_obj_t bitmaptools_draw_line(size_t n_args, const zn_obj_t *pos_args, zn_map_t *kw_args) {
    enum { ARG_dest_bitmap, ARG_x1, ARG_y1, ARG_x2, ARG_y2, ARG_value };
    static const zn_arg_t allowed_args[] = {
        {ZN_QSTR_dest_bitmap, ZN_ARG_REQUIRED | ZN_ARG_OBJ, {.u_obj = ZN_OBJ_NULL}},
        {ZN_QSTR_x1, ZN_ARG_REQUIRED | ZN_ARG_INT, {.u_int = 0}},
        {ZN_QSTR_y1, ZN_ARG_REQUIRED | ZN_ARG_INT, {.u_int = 0}},
        {ZN_QSTR_x2, ZN_ARG_REQUIRED | ZN_ARG_INT, {.u_int = 0}},
        {ZN_QSTR_y2, ZN_ARG_REQUIRED | ZN_ARG_INT, {.u_int = 0}},
        {ZN_QSTR_value, ZN_ARG_REQUIRED | ZN_ARG_OBJ, {.u_obj = ZN_OBJ_NULL}},
    };
    zn_arg_val_t args[ZN_ARRAY_SIZE(allowed_args)];
    zn_arg_parse_all(n_args, pos_args, kw_args, ZN_ARRAY_SIZE(allowed_args), allowed_args, args);
    displayio_bitmap_t *dest = bitmaptools_validate_bitmap(args[ARG_dest_bitmap].u_obj, ZN_QSTR_dest_bitmap);
    uint32_t value = validate_value(dest, args[ARG_value].u_obj, ZN_ERROR_TEXT("out of range of target"));
    common_hal_bitmaptools_draw_line(dest, static_cast<int16_t>(args[ARG_x1].u_int), static_cast<int16_t>(args[ARG_y1].u_int),
                                     static_cast<int16_t>(args[ARG_x2].u_int), static_cast<int16_t>(args[ARG_y2].u_int), value);
    return zn_const_none;
}
static ZN_DEFINE_CONST_FUN_OBJ_KW(bitmaptools_draw_line_obj, 0, bitmaptools_draw_line);

// The native element size of a buffer's typecode.
static int buffer_element_size(const zn_buffer_info_t *bufinfo) {
    // The '@' selects native sizes, so the result matches how array objects lay out their elements
    // on this platform. The null pointer says that the alignment is not wanted.
    return static_cast<int>(zn_binary_get_size('@', static_cast<char>(bufinfo->typecode), nullptr));
}

// Takes the vertices as two parallel buffers, one of x and one of y coordinates, and hands their
// memory straight on without copying. The close flag defaults to true, so joining the last point
// to the first has to be switched off explicitly.
static zn_obj_t bitmaptools_draw_polygon(size_t n_args, const zn_obj_t *pos_args, zn_map_t *kw_args) {
    enum { ARG_dest_bitmap, ARG_xs, ARG_ys, ARG_value, ARG_close };
    static const zn_arg_t allowed_args[] = {
        {ZN_QSTR_dest_bitmap, ZN_ARG_REQUIRED | ZN_ARG_OBJ, {.u_obj = ZN_OBJ_NULL}},
        {ZN_QSTR_xs, ZN_ARG_REQUIRED | ZN_ARG_OBJ, {.u_obj = ZN_OBJ_NULL}},
        {ZN_QSTR_ys, ZN_ARG_REQUIRED | ZN_ARG_OBJ, {.u_obj = ZN_OBJ_NULL}},
        {ZN_QSTR_value, ZN_ARG_REQUIRED | ZN_ARG_OBJ, {.u_obj = ZN_OBJ_NULL}},
        {ZN_QSTR_close, ZN_ARG_BOOL, {.u_bool = true}},
    };
    zn_arg_val_t args[ZN_ARRAY_SIZE(allowed_args)];
    zn_arg_parse_all(n_args, pos_args, kw_args, ZN_ARRAY_SIZE(allowed_args), allowed_args, args);
    displayio_bitmap_t *dest = bitmaptools_validate_bitmap(args[ARG_dest_bitmap].u_obj, ZN_QSTR_dest_bitmap);
    zn_buffer_info_t xs, ys;
    // Any object that offers a readable buffer will do, such as bytes or an array; anything else
    // raises here.
    zn_get_buffer_raise(args[ARG_xs].u_obj, &xs, ZN_BUFFER_READ);
    zn_get_buffer_raise(args[ARG_ys].u_obj, &ys, ZN_BUFFER_READ);
    int xsize = buffer_element_size(&xs), ysize = buffer_element_size(&ys);
    // Only one element size is passed to the drawing routine, so both buffers must share it. The
    // comparison is of byte widths, not of typecodes.
    if (xsize != ysize) {
        zn_raise_ValueError(ZN_ERROR_TEXT("Coordinate arrays types have different sizes"));
    }
    // Buffer lengths are in bytes and must become element counts: 12 bytes of 2-byte elements are
    // 6 coordinates, and a trailing partial element is dropped by the division. The test for a
    // positive size avoids dividing by zero and yields a count of 0 instead.
    size_t xlen = xsize > 0 ? xs.len / static_cast<size_t>(xsize) : 0, ylen = ysize > 0 ? ys.len / static_cast<size_t>(ysize) : 0;
    // One count serves both arrays, so with unequal lengths the shorter one would be read past its
    // end.
    if (xlen != ylen) {
        zn_raise_ValueError(ZN_ERROR_TEXT("Coordinate arrays have different lengths"));
    }
    uint32_t value = validate_value(dest, args[ARG_value].u_obj, ZN_ERROR_TEXT("out of range of target"));
    common_hal_bitmaptools_draw_polygon(dest, xs.buf, ys.buf, xlen, xsize, value, args[ARG_close].u_bool);
    return zn_const_none;
}
static ZN_DEFINE_CONST_FUN_OBJ_KW(bitmaptools_draw_polygon_obj, 0, bitmaptools_draw_polygon);

// The centre is limited by the bitmap's dimensions, but the radius is not, so a circle may be
// larger than the bitmap it is drawn into.
static zn_obj_t bitmaptools_draw_circle(size_t n_args, const zn_obj_t *pos_args, zn_map_t *kw_args) {
    enum { ARG_dest_bitmap, ARG_x, ARG_y, ARG_radius, ARG_value };
    static const zn_arg_t allowed_args[] = {
        {ZN_QSTR_dest_bitmap, ZN_ARG_REQUIRED | ZN_ARG_OBJ, {.u_obj = ZN_OBJ_NULL}},
        {ZN_QSTR_x, ZN_ARG_REQUIRED | ZN_ARG_INT, {.u_int = 0}},
        {ZN_QSTR_y, ZN_ARG_REQUIRED | ZN_ARG_INT, {.u_int = 0}},
        {ZN_QSTR_radius, ZN_ARG_REQUIRED | ZN_ARG_INT, {.u_int = 0}},
        {ZN_QSTR_value, ZN_ARG_REQUIRED | ZN_ARG_OBJ, {.u_obj = ZN_OBJ_NULL}},
    };
    zn_arg_val_t args[ZN_ARRAY_SIZE(allowed_args)];
    zn_arg_parse_all(n_args, pos_args, kw_args, ZN_ARRAY_SIZE(allowed_args), allowed_args, args);
    displayio_bitmap_t *dest = bitmaptools_validate_bitmap(args[ARG_dest_bitmap].u_obj, ZN_QSTR_dest_bitmap);
    uint32_t value = validate_value(dest, args[ARG_value].u_obj, ZN_ERROR_TEXT("out of range of target"));
    int16_t x = static_cast<int16_t>(zn_arg_validate_int_range(args[ARG_x].u_int, 0, dest->width, ZN_QSTR_x));
    int16_t y = static_cast<int16_t>(zn_arg_validate_int_range(args[ARG_y].u_int, 0, dest->height, ZN_QSTR_y));
    // The radius is kept within the 16-bit coordinate range the drawing works in.
    int16_t radius = static_cast<int16_t>(zn_arg_validate_int_range(
        zn_arg_validate_int_min(args[ARG_radius].u_int, 0, ZN_QSTR_radius), 0, 32767, ZN_QSTR_radius));
    common_hal_bitmaptools_draw_circle(dest, x, y, radius, value);
    return zn_const_none;
}
static ZN_DEFINE_CONST_FUN_OBJ_KW(bitmaptools_draw_circle_obj, 0, bitmaptools_draw_circle);

// Starts a fill at one pixel. The colour to be replaced is optional, with INT32_MAX as the marker
// for "not given"; a caller who passes that number explicitly gets the same effect as leaving it
// out.
static zn_obj_t bitmaptools_boundary_fill(size_t n_args, const zn_obj_t *pos_args, zn_map_t *kw_args) {
    enum { ARG_dest_bitmap, ARG_x, ARG_y, ARG_fill_color_value, ARG_replaced_color_value };
    static const zn_arg_t allowed_args[] = {
        {ZN_QSTR_dest_bitmap, ZN_ARG_REQUIRED | ZN_ARG_OBJ, {.u_obj = ZN_OBJ_NULL}},
        {ZN_QSTR_x, ZN_ARG_REQUIRED | ZN_ARG_INT, {.u_int = 0}},
        {ZN_QSTR_y, ZN_ARG_REQUIRED | ZN_ARG_INT, {.u_int = 0}},
        {ZN_QSTR_fill_color_value, ZN_ARG_REQUIRED | ZN_ARG_OBJ, {.u_obj = ZN_OBJ_NULL}},
        {ZN_QSTR_replaced_color_value, ZN_ARG_INT, {.u_int = INT32_MAX}},
    };
    zn_arg_val_t args[ZN_ARRAY_SIZE(allowed_args)];
    zn_arg_parse_all(n_args, pos_args, kw_args, ZN_ARRAY_SIZE(allowed_args), allowed_args, args);
    displayio_bitmap_t *dest = bitmaptools_validate_bitmap(args[ARG_dest_bitmap].u_obj, ZN_QSTR_dest_bitmap);
    uint32_t fill = validate_value(dest, args[ARG_fill_color_value].u_obj, ZN_ERROR_TEXT("value out of range of target"));
    zn_int_t replaced = args[ARG_replaced_color_value].u_int;
    // The marker must be exempted from the range test, since 2147483647 is beyond the limit of any
    // bitmap under 31 bits and omitting the argument would otherwise raise. Real values follow the
    // usual rule: for a 4-bit bitmap 15 passes, while 16 and -1 do not.
    if (replaced != INT32_MAX && static_cast<zn_uint_t>(replaced) >= value_limit(dest)) {
        zn_raise_ValueError(ZN_ERROR_TEXT("background value out of range of target"));
    }
    zn_int_t x = args[ARG_x].u_int, y = args[ARG_y].u_int;
    // The start must be an existing pixel, so the upper limits are exclusive here: on a bitmap 10
    // wide, x = 9 is accepted and x = 10 is not. The test is made on the full-width integers,
    // before the casts below, because 65536 narrowed to 16 bits would become 0 and look valid.
    if (x < 0 || x >= dest->width || y < 0 || y >= dest->height) {
        zn_raise_ValueError(ZN_ERROR_TEXT("out of range of target"));
    }
    // The marker travels on unchanged in the last argument, so the routine that receives it has to
    // recognise INT32_MAX as well.
    common_hal_bitmaptools_boundary_fill(dest, static_cast<int16_t>(x), static_cast<int16_t>(y), fill,
                                         static_cast<uint32_t>(replaced));
    return zn_const_none;
}
static ZN_DEFINE_CONST_FUN_OBJ_KW(bitmaptools_boundary_fill_obj, 0, bitmaptools_boundary_fill);

// Splits an optional index into a number and a flag. The flag is needed because 0 is itself a
// valid pixel value: None gives 0 with the flag true, an explicit 0 gives 0 with the flag false.
// Callers must look at the flag before using the number.
uint32_t bitmaptools_optional_index(zn_obj_t obj, bool *none) {
    *none = obj == zn_const_none;
    return *none ? 0 : static_cast<uint32_t>(zn_obj_get_int(obj));
}

// Copies a rectangle of the source to a position in the destination. The position is checked
// against the destination and the rectangle against the source, so the two sets of limits must not
// be mixed up. By default the rectangle is the whole source. The two skip indices are keyword-only
// and independent of each other.
static zn_obj_t bitmaptools_blit(size_t n_args, const zn_obj_t *pos_args, zn_map_t *kw_args) {
    enum { ARG_dest, ARG_source, ARG_x, ARG_y, ARG_x1, ARG_y1, ARG_x2, ARG_y2, ARG_skip_source_index, ARG_skip_dest_index };
    static const zn_arg_t allowed_args[] = {
        {ZN_QSTR_dest_bitmap, ZN_ARG_REQUIRED | ZN_ARG_OBJ, {.u_obj = ZN_OBJ_NULL}},
        {ZN_QSTR_source_bitmap, ZN_ARG_REQUIRED | ZN_ARG_OBJ, {.u_obj = ZN_OBJ_NULL}},
        {ZN_QSTR_x, ZN_ARG_REQUIRED | ZN_ARG_INT, {.u_int = 0}},
        {ZN_QSTR_y, ZN_ARG_REQUIRED | ZN_ARG_INT, {.u_int = 0}},
        {ZN_QSTR_x1, ZN_ARG_OBJ, {.u_rom_obj = ZN_ROM_INT(0)}},
        {ZN_QSTR_y1, ZN_ARG_OBJ, {.u_rom_obj = ZN_ROM_INT(0)}},
        {ZN_QSTR_x2, ZN_ARG_OBJ, {.u_rom_obj = ZN_ROM_NONE}},
        {ZN_QSTR_y2, ZN_ARG_OBJ, {.u_rom_obj = ZN_ROM_NONE}},
        {ZN_QSTR_skip_source_index, ZN_ARG_OBJ | ZN_ARG_KW_ONLY, {.u_rom_obj = ZN_ROM_NONE}},
        {ZN_QSTR_skip_dest_index, ZN_ARG_OBJ | ZN_ARG_KW_ONLY, {.u_rom_obj = ZN_ROM_NONE}},
    };
    zn_arg_val_t args[ZN_ARRAY_SIZE(allowed_args)];
    zn_arg_parse_all(n_args, pos_args, kw_args, ZN_ARRAY_SIZE(allowed_args), allowed_args, args);
    displayio_bitmap_t *dest = bitmaptools_validate_bitmap(args[ARG_dest].u_obj, ZN_QSTR_dest_bitmap);
    displayio_bitmap_t *source = bitmaptools_validate_bitmap(args[ARG_source].u_obj, ZN_QSTR_source_bitmap);
    int16_t x = static_cast<int16_t>(zn_arg_validate_int_range(args[ARG_x].u_int, 0, dest->width, ZN_QSTR_x));
    int16_t y = static_cast<int16_t>(zn_arg_validate_int_range(args[ARG_y].u_int, 0, dest->height, ZN_QSTR_y));
    bitmaptools_rect_t r = bitmaptools_validate_coord_range_pair(&args[ARG_x1], &args[ARG_y1], &args[ARG_x2], &args[ARG_y2],
                                                                 source->width, source->height);
    // The destination must be at least as deep as the source so that each source value fits. A
    // 4-bit source, with values up to 15, can go into an 8-bit bitmap, but not the other way
    // round.
    if (dest->bits_per_value < source->bits_per_value) {
        zn_raise_ValueError(ZN_ERROR_TEXT("source palette too large"));
    }
    if (dest->read_only) {
        zn_raise_RuntimeError(ZN_ERROR_TEXT("Read-only"));
    }
    // Each index is passed with its own "none" flag, where true means that nothing is skipped for
    // that bitmap.
    bool skip_source_none, skip_dest_none;
    uint32_t skip_source = bitmaptools_optional_index(args[ARG_skip_source_index].u_obj, &skip_source_none);
    uint32_t skip_dest = bitmaptools_optional_index(args[ARG_skip_dest_index].u_obj, &skip_dest_none);
    common_hal_bitmaptools_blit(dest, source, x, y, r.x1, r.y1, r.x2, r.y2, skip_source, skip_source_none, skip_dest,
                                skip_dest_none);
    return zn_const_none;
}
static ZN_DEFINE_CONST_FUN_OBJ_KW(bitmaptools_blit_obj, 0, bitmaptools_blit);

// A clip point: None keeps the default; otherwise exactly two ints, ordered and clamped later.
static void clip_point(zn_obj_t obj, int16_t *x, int16_t *y) {
    if (obj == zn_const_none) {
        return;
    }
    // This turns away immediates such as small integers with a message about the expected tuple.
    // The call below then raises for objects that are not a sequence of exactly two items.
    if (!zn_obj_is_obj(obj)) {
        zn_raise_ValueError(ZN_ERROR_TEXT("clip point must be (x,y) tuple"));
    }
    zn_obj_t *items;
    zn_obj_get_array_fixed_n(obj, 2, &items);
    *x = static_cast<int16_t>(zn_arg_validate_int_range(zn_obj_get_int(items[0]), -32768, 32767, ZN_QSTR_x));
    *y = static_cast<int16_t>(zn_arg_validate_int_range(zn_obj_get_int(items[1]), -32768, 32767, ZN_QSTR_y));
}

// Orders a clip pair per axis and clamps it into the bitmap.
static void order_clip(int16_t *a, int16_t *b, int limit) {
    // Swapping comes first, and clamping then keeps the order. With a limit of 100, the pair 120
    // and -5 becomes -5 and 120, then 0 and 100. A pair wholly outside, such as 120 and 130,
    // collapses to 100 and 100, an empty range. The result is 0 <= a <= b <= limit.
    if (*b < *a) {
        int16_t t = *a;
        *a = *b;
        *b = t;
    }
    *a = static_cast<int16_t>(*a < 0 ? 0 : (*a > limit ? limit : *a));
    *b = static_cast<int16_t>(*b < 0 ? 0 : (*b > limit ? limit : *b));
}

// Supplies a default that depends on a bitmap, which a static argument table cannot hold; that is
// why the table uses None. An explicit value only has to fit 16 bits, so it may lie outside the
// bitmap, unlike the coordinates of blit.
static int16_t optional_coord(zn_obj_t obj, int dflt, qstr name) {
    if (obj == zn_const_none) {
        return static_cast<int16_t>(dflt);
    }
    return static_cast<int16_t>(zn_arg_validate_int_range(zn_obj_get_int(obj), -32768, 32767, name));
}

// Draws the source into the destination rotated and scaled. The point (px, py) belongs to the
// source and (ox, oy) to the destination, and each pair defaults to the centre of its bitmap.
// Everything except the two bitmaps is keyword-only.
static zn_obj_t bitmaptools_rotozoom(size_t n_args, const zn_obj_t *pos_args, zn_map_t *kw_args) {
    enum { ARG_dest, ARG_source, ARG_ox, ARG_oy, ARG_dest_clip0, ARG_dest_clip1, ARG_px, ARG_py, ARG_source_clip0,
           ARG_source_clip1, ARG_angle, ARG_scale, ARG_skip_index };
    static const zn_arg_t allowed_args[] = {
        {ZN_QSTR_dest_bitmap, ZN_ARG_REQUIRED | ZN_ARG_OBJ, {.u_obj = ZN_OBJ_NULL}},
        {ZN_QSTR_source_bitmap, ZN_ARG_REQUIRED | ZN_ARG_OBJ, {.u_obj = ZN_OBJ_NULL}},
        {ZN_QSTR_ox, ZN_ARG_OBJ | ZN_ARG_KW_ONLY, {.u_rom_obj = ZN_ROM_NONE}},
        {ZN_QSTR_oy, ZN_ARG_OBJ | ZN_ARG_KW_ONLY, {.u_rom_obj = ZN_ROM_NONE}},
        {ZN_QSTR_dest_clip0, ZN_ARG_OBJ | ZN_ARG_KW_ONLY, {.u_rom_obj = ZN_ROM_NONE}},
        {ZN_QSTR_dest_clip1, ZN_ARG_OBJ | ZN_ARG_KW_ONLY, {.u_rom_obj = ZN_ROM_NONE}},
        {ZN_QSTR_px, ZN_ARG_OBJ | ZN_ARG_KW_ONLY, {.u_rom_obj = ZN_ROM_NONE}},
        {ZN_QSTR_py, ZN_ARG_OBJ | ZN_ARG_KW_ONLY, {.u_rom_obj = ZN_ROM_NONE}},
        {ZN_QSTR_source_clip0, ZN_ARG_OBJ | ZN_ARG_KW_ONLY, {.u_rom_obj = ZN_ROM_NONE}},
        {ZN_QSTR_source_clip1, ZN_ARG_OBJ | ZN_ARG_KW_ONLY, {.u_rom_obj = ZN_ROM_NONE}},
        {ZN_QSTR_angle, ZN_ARG_OBJ | ZN_ARG_KW_ONLY, {.u_rom_obj = ZN_ROM_NONE}},
        {ZN_QSTR_scale, ZN_ARG_OBJ | ZN_ARG_KW_ONLY, {.u_rom_obj = ZN_ROM_NONE}},
        {ZN_QSTR_skip_index, ZN_ARG_OBJ | ZN_ARG_KW_ONLY, {.u_rom_obj = ZN_ROM_NONE}},
    };
    zn_arg_val_t args[ZN_ARRAY_SIZE(allowed_args)];
    zn_arg_parse_all(n_args, pos_args, kw_args, ZN_ARRAY_SIZE(allowed_args), allowed_args, args);
    displayio_bitmap_t *dest = bitmaptools_validate_bitmap(args[ARG_dest].u_obj, ZN_QSTR_dest_bitmap);
    displayio_bitmap_t *source = bitmaptools_validate_bitmap(args[ARG_source].u_obj, ZN_QSTR_source_bitmap);
    // The halves are integer divisions, so a bitmap 5 pixels wide has its default centre at 2.
    int16_t ox = optional_coord(args[ARG_ox].u_obj, dest->width / 2, ZN_QSTR_ox);
    int16_t oy = optional_coord(args[ARG_oy].u_obj, dest->height / 2, ZN_QSTR_oy);
    int16_t px = optional_coord(args[ARG_px].u_obj, source->width / 2, ZN_QSTR_px);
    int16_t py = optional_coord(args[ARG_py].u_obj, source->height / 2, ZN_QSTR_py);
    // The clip corners start out as the full extent of each bitmap. clip_point leaves them alone
    // when its argument is None, so giving just one corner keeps the other at the bitmap's edge.
    int16_t d0x = 0, d0y = 0, d1x = static_cast<int16_t>(dest->width), d1y = static_cast<int16_t>(dest->height);
    int16_t s0x = 0, s0y = 0, s1x = static_cast<int16_t>(source->width), s1y = static_cast<int16_t>(source->height);
    clip_point(args[ARG_dest_clip0].u_obj, &d0x, &d0y);
    clip_point(args[ARG_dest_clip1].u_obj, &d1x, &d1y);
    clip_point(args[ARG_source_clip0].u_obj, &s0x, &s0y);
    clip_point(args[ARG_source_clip1].u_obj, &s1x, &s1y);
    // Ordering has to wait until both corners are read, and it works on each axis separately.
    // Callers may therefore name any two opposite corners: (8, 2) and (3, 9) become (3, 2) and (8,
    // 9).
    order_clip(&d0x, &d1x, dest->width);
    order_clip(&d0y, &d1y, dest->height);
    order_clip(&s0x, &s1x, source->width);
    order_clip(&s0y, &s1y, source->height);
    float angle = args[ARG_angle].u_obj == zn_const_none ? 0.0f : zn_obj_get_float(args[ARG_angle].u_obj);
    float scale = args[ARG_scale].u_obj == zn_const_none ? 1.0f : zn_obj_get_float(args[ARG_scale].u_obj);
    // A negative scale is replaced by 1.0 rather than raising, so it draws at the original size.
    if (scale < 0.0f) {
        scale = 1.0f;
    }
    bool skip_none;
    uint32_t skip = bitmaptools_optional_index(args[ARG_skip_index].u_obj, &skip_none);
    // The same depth rule as in blit applies: source values are written to the destination, so
    // they must fit in it.
    if (dest->bits_per_value < source->bits_per_value) {
        zn_raise_ValueError(ZN_ERROR_TEXT("source palette too large"));
    }
    common_hal_bitmaptools_rotozoom(dest, ox, oy, d0x, d0y, d1x, d1y, source, px, py, s0x, s0y, s1x, s1y, angle, scale,
                                    skip, skip_none);
    return zn_const_none;
}
static ZN_DEFINE_CONST_FUN_OBJ_KW(bitmaptools_rotozoom_obj, 0, bitmaptools_rotozoom);

// Copies values from a flat buffer into a rectangle of the bitmap, by default all of it. The
// buffer needs at least one element for each pixel of the rectangle; surplus elements are
// accepted.
static zn_obj_t bitmaptools_arrayblit(size_t n_args, const zn_obj_t *pos_args, zn_map_t *kw_args) {
    enum { ARG_bitmap, ARG_data, ARG_x1, ARG_y1, ARG_x2, ARG_y2, ARG_skip_index };
    static const zn_arg_t allowed_args[] = {
        {ZN_QSTR_bitmap, ZN_ARG_REQUIRED | ZN_ARG_OBJ, {.u_obj = ZN_OBJ_NULL}},
        {ZN_QSTR_data, ZN_ARG_REQUIRED | ZN_ARG_OBJ, {.u_obj = ZN_OBJ_NULL}},
        {ZN_QSTR_x1, ZN_ARG_OBJ, {.u_rom_obj = ZN_ROM_INT(0)}},
        {ZN_QSTR_y1, ZN_ARG_OBJ, {.u_rom_obj = ZN_ROM_INT(0)}},
        {ZN_QSTR_x2, ZN_ARG_OBJ, {.u_rom_obj = ZN_ROM_NONE}},
        {ZN_QSTR_y2, ZN_ARG_OBJ, {.u_rom_obj = ZN_ROM_NONE}},
        {ZN_QSTR_skip_index, ZN_ARG_OBJ, {.u_rom_obj = ZN_ROM_NONE}},
    };
    zn_arg_val_t args[ZN_ARRAY_SIZE(allowed_args)];
    zn_arg_parse_all(n_args, pos_args, kw_args, ZN_ARRAY_SIZE(allowed_args), allowed_args, args);
    displayio_bitmap_t *bitmap = bitmaptools_validate_bitmap(args[ARG_bitmap].u_obj, ZN_QSTR_bitmap);
    bitmaptools_rect_t r = bitmaptools_validate_coord_range_pair(&args[ARG_x1], &args[ARG_y1], &args[ARG_x2], &args[ARG_y2],
                                                                 bitmap->width, bitmap->height);
    zn_buffer_info_t bufinfo;
    zn_get_buffer_raise(args[ARG_data].u_obj, &bufinfo, ZN_BUFFER_READ);
    int element_size = buffer_element_size(&bufinfo);
    // The comparison further down is in elements, so the byte length is divided first. An element
    // size of 0 gives a count of 0, which is enough only for an empty rectangle.
    size_t count = element_size > 0 ? bufinfo.len / static_cast<size_t>(element_size) : 0;
    // The rectangle check guarantees x2 >= x1 and y2 >= y1, so neither difference turns into a
    // huge unsigned number. For x from 2 to 6 and y from 1 to 4 this gives 4 * 3 = 12 elements.
    size_t needed = static_cast<size_t>(r.x2 - r.x1) * static_cast<size_t>(r.y2 - r.y1);
    // This check is what keeps the copy inside the buffer, because the call below receives the
    // bare pointer and element size but no length.
    if (count < needed) {
        zn_raise_IndexError(ZN_ERROR_TEXT("index out of range"));
    }
    bool skip_none;
    uint32_t skip = bitmaptools_optional_index(args[ARG_skip_index].u_obj, &skip_none);
    // The flag is inverted and placed before the index here: true means "do skip", whereas blit
    // and rotozoom pass a flag that is true when there is nothing to skip.
    common_hal_bitmaptools_arrayblit(bitmap, bufinfo.buf, element_size, r.x1, r.y1, r.x2, r.y2, !skip_none, skip);
    return zn_const_none;
}
static ZN_DEFINE_CONST_FUN_OBJ_KW(bitmaptools_arrayblit_obj, 0, bitmaptools_arrayblit);

// Loads pixel data from an open stream into the bitmap. The layout arguments are checked before
// the drawing routine is called, so a bad combination raises before that routine gets the stream.
// By default the elements are single bytes with no reordering of pixels, bytes or rows.
static zn_obj_t bitmaptools_readinto(size_t n_args, const zn_obj_t *pos_args, zn_map_t *kw_args) {
    enum { ARG_bitmap, ARG_file, ARG_bits_per_pixel, ARG_element_size, ARG_reverse_pixels_in_element,
           ARG_swap_bytes_in_element, ARG_reverse_rows };
    static const zn_arg_t allowed_args[] = {
        {ZN_QSTR_bitmap, ZN_ARG_REQUIRED | ZN_ARG_OBJ, {.u_obj = ZN_OBJ_NULL}},
        {ZN_QSTR_file, ZN_ARG_REQUIRED | ZN_ARG_OBJ, {.u_obj = ZN_OBJ_NULL}},
        {ZN_QSTR_bits_per_pixel, ZN_ARG_REQUIRED | ZN_ARG_INT, {.u_int = 0}},
        {ZN_QSTR_element_size, ZN_ARG_INT, {.u_int = 1}},
        {ZN_QSTR_reverse_pixels_in_element, ZN_ARG_BOOL, {.u_bool = false}},
        {ZN_QSTR_swap_bytes_in_element, ZN_ARG_BOOL, {.u_bool = false}},
        {ZN_QSTR_reverse_rows, ZN_ARG_BOOL, {.u_bool = false}},
    };
    zn_arg_val_t args[ZN_ARRAY_SIZE(allowed_args)];
    zn_arg_parse_all(n_args, pos_args, kw_args, ZN_ARRAY_SIZE(allowed_args), allowed_args, args);
    displayio_bitmap_t *bitmap = bitmaptools_validate_bitmap(args[ARG_bitmap].u_obj, ZN_QSTR_bitmap);
    zn_int_t element_size = args[ARG_element_size].u_int;
    // An element is the unit that byte swapping and pixel reversal act on, and it has to be 1, 2
    // or 4 bytes wide.
    if (element_size != 1 && element_size != 2 && element_size != 4) {
        zn_raise_ValueError_varg(ZN_ERROR_TEXT("invalid element_size %d, must be, 1, 2, or 4"), static_cast<int>(element_size));
    }
    zn_int_t bits_per_pixel = args[ARG_bits_per_pixel].u_int;
    switch (bits_per_pixel) {
        case 1: case 2: case 4: case 8: case 16: case 24: case 32:
            break;
        default:
            zn_raise_ValueError_varg(ZN_ERROR_TEXT("invalid bits_per_pixel %d, must be, 1, 2, 4, 8, 16, 24, or 32"),
                                     static_cast<int>(bits_per_pixel));
    }
    // A 24-bit pixel takes three bytes, which neither a 2-byte nor a 4-byte element holds evenly,
    // so this depth is read byte by byte.
    if (bits_per_pixel == 24 && element_size != 1) {
        zn_raise_ValueError_varg(ZN_ERROR_TEXT("invalid element size %d for bits_per_pixel %d\r\n"),
                                 static_cast<int>(element_size), static_cast<int>(bits_per_pixel));
    }
    // Called for its check alone, with the result ignored: it raises if the object is not a stream
    // that can be read.
    zn_get_stream_raise(args[ARG_file].u_obj, ZN_STREAM_OP_READ);
    common_hal_bitmaptools_readinto(bitmap, args[ARG_file].u_obj, static_cast<int>(element_size), static_cast<int>(bits_per_pixel),
                                    args[ARG_reverse_pixels_in_element].u_bool, args[ARG_swap_bytes_in_element].u_bool,
                                    args[ARG_reverse_rows].u_bool);
    return zn_const_none;
}
static ZN_DEFINE_CONST_FUN_OBJ_KW(bitmaptools_readinto_obj, 0, bitmaptools_readinto);

// Groups the four 16-bit layouts, which differ in channel order and byte order but share one
// depth. dither and alphablend both use it to decide which bits_per_value to demand.
static bool is_565_colorspace(int colorspace) {
    return colorspace == DISPLAYIO_COLORSPACE_RGB565 || colorspace == DISPLAYIO_COLORSPACE_RGB565_SWAPPED ||
           colorspace == DISPLAYIO_COLORSPACE_BGR565 || colorspace == DISPLAYIO_COLORSPACE_BGR565_SWAPPED;
}

// Reduces a source image into a destination of the same size. The colour space is required because
// the bitmap's depth alone cannot tell the 16-bit layouts apart.
static zn_obj_t bitmaptools_dither(size_t n_args, const zn_obj_t *pos_args, zn_map_t *kw_args) {
    enum { ARG_dest_bitmap, ARG_source_bitmap, ARG_source_colorspace, ARG_algorithm };
    static const zn_arg_t allowed_args[] = {
        {ZN_QSTR_dest_bitmap, ZN_ARG_REQUIRED | ZN_ARG_OBJ, {.u_obj = ZN_OBJ_NULL}},
        {ZN_QSTR_source_bitmap, ZN_ARG_REQUIRED | ZN_ARG_OBJ, {.u_obj = ZN_OBJ_NULL}},
        {ZN_QSTR_source_colorspace, ZN_ARG_REQUIRED | ZN_ARG_OBJ, {.u_obj = ZN_OBJ_NULL}},
        {ZN_QSTR_algorithm, ZN_ARG_OBJ, {.u_rom_obj = ZN_ROM_PTR(&bitmaptools_dither_algorithm_Atkinson_obj)}},
    };
    zn_arg_val_t args[ZN_ARRAY_SIZE(allowed_args)];
    zn_arg_parse_all(n_args, pos_args, kw_args, ZN_ARRAY_SIZE(allowed_args), allowed_args, args);
    displayio_bitmap_t *dest = bitmaptools_validate_bitmap(args[ARG_dest_bitmap].u_obj, ZN_QSTR_dest_bitmap);
    displayio_bitmap_t *source = bitmaptools_validate_bitmap(args[ARG_source_bitmap].u_obj, ZN_QSTR_source_bitmap);
    // Both enum arguments are checked against their own type, so a plain integer or a value of the
    // other enum is refused. That is what makes the later cast to the algorithm enum sound.
    int algorithm = vq_enum_value(&bitmaptools_dither_algorithm_type, args[ARG_algorithm].u_obj, ZN_QSTR_algorithm);
    int colorspace = vq_enum_value(&displayio_colorspace_type, args[ARG_source_colorspace].u_obj, ZN_QSTR_source_colorspace);
    if (dest->width != source->width || dest->height != source->height) {
        zn_raise_TypeError(ZN_ERROR_TEXT("bitmap sizes must match"));
    }
    // Destinations have either 1 bit per value, giving the two values 0 and 1, or 16 bits; other
    // depths raise.
    if (dest->bits_per_value != 1 && dest->bits_per_value != 16) {
        zn_raise_TypeError(ZN_ERROR_TEXT("dest_bitmap must have 1 or 16 bits per value"));
    }
    // The declared colour space must agree with the depth of the source: 16 bits for the 565
    // layouts, 8 bits (values 0 to 255) for L8. Any other colour space is refused in the last
    // branch, even if the depth would suit.
    if (is_565_colorspace(colorspace)) {
        if (source->bits_per_value != 16) {
            zn_raise_TypeError(ZN_ERROR_TEXT("source_bitmap must have value_count of 65536"));
        }
    } else if (colorspace == DISPLAYIO_COLORSPACE_L8) {
        if (source->bits_per_value != 8) {
            zn_raise_TypeError(ZN_ERROR_TEXT("source_bitmap must have value_count of 8"));
        }
    } else {
        zn_raise_TypeError(ZN_ERROR_TEXT("unsupported colorspace for dither"));
    }
    common_hal_bitmaptools_dither(dest, source, colorspace, static_cast<bitmaptools_dither_algorithm_t>(algorithm));
    return zn_const_none;
}
static ZN_DEFINE_CONST_FUN_OBJ_KW(bitmaptools_dither_obj, 0, bitmaptools_dither);

// Holds the checks common to the three bitmaps of alphablend. Size and depth are compared first,
// so the depth tests after that need to look only at the destination to cover both sources too. It
// returns normally only for a 565 colour space at 16 bits or L8 at 8 bits.
static void check_alphablend_bitmaps(displayio_bitmap_t *dest, displayio_bitmap_t *s1, displayio_bitmap_t *s2, int colorspace) {
    if (dest->width != s1->width || dest->height != s1->height || dest->width != s2->width || dest->height != s2->height ||
        dest->bits_per_value != s1->bits_per_value || dest->bits_per_value != s2->bits_per_value) {
        zn_raise_ValueError(ZN_ERROR_TEXT("Bitmap size and bits per value must match"));
    }
    if (is_565_colorspace(colorspace)) {
        if (dest->bits_per_value != 16) {
            zn_raise_ValueError(ZN_ERROR_TEXT("For RGB colorspaces, input bitmap must have 16 bits per pixel"));
        }
    } else if (colorspace == DISPLAYIO_COLORSPACE_L8) {
        if (dest->bits_per_value != 8) {
            zn_raise_ValueError(ZN_ERROR_TEXT("For L8 colorspace, input bitmap must have 8 bits per pixel"));
        }
    } else {
        zn_raise_ValueError(ZN_ERROR_TEXT("Unsupported colorspace"));
    }
}

// Mixes two sources into a destination, weighted by two factors and optionally by a mask. Unlike
// blit, it wants equal depths rather than a destination that is merely deep enough.
static zn_obj_t bitmaptools_alphablend(size_t n_args, const zn_obj_t *pos_args, zn_map_t *kw_args) {
    enum { ARG_dest, ARG_source1, ARG_source2, ARG_colorspace, ARG_factor_1, ARG_factor_2, ARG_blendmode,
           ARG_skip_source1_index, ARG_skip_source2_index, ARG_mask };
    static const zn_arg_t allowed_args[] = {
        {ZN_QSTR_dest_bitmap, ZN_ARG_REQUIRED | ZN_ARG_OBJ, {.u_obj = ZN_OBJ_NULL}},
        {ZN_QSTR_source_bitmap_1, ZN_ARG_REQUIRED | ZN_ARG_OBJ, {.u_obj = ZN_OBJ_NULL}},
        {ZN_QSTR_source_bitmap_2, ZN_ARG_REQUIRED | ZN_ARG_OBJ, {.u_obj = ZN_OBJ_NULL}},
        {ZN_QSTR_colorspace, ZN_ARG_REQUIRED | ZN_ARG_OBJ, {.u_obj = ZN_OBJ_NULL}},
        {ZN_QSTR_factor_1, ZN_ARG_OBJ, {.u_rom_obj = ZN_ROM_NONE}},
        {ZN_QSTR_factor_2, ZN_ARG_OBJ, {.u_rom_obj = ZN_ROM_NONE}},
        {ZN_QSTR_blendmode, ZN_ARG_OBJ | ZN_ARG_KW_ONLY, {.u_rom_obj = ZN_ROM_PTR(&bitmaptools_blendmode_Normal_obj)}},
        {ZN_QSTR_skip_source1_index, ZN_ARG_OBJ | ZN_ARG_KW_ONLY, {.u_rom_obj = ZN_ROM_NONE}},
        {ZN_QSTR_skip_source2_index, ZN_ARG_OBJ | ZN_ARG_KW_ONLY, {.u_rom_obj = ZN_ROM_NONE}},
        {ZN_QSTR_mask, ZN_ARG_OBJ | ZN_ARG_KW_ONLY, {.u_rom_obj = ZN_ROM_NONE}},
    };
    zn_arg_val_t args[ZN_ARRAY_SIZE(allowed_args)];
    zn_arg_parse_all(n_args, pos_args, kw_args, ZN_ARRAY_SIZE(allowed_args), allowed_args, args);
    displayio_bitmap_t *dest = bitmaptools_validate_bitmap(args[ARG_dest].u_obj, ZN_QSTR_dest_bitmap);
    displayio_bitmap_t *s1 = bitmaptools_validate_bitmap(args[ARG_source1].u_obj, ZN_QSTR_source_bitmap_1);
    displayio_bitmap_t *s2 = bitmaptools_validate_bitmap(args[ARG_source2].u_obj, ZN_QSTR_source_bitmap_2);
    int colorspace = vq_enum_value(&displayio_colorspace_type, args[ARG_colorspace].u_obj, ZN_QSTR_colorspace);
    int blendmode = vq_enum_value(&bitmaptools_blendmode_type, args[ARG_blendmode].u_obj, ZN_QSTR_blendmode);
    check_alphablend_bitmaps(dest, s1, s2, colorspace);
    // A null mask means that none was given, and it is passed on like that. A mask that is given
    // must match the destination's size and have 8 bits per value, whatever the colour space of
    // the other bitmaps.
    displayio_bitmap_t *mask = nullptr;
    if (args[ARG_mask].u_obj != zn_const_none) {
        mask = bitmaptools_validate_bitmap(args[ARG_mask].u_obj, ZN_QSTR_mask);
        if (mask->width != dest->width || mask->height != dest->height) {
            zn_raise_ValueError(ZN_ERROR_TEXT("Mask bitmap size must match the other bitmaps"));
        }
        if (mask->bits_per_value != 8) {
            zn_raise_ValueError(ZN_ERROR_TEXT("Mask bitmap must have 8 bits per pixel"));
        }
    }
    float factor1 = args[ARG_factor_1].u_obj == zn_const_none ? 0.5f : zn_obj_get_float(args[ARG_factor_1].u_obj);
    // The second factor defaults to the complement of the first, so the two add up to 1: 0.3 gives
    // 0.7, and with neither given both are 0.5. The first must therefore be settled before this
    // line. If only the second is given, the first stays at 0.5.
    float factor2 = args[ARG_factor_2].u_obj == zn_const_none ? 1.0f - factor1 : zn_obj_get_float(args[ARG_factor_2].u_obj);
    // The factors become 8.8 fixed point; kept where that cannot overflow.
    factor1 = zn_arg_validate_float_range(factor1, -65536, 65536, ZN_QSTR_factor_1);
    // The bound leaves ample room: 65536 * 256 is 16777216, well within 32 bits. A derived factor
    // is tested as well, so a factor_1 of -65536 gives 65537 here and raises under the name
    // factor_2.
    factor2 = zn_arg_validate_float_range(factor2, -65536, 65536, ZN_QSTR_factor_2);
    bool skip1_none, skip2_none;
    // Each source has its own skip index, with the flag true when none was given, the same
    // convention as in blit.
    uint32_t skip1 = bitmaptools_optional_index(args[ARG_skip_source1_index].u_obj, &skip1_none);
    uint32_t skip2 = bitmaptools_optional_index(args[ARG_skip_source2_index].u_obj, &skip2_none);
    common_hal_bitmaptools_alphablend(dest, s1, s2, colorspace, factor1, factor2,
                                      static_cast<bitmaptools_blendmode_t>(blendmode), skip1, skip1_none, skip2,
                                      skip2_none, mask);
    return zn_const_none;
}
static ZN_DEFINE_CONST_FUN_OBJ_KW(bitmaptools_alphablend_obj, 0, bitmaptools_alphablend);

// Maps the names Python sees to the objects defined above. A function object that is not listed
// here cannot be reached from Python, and the two enum types are listed so that callers can name
// their values.
static const zn_rom_map_elem_t bitmaptools_module_globals_table[] = {
    {ZN_ROM_QSTR(ZN_QSTR___name__), ZN_ROM_QSTR(ZN_QSTR_bitmaptools)},
    {ZN_ROM_QSTR(ZN_QSTR_readinto), ZN_ROM_PTR(&bitmaptools_readinto_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_rotozoom), ZN_ROM_PTR(&bitmaptools_rotozoom_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_arrayblit), ZN_ROM_PTR(&bitmaptools_arrayblit_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_alphablend), ZN_ROM_PTR(&bitmaptools_alphablend_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_replace_color), ZN_ROM_PTR(&bitmaptools_replace_color_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_fill_region), ZN_ROM_PTR(&bitmaptools_fill_region_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_boundary_fill), ZN_ROM_PTR(&bitmaptools_boundary_fill_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_draw_line), ZN_ROM_PTR(&bitmaptools_draw_line_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_draw_polygon), ZN_ROM_PTR(&bitmaptools_draw_polygon_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_draw_circle), ZN_ROM_PTR(&bitmaptools_draw_circle_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_blit), ZN_ROM_PTR(&bitmaptools_blit_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_dither), ZN_ROM_PTR(&bitmaptools_dither_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_BlendMode), ZN_ROM_PTR(&bitmaptools_blendmode_type)},
    {ZN_ROM_QSTR(ZN_QSTR_DitherAlgorithm), ZN_ROM_PTR(&bitmaptools_dither_algorithm_type)},
};
static ZN_DEFINE_CONST_DICT(bitmaptools_module_globals, bitmaptools_module_globals_table);

// The cast only satisfies the field's non-const pointer type. The dictionary itself is constant
// data and must not be written through this pointer.
const zn_obj_module_t bitmaptools_module = {{&zn_type_module}, const_cast<zn_obj_dict_t *>(&bitmaptools_module_globals)};
