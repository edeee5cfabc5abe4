// The bitmapfilter module's Python face: argument checks and the tables built from Python
// callables, then the integer filters.
#include "shared-bindings/bitmapfilter/__init__.h"

#include "py/objtuple.h"
#include "py/runtime.h"
#include "shared-bindings/bitmaptools/__init__.h"
#include "shared-module/bitmapfilter/__init__.h"

// A named-tuple class as constant data: the class record followed by its field names, laid out
// as the run-time named tuples are.
template <size_t N>
struct const_namedtuple_type_t {
    // Must stay the first member: the module table publishes the address of the whole record as a
    // type, and fill_matrix compares type pointers with the address of this member.
    zn_obj_type_t base;
    // Must equal the number of names in fields. The macro uses its n argument for both the array
    // size and this count.
    size_t n_fields;
    qstr fields[N];
};
// constinit makes the compiler reject the record if it would need code at start-up. The tuple
// operations are the parent's, while construction, printing and attribute access come from the
// named-tuple code, which relies on the field names stored after the base.
#define BITMAPFILTER_NAMEDTUPLE(var, name, n, ...)                                                                     \
    static constinit const const_namedtuple_type_t<n> var = {                                                         \
        zn_type_detail::make(name, ZN_TYPE_FLAG_EQ_ANY_TYPE ZN_TYPE_PAIRS(                                             \
            make_new, namedtuple_make_new, print, namedtuple_print, unary_op, zn_obj_tuple_unary_op, binary_op,      \
            zn_obj_tuple_binary_op, attr, namedtuple_attr, subscr, zn_obj_tuple_subscr, iter, zn_obj_tuple_getiter, \
            parent, &zn_type_tuple)),                                                                               \
        n, {__VA_ARGS__}}

// The field order of these four types is a contract with fill_matrix, which reads the items by
// position and not by name. Here items 0 to 2 are the factors on the diagonal.
BITMAPFILTER_NAMEDTUPLE(channel_scale_type, ZN_QSTR_ChannelScale, 3, ZN_QSTR_r, ZN_QSTR_g, ZN_QSTR_b);
// The three factors come first and the three offsets after them, so channel i has its offset at
// item 3 + i.
BITMAPFILTER_NAMEDTUPLE(channel_scale_offset_type, ZN_QSTR_ChannelScaleOffset, 6, ZN_QSTR_r, ZN_QSTR_g, ZN_QSTR_b,
                        ZN_QSTR_r_add, ZN_QSTR_g_add, ZN_QSTR_b_add);
// Row by row: the first letter is the output channel and the second the input channel, so rg is
// how much green goes into red.
BITMAPFILTER_NAMEDTUPLE(channel_mixer_type, ZN_QSTR_ChannelMixer, 9, ZN_QSTR_rr, ZN_QSTR_rg, ZN_QSTR_rb, ZN_QSTR_gr,
                        ZN_QSTR_gg, ZN_QSTR_gb, ZN_QSTR_br, ZN_QSTR_bg, ZN_QSTR_bb);
// Rows of four with the offset last. For example, g_add is item 1 * 4 + 3 = 7.
BITMAPFILTER_NAMEDTUPLE(channel_mixer_offset_type, ZN_QSTR_ChannelMixerOffset, 12, ZN_QSTR_rr, ZN_QSTR_rg, ZN_QSTR_rb,
                        ZN_QSTR_r_add, ZN_QSTR_gr, ZN_QSTR_gg, ZN_QSTR_gb, ZN_QSTR_g_add, ZN_QSTR_br, ZN_QSTR_bg,
                        ZN_QSTR_bb, ZN_QSTR_b_add);

// A 16-bit target (or any depth for a mask).
static displayio_bitmap_t *target(zn_obj_t obj, qstr name) {
    displayio_bitmap_t *b = bitmaptools_validate_bitmap(obj, name);
    // The filters called with this bitmap work on 5-6-5 colour, so other depths are refused before
    // any pixel is touched.
    if (b->bits_per_value != 16) {
        zn_raise_ValueError(ZN_ERROR_TEXT("unsupported bitmap depth"));
    }
    return b;
}

// A null result stands for no mask. Anything other than None must be a bitmap, and its depth is
// not restricted here.
static displayio_bitmap_t *optional_mask(zn_obj_t obj) {
    return obj == zn_const_none ? nullptr : bitmaptools_validate_bitmap(obj, ZN_QSTR_mask);
}

static zn_obj_t bitmapfilter_morph(size_t n_args, const zn_obj_t *pos_args, zn_map_t *kw_args) {
    // The enum and the table below must list the arguments in the same order, since args is
    // indexed by the enum. The same holds for the other functions in this module.
    enum { ARG_bitmap, ARG_weights, ARG_mul, ARG_add, ARG_threshold, ARG_offset, ARG_invert, ARG_mask };
    static const zn_arg_t allowed_args[] = {
        {ZN_QSTR_bitmap, ZN_ARG_REQUIRED | ZN_ARG_OBJ, {.u_obj = ZN_OBJ_NULL}},
        {ZN_QSTR_weights, ZN_ARG_REQUIRED | ZN_ARG_OBJ, {.u_obj = ZN_OBJ_NULL}},
        {ZN_QSTR_mul, ZN_ARG_OBJ, {.u_rom_obj = ZN_ROM_NONE}},
        {ZN_QSTR_add, ZN_ARG_OBJ, {.u_rom_obj = ZN_ROM_INT(0)}},
        {ZN_QSTR_threshold, ZN_ARG_BOOL, {.u_bool = false}},
        {ZN_QSTR_offset, ZN_ARG_INT, {.u_int = 0}},
        {ZN_QSTR_invert, ZN_ARG_BOOL, {.u_bool = false}},
        {ZN_QSTR_mask, ZN_ARG_OBJ, {.u_rom_obj = ZN_ROM_NONE}},
    };
    zn_arg_val_t args[ZN_ARRAY_SIZE(allowed_args)];
    zn_arg_parse_all(n_args, pos_args, kw_args, ZN_ARRAY_SIZE(allowed_args), allowed_args, args);
    displayio_bitmap_t *bitmap = target(args[ARG_bitmap].u_obj, ZN_QSTR_bitmap);
    displayio_bitmap_t *mask = optional_mask(args[ARG_mask].u_obj);
    zn_obj_t weights = args[ARG_weights].u_obj;
    // The lookup gives null for an object without a length, which lets the code raise its own
    // message naming the argument and the type received.
    zn_obj_t len_obj = zn_obj_len_maybe(weights);
    if (len_obj == ZN_OBJ_NULL || !zn_obj_is_small_int(len_obj)) {
        zn_raise_ValueError_varg(ZN_ERROR_TEXT("%q must be of type %q, not %q"), ZN_QSTR_weights, ZN_QSTR_Sequence,
                                 static_cast<qstr>(zn_obj_get_type_qstr(weights)));
    }
    zn_int_t n = ZN_OBJ_SMALL_INT_VALUE(len_obj);
    zn_int_t k = 0;
    // Finds the integer square root by counting up: k ends as the largest value whose square does
    // not exceed n. For n = 25 it stops at 5, for n = 10 at 3.
    while ((k + 1) * (k + 1) <= n) {
        k++;
    }
    // The side must be odd so that the kernel has a centre pixel. 16 weights give k = 4 and fail
    // as even, 10 give k = 3 and fail because 9 is not 10, and an empty sequence gives k = 0 and
    // fails as even.
    if (k % 2 == 0 || k * k != n) {
        zn_raise_ValueError(ZN_ERROR_TEXT("weights must be a sequence with an odd square number of elements (usually 9 or 25)"));
    }
    // Allocated only once the shape is known to be right, so the checks above need no clean-up.
    int *w = m_new(int, static_cast<size_t>(n));
    zn_int_t sum = 0;
    for (zn_int_t i = 0; i < n; i++) {
        // Reads through the general subscript operation, so lists, tuples and other indexable
        // objects work alike. Each weight must be an integer.
        w[i] = static_cast<int>(zn_obj_get_int(zn_obj_subscr(weights, ZN_OBJ_NEW_SMALL_INT(i), ZN_OBJ_SENTINEL)));
        sum += w[i];
    }
    // Without a mul, the result is normalised by the sum of the weights: nine weights of 1 give
    // 1/9, a plain average. Weights that sum to 0, as in edge detection, would divide by zero, so
    // they get 1.0 instead.
    float mul = args[ARG_mul].u_obj != zn_const_none ? zn_obj_get_float(args[ARG_mul].u_obj)
                                                      : (sum != 0 ? 1.0f / static_cast<float>(sum) : 1.0f);
    float add = zn_obj_get_float(args[ARG_add].u_obj);
    shared_module_bitmapfilter_morph(bitmap, mask, w, static_cast<int>(k), mul, add, args[ARG_threshold].u_bool,
                                     static_cast<int>(args[ARG_offset].u_int), args[ARG_invert].u_bool);
    m_free(w);
    // Returns the bitmap object that was passed in, not a copy; the filter has worked on it
    // directly.
    return args[ARG_bitmap].u_obj;
}
static ZN_DEFINE_CONST_FUN_OBJ_KW(bitmapfilter_morph_obj, 0, bitmapfilter_morph);

// The fixed-point matrix of a weights object: factors turn 5- and 6-bit channels into each
// other and make the constants fractions of full scale.
static void fill_matrix(zn_obj_t weights, bitmapfilter_matrix_t *matrix) {
    // Rows are the output channels red, green and blue; columns are the three inputs and the
    // offset. 65536 stands for 1.0. Green has 6 bits against 5 for the others, so green into red
    // or blue is halved to 32768 and red or blue into green is doubled to 131072. The offset
    // column is full scale times 65535: 31 * 65535 = 2031585 and 63 * 65535 = 4128705.
    static const float factors[3][4] = {{65536.0f, 32768.0f, 65536.0f, 2031585.0f},
                                        {131072.0f, 65536.0f, 131072.0f, 4128705.0f},
                                        {65536.0f, 32768.0f, 65536.0f, 2031585.0f}};
    // Starts as all zeros, so weights that the given type does not have, such as cross terms or
    // offsets, contribute nothing.
    float v[3][4] = {};
    const zn_obj_type_t *type = zn_obj_get_type(weights);
    size_t len;
    zn_obj_t *items;
    // The type must be exactly one of the four. A plain tuple of the right length is refused,
    // because the length alone would not tell its layout.
    if (type == &channel_scale_type.base || type == &channel_scale_offset_type.base || type == &channel_mixer_type.base ||
        type == &channel_mixer_offset_type.base) {
        zn_obj_tuple_get(weights, &len, &items);
    } else {
        zn_raise_ValueError_varg(ZN_ERROR_TEXT("weights must be an object of type %q, %q, %q, or %q, not %q "),
                                 ZN_QSTR_ChannelScale, ZN_QSTR_ChannelScaleOffset, ZN_QSTR_ChannelMixer,
                                 ZN_QSTR_ChannelMixerOffset, static_cast<qstr>(type->name));
    }
    if (type == &channel_scale_type.base || type == &channel_scale_offset_type.base) {
        for (int i = 0; i < 3; i++) {
            // The scale types only fill the diagonal: each channel depends on itself and, in the
            // offset form, on its own constant.
            v[i][i] = zn_obj_get_float(items[i]);
            if (type == &channel_scale_offset_type.base) {
                v[i][3] = zn_obj_get_float(items[3 + i]);
            }
        }
    } else {
        // The mixer types differ only in row length. With 3 columns v[i][3] stays 0; with 4 the
        // last item of each row lands there as the offset.
        int cols = type == &channel_mixer_type.base ? 3 : 4;
        for (int i = 0; i < 3; i++) {
            for (int j = 0; j < cols; j++) {
                v[i][j] = zn_obj_get_float(items[i * cols + j]);
            }
        }
    }
    for (int i = 0; i < 3; i++) {
        for (int j = 0; j < 4; j++) {
            // For example, ChannelScale(0.5, 1, 1) gives m[0][0] = 0.5 * 65536 = 32768, and an rg
            // weight of 1.0 also gives 32768, since a 6-bit value is halved to fit 5 bits.
            matrix->m[i][j] = bitmapfilter_round(v[i][j] * factors[i][j]);
        }
    }
}

static zn_obj_t bitmapfilter_mix(size_t n_args, const zn_obj_t *pos_args, zn_map_t *kw_args) {
    enum { ARG_bitmap, ARG_weights, ARG_mask };
    static const zn_arg_t allowed_args[] = {
        {ZN_QSTR_bitmap, ZN_ARG_REQUIRED | ZN_ARG_OBJ, {.u_obj = ZN_OBJ_NULL}},
        {ZN_QSTR_weights, ZN_ARG_REQUIRED | ZN_ARG_OBJ, {.u_obj = ZN_OBJ_NULL}},
        {ZN_QSTR_mask, ZN_ARG_OBJ, {.u_rom_obj = ZN_ROM_NONE}},
    };
    zn_arg_val_t args[ZN_ARRAY_SIZE(allowed_args)];
    zn_arg_parse_all(n_args, pos_args, kw_args, ZN_ARRAY_SIZE(allowed_args), allowed_args, args);
    displayio_bitmap_t *bitmap = target(args[ARG_bitmap].u_obj, ZN_QSTR_bitmap);
    displayio_bitmap_t *mask = optional_mask(args[ARG_mask].u_obj);
    // Lives on the stack for this call only. fill_matrix writes all twelve entries before the
    // filter reads them, or raises and the bitmap stays as it was.
    bitmapfilter_matrix_t matrix;
    fill_matrix(args[ARG_weights].u_obj, &matrix);
    shared_module_bitmapfilter_mix(bitmap, mask, &matrix);
    return args[ARG_bitmap].u_obj;
}
static ZN_DEFINE_CONST_FUN_OBJ_KW(bitmapfilter_mix_obj, 0, bitmapfilter_mix);

static zn_obj_t bitmapfilter_solarize(size_t n_args, const zn_obj_t *pos_args, zn_map_t *kw_args) {
    enum { ARG_bitmap, ARG_threshold, ARG_mask };
    // The threshold defaults to a null object and not to None, so leaving it out differs from
    // passing None, which goes to the float conversion below.
    static const zn_arg_t allowed_args[] = {
        {ZN_QSTR_bitmap, ZN_ARG_REQUIRED | ZN_ARG_OBJ, {.u_obj = ZN_OBJ_NULL}},
        {ZN_QSTR_threshold, ZN_ARG_OBJ, {.u_obj = ZN_OBJ_NULL}},
        {ZN_QSTR_mask, ZN_ARG_OBJ, {.u_rom_obj = ZN_ROM_NONE}},
    };
    zn_arg_val_t args[ZN_ARRAY_SIZE(allowed_args)];
    zn_arg_parse_all(n_args, pos_args, kw_args, ZN_ARRAY_SIZE(allowed_args), allowed_args, args);
    displayio_bitmap_t *bitmap = target(args[ARG_bitmap].u_obj, ZN_QSTR_bitmap);
    displayio_bitmap_t *mask = optional_mask(args[ARG_mask].u_obj);
    // The null default is tested before the conversion and means 0.5, the middle of the range.
    float threshold = args[ARG_threshold].u_obj == ZN_OBJ_NULL ? 0.5f : zn_obj_get_float(args[ARG_threshold].u_obj);
    shared_module_bitmapfilter_solarize(bitmap, mask, threshold);
    return args[ARG_bitmap].u_obj;
}
static ZN_DEFINE_CONST_FUN_OBJ_KW(bitmapfilter_solarize_obj, 0, bitmapfilter_solarize);

// n entries round(scale * f(i / (n - 1))), stored as unsigned bytes without clamping.
static void fill_channel(uint8_t *out, int n, zn_obj_t fun) {
    for (int i = 0; i < n; i++) {
        // Spreads the indexes evenly over 0 to 1 with both ends included: for n = 32, index 0
        // gives 0.0 and index 31 gives 1.0.
        float x = static_cast<float>(i) / static_cast<float>(n - 1);
        float y = zn_obj_get_float(zn_call_function_1(fun, zn_obj_new_float(x)));
        // Scales back by the same n - 1, so a callable that returns its argument maps each level
        // to itself: for n = 32, 16 / 31 * 31 is 16 again.
        out[i] = static_cast<uint8_t>(bitmapfilter_round(static_cast<float>(n - 1) * y));
    }
}

static zn_obj_t bitmapfilter_lookup(size_t n_args, const zn_obj_t *pos_args, zn_map_t *kw_args) {
    enum { ARG_bitmap, ARG_lookup, ARG_mask };
    static const zn_arg_t allowed_args[] = {
        {ZN_QSTR_bitmap, ZN_ARG_REQUIRED | ZN_ARG_OBJ, {.u_obj = ZN_OBJ_NULL}},
        {ZN_QSTR_lookup, ZN_ARG_REQUIRED | ZN_ARG_OBJ, {.u_obj = ZN_OBJ_NULL}},
        {ZN_QSTR_mask, ZN_ARG_OBJ, {.u_rom_obj = ZN_ROM_NONE}},
    };
    zn_arg_val_t args[ZN_ARRAY_SIZE(allowed_args)];
    zn_arg_parse_all(n_args, pos_args, kw_args, ZN_ARRAY_SIZE(allowed_args), allowed_args, args);
    displayio_bitmap_t *bitmap = target(args[ARG_bitmap].u_obj, ZN_QSTR_bitmap);
    displayio_bitmap_t *mask = optional_mask(args[ARG_mask].u_obj);
    zn_obj_t f[3];
    zn_obj_t lookup = args[ARG_lookup].u_obj;
    // Only an actual tuple is taken as one callable per channel, in the order red, green, blue,
    // and it must hold exactly three. Any other object is used as the callable for all channels.
    if (zn_obj_is_type(lookup, &zn_type_tuple)) {
        size_t len;
        zn_obj_t *items;
        zn_obj_tuple_get(lookup, &len, &items);
        zn_arg_validate_length(len, 3, ZN_QSTR_lookup);
        f[0] = items[0];
        f[1] = items[1];
        f[2] = items[2];
    } else {
        f[0] = f[1] = f[2] = lookup;
    }
    bitmapfilter_lookup_table_t table;
    // Red and blue have 32 levels and green 64, matching the 5-6-5 pixel layout. The table is
    // complete before the filter runs, so an exception in a callable leaves the bitmap without a
    // partial filter result.
    fill_channel(table.r, 32, f[0]);
    // Compares object identity. When red and blue share a callable, the finished red entries are
    // copied and 32 Python calls are saved; a single callable is thus called 32 + 64 = 96 times
    // instead of 128.
    if (f[2] == f[0]) {
        memcpy(table.b, table.r, sizeof(table.b));
    } else {
        fill_channel(table.b, 32, f[2]);
    }
    fill_channel(table.g, 64, f[1]);
    shared_module_bitmapfilter_lookup(bitmap, mask, &table);
    return args[ARG_bitmap].u_obj;
}
static ZN_DEFINE_CONST_FUN_OBJ_KW(bitmapfilter_lookup_obj, 0, bitmapfilter_lookup);

static zn_obj_t bitmapfilter_false_color(size_t n_args, const zn_obj_t *pos_args, zn_map_t *kw_args) {
    enum { ARG_bitmap, ARG_palette, ARG_mask };
    static const zn_arg_t allowed_args[] = {
        {ZN_QSTR_bitmap, ZN_ARG_REQUIRED | ZN_ARG_OBJ, {.u_obj = ZN_OBJ_NULL}},
        {ZN_QSTR_palette, ZN_ARG_REQUIRED | ZN_ARG_OBJ, {.u_obj = ZN_OBJ_NULL}},
        {ZN_QSTR_mask, ZN_ARG_OBJ, {.u_rom_obj = ZN_ROM_NONE}},
    };
    zn_arg_val_t args[ZN_ARRAY_SIZE(allowed_args)];
    zn_arg_parse_all(n_args, pos_args, kw_args, ZN_ARRAY_SIZE(allowed_args), allowed_args, args);
    displayio_bitmap_t *bitmap = target(args[ARG_bitmap].u_obj, ZN_QSTR_bitmap);
    displayio_bitmap_t *mask = optional_mask(args[ARG_mask].u_obj);
    // The type must be checked before the cast on the next line, which would otherwise read a
    // foreign object as a palette.
    zn_arg_validate_type(args[ARG_palette].u_obj, &displayio_palette_type, ZN_QSTR_palette);
    displayio_palette_t *palette = static_cast<displayio_palette_t *>(ZN_OBJ_TO_PTR(args[ARG_palette].u_obj));
    // Exactly 256 entries are required, because the loop below reads each index from 0 to 255.
    zn_arg_validate_length(common_hal_displayio_palette_get_len(palette), 256, ZN_QSTR_palette);
    uint16_t table[256];
    for (uint32_t i = 0; i < 256; i++) {
        uint32_t c = common_hal_displayio_palette_get_color(palette, i);
        // Packs 8-bit red, green and blue into 5-6-5 by dropping the low bits. For example,
        // 0xFF8040 gives 0xF800 for red, 0x0400 for green and 0x0008 for blue, together 0xFC08.
        table[i] = static_cast<uint16_t>(((c >> 8) & 0xF800) | ((c >> 5) & 0x07E0) | ((c >> 3) & 0x1F));
    }
    shared_module_bitmapfilter_false_color(bitmap, mask, table);
    return args[ARG_bitmap].u_obj;
}
static ZN_DEFINE_CONST_FUN_OBJ_KW(bitmapfilter_false_color_obj, 0, bitmapfilter_false_color);

// Samples the callable at 64 by 64 points and stores the results as bytes of 0 to 63. Python can
// call it directly to reuse a table, and blend uses it when it is given a callable.
static zn_obj_t blend_precompute(zn_obj_t lookup, zn_obj_t table) {
    zn_buffer_info_t bufinfo;
    if (table == zn_const_none) {
        // 4096 is 64 * 64, one byte for each pair of levels. The loops below write every byte, so
        // the starting content does not matter.
        table = zn_obj_new_bytearray(4096, nullptr);
    } else if (!zn_get_buffer(table, &bufinfo, ZN_BUFFER_WRITE) || bufinfo.len != 4096) {
        zn_raise_TypeError_varg(ZN_ERROR_TEXT("%q must be of type %q or %q, not %q"), ZN_QSTR_table, ZN_QSTR_NoneType,
                                ZN_QSTR_WritableBuffer, static_cast<qstr>(zn_obj_get_type_qstr(table)));
    }
    for (int i = 0; i < 64; i++) {
        for (int j = 0; j < 64; j++) {
            // The first argument comes from the row i and the second from the column j. Dividing
            // by 63 makes the last level exactly 1.0.
            zn_obj_t r = zn_call_function_2(lookup, zn_obj_new_float(static_cast<float>(i) / 63.0f),
                                            zn_obj_new_float(static_cast<float>(j) / 63.0f));
            float c = zn_obj_get_float(r);
            // Values out of range are clamped before the conversion to a byte: -0.2 gives 0 and
            // 1.5 gives 63, while 0.25 gives 15.75, rounded to 16.
            uint8_t v = c < 0.0f ? 0 : (c > 1.0f ? 63 : static_cast<uint8_t>(bitmapfilter_round(63.0f * c)));
            // Looked up again after every call: the callable may have resized the table.
            if (!zn_get_buffer(table, &bufinfo, ZN_BUFFER_WRITE) || bufinfo.len != 4096) {
                zn_raise_ValueError_varg(ZN_ERROR_TEXT("%q length must be %d"), ZN_QSTR_table, 4096);
            }
            // The row is the first source's level, so i = 1 and j = 2 land at byte 66. Whoever
            // reads the table must use the same order.
            static_cast<uint8_t *>(bufinfo.buf)[64 * i + j] = v;
        }
    }
    // This is the caller's own table object if one was given, otherwise the new bytearray.
    return table;
}

static zn_obj_t bitmapfilter_blend_precompute(size_t n_args, const zn_obj_t *pos_args, zn_map_t *kw_args) {
    enum { ARG_lookup, ARG_table };
    static const zn_arg_t allowed_args[] = {
        {ZN_QSTR_lookup, ZN_ARG_REQUIRED | ZN_ARG_OBJ, {.u_obj = ZN_OBJ_NULL}},
        {ZN_QSTR_table, ZN_ARG_OBJ, {.u_rom_obj = ZN_ROM_NONE}},
    };
    zn_arg_val_t args[ZN_ARRAY_SIZE(allowed_args)];
    zn_arg_parse_all(n_args, pos_args, kw_args, ZN_ARRAY_SIZE(allowed_args), allowed_args, args);
    return blend_precompute(args[ARG_lookup].u_obj, args[ARG_table].u_obj);
}
static ZN_DEFINE_CONST_FUN_OBJ_KW(bitmapfilter_blend_precompute_obj, 0, bitmapfilter_blend_precompute);

static zn_obj_t bitmapfilter_blend(size_t n_args, const zn_obj_t *pos_args, zn_map_t *kw_args) {
    enum { ARG_dest, ARG_src1, ARG_src2, ARG_lookup, ARG_mask };
    static const zn_arg_t allowed_args[] = {
        {ZN_QSTR_dest, ZN_ARG_REQUIRED | ZN_ARG_OBJ, {.u_obj = ZN_OBJ_NULL}},
        {ZN_QSTR_src1, ZN_ARG_REQUIRED | ZN_ARG_OBJ, {.u_obj = ZN_OBJ_NULL}},
        {ZN_QSTR_src2, ZN_ARG_REQUIRED | ZN_ARG_OBJ, {.u_obj = ZN_OBJ_NULL}},
        {ZN_QSTR_lookup, ZN_ARG_REQUIRED | ZN_ARG_OBJ, {.u_obj = ZN_OBJ_NULL}},
        {ZN_QSTR_mask, ZN_ARG_OBJ, {.u_rom_obj = ZN_ROM_NONE}},
    };
    zn_arg_val_t args[ZN_ARRAY_SIZE(allowed_args)];
    zn_arg_parse_all(n_args, pos_args, kw_args, ZN_ARRAY_SIZE(allowed_args), allowed_args, args);
    // These bitmaps are only checked to be bitmaps here; depth and size are compared further down,
    // when all arguments are known.
    displayio_bitmap_t *dest = bitmaptools_validate_bitmap(args[ARG_dest].u_obj, ZN_QSTR_dest);
    displayio_bitmap_t *src1 = bitmaptools_validate_bitmap(args[ARG_src1].u_obj, ZN_QSTR_src1);
    displayio_bitmap_t *src2 = bitmaptools_validate_bitmap(args[ARG_src2].u_obj, ZN_QSTR_src2);
    displayio_bitmap_t *mask = optional_mask(args[ARG_mask].u_obj);
    zn_obj_t lookup = args[ARG_lookup].u_obj;
    // A callable is sampled into a fresh table on each blend, which costs 4096 Python calls.
    // Passing the result of blend_precompute avoids that when the same function is used again.
    if (zn_obj_is_callable(lookup)) {
        lookup = blend_precompute(lookup, zn_const_none);
    }
    zn_buffer_info_t bufinfo;
    // Runs for a table built just above as well, because this call is what fills bufinfo. It comes
    // after the callable has finished, so the pointer handed to the filter is taken from the final
    // buffer.
    if (!zn_get_buffer(lookup, &bufinfo, ZN_BUFFER_READ) || bufinfo.len != 4096) {
        zn_raise_TypeError_varg(ZN_ERROR_TEXT("%q must be of type %q or %q, not %q"), ZN_QSTR_lookup, ZN_QSTR_callable,
                                ZN_QSTR_ReadableBuffer, static_cast<qstr>(zn_obj_get_type_qstr(lookup)));
    }
    // The dimensions are compared after any callable has run. Both sources must match the
    // destination in width, height and depth.
    if (dest->width != src1->width || dest->height != src1->height || dest->width != src2->width ||
        dest->height != src2->height || dest->bits_per_value != src1->bits_per_value ||
        dest->bits_per_value != src2->bits_per_value) {
        zn_raise_ValueError(ZN_ERROR_TEXT("bitmap size and depth must match"));
    }
    // Called only for its depth check; the result is not needed. As the depths were just found
    // equal, requiring 16 bits of the destination covers both sources too.
    target(args[ARG_dest].u_obj, ZN_QSTR_dest);
    shared_module_bitmapfilter_blend(dest, src1, src2, mask, static_cast<const uint8_t *>(bufinfo.buf));
    return args[ARG_dest].u_obj;
}
static ZN_DEFINE_CONST_FUN_OBJ_KW(bitmapfilter_blend_obj, 0, bitmapfilter_blend);

// The named-tuple entries give the address of the whole record, which serves as a type pointer
// because base comes first.
static const zn_rom_map_elem_t bitmapfilter_module_globals_table[] = {
    {ZN_ROM_QSTR(ZN_QSTR___name__), ZN_ROM_QSTR(ZN_QSTR_bitmapfilter)},
    {ZN_ROM_QSTR(ZN_QSTR_morph), ZN_ROM_PTR(&bitmapfilter_morph_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_mix), ZN_ROM_PTR(&bitmapfilter_mix_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_solarize), ZN_ROM_PTR(&bitmapfilter_solarize_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_false_color), ZN_ROM_PTR(&bitmapfilter_false_color_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_lookup), ZN_ROM_PTR(&bitmapfilter_lookup_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_ChannelScale), ZN_ROM_PTR(&channel_scale_type)},
    {ZN_ROM_QSTR(ZN_QSTR_ChannelScaleOffset), ZN_ROM_PTR(&channel_scale_offset_type)},
    {ZN_ROM_QSTR(ZN_QSTR_ChannelMixer), ZN_ROM_PTR(&channel_mixer_type)},
    {ZN_ROM_QSTR(ZN_QSTR_ChannelMixerOffset), ZN_ROM_PTR(&channel_mixer_offset_type)},
    {ZN_ROM_QSTR(ZN_QSTR_blend), ZN_ROM_PTR(&bitmapfilter_blend_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_blend_precompute), ZN_ROM_PTR(&bitmapfilter_blend_precompute_obj)},
};
static ZN_DEFINE_CONST_DICT(bitmapfilter_module_globals, bitmapfilter_module_globals_table);

const zn_obj_module_t bitmapfilter_module = {{&zn_type_module}, const_cast<zn_obj_dict_t *>(&bitmapfilter_module_globals)};
