// gifio.OnDiskGif's Python face.
#include "shared-module/gifio/OnDiskGif.h"

#include "extmod/vfs_fat.h"
#include "py/builtin.h"
#include "py/objproperty.h"
#include "py/runtime.h"
#include "shared-bindings/util.h"

// Exposes the on-disk GIF player to Python by checking and converting arguments, then handing the
// work to the common_hal functions. The constructor accepts a path or an open binary file and
// builds the object; after that next_frame and the property getters read the same
// gifio_ondiskgif_t. They and __enter__ go through gif_self, which raises once deinit has run, so
// their code can use the object's fields directly. Times are held in milliseconds and leave as
// seconds in floats. deinit and __del__ skip that check, because they are the release paths.
static gifio_ondiskgif_t *gif_self(zn_obj_t self_in) {
    gifio_ondiskgif_t *self = static_cast<gifio_ondiskgif_t *>(ZN_OBJ_TO_PTR(self_in));
    // The test runs on each call instead of once, as Python code can keep a reference to the
    // object long after deinit.
    if (common_hal_gifio_ondiskgif_deinited(self)) {
        raise_deinited_error();
    }
    return self;
}

static zn_obj_t ondiskgif_make_new(const zn_obj_type_t *type, size_t n_args, size_t n_kw, const zn_obj_t *all_args) {
    // The order of this enum has to match allowed_args, because the parser fills args by position
    // in that table.
    enum { ARG_filename, ARG_use_palette };
    static const zn_arg_t allowed_args[] = {
        {ZN_QSTR_filename, ZN_ARG_OBJ | ZN_ARG_REQUIRED, {.u_obj = ZN_OBJ_NULL}},
        {ZN_QSTR_use_palette, ZN_ARG_BOOL | ZN_ARG_KW_ONLY, {.u_bool = false}},
    };
    zn_arg_val_t args[ZN_ARRAY_SIZE(allowed_args)];
    zn_arg_parse_all_kw_array(n_args, n_kw, all_args, ZN_ARRAY_SIZE(allowed_args), allowed_args, args);
    zn_obj_t file = args[ARG_filename].u_obj;
    // Remembers whether the file was opened here or belongs to the caller; the flag goes to
    // construct along with the file.
    bool own_file = zn_obj_is_str(file);
    if (own_file) {
        // Calls Python's own open with mode "rb", so a missing file raises the usual OSError
        // before any GIF object exists.
        file = zn_call_function_2(ZN_OBJ_FROM_PTR(&zn_builtin_open_obj), file, ZN_OBJ_NEW_QSTR(ZN_QSTR_rb));
    }
    // An exact type test: text-mode files, BytesIO and other stream objects are refused, even
    // though they may have a read method. It also covers the file just opened from a path. It
    // comes before the allocation, so a wrong argument leaves no object with a finaliser behind.
    if (!zn_obj_is_type(file, &zn_type_vfs_fat_fileio)) {
        zn_raise_TypeError(ZN_ERROR_TEXT("file must be a file opened in byte mode"));
    }
    // The kit's reader state is freed when the object is collected without deinit().
    gifio_ondiskgif_t *self = zn_obj_malloc_with_finaliser<gifio_ondiskgif_t>(&gifio_ondiskgif_type);
    common_hal_gifio_ondiskgif_construct(self, file, args[ARG_use_palette].u_bool, own_file);
    return ZN_OBJ_FROM_PTR(self);
}

// Takes the pointer without gif_self, so this layer raises no deinited error when the object has
// already been released.
static zn_obj_t ondiskgif_deinit(zn_obj_t self_in) {
    common_hal_gifio_ondiskgif_deinit(static_cast<gifio_ondiskgif_t *>(ZN_OBJ_TO_PTR(self_in)));
    return zn_const_none;
}
static ZN_DEFINE_CONST_FUN_OBJ_1(ondiskgif_deinit_obj, ondiskgif_deinit);

// At collection only the kit's reader state is freed: an open file has its own finaliser.
static zn_obj_t ondiskgif_del(zn_obj_t self_in) {
    GIF_close(&static_cast<gifio_ondiskgif_t *>(ZN_OBJ_TO_PTR(self_in))->gif);
    return zn_const_none;
}
static ZN_DEFINE_CONST_FUN_OBJ_1(ondiskgif_del_obj, ondiskgif_del);

static zn_obj_t ondiskgif_enter(zn_obj_t self_in) {
    // Called only for its check: entering a with block on a released object raises here, not at
    // the first use inside the block.
    gif_self(self_in);
    return self_in;
}
static ZN_DEFINE_CONST_FUN_OBJ_1(ondiskgif_enter_obj, ondiskgif_enter);

static zn_obj_t ondiskgif_next_frame(zn_obj_t self_in) {
    // The delay comes back in whole milliseconds and is turned into seconds below, so 70 becomes
    // about 0.07. That is the unit time.sleep takes.
    uint32_t ms = common_hal_gifio_ondiskgif_next_frame(gif_self(self_in));
    return zn_obj_new_float(static_cast<zn_float_t>(ms) / 1000.0f);
}
static ZN_DEFINE_CONST_FUN_OBJ_1(ondiskgif_next_frame_obj, ondiskgif_next_frame);

// The cast to float comes before the division; integer arithmetic would turn 1250 ms into 1
// instead of 1.25.
static zn_obj_t seconds(int32_t ms) { return zn_obj_new_float(static_cast<zn_float_t>(ms) / 1000.0f); }

// Builds a read-only property in three parts: the getter, its function object and the property
// object named ondiskgif_<name>_obj that the table below refers to. The expr text is pasted after
// gif_self, so it can use self and is evaluated only for a live object. The two ZN_ROM_NONE
// entries stand where a setter and a deleter would go.
#define GIF_GETTER(name, expr)                                                                      \
    static zn_obj_t ondiskgif_get_##name(zn_obj_t self_in) {                                        \
        gifio_ondiskgif_t *self = gif_self(self_in);                                                \
        return (expr);                                                                              \
    }                                                                                               \
    static ZN_DEFINE_CONST_FUN_OBJ_1(ondiskgif_get_##name##_obj, ondiskgif_get_##name);             \
    static const zn_obj_property_t ondiskgif_##name##_obj = {                                       \
        {&zn_type_property}, {ZN_ROM_PTR(&ondiskgif_get_##name##_obj), ZN_ROM_NONE, ZN_ROM_NONE}}

// Width and height are taken from the bitmap, not from separate fields, so they agree with the
// bitmap property.
GIF_GETTER(width, ZN_OBJ_NEW_SMALL_INT(self->bitmap->width));
GIF_GETTER(height, ZN_OBJ_NEW_SMALL_INT(self->bitmap->height));
// Hands out the object's own bitmap and not a copy, so what Python code changes in it is changed
// for the player too.
GIF_GETTER(bitmap, ZN_OBJ_FROM_PTR(self->bitmap));
// A null pointer stands for "no palette" and has to be turned into None, since it is not a valid
// object.
GIF_GETTER(palette, self->palette == nullptr ? zn_const_none : ZN_OBJ_FROM_PTR(self->palette));
GIF_GETTER(duration, seconds(self->duration));
GIF_GETTER(frame_count, ZN_OBJ_NEW_SMALL_INT(self->frame_count));
GIF_GETTER(min_delay, seconds(self->min_delay));
GIF_GETTER(max_delay, seconds(self->max_delay));

static const zn_rom_map_elem_t ondiskgif_locals_dict_table[] = {
    {ZN_ROM_QSTR(ZN_QSTR___del__), ZN_ROM_PTR(&ondiskgif_del_obj)},
    {ZN_ROM_QSTR(ZN_QSTR___enter__), ZN_ROM_PTR(&ondiskgif_enter_obj)},
    {ZN_ROM_QSTR(ZN_QSTR___exit__), ZN_ROM_PTR(&default___exit___obj)},
    {ZN_ROM_QSTR(ZN_QSTR_deinit), ZN_ROM_PTR(&ondiskgif_deinit_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_next_frame), ZN_ROM_PTR(&ondiskgif_next_frame_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_width), ZN_ROM_PTR(&ondiskgif_width_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_height), ZN_ROM_PTR(&ondiskgif_height_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_bitmap), ZN_ROM_PTR(&ondiskgif_bitmap_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_palette), ZN_ROM_PTR(&ondiskgif_palette_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_duration), ZN_ROM_PTR(&ondiskgif_duration_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_frame_count), ZN_ROM_PTR(&ondiskgif_frame_count_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_min_delay), ZN_ROM_PTR(&ondiskgif_min_delay_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_max_delay), ZN_ROM_PTR(&ondiskgif_max_delay_obj)},
};
static ZN_DEFINE_CONST_DICT(ondiskgif_locals_dict, ondiskgif_locals_dict_table);

// The accessors flag goes with the property objects in the locals table. A type whose table holds
// only plain methods, such as I2CDisplayBus, does without it.
ZN_DEFINE_CONST_OBJ_TYPE(gifio_ondiskgif_type, ZN_QSTR_OnDiskGif, ZN_TYPE_FLAG_ACCESSORS, make_new, ondiskgif_make_new,
                         locals_dict, &ondiskgif_locals_dict);
