// jpegio.JpegDecoder's Python face.
#include "shared-module/jpegio/JpegDecoder.h"

#include "py/builtin.h"
#include "py/runtime.h"
#include "py/stream.h"
#include "shared-bindings/bitmaptools/__init__.h"

// Gives Python a reusable JPEG decoder that works in two steps: open attaches an image source and
// returns its size, then decode writes pixels into a bitmap. The source can be a path, a binary
// stream or a buffer, and open sorts these out before the decoder sees them. The link between the
// steps is the object's data_obj, which decode tests so that it cannot run without a source. All
// of decode's arguments are checked before the decoder starts.
static zn_obj_t jpegdecoder_make_new(const zn_obj_type_t *type, size_t n_args, size_t n_kw, const zn_obj_t *all_args) {
    // Takes no arguments at all: the image is given to open, so that one decoder can serve several
    // images.
    zn_arg_check_num(n_args, n_kw, 0, 0, false);
    // The kit's state is freed when the object is collected with an image still open.
    jpegio_jpegdecoder_obj_t *self = zn_obj_malloc_with_finaliser<jpegio_jpegdecoder_obj_t>(&jpegio_jpegdecoder_type);
    common_hal_jpegio_jpegdecoder_construct(self);
    return ZN_OBJ_FROM_PTR(self);
}

static zn_obj_t jpegdecoder_open(zn_obj_t self_in, zn_obj_t data_source) {
    jpegio_jpegdecoder_obj_t *self = static_cast<jpegio_jpegdecoder_obj_t *>(ZN_OBJ_TO_PTR(self_in));
    // The two flags are separate because a stream passed in by the caller is a file but was not
    // opened here; only a path sets both.
    bool is_file = false, own_file = false;
    if (zn_obj_is_str(data_source)) {
        data_source = zn_call_function_2(ZN_OBJ_FROM_PTR(&zn_builtin_open_obj), data_source, ZN_OBJ_NEW_QSTR(ZN_QSTR_rb));
        is_file = own_file = true;
    } else {
        const zn_stream_p_t *proto = zn_get_stream(data_source);
        zn_buffer_info_t bufinfo;
        // Streams are tested before buffers, so an object that is both, such as BytesIO, is read
        // as a stream. A text stream is passed over, since its read gives decoded characters and
        // not the JPEG bytes.
        if (proto != nullptr && proto->read != nullptr && !proto->is_text) {
            // own_file stays false, as the stream belongs to the caller.
            is_file = true;
        } else if (!zn_get_buffer(data_source, &bufinfo, ZN_BUFFER_READ)) {
            // Reached when the object is neither a binary stream nor a buffer. bufinfo served only
            // for this test; the object itself is what goes on to the decoder.
            zn_raise_TypeError_varg(ZN_ERROR_TEXT("%q must be of type %q, %q, or %q, not %q"), ZN_QSTR_data_source,
                                    ZN_QSTR_str, ZN_QSTR_BytesIO, ZN_QSTR_ReadableBuffer,
                                    static_cast<qstr>(zn_obj_get_type_qstr(data_source)));
        }
    }
    int width, height;
    // Fills width and height as well as attaching the source, so the caller can make a bitmap of
    // the right size before calling decode.
    common_hal_jpegio_jpegdecoder_open(self, data_source, is_file, own_file, &width, &height);
    zn_obj_t items[2] = {ZN_OBJ_NEW_SMALL_INT(width), ZN_OBJ_NEW_SMALL_INT(height)};
    return zn_obj_new_tuple(2, items);
}
static ZN_DEFINE_CONST_FUN_OBJ_2(jpegdecoder_open_obj, jpegdecoder_open);

static zn_obj_t jpegdecoder_decode(size_t n_args, const zn_obj_t *pos_args, zn_map_t *kw_args) {
    // These positions index args and have to stay in step with allowed_args. The object itself is
    // not among them.
    enum { ARG_bitmap, ARG_scale, ARG_x, ARG_y, ARG_x1, ARG_y1, ARG_x2, ARG_y2, ARG_skip_source_index, ARG_skip_dest_index };
    static const zn_arg_t allowed_args[] = {
        {ZN_QSTR_bitmap, ZN_ARG_OBJ | ZN_ARG_REQUIRED, {.u_obj = ZN_OBJ_NULL}},
        {ZN_QSTR_scale, ZN_ARG_INT, {.u_int = 0}},
        {ZN_QSTR_x, ZN_ARG_INT, {.u_int = 0}},
        {ZN_QSTR_y, ZN_ARG_INT, {.u_int = 0}},
        {ZN_QSTR_x1, ZN_ARG_OBJ, {.u_rom_obj = ZN_ROM_INT(0)}},
        {ZN_QSTR_y1, ZN_ARG_OBJ, {.u_rom_obj = ZN_ROM_INT(0)}},
        {ZN_QSTR_x2, ZN_ARG_OBJ, {.u_rom_obj = ZN_ROM_NONE}},
        {ZN_QSTR_y2, ZN_ARG_OBJ, {.u_rom_obj = ZN_ROM_NONE}},
        {ZN_QSTR_skip_source_index, ZN_ARG_OBJ | ZN_ARG_KW_ONLY, {.u_rom_obj = ZN_ROM_NONE}},
        {ZN_QSTR_skip_dest_index, ZN_ARG_OBJ | ZN_ARG_KW_ONLY, {.u_rom_obj = ZN_ROM_NONE}},
    };
    jpegio_jpegdecoder_obj_t *self = static_cast<jpegio_jpegdecoder_obj_t *>(ZN_OBJ_TO_PTR(pos_args[0]));
    zn_arg_val_t args[ZN_ARRAY_SIZE(allowed_args)];
    // pos_args[0] is the decoder, so the parser starts one place later with one argument fewer.
    zn_arg_parse_all(n_args - 1, pos_args + 1, kw_args, ZN_ARRAY_SIZE(allowed_args), allowed_args, args);
    // Comes first among the checks, because the limits for x, y and the rectangle are read from
    // this bitmap.
    displayio_bitmap_t *bitmap = bitmaptools_validate_bitmap(args[ARG_bitmap].u_obj, ZN_QSTR_bitmap);
    int scale = static_cast<int>(zn_arg_validate_int_range(args[ARG_scale].u_int, 0, 3, ZN_QSTR_scale));
    // The upper bound is inclusive: for a bitmap 160 wide, x may be 0 to 160, although the last
    // column is 159. The same holds for y and the height. The check also precedes the narrowing to
    // 16 bits.
    int16_t x = static_cast<int16_t>(zn_arg_validate_int_range(args[ARG_x].u_int, 0, bitmap->width, ZN_QSTR_x));
    int16_t y = static_cast<int16_t>(zn_arg_validate_int_range(args[ARG_y].u_int, 0, bitmap->height, ZN_QSTR_y));
    // The corners are parsed as objects, not ints, because x2 and y2 default to None. The
    // rectangle is checked against the destination bitmap's size and not the image's.
    bitmaptools_rect_t lim = bitmaptools_validate_coord_range_pair(&args[ARG_x1], &args[ARG_y1], &args[ARG_x2], &args[ARG_y2],
                                                                   bitmap->width, bitmap->height);
    // Without an open source there is nothing to decode, so this raises "decode() without open()".
    if (self->data_obj == ZN_OBJ_NULL) {
        zn_raise_RuntimeError_varg(ZN_ERROR_TEXT("%q() without %q()"), ZN_QSTR_decode, ZN_QSTR_open);
    }
    // Checked here, so that the copy made from inside the kit never raises.
    if (bitmap->read_only) {
        zn_raise_RuntimeError(ZN_ERROR_TEXT("Read-only"));
    }
    // None needs its own flag, because every number a skip index may take, 0 included, is a real
    // pixel value and could not also mean "skip nothing".
    bool skip_source_none, skip_dest_none;
    uint32_t skip_source = bitmaptools_optional_index(args[ARG_skip_source_index].u_obj, &skip_source_none);
    uint32_t skip_dest = bitmaptools_optional_index(args[ARG_skip_dest_index].u_obj, &skip_dest_none);
    common_hal_jpegio_jpegdecoder_decode(self, bitmap, scale, x, y, lim, skip_source, skip_source_none, skip_dest,
                                         skip_dest_none);
    return zn_const_none;
}
// The 1 counts the decoder object itself; the required bitmap is enforced by the parser, so it may
// be given by keyword.
static ZN_DEFINE_CONST_FUN_OBJ_KW(jpegdecoder_decode_obj, 1, jpegdecoder_decode);

// Runs at collection and releases the decoder's state directly, whether or not decode was ever
// called after open.
static zn_obj_t jpegdecoder_del(zn_obj_t self_in) {
    common_hal_jpegio_jpegdecoder_release(static_cast<jpegio_jpegdecoder_obj_t *>(ZN_OBJ_TO_PTR(self_in)));
    return zn_const_none;
}
static ZN_DEFINE_CONST_FUN_OBJ_1(jpegdecoder_del_obj, jpegdecoder_del);

static const zn_rom_map_elem_t jpegdecoder_locals_dict_table[] = {
    {ZN_ROM_QSTR(ZN_QSTR___del__), ZN_ROM_PTR(&jpegdecoder_del_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_open), ZN_ROM_PTR(&jpegdecoder_open_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_decode), ZN_ROM_PTR(&jpegdecoder_decode_obj)},
};
static ZN_DEFINE_CONST_DICT(jpegdecoder_locals_dict, jpegdecoder_locals_dict_table);

ZN_DEFINE_CONST_OBJ_TYPE(jpegio_jpegdecoder_type, ZN_QSTR_JpegDecoder, ZN_TYPE_FLAG_NONE, make_new, jpegdecoder_make_new,
                         locals_dict, &jpegdecoder_locals_dict);
