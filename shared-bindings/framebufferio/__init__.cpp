// The framebufferio module: FramebufferDisplay, built in the display slot.
#include "py/objproperty.h"
#include "py/runtime.h"
#include "shared-bindings/displayio/__init__.h"
#include "shared-module/displayio/__init__.h"
#include "shared-module/framebufferio/FramebufferDisplay.h"

// Wraps a framebuffer object as a display that Python can refresh, rotate at construction and give
// a root group. The constructor claims a display slot and builds the object inside it, and the
// other methods reach that struct through the cast below. Simple state is read straight from the
// struct or its core, while changes go through common_hal functions, whose false results are
// turned into exceptions. Row filling works directly on the display core and writes into a buffer
// that the caller supplies.
static framebufferio_framebufferdisplay_obj_t *fbd_self(zn_obj_t self) {
    return static_cast<framebufferio_framebufferdisplay_obj_t *>(ZN_OBJ_TO_PTR(self));
}

static zn_obj_t fbd_make_new(const zn_obj_type_t *type, size_t n_args, size_t n_kw, const zn_obj_t *all_args) {
    enum { ARG_framebuffer, ARG_rotation, ARG_auto_refresh };
    static const zn_arg_t allowed_args[] = {
        {ZN_QSTR_framebuffer, ZN_ARG_OBJ | ZN_ARG_REQUIRED, {.u_obj = ZN_OBJ_NULL}},
        {ZN_QSTR_rotation, ZN_ARG_INT | ZN_ARG_KW_ONLY, {.u_int = 0}},
        {ZN_QSTR_auto_refresh, ZN_ARG_BOOL | ZN_ARG_KW_ONLY, {.u_bool = true}},
    };
    zn_arg_val_t args[ZN_ARRAY_SIZE(allowed_args)];
    zn_arg_parse_all_kw_array(n_args, n_kw, all_args, ZN_ARRAY_SIZE(allowed_args), allowed_args, args);
    zn_int_t rotation = args[ARG_rotation].u_int;
    // Negative multiples pass too, since -90 % 90 is 0 in C++. The check runs before a slot is
    // requested.
    if (rotation % 90 != 0) {
        zn_raise_ValueError(ZN_ERROR_TEXT("Display rotation must be in 90 degree increments"));
    }
    primary_display_t *slot = allocate_display_or_raise();
    framebufferio_framebufferdisplay_obj_t *self = &slot->framebuffer_display;
    // The remainder keeps the sign of the rotation, so 360 is added and the remainder taken again
    // to land in 0 to 359. For example, -90 gives -90, then 270, then 270; 450 gives 90, then 450,
    // then 90. Without this, a negative angle would wrap in the uint16_t cast.
    common_hal_framebufferio_framebufferdisplay_construct(self, args[ARG_framebuffer].u_obj,
                                                          static_cast<uint16_t>(((rotation % 360) + 360) % 360),
                                                          args[ARG_auto_refresh].u_bool);
    // The type is set last, so a raise during construction leaves it unwritten in the slot.
    self->base.type = &framebufferio_framebufferdisplay_type;
    return ZN_OBJ_FROM_PTR(self);
}

static zn_obj_t fbd_refresh(size_t n_args, const zn_obj_t *pos_args, zn_map_t *kw_args) {
    uint32_t target_ms, max_ms;
    // The whole argument list is handed over, self included, so the helper must skip the first
    // entry itself. It fills both pace values before the refresh uses them.
    displayio_parse_refresh_pace(n_args, pos_args, kw_args, &target_ms, &max_ms);
    return zn_obj_new_bool(common_hal_framebufferio_framebufferdisplay_refresh(fbd_self(pos_args[0]), target_ms, max_ms));
}
static ZN_DEFINE_CONST_FUN_OBJ_KW(fbd_refresh_obj, 1, fbd_refresh);

// Stays in the method table only to raise an error that names the replacement; neither argument is
// used.
static zn_obj_t fbd_show(zn_obj_t self, zn_obj_t group) {
    zn_raise_AttributeError(ZN_ERROR_TEXT(".show(x) removed. Use .root_group = x"));
}
static ZN_DEFINE_CONST_FUN_OBJ_2(fbd_show_obj, fbd_show);

// Renders one row into the caller's bytearray and returns that same object. All checks come before
// the core writes anything, so a rejected call leaves the buffer unchanged.
static zn_obj_t fbd_fill_row(zn_obj_t self_in, zn_obj_t y_in, zn_obj_t buffer) {
    framebufferio_framebufferdisplay_obj_t *self = fbd_self(self_in);
    // The last valid row is height - 1, so a display 240 rows high accepts 0 to 239.
    zn_int_t y = zn_arg_validate_int_range(zn_obj_get_int(y_in), 0, self->core.height - 1, ZN_QSTR_y);
    if (!zn_obj_is_type(buffer, &zn_type_bytearray)) {
        zn_raise_ValueError(ZN_ERROR_TEXT("Buffer is not a bytearray."));
    }
    // The size check below counts two bytes per pixel, which holds only at this depth.
    if (self->core.colorspace.depth != 16) {
        zn_raise_ValueError(ZN_ERROR_TEXT("Display must have a 16 bit colorspace."));
    }
    zn_buffer_info_t info;
    zn_get_buffer_raise(buffer, &info, ZN_BUFFER_WRITE);
    // The row is written as 32-bit words holding two pixels each, so an odd width is rounded up to
    // a whole word. A width of 5 needs (5 + 1) / 2 = 3 words, or 12 bytes; a buffer of 11 bytes
    // holds only 11 / 4 = 2 words and is refused.
    if (info.len / 4 < (static_cast<size_t>(self->core.width) + 1) / 2) {
        zn_raise_ValueError(ZN_ERROR_TEXT("Buffer too small"));
    }
    displayio_display_core_fill_row(&self->core, static_cast<uint16_t>(y), static_cast<uint32_t *>(info.buf));
    return buffer;
}
static ZN_DEFINE_CONST_FUN_OBJ_3(fbd_fill_row_obj, fbd_fill_row);

// A negative value from the common_hal function means that the brightness can't be controlled. It
// becomes an exception, so scripts never see the negative number.
static zn_obj_t fbd_get_brightness(zn_obj_t self) {
    zn_float_t b = common_hal_framebufferio_framebufferdisplay_get_brightness(fbd_self(self));
    if (b < 0) {
        zn_raise_RuntimeError(ZN_ERROR_TEXT("Brightness not adjustable"));
    }
    return zn_obj_new_float(b);
}
static ZN_DEFINE_CONST_FUN_OBJ_1(fbd_get_brightness_obj, fbd_get_brightness);
// Values outside 0 to 1 raise a range error first. A false result afterwards means that the
// display can't change its brightness.
static zn_obj_t fbd_set_brightness(zn_obj_t self, zn_obj_t v) {
    zn_float_t b = zn_arg_validate_float_range(zn_obj_get_float(v), 0, 1, ZN_QSTR_brightness);
    if (!common_hal_framebufferio_framebufferdisplay_set_brightness(fbd_self(self), b)) {
        zn_raise_RuntimeError(ZN_ERROR_TEXT("Brightness not adjustable"));
    }
    return zn_const_none;
}
static ZN_DEFINE_CONST_FUN_OBJ_2(fbd_set_brightness_obj, fbd_set_brightness);
static const zn_obj_property_t fbd_brightness_obj = {
    {&zn_type_property}, {ZN_ROM_PTR(&fbd_get_brightness_obj), ZN_ROM_PTR(&fbd_set_brightness_obj), ZN_ROM_NONE}};

// Reading takes the field directly, but writing goes through the common_hal function, so any work
// tied to the change belongs there. The setter accepts any object and uses its truth value.
static zn_obj_t fbd_get_auto_refresh(zn_obj_t self) { return zn_obj_new_bool(fbd_self(self)->auto_refresh); }
static ZN_DEFINE_CONST_FUN_OBJ_1(fbd_get_auto_refresh_obj, fbd_get_auto_refresh);
static zn_obj_t fbd_set_auto_refresh(zn_obj_t self, zn_obj_t v) {
    common_hal_framebufferio_framebufferdisplay_set_auto_refresh(fbd_self(self), zn_obj_is_true(v));
    return zn_const_none;
}
static ZN_DEFINE_CONST_FUN_OBJ_2(fbd_set_auto_refresh_obj, fbd_set_auto_refresh);
static const zn_obj_property_t fbd_auto_refresh_obj = {
    {&zn_type_property}, {ZN_ROM_PTR(&fbd_get_auto_refresh_obj), ZN_ROM_PTR(&fbd_set_auto_refresh_obj), ZN_ROM_NONE}};

// A display with no group holds a null pointer, which is shown to Python as None.
static zn_obj_t fbd_get_root_group(zn_obj_t self) {
    displayio_group_t *g = fbd_self(self)->core.current_group;
    return g == nullptr ? zn_const_none : ZN_OBJ_FROM_PTR(g);
}
static ZN_DEFINE_CONST_FUN_OBJ_1(fbd_get_root_group_obj, fbd_get_root_group);
// None leaves the pointer null and so removes the current group. Any other value must be a
// displayio group, and a group that the display refuses raises ValueError.
static zn_obj_t fbd_set_root_group(zn_obj_t self, zn_obj_t v) {
    displayio_group_t *g = nullptr;
    if (v != zn_const_none) {
        g = static_cast<displayio_group_t *>(ZN_OBJ_TO_PTR(zn_arg_validate_type(v, &displayio_group_type, ZN_QSTR_root_group)));
    }
    if (!common_hal_framebufferio_framebufferdisplay_set_root_group(fbd_self(self), g)) {
        zn_raise_ValueError(ZN_ERROR_TEXT("Group already used"));
    }
    return zn_const_none;
}
static ZN_DEFINE_CONST_FUN_OBJ_2(fbd_set_root_group_obj, fbd_set_root_group);
static const zn_obj_property_t fbd_root_group_obj = {
    {&zn_type_property}, {ZN_ROM_PTR(&fbd_get_root_group_obj), ZN_ROM_PTR(&fbd_set_root_group_obj), ZN_ROM_NONE}};

// Generates a getter, its function object and a property without setter or deleter. The expression
// is pasted into the getter's body, so it must refer to the object by the parameter name self. The
// last definition has no semicolon; each use supplies it.
#define FBD_GETTER(name, expr)                                                         \
    static zn_obj_t fbd_get_##name(zn_obj_t self) { return expr; }                     \
    static ZN_DEFINE_CONST_FUN_OBJ_1(fbd_get_##name##_obj, fbd_get_##name);            \
    static const zn_obj_property_t fbd_##name##_obj = {                                \
        {&zn_type_property}, {ZN_ROM_PTR(&fbd_get_##name##_obj), ZN_ROM_NONE, ZN_ROM_NONE}}

FBD_GETTER(width, ZN_OBJ_NEW_SMALL_INT(fbd_self(self)->core.width));
FBD_GETTER(height, ZN_OBJ_NEW_SMALL_INT(fbd_self(self)->core.height));
FBD_GETTER(rotation, ZN_OBJ_NEW_SMALL_INT(fbd_self(self)->core.rotation));
// Returns the object given to the constructor's struct as it is, while the three getters above box
// a number as a small int.
FBD_GETTER(framebuffer, fbd_self(self)->framebuffer);

static const zn_rom_map_elem_t fbd_locals_dict_table[] = {
    {ZN_ROM_QSTR(ZN_QSTR_show), ZN_ROM_PTR(&fbd_show_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_refresh), ZN_ROM_PTR(&fbd_refresh_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_fill_row), ZN_ROM_PTR(&fbd_fill_row_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_brightness), ZN_ROM_PTR(&fbd_brightness_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_auto_refresh), ZN_ROM_PTR(&fbd_auto_refresh_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_root_group), ZN_ROM_PTR(&fbd_root_group_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_width), ZN_ROM_PTR(&fbd_width_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_height), ZN_ROM_PTR(&fbd_height_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_rotation), ZN_ROM_PTR(&fbd_rotation_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_framebuffer), ZN_ROM_PTR(&fbd_framebuffer_obj)},
};
static ZN_DEFINE_CONST_DICT(fbd_locals_dict, fbd_locals_dict_table);

ZN_DEFINE_CONST_OBJ_TYPE(framebufferio_framebufferdisplay_type, ZN_QSTR_FramebufferDisplay, ZN_TYPE_FLAG_ACCESSORS, make_new,
                         fbd_make_new, locals_dict, &fbd_locals_dict);

static const zn_rom_map_elem_t framebufferio_module_globals_table[] = {
    {ZN_ROM_QSTR(ZN_QSTR___name__), ZN_ROM_QSTR(ZN_QSTR_framebufferio)},
    {ZN_ROM_QSTR(ZN_QSTR_FramebufferDisplay), ZN_ROM_PTR(&framebufferio_framebufferdisplay_type)},
};
static ZN_DEFINE_CONST_DICT(framebufferio_module_globals, framebufferio_module_globals_table);

// Gives the const module object external linkage, which C++ would otherwise not do.
extern const zn_obj_module_t framebufferio_module;
const zn_obj_module_t framebufferio_module = {{&zn_type_module}, const_cast<zn_obj_dict_t *>(&framebufferio_module_globals)};
