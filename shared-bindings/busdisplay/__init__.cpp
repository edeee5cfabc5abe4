// busdisplay.BusDisplay: a command-driven display controller on a display bus, built in the
// display slot.
#include "shared-bindings/busdisplay/__init__.h"

#include "py/objproperty.h"
#include "py/objtype.h"
#include "py/runtime.h"
#include "shared-bindings/displayio/__init__.h"
#include "shared-bindings/microcontroller/Pin.h"
#include "shared-module/displayio/__init__.h"

// Exposes a display controller on a bus as a Python class, turning Python arguments and attribute
// accesses into calls on the common_hal_busdisplay functions. The constructor parses and checks
// its arguments, claims a display slot, has the object built in place there and writes the type
// pointer last. After that, methods and properties reach the object through native_display,
// convert the values and turn a refusal reported by the lower layer into a Python exception. The
// method and property objects are gathered in a constant locals dict that the type refers to, and
// the module's globals publish the type.
static zn_obj_t busdisplay_make_new(const zn_obj_type_t *type, size_t n_args, size_t n_kw, const zn_obj_t *all_args) {
    // These names index args, which the parser fills in the order of allowed_args, so both lists
    // must keep the same order. A parameter added to one list goes to the same place in the other;
    // otherwise the values after it are read under the wrong names.
    enum {
        ARG_display_bus, ARG_init_sequence, ARG_width, ARG_height, ARG_colstart, ARG_rowstart, ARG_rotation, ARG_color_depth,
        ARG_grayscale, ARG_pixels_in_byte_share_row, ARG_bytes_per_cell, ARG_reverse_pixels_in_byte, ARG_reverse_bytes_in_word,
        ARG_set_column_command, ARG_set_row_command, ARG_write_ram_command, ARG_backlight_pin, ARG_brightness_command,
        ARG_brightness, ARG_single_byte_bounds, ARG_data_as_commands, ARG_auto_refresh, ARG_native_frames_per_second,
        ARG_backlight_on_high, ARG_SH1107_addressing, ARG_backlight_pwm_frequency
    };
    // The bus and the init sequence may be given by position; the rest are keyword-only. Width and
    // height carry the required flag, so their 0 is a filler and not a usable default.
    static const zn_arg_t allowed_args[] = {
        {ZN_QSTR_display_bus, ZN_ARG_OBJ | ZN_ARG_REQUIRED, {.u_obj = ZN_ROM_NONE}},
        {ZN_QSTR_init_sequence, ZN_ARG_OBJ | ZN_ARG_REQUIRED, {.u_obj = ZN_ROM_NONE}},
        {ZN_QSTR_width, ZN_ARG_INT | ZN_ARG_KW_ONLY | ZN_ARG_REQUIRED, {.u_int = 0}},
        {ZN_QSTR_height, ZN_ARG_INT | ZN_ARG_KW_ONLY | ZN_ARG_REQUIRED, {.u_int = 0}},
        {ZN_QSTR_colstart, ZN_ARG_INT | ZN_ARG_KW_ONLY, {.u_int = 0}},
        {ZN_QSTR_rowstart, ZN_ARG_INT | ZN_ARG_KW_ONLY, {.u_int = 0}},
        {ZN_QSTR_rotation, ZN_ARG_INT | ZN_ARG_KW_ONLY, {.u_int = 0}},
        {ZN_QSTR_color_depth, ZN_ARG_INT | ZN_ARG_KW_ONLY, {.u_int = 16}},
        {ZN_QSTR_grayscale, ZN_ARG_BOOL | ZN_ARG_KW_ONLY, {.u_bool = false}},
        {ZN_QSTR_pixels_in_byte_share_row, ZN_ARG_BOOL | ZN_ARG_KW_ONLY, {.u_bool = true}},
        {ZN_QSTR_bytes_per_cell, ZN_ARG_INT | ZN_ARG_KW_ONLY, {.u_int = 1}},
        {ZN_QSTR_reverse_pixels_in_byte, ZN_ARG_BOOL | ZN_ARG_KW_ONLY, {.u_bool = false}},
        {ZN_QSTR_reverse_bytes_in_word, ZN_ARG_BOOL | ZN_ARG_KW_ONLY, {.u_bool = true}},
        {ZN_QSTR_set_column_command, ZN_ARG_INT | ZN_ARG_KW_ONLY, {.u_int = 0x2A}},
        {ZN_QSTR_set_row_command, ZN_ARG_INT | ZN_ARG_KW_ONLY, {.u_int = 0x2B}},
        {ZN_QSTR_write_ram_command, ZN_ARG_INT | ZN_ARG_KW_ONLY, {.u_int = 0x2C}},
        {ZN_QSTR_backlight_pin, ZN_ARG_OBJ | ZN_ARG_KW_ONLY, {.u_obj = ZN_ROM_NONE}},
        {ZN_QSTR_brightness_command, ZN_ARG_INT | ZN_ARG_KW_ONLY, {.u_int = 0x100}},
        {ZN_QSTR_brightness, ZN_ARG_OBJ | ZN_ARG_KW_ONLY, {.u_obj = ZN_ROM_NONE}},
        {ZN_QSTR_single_byte_bounds, ZN_ARG_BOOL | ZN_ARG_KW_ONLY, {.u_bool = false}},
        {ZN_QSTR_data_as_commands, ZN_ARG_BOOL | ZN_ARG_KW_ONLY, {.u_bool = false}},
        {ZN_QSTR_auto_refresh, ZN_ARG_BOOL | ZN_ARG_KW_ONLY, {.u_bool = true}},
        {ZN_QSTR_native_frames_per_second, ZN_ARG_INT | ZN_ARG_KW_ONLY, {.u_int = 60}},
        {ZN_QSTR_backlight_on_high, ZN_ARG_BOOL | ZN_ARG_KW_ONLY, {.u_bool = true}},
        {ZN_QSTR_SH1107_addressing, ZN_ARG_BOOL | ZN_ARG_KW_ONLY, {.u_bool = false}},
        {ZN_QSTR_backlight_pwm_frequency, ZN_ARG_INT | ZN_ARG_KW_ONLY, {.u_int = 50000}},
    };
    zn_arg_val_t args[ZN_ARRAY_SIZE(allowed_args)];
    zn_arg_parse_all_kw_array(n_args, n_kw, all_args, ZN_ARRAY_SIZE(allowed_args), allowed_args, args);
    zn_obj_t bus = args[ARG_display_bus].u_obj;
    zn_buffer_info_t init;
    // An object without a readable buffer raises here. The result is a pointer and a length into
    // the caller's object rather than a copy, and both are passed on to the construction below.
    zn_get_buffer_raise(args[ARG_init_sequence].u_obj, &init, ZN_BUFFER_READ);
    // Entries are checked before anything is sent, so a short buffer is never read past its end.
    if (!busdisplay_init_sequence_valid(static_cast<const uint8_t *>(init.buf), init.len)) {
        zn_raise_ValueError(ZN_ERROR_TEXT("Init sequence entry runs past the end of the sequence"));
    }
    const mcu_pin_obj_t *backlight = validate_obj_is_free_pin_or_none(args[ARG_backlight_pin].u_obj, ZN_QSTR_backlight_pin);
    // None stands for full brightness, so leaving the argument out has the same effect as passing
    // 1.0.
    zn_float_t brightness = args[ARG_brightness].u_obj == zn_const_none ? 1.0f : zn_obj_get_float(args[ARG_brightness].u_obj);
    zn_int_t rotation = args[ARG_rotation].u_int;
    // The C remainder keeps the sign of the dividend, but a nonzero result still means "not a
    // multiple": -90 gives 0 and passes, while 45 and -45 give 45 and -45 and are refused.
    // Negative multiples are brought into range only at the construct call, where -90 becomes (-90
    // + 360) % 360 = 270 and 450 becomes 90.
    if (rotation % 90 != 0) {
        zn_raise_ValueError(ZN_ERROR_TEXT("Display rotation must be in 90 degree increments"));
    }
    // This addressing mode is accepted only with one bit per pixel. As color_depth defaults to 16,
    // a caller who turns the mode on must also pass color_depth=1.
    if (args[ARG_SH1107_addressing].u_bool && args[ARG_color_depth].u_int != 1) {
        zn_raise_ValueError_varg(ZN_ERROR_TEXT("%q must be 1 when %q is True"), ZN_QSTR_color_depth, ZN_QSTR_SH1107_addressing);
    }
    zn_int_t depth = args[ARG_color_depth].u_int;
    // Only these depths pass; a value such as 12 raises before a slot is claimed.
    if (!(depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16 || depth == 24 || depth == 32)) {
        zn_raise_ValueError_varg(ZN_ERROR_TEXT("Invalid %q"), ZN_QSTR_color_depth);
    }
    // Zero and negative sizes are refused, and the upper bound of 32767 keeps the later casts to
    // uint16_t from changing the value.
    zn_int_t width = zn_arg_validate_int_range(args[ARG_width].u_int, 1, 32767, ZN_QSTR_width);
    zn_int_t height = zn_arg_validate_int_range(args[ARG_height].u_int, 1, 32767, ZN_QSTR_height);
    // The bus object is handed on as a plain zn_obj_t, so its kind has to be settled here: a
    // four-wire bus or an I2C display bus.
    if (!zn_obj_is_type(bus, &fourwire_fourwire_type) && !zn_obj_is_type(bus, &i2cdisplaybus_i2cdisplaybus_type)) {
        zn_raise_ValueError(ZN_ERROR_TEXT("Unsupported display bus type"));
    }
    // Claimed only after the argument checks above, so a call with a rejected argument never gets
    // as far as asking for a slot.
    primary_display_t *slot = allocate_display_or_raise();
    busdisplay_busdisplay_obj_t *self = &slot->display;
    // The slot stays free (NoneType) until the construction has succeeded.
    common_hal_busdisplay_busdisplay_construct(
        self, bus, static_cast<uint16_t>(width), static_cast<uint16_t>(height), static_cast<int16_t>(args[ARG_colstart].u_int),
        static_cast<int16_t>(args[ARG_rowstart].u_int), static_cast<uint16_t>(((rotation % 360) + 360) % 360),
        static_cast<uint16_t>(depth), args[ARG_grayscale].u_bool, args[ARG_pixels_in_byte_share_row].u_bool,
        static_cast<uint8_t>(args[ARG_bytes_per_cell].u_int), args[ARG_reverse_pixels_in_byte].u_bool,
        args[ARG_reverse_bytes_in_word].u_bool, static_cast<uint8_t>(args[ARG_set_column_command].u_int),
        static_cast<uint8_t>(args[ARG_set_row_command].u_int), static_cast<uint8_t>(args[ARG_write_ram_command].u_int),
        static_cast<const uint8_t *>(init.buf), init.len, backlight, static_cast<uint16_t>(args[ARG_brightness_command].u_int),
        brightness, args[ARG_single_byte_bounds].u_bool, args[ARG_data_as_commands].u_bool, args[ARG_auto_refresh].u_bool,
        static_cast<uint16_t>(args[ARG_native_frames_per_second].u_int), args[ARG_backlight_on_high].u_bool,
        args[ARG_SH1107_addressing].u_bool, static_cast<uint32_t>(args[ARG_backlight_pwm_frequency].u_int));
    // Writing the type is what turns the slot from free to occupied, so it has to stay after the
    // construct call. If it came first, an exception during construction would leave a half-built
    // display that looks like a live one.
    self->base.type = &busdisplay_busdisplay_type;
    return ZN_OBJ_FROM_PTR(self);
}

// Common entry for the methods and properties that touch the display. A Python subclass instance
// wraps the native object, so self_in cannot simply be cast; the base object is looked up first.
// The second check stops a subclass that uses the display before its own __init__ has called the
// base class's __init__.
static busdisplay_busdisplay_obj_t *native_display(zn_obj_t self_in) {
    zn_obj_t native = zn_obj_cast_to_native_base(self_in, &busdisplay_busdisplay_type);
    zn_obj_assert_native_inited(native);
    return static_cast<busdisplay_busdisplay_obj_t *>(ZN_OBJ_TO_PTR(native));
}

// Raises whatever the argument is. Because the name is still in the locals dict, old code that
// calls show() gets a message naming the replacement instead of a bare missing-attribute error.
static zn_obj_t busdisplay_show(zn_obj_t self_in, zn_obj_t group) {
    zn_raise_AttributeError(ZN_ERROR_TEXT(".show(x) removed. Use .root_group = x"));
}
static ZN_DEFINE_CONST_FUN_OBJ_2(busdisplay_show_obj, busdisplay_show);

// Returns the lower layer's answer as a Python bool. The shared pace parser receives the whole
// argument list, self included, and must fill both times, since they have no initial value here.
static zn_obj_t busdisplay_refresh(size_t n_args, const zn_obj_t *pos_args, zn_map_t *kw_args) {
    busdisplay_busdisplay_obj_t *self = native_display(pos_args[0]);
    uint32_t target_ms, max_ms;
    displayio_parse_refresh_pace(n_args, pos_args, kw_args, &target_ms, &max_ms);
    return zn_obj_new_bool(common_hal_busdisplay_busdisplay_refresh(self, target_ms, max_ms));
}
// The 1 is the minimum number of positional arguments, which self already meets, so refresh() may
// be called with no arguments.
static ZN_DEFINE_CONST_FUN_OBJ_KW(busdisplay_refresh_obj, 1, busdisplay_refresh);

// Fills the caller's writable buffer with the pixels of row y and returns that same object, so a
// caller can reuse one buffer for row after row. Rows run from 0 to height - 1.
static zn_obj_t busdisplay_fill_row(zn_obj_t self_in, zn_obj_t y_in, zn_obj_t buffer) {
    busdisplay_busdisplay_obj_t *self = native_display(self_in);
    zn_int_t y = zn_arg_validate_int_range(zn_obj_get_int(y_in), 0, self->core.height - 1, ZN_QSTR_y);
    zn_buffer_info_t info;
    zn_get_buffer_raise(buffer, &info, ZN_BUFFER_WRITE);
    // The size check below counts two pixels to each 32-bit word, which holds only at 16 bits per
    // pixel.
    if (self->core.colorspace.depth != 16) {
        zn_raise_ValueError(ZN_ERROR_TEXT("Display must have a 16 bit colorspace."));
    }
    // Compares whole 32-bit words, with the row rounded up to an even number of pixels. A width of
    // 240 needs 120 words, or 480 bytes; a width of 5 needs 3 words, so 12 bytes pass while 11
    // bytes count as 2 words and raise.
    if (info.len / 4 < (static_cast<size_t>(self->core.width) + 1) / 2) {
        zn_raise_ValueError(ZN_ERROR_TEXT("Buffer too small"));
    }
    busdisplay_busdisplay_fill_row(self, static_cast<uint16_t>(y), static_cast<uint32_t *>(info.buf));
    return buffer;
}
static ZN_DEFINE_CONST_FUN_OBJ_3(busdisplay_fill_row_obj, busdisplay_fill_row);

// Builds the getter's function object and the property that holds it. The getter must already be
// defined under the name busdisplay_get_<name>, because the macro pastes that name together. The
// three slots are getter, setter and deleter: a setter of ZN_ROM_NONE makes the property
// read-only, and the deleter is None throughout.
#define DISPLAY_PROPERTY(name, setter)                                                                     \
    static ZN_DEFINE_CONST_FUN_OBJ_1(busdisplay_get_##name##_obj, busdisplay_get_##name);                  \
    static const zn_obj_property_t busdisplay_##name##_obj = {{&zn_type_property}, {ZN_ROM_PTR(&busdisplay_get_##name##_obj), setter, ZN_ROM_NONE}}

static zn_obj_t busdisplay_get_auto_refresh(zn_obj_t self_in) {
    return zn_obj_new_bool(common_hal_busdisplay_busdisplay_get_auto_refresh(native_display(self_in)));
}
// Takes the truth value of the argument, so 0 or None turns automatic refresh off just as False
// does.
static zn_obj_t busdisplay_set_auto_refresh(zn_obj_t self_in, zn_obj_t value) {
    common_hal_busdisplay_busdisplay_set_auto_refresh(native_display(self_in), zn_obj_is_true(value));
    return zn_const_none;
}
static ZN_DEFINE_CONST_FUN_OBJ_2(busdisplay_set_auto_refresh_obj, busdisplay_set_auto_refresh);
DISPLAY_PROPERTY(auto_refresh, ZN_ROM_PTR(&busdisplay_set_auto_refresh_obj));

static zn_obj_t busdisplay_get_brightness(zn_obj_t self_in) {
    zn_float_t b = common_hal_busdisplay_busdisplay_get_brightness(native_display(self_in));
    // A negative value is the lower layer's sign that the brightness cannot be controlled. It
    // becomes an exception here, so Python code never sees it as a brightness.
    if (b < 0) {
        zn_raise_RuntimeError(ZN_ERROR_TEXT("Brightness not adjustable"));
    }
    return zn_obj_new_float(b);
}
// The range is checked before the display is touched: 1.5 raises and leaves the brightness as it
// was. A display without brightness control then fails with the same RuntimeError as the getter,
// though here the sign is a false return rather than a negative number.
static zn_obj_t busdisplay_set_brightness(zn_obj_t self_in, zn_obj_t value) {
    busdisplay_busdisplay_obj_t *self = native_display(self_in);
    zn_float_t b = zn_arg_validate_float_range(zn_obj_get_float(value), 0, 1, ZN_QSTR_brightness);
    if (!common_hal_busdisplay_busdisplay_set_brightness(self, b)) {
        zn_raise_RuntimeError(ZN_ERROR_TEXT("Brightness not adjustable"));
    }
    return zn_const_none;
}
static ZN_DEFINE_CONST_FUN_OBJ_2(busdisplay_set_brightness_obj, busdisplay_set_brightness);
DISPLAY_PROPERTY(brightness, ZN_ROM_PTR(&busdisplay_set_brightness_obj));

static zn_obj_t busdisplay_get_width(zn_obj_t self_in) {
    return ZN_OBJ_NEW_SMALL_INT(common_hal_busdisplay_busdisplay_get_width(native_display(self_in)));
}
DISPLAY_PROPERTY(width, ZN_ROM_NONE);
static zn_obj_t busdisplay_get_height(zn_obj_t self_in) {
    return ZN_OBJ_NEW_SMALL_INT(common_hal_busdisplay_busdisplay_get_height(native_display(self_in)));
}
DISPLAY_PROPERTY(height, ZN_ROM_NONE);

static zn_obj_t busdisplay_get_rotation(zn_obj_t self_in) {
    return ZN_OBJ_NEW_SMALL_INT(common_hal_busdisplay_busdisplay_get_rotation(native_display(self_in)));
}
static zn_obj_t busdisplay_set_rotation(zn_obj_t self_in, zn_obj_t value) {
    common_hal_busdisplay_busdisplay_set_rotation(native_display(self_in), static_cast<int>(zn_obj_get_int(value)));
    return zn_const_none;
}
static ZN_DEFINE_CONST_FUN_OBJ_2(busdisplay_set_rotation_obj, busdisplay_set_rotation);
DISPLAY_PROPERTY(rotation, ZN_ROM_PTR(&busdisplay_set_rotation_obj));

static zn_obj_t busdisplay_get_bus(zn_obj_t self_in) { return common_hal_busdisplay_busdisplay_get_bus(native_display(self_in)); }
DISPLAY_PROPERTY(bus, ZN_ROM_NONE);

static zn_obj_t busdisplay_get_root_group(zn_obj_t self_in) {
    return common_hal_busdisplay_busdisplay_get_root_group(native_display(self_in));
}
// The argument is first converted to a group pointer by the shared displayio helper. The lower
// layer may then refuse the group, which is reported as ValueError instead of being silently
// ignored.
static zn_obj_t busdisplay_set_root_group(zn_obj_t self_in, zn_obj_t group_in) {
    busdisplay_busdisplay_obj_t *self = native_display(self_in);
    displayio_group_t *group = displayio_root_group_arg(group_in);
    if (!common_hal_busdisplay_busdisplay_set_root_group(self, group)) {
        zn_raise_ValueError(ZN_ERROR_TEXT("Group already used"));
    }
    return zn_const_none;
}
static ZN_DEFINE_CONST_FUN_OBJ_2(busdisplay_set_root_group_obj, busdisplay_set_root_group);
DISPLAY_PROPERTY(root_group, ZN_ROM_PTR(&busdisplay_set_root_group_obj));

// Methods and properties share this table. A property entry points to the object made by
// DISPLAY_PROPERTY, not to its getter, so a new attribute needs both the macro line above and an
// entry here.
static const zn_rom_map_elem_t busdisplay_locals_dict_table[] = {
    {ZN_ROM_QSTR(ZN_QSTR_show), ZN_ROM_PTR(&busdisplay_show_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_refresh), ZN_ROM_PTR(&busdisplay_refresh_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_fill_row), ZN_ROM_PTR(&busdisplay_fill_row_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_auto_refresh), ZN_ROM_PTR(&busdisplay_auto_refresh_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_brightness), ZN_ROM_PTR(&busdisplay_brightness_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_width), ZN_ROM_PTR(&busdisplay_width_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_height), ZN_ROM_PTR(&busdisplay_height_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_rotation), ZN_ROM_PTR(&busdisplay_rotation_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_bus), ZN_ROM_PTR(&busdisplay_bus_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_root_group), ZN_ROM_PTR(&busdisplay_root_group_obj)},
};
static ZN_DEFINE_CONST_DICT(busdisplay_locals_dict, busdisplay_locals_dict_table);

// The accessors flag goes with the property objects in the locals dict; the I2C type, whose dict
// holds only functions, is declared without it.
ZN_DEFINE_CONST_OBJ_TYPE(busdisplay_busdisplay_type, ZN_QSTR_BusDisplay, ZN_TYPE_FLAG_ACCESSORS, make_new, busdisplay_make_new,
                         locals_dict, &busdisplay_locals_dict);

static const zn_rom_map_elem_t busdisplay_module_globals_table[] = {
    {ZN_ROM_QSTR(ZN_QSTR___name__), ZN_ROM_QSTR(ZN_QSTR_busdisplay)},
    {ZN_ROM_QSTR(ZN_QSTR_BusDisplay), ZN_ROM_PTR(&busdisplay_busdisplay_type)},
};
static ZN_DEFINE_CONST_DICT(busdisplay_module_globals, busdisplay_module_globals_table);

// The cast is needed because the module structure takes a non-const dict pointer. The dict itself
// is constant, so nothing may write to it through this pointer.
const zn_obj_module_t busdisplay_module = {{&zn_type_module}, const_cast<zn_obj_dict_t *>(&busdisplay_module_globals)};
