// gifio.GifWriter's Python face.
#include "shared-module/gifio/GifWriter.h"

#include "py/builtin.h"
#include "py/enum.h"
#include "py/runtime.h"
#include "shared-bindings/util.h"
#include "shared-module/displayio/ColorConverter.h"

// Lets Python write bitmaps as frames of a GIF file. The constructor checks size, colour space and
// stream before it allocates the writer, opening the file itself when it is given a path. Frames
// then pass through as raw buffers with their delay converted to hundredths of a second. Adding a
// frame and entering a with block go through the helper below, which raises once the writer has
// been closed; deinit bypasses it.
static gifio_gifwriter_t *writer_self(zn_obj_t self_in) {
    gifio_gifwriter_t *self = static_cast<gifio_gifwriter_t *>(ZN_OBJ_TO_PTR(self_in));
    if (shared_module_gifio_gifwriter_deinited(self)) {
        raise_deinited_error();
    }
    return self;
}

static zn_obj_t gifwriter_make_new(const zn_obj_type_t *type, size_t n_args, size_t n_kw, const zn_obj_t *all_args) {
    enum { ARG_file, ARG_width, ARG_height, ARG_colorspace, ARG_loop, ARG_dither };
    static const zn_arg_t allowed_args[] = {
        {ZN_QSTR_file, ZN_ARG_OBJ | ZN_ARG_REQUIRED, {.u_obj = ZN_OBJ_NULL}},
        {ZN_QSTR_width, ZN_ARG_INT | ZN_ARG_REQUIRED, {.u_int = 0}},
        {ZN_QSTR_height, ZN_ARG_INT | ZN_ARG_REQUIRED, {.u_int = 0}},
        {ZN_QSTR_colorspace, ZN_ARG_OBJ | ZN_ARG_REQUIRED, {.u_obj = ZN_OBJ_NULL}},
        {ZN_QSTR_loop, ZN_ARG_BOOL, {.u_bool = true}},
        {ZN_QSTR_dither, ZN_ARG_BOOL, {.u_bool = false}},
    };
    zn_arg_val_t args[ZN_ARRAY_SIZE(allowed_args)];
    zn_arg_parse_all_kw_array(n_args, n_kw, all_args, ZN_ARRAY_SIZE(allowed_args), allowed_args, args);
    // The file's header holds 16-bit sizes.
    int width = static_cast<int>(zn_arg_validate_int_range(args[ARG_width].u_int, 0, 65535, ZN_QSTR_width));
    int height = static_cast<int>(zn_arg_validate_int_range(args[ARG_height].u_int, 0, 65535, ZN_QSTR_height));
    int colorspace = vq_enum_value(&displayio_colorspace_type, args[ARG_colorspace].u_obj, ZN_QSTR_colorspace);
    // Only the 16-bit RGB and BGR layouts, in either byte order, and 8-bit grey get through. Other
    // members of the enum raise here, before any file is opened.
    switch (colorspace) {
        case DISPLAYIO_COLORSPACE_RGB565: case DISPLAYIO_COLORSPACE_RGB565_SWAPPED: case DISPLAYIO_COLORSPACE_BGR565:
        case DISPLAYIO_COLORSPACE_BGR565_SWAPPED: case DISPLAYIO_COLORSPACE_L8:
            break;
        default:
            zn_raise_TypeError(ZN_ERROR_TEXT("unsupported colorspace for GifWriter"));
    }
    zn_obj_t file = args[ARG_file].u_obj;
    // Records who opened the file: true only when a path was given and the file was opened here.
    // The flag is handed to the writer along with the stream.
    bool own_file = false;
    if (zn_obj_is_str(file)) {
        file = zn_call_function_2(ZN_OBJ_FROM_PTR(&zn_builtin_open_obj), file, ZN_OBJ_NEW_QSTR(ZN_QSTR_wb));
        own_file = true;
    }
    // Runs for a file opened above as well as for an object from the caller, so both must be
    // writable streams.
    const zn_stream_p_t *proto = zn_get_stream_raise(file, ZN_STREAM_OP_WRITE);
    // GIF data is binary, so a stream in text mode is refused.
    if (proto->is_text) {
        zn_raise_TypeError(ZN_ERROR_TEXT("file must be a file opened in byte mode"));
    }
    // Allocation comes after all argument checks, so a rejected call creates no writer object.
    gifio_gifwriter_t *self = zn_obj_malloc<gifio_gifwriter_t>(&gifio_gifwriter_type);
    shared_module_gifio_gifwriter_construct(self, file, width, height, colorspace, args[ARG_loop].u_bool,
                                            args[ARG_dither].u_bool, own_file);
    return ZN_OBJ_FROM_PTR(self);
}

static zn_obj_t gifwriter_add_frame(size_t n_args, const zn_obj_t *pos_args, zn_map_t *kw_args) {
    enum { ARG_bitmap, ARG_delay };
    static const zn_arg_t allowed_args[] = {
        {ZN_QSTR_bitmap, ZN_ARG_OBJ | ZN_ARG_REQUIRED, {.u_obj = ZN_OBJ_NULL}},
        {ZN_QSTR_delay, ZN_ARG_OBJ, {.u_obj = ZN_OBJ_NULL}},
    };
    // The closed check comes before argument parsing, so a closed writer raises that error even
    // when the arguments are wrong too.
    gifio_gifwriter_t *self = writer_self(pos_args[0]);
    zn_arg_val_t args[ZN_ARRAY_SIZE(allowed_args)];
    zn_arg_parse_all(n_args - 1, pos_args + 1, kw_args, ZN_ARRAY_SIZE(allowed_args), allowed_args, args);
    // An omitted delay arrives as a null object and becomes 0.1 seconds. Negative values raise.
    zn_float_t delay = zn_arg_validate_obj_float_non_negative(args[ARG_delay].u_obj, 0.1f, ZN_QSTR_delay);
    // The delay is stored as a 16-bit count of hundredths: 655 gives 65500, which fits below
    // 65535, while 656 would give 65600 and overflow.
    if (delay > 655.0f) {
        zn_raise_ValueError_varg(ZN_ERROR_TEXT("%q must be <= %d"), ZN_QSTR_delay, 655);
    }
    zn_buffer_info_t bufinfo;
    zn_get_buffer_raise(args[ARG_bitmap].u_obj, &bufinfo, ZN_BUFFER_READ);
    // The cast drops fractions of a hundredth, so a delay of 0.125 becomes 12.
    shared_module_gifio_gifwriter_add_frame(self, &bufinfo, static_cast<uint16_t>(delay * 100.0f));
    return zn_const_none;
}
static ZN_DEFINE_CONST_FUN_OBJ_KW(gifwriter_add_frame_obj, 1, gifwriter_add_frame);

// Uses a plain cast instead of the checking helper, so calling it on a writer that is already
// closed doesn't raise the deinited error here.
static zn_obj_t gifwriter_deinit(zn_obj_t self_in) {
    shared_module_gifio_gifwriter_deinit(static_cast<gifio_gifwriter_t *>(ZN_OBJ_TO_PTR(self_in)));
    return zn_const_none;
}
static ZN_DEFINE_CONST_FUN_OBJ_1(gifwriter_deinit_obj, gifwriter_deinit);

// The helper is called only for its check; the with statement then gets the same writer object
// back.
static zn_obj_t gifwriter_enter(zn_obj_t self_in) {
    writer_self(self_in);
    return self_in;
}
static ZN_DEFINE_CONST_FUN_OBJ_1(gifwriter_enter_obj, gifwriter_enter);

static const zn_rom_map_elem_t gifwriter_locals_dict_table[] = {
    {ZN_ROM_QSTR(ZN_QSTR___enter__), ZN_ROM_PTR(&gifwriter_enter_obj)},
    {ZN_ROM_QSTR(ZN_QSTR___exit__), ZN_ROM_PTR(&default___exit___obj)},
    {ZN_ROM_QSTR(ZN_QSTR_add_frame), ZN_ROM_PTR(&gifwriter_add_frame_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_deinit), ZN_ROM_PTR(&gifwriter_deinit_obj)},
};
static ZN_DEFINE_CONST_DICT(gifwriter_locals_dict, gifwriter_locals_dict_table);

ZN_DEFINE_CONST_OBJ_TYPE(gifio_gifwriter_type, ZN_QSTR_GifWriter, ZN_TYPE_FLAG_NONE, make_new, gifwriter_make_new,
                         locals_dict, &gifwriter_locals_dict);
