// epaperdisplay.EPaperDisplay: an e-paper panel on a display bus, built in the display slot.
#include "shared-bindings/epaperdisplay/__init__.h"

#include "py/objproperty.h"
#include "py/objtype.h"
#include "py/runtime.h"
#include "shared-bindings/displayio/__init__.h"
#include "shared-bindings/microcontroller/Pin.h"
#include "shared-module/displayio/__init__.h"

// A readable buffer holding a whole command sequence, checked entry by entry before use.
static void get_sequence(zn_obj_t obj, bool two_byte, qstr name, const uint8_t **seq, uint32_t *len) {
    zn_buffer_info_t info;
    zn_get_buffer_raise(obj, &info, ZN_BUFFER_READ);
    // The length is capped at 65535 and tested first, so the entry-by-entry check never walks a
    // longer buffer. The two_byte flag tells that check how wide each entry's length field is, so
    // the same bytes can be valid in one form and not in the other. On success the caller gets a
    // pointer into the object's own buffer, not a copy.
    if (info.len > 0xFFFF || !epaperdisplay_sequence_valid(static_cast<const uint8_t *>(info.buf), info.len, two_byte)) {
        zn_raise_ValueError_varg(ZN_ERROR_TEXT("Invalid %q"), name);
    }
    *seq = static_cast<const uint8_t *>(info.buf);
    *len = static_cast<uint32_t>(info.len);
}

// Commands are single bytes, 0 to 0xFF. The range also admits 0x100, one past the largest byte,
// which stands for a command that is not there; this is why the result is 16 bits wide.
static uint16_t command_arg(zn_int_t value, qstr name) {
    return static_cast<uint16_t>(zn_arg_validate_int_range(value, 0, 0x100, name));
}

// Gathers and checks the arguments into one struct, and only then takes a display slot. Every
// check made here raises before that point, so bad arguments cost no slot.
static zn_obj_t epaperdisplay_make_new(const zn_obj_type_t *type, size_t n_args, size_t n_kw, const zn_obj_t *all_args) {
    enum {
        ARG_display_bus, ARG_start_sequence, ARG_stop_sequence, ARG_width, ARG_height, ARG_ram_width, ARG_ram_height,
        ARG_colstart, ARG_rowstart, ARG_rotation, ARG_set_column_window_command, ARG_set_row_window_command,
        ARG_set_current_column_command, ARG_set_current_row_command, ARG_write_black_ram_command, ARG_black_bits_inverted,
        ARG_write_color_ram_command, ARG_color_bits_inverted, ARG_highlight_color, ARG_highlight_color2,
        ARG_refresh_display_command, ARG_refresh_time, ARG_busy_pin, ARG_busy_state, ARG_seconds_per_frame,
        ARG_always_toggle_chip_select, ARG_grayscale, ARG_advanced_color_epaper, ARG_spectra6, ARG_two_byte_sequence_length,
        ARG_start_up_time, ARG_address_little_endian
    };
    // The four window and position commands default to 0x100, so leaving one out means the panel
    // has no such command. The times are taken as objects, not integers, so that fractions of a
    // second can be given.
    static const zn_arg_t allowed_args[] = {
        {ZN_QSTR_display_bus, ZN_ARG_OBJ | ZN_ARG_REQUIRED, {.u_obj = ZN_ROM_NONE}},
        {ZN_QSTR_start_sequence, ZN_ARG_OBJ | ZN_ARG_REQUIRED, {.u_obj = ZN_ROM_NONE}},
        {ZN_QSTR_stop_sequence, ZN_ARG_OBJ | ZN_ARG_REQUIRED, {.u_obj = ZN_ROM_NONE}},
        {ZN_QSTR_width, ZN_ARG_INT | ZN_ARG_KW_ONLY | ZN_ARG_REQUIRED, {.u_int = 0}},
        {ZN_QSTR_height, ZN_ARG_INT | ZN_ARG_KW_ONLY | ZN_ARG_REQUIRED, {.u_int = 0}},
        {ZN_QSTR_ram_width, ZN_ARG_INT | ZN_ARG_KW_ONLY | ZN_ARG_REQUIRED, {.u_int = 0}},
        {ZN_QSTR_ram_height, ZN_ARG_INT | ZN_ARG_KW_ONLY | ZN_ARG_REQUIRED, {.u_int = 0}},
        {ZN_QSTR_colstart, ZN_ARG_INT | ZN_ARG_KW_ONLY, {.u_int = 0}},
        {ZN_QSTR_rowstart, ZN_ARG_INT | ZN_ARG_KW_ONLY, {.u_int = 0}},
        {ZN_QSTR_rotation, ZN_ARG_INT | ZN_ARG_KW_ONLY, {.u_int = 0}},
        {ZN_QSTR_set_column_window_command, ZN_ARG_INT | ZN_ARG_KW_ONLY, {.u_int = 0x100}},
        {ZN_QSTR_set_row_window_command, ZN_ARG_INT | ZN_ARG_KW_ONLY, {.u_int = 0x100}},
        {ZN_QSTR_set_current_column_command, ZN_ARG_INT | ZN_ARG_KW_ONLY, {.u_int = 0x100}},
        {ZN_QSTR_set_current_row_command, ZN_ARG_INT | ZN_ARG_KW_ONLY, {.u_int = 0x100}},
        {ZN_QSTR_write_black_ram_command, ZN_ARG_INT | ZN_ARG_KW_ONLY | ZN_ARG_REQUIRED, {.u_int = 0}},
        {ZN_QSTR_black_bits_inverted, ZN_ARG_BOOL | ZN_ARG_KW_ONLY, {.u_bool = false}},
        {ZN_QSTR_write_color_ram_command, ZN_ARG_OBJ | ZN_ARG_KW_ONLY, {.u_obj = ZN_ROM_NONE}},
        {ZN_QSTR_color_bits_inverted, ZN_ARG_BOOL | ZN_ARG_KW_ONLY, {.u_bool = false}},
        {ZN_QSTR_highlight_color, ZN_ARG_INT | ZN_ARG_KW_ONLY, {.u_int = 0}},
        {ZN_QSTR_highlight_color2, ZN_ARG_INT | ZN_ARG_KW_ONLY, {.u_int = 0}},
        {ZN_QSTR_refresh_display_command, ZN_ARG_OBJ | ZN_ARG_KW_ONLY | ZN_ARG_REQUIRED, {.u_obj = ZN_ROM_NONE}},
        {ZN_QSTR_refresh_time, ZN_ARG_OBJ | ZN_ARG_KW_ONLY, {.u_obj = ZN_ROM_INT(40)}},
        {ZN_QSTR_busy_pin, ZN_ARG_OBJ | ZN_ARG_KW_ONLY, {.u_obj = ZN_ROM_NONE}},
        {ZN_QSTR_busy_state, ZN_ARG_BOOL | ZN_ARG_KW_ONLY, {.u_bool = true}},
        {ZN_QSTR_seconds_per_frame, ZN_ARG_OBJ | ZN_ARG_KW_ONLY, {.u_obj = ZN_ROM_INT(180)}},
        {ZN_QSTR_always_toggle_chip_select, ZN_ARG_BOOL | ZN_ARG_KW_ONLY, {.u_bool = false}},
        {ZN_QSTR_grayscale, ZN_ARG_BOOL | ZN_ARG_KW_ONLY, {.u_bool = false}},
        {ZN_QSTR_advanced_color_epaper, ZN_ARG_BOOL | ZN_ARG_KW_ONLY, {.u_bool = false}},
        {ZN_QSTR_spectra6, ZN_ARG_BOOL | ZN_ARG_KW_ONLY, {.u_bool = false}},
        {ZN_QSTR_two_byte_sequence_length, ZN_ARG_BOOL | ZN_ARG_KW_ONLY, {.u_bool = false}},
        {ZN_QSTR_start_up_time, ZN_ARG_OBJ | ZN_ARG_KW_ONLY, {.u_obj = ZN_ROM_INT(0)}},
        {ZN_QSTR_address_little_endian, ZN_ARG_BOOL | ZN_ARG_KW_ONLY, {.u_bool = false}},
    };
    zn_arg_val_t args[ZN_ARRAY_SIZE(allowed_args)];
    zn_arg_parse_all_kw_array(n_args, n_kw, all_args, ZN_ARRAY_SIZE(allowed_args), allowed_args, args);
    // Zeroes every field, so whatever is not assigned below reads as 0, false or null.
    epaperdisplay_construct_args_t a = {};
    a.bus = args[ARG_display_bus].u_obj;
    // Must be set before the sequences are read, because get_sequence needs it to parse them.
    a.two_byte_sequence_length = args[ARG_two_byte_sequence_length].u_bool;
    get_sequence(args[ARG_start_sequence].u_obj, a.two_byte_sequence_length, ZN_QSTR_start_sequence, &a.start_sequence,
                 &a.start_sequence_len);
    get_sequence(args[ARG_stop_sequence].u_obj, a.two_byte_sequence_length, ZN_QSTR_stop_sequence, &a.stop_sequence,
                 &a.stop_sequence_len);
    zn_obj_t refresh = args[ARG_refresh_display_command].u_obj;
    // Room for the longest form of one entry without data: a command byte and a two-byte length.
    // The zeros already spell a length of 0, so only the command has to be filled in.
    uint8_t one_command[3] = {0, 0, 0};
    if (zn_obj_is_small_int(refresh)) {
        one_command[0] = static_cast<uint8_t>(command_arg(ZN_OBJ_SMALL_INT_VALUE(refresh), ZN_QSTR_refresh_display_command));
        // The pointer refers to this function's own stack, so it is good only until make_new
        // returns.
        a.refresh_sequence = one_command;
        // Command 0x20 becomes 20 00 with one-byte lengths, and 20 00 00 with two-byte lengths.
        // Either way it is a valid sequence of one entry with no data.
        a.refresh_sequence_len = a.two_byte_sequence_length ? 3 : 2;
    } else {
        zn_buffer_info_t info;
        // Tested here so that an object that is neither a small integer nor a buffer gives a
        // ValueError naming the argument. Without it, get_sequence would raise its own buffer
        // error.
        if (!zn_get_buffer(refresh, &info, ZN_BUFFER_READ)) {
            zn_raise_ValueError_varg(ZN_ERROR_TEXT("Invalid %q"), ZN_QSTR_refresh_display_command);
        }
        get_sequence(refresh, a.two_byte_sequence_length, ZN_QSTR_refresh_display_command, &a.refresh_sequence,
                     &a.refresh_sequence_len);
    }
    zn_int_t rotation = args[ARG_rotation].u_int;
    // The remainder is also nonzero for negative angles that are not multiples of 90, so -45 is
    // refused and -90 passes.
    if (rotation % 90 != 0) {
        zn_raise_ValueError(ZN_ERROR_TEXT("Display rotation must be in 90 degree increments"));
    }
    // One band row of the widest side must fit the refresh buffer.
    a.width = static_cast<uint16_t>(zn_arg_validate_int_range(args[ARG_width].u_int, 1, 1024, ZN_QSTR_width));
    a.height = static_cast<uint16_t>(zn_arg_validate_int_range(args[ARG_height].u_int, 1, 1024, ZN_QSTR_height));
    // The controller's memory may be larger than the panel, so its sides are limited only by the
    // 16-bit fields that hold them.
    a.ram_width = static_cast<uint16_t>(zn_arg_validate_int_range(args[ARG_ram_width].u_int, 1, 65535, ZN_QSTR_ram_width));
    a.ram_height = static_cast<uint16_t>(zn_arg_validate_int_range(args[ARG_ram_height].u_int, 1, 65535, ZN_QSTR_ram_height));
    a.colstart = static_cast<int16_t>(args[ARG_colstart].u_int);
    a.rowstart = static_cast<int16_t>(args[ARG_rowstart].u_int);
    // C++ keeps the sign of the left operand in a remainder, so -90 % 360 is -90. Adding 360 gives
    // 270, and the second remainder brings 0 + 360 back to 0. The result is 0, 90, 180 or 270.
    a.rotation = static_cast<uint16_t>(((rotation % 360) + 360) % 360);
    a.set_column_window_command = command_arg(args[ARG_set_column_window_command].u_int, ZN_QSTR_set_column_window_command);
    a.set_row_window_command = command_arg(args[ARG_set_row_window_command].u_int, ZN_QSTR_set_row_window_command);
    a.set_current_column_command = command_arg(args[ARG_set_current_column_command].u_int, ZN_QSTR_set_current_column_command);
    a.set_current_row_command = command_arg(args[ARG_set_current_row_command].u_int, ZN_QSTR_set_current_row_command);
    a.write_black_ram_command = command_arg(args[ARG_write_black_ram_command].u_int, ZN_QSTR_write_black_ram_command);
    a.black_bits_inverted = args[ARG_black_bits_inverted].u_bool;
    zn_obj_t colour = args[ARG_write_color_ram_command].u_obj;
    // None, the default, means there is no second colour memory and is stored as 0x100, the same
    // mark the other optional commands use. It is tested first because None cannot be converted to
    // an integer.
    a.write_color_ram_command =
        colour == zn_const_none ? 0x100 : command_arg(zn_obj_get_int(colour), ZN_QSTR_write_color_ram_command);
    a.color_bits_inverted = args[ARG_color_bits_inverted].u_bool;
    // Keeps the low 24 bits, the red, green and blue bytes. Higher bits are dropped without an
    // error.
    a.highlight_color = static_cast<uint32_t>(args[ARG_highlight_color].u_int) & 0xFFFFFFu;
    a.highlight_color2 = static_cast<uint32_t>(args[ARG_highlight_color2].u_int) & 0xFFFFFFu;
    a.refresh_time = zn_obj_get_float(args[ARG_refresh_time].u_obj);
    // The pin is optional. One already in use raises here, while no display slot has been taken
    // yet.
    a.busy_pin = validate_obj_is_free_pin_or_none(args[ARG_busy_pin].u_obj, ZN_QSTR_busy_pin);
    a.busy_state = args[ARG_busy_state].u_bool;
    a.seconds_per_frame = zn_obj_get_float(args[ARG_seconds_per_frame].u_obj);
    a.always_toggle_chip_select = args[ARG_always_toggle_chip_select].u_bool;
    a.grayscale = args[ARG_grayscale].u_bool;
    a.acep = args[ARG_advanced_color_epaper].u_bool;
    a.spectra6 = args[ARG_spectra6].u_bool;
    a.start_up_time = zn_obj_get_float(args[ARG_start_up_time].u_obj);
    a.address_little_endian = args[ARG_address_little_endian].u_bool;
    // Only these two bus types are supported. The test stands before the slot is requested, so a
    // wrong bus is reported even when no slot is free.
    if (!zn_obj_is_type(a.bus, &fourwire_fourwire_type) && !zn_obj_is_type(a.bus, &i2cdisplaybus_i2cdisplaybus_type)) {
        zn_raise_ValueError(ZN_ERROR_TEXT("Unsupported display bus type"));
    }
    primary_display_t *slot = allocate_display_or_raise();
    // The display object is a member of the slot, not a separate allocation, so unlike a Palette
    // or TileGrid it does not come from zn_obj_malloc.
    epaperdisplay_epaperdisplay_obj_t *self = &slot->epaper_display;
    // The slot stays free (NoneType) until the construction has succeeded.
    common_hal_epaperdisplay_epaperdisplay_construct(self, &a);
    // Must stay after the construct call: an error raised there skips this line, and the slot can
    // then be handed out again. The type is also what native_display looks for in later calls.
    self->base.type = &epaperdisplay_epaperdisplay_type;
    return ZN_OBJ_FROM_PTR(self);
}

// Entry point for every method and property that touches the display. It reaches the native part
// of a subclass instance and raises if that part has not been initialised.
static epaperdisplay_epaperdisplay_obj_t *native_display(zn_obj_t self_in) {
    zn_obj_t native = zn_obj_cast_to_native_base(self_in, &epaperdisplay_epaperdisplay_type);
    zn_obj_assert_native_inited(native);
    return static_cast<epaperdisplay_epaperdisplay_obj_t *>(ZN_OBJ_TO_PTR(native));
}

// Ignores both arguments and always raises. The name stays in the table so that a call to show
// gets a message pointing to root_group and not a plain missing-attribute error.
static zn_obj_t epaperdisplay_show(zn_obj_t self_in, zn_obj_t group) {
    zn_raise_AttributeError(ZN_ERROR_TEXT(".show(x) removed. Use .root_group = x"));
}
static ZN_DEFINE_CONST_FUN_OBJ_2(epaperdisplay_show_obj, epaperdisplay_show);

static zn_obj_t epaperdisplay_refresh(zn_obj_t self_in) {
    // A refused refresh returns false and becomes an exception, so a script cannot miss it.
    // time_to_refresh tells a caller how long to wait before trying again.
    if (!common_hal_epaperdisplay_epaperdisplay_refresh(native_display(self_in))) {
        zn_raise_RuntimeError(ZN_ERROR_TEXT("Refresh too soon"));
    }
    return zn_const_none;
}
static ZN_DEFINE_CONST_FUN_OBJ_1(epaperdisplay_refresh_obj, epaperdisplay_refresh);

// Swaps the start sequence and the refresh interval of a display that already exists. If
// seconds_per_frame is left out it becomes 180; the interval in force before is not kept.
static zn_obj_t epaperdisplay_update_refresh_mode(size_t n_args, const zn_obj_t *pos_args, zn_map_t *kw_args) {
    enum { ARG_start_sequence, ARG_seconds_per_frame };
    static const zn_arg_t allowed_args[] = {
        {ZN_QSTR_start_sequence, ZN_ARG_OBJ | ZN_ARG_REQUIRED, {.u_obj = ZN_ROM_NONE}},
        {ZN_QSTR_seconds_per_frame, ZN_ARG_OBJ, {.u_obj = ZN_ROM_INT(180)}},
    };
    // Resolved before parsing because the sequence check below needs the display's own settings.
    epaperdisplay_epaperdisplay_obj_t *self = native_display(pos_args[0]);
    zn_arg_val_t args[ZN_ARRAY_SIZE(allowed_args)];
    // Skips self, which the parser has no entry for. The function object requires at least one
    // argument, so the subtraction cannot wrap.
    zn_arg_parse_all(n_args - 1, pos_args + 1, kw_args, ZN_ARRAY_SIZE(allowed_args), allowed_args, args);
    const uint8_t *seq;
    uint32_t len;
    // The length form was chosen at construction and cannot be changed here, so a new sequence
    // must use the same one. An invalid sequence raises before the display is touched.
    get_sequence(args[ARG_start_sequence].u_obj, self->two_byte_sequence_length, ZN_QSTR_start_sequence, &seq, &len);
    epaperdisplay_epaperdisplay_change_refresh_mode_parameters(self, seq, len,
                                                               zn_obj_get_float(args[ARG_seconds_per_frame].u_obj));
    return zn_const_none;
}
static ZN_DEFINE_CONST_FUN_OBJ_KW(epaperdisplay_update_refresh_mode_obj, 1, epaperdisplay_update_refresh_mode);

// Builds the property object from a getter found by its name, epaperdisplay_get_ plus the
// property's name, which must be defined above the use. Passing ZN_ROM_NONE as the setter makes
// the property read-only.
#define DISPLAY_PROPERTY(name, setter)                                                                        \
    static ZN_DEFINE_CONST_FUN_OBJ_1(epaperdisplay_get_##name##_obj, epaperdisplay_get_##name);               \
    static const zn_obj_property_t epaperdisplay_##name##_obj = {                                             \
        {&zn_type_property}, {ZN_ROM_PTR(&epaperdisplay_get_##name##_obj), setter, ZN_ROM_NONE}}

static zn_obj_t epaperdisplay_get_time_to_refresh(zn_obj_t self_in) {
    uint32_t ms = common_hal_epaperdisplay_epaperdisplay_get_time_to_refresh(native_display(self_in));
    // Milliseconds become seconds with a tenth added, so 1500 ms is reported as 1.6 and a script
    // that sleeps for that long wakes after the wait is over. Zero stays exactly 0.0, so it can be
    // tested for directly.
    return zn_obj_new_float(ms == 0 ? 0.0f : static_cast<zn_float_t>(ms + 100u) / 1000.0f);
}
DISPLAY_PROPERTY(time_to_refresh, ZN_ROM_NONE);

static zn_obj_t epaperdisplay_get_busy(zn_obj_t self_in) {
    return zn_obj_new_bool(common_hal_epaperdisplay_epaperdisplay_get_busy(native_display(self_in)));
}
DISPLAY_PROPERTY(busy, ZN_ROM_NONE);

static zn_obj_t epaperdisplay_get_width(zn_obj_t self_in) { return ZN_OBJ_NEW_SMALL_INT(native_display(self_in)->core.width); }
DISPLAY_PROPERTY(width, ZN_ROM_NONE);
static zn_obj_t epaperdisplay_get_height(zn_obj_t self_in) {
    return ZN_OBJ_NEW_SMALL_INT(native_display(self_in)->core.height);
}
DISPLAY_PROPERTY(height, ZN_ROM_NONE);
static zn_obj_t epaperdisplay_get_bus(zn_obj_t self_in) { return native_display(self_in)->bus.bus; }
DISPLAY_PROPERTY(bus, ZN_ROM_NONE);

static zn_obj_t epaperdisplay_get_rotation(zn_obj_t self_in) {
    return ZN_OBJ_NEW_SMALL_INT(native_display(self_in)->core.rotation);
}
static zn_obj_t epaperdisplay_set_rotation(zn_obj_t self_in, zn_obj_t value) {
    epaperdisplay_epaperdisplay_obj_t *self = native_display(self_in);
    zn_int_t r = zn_obj_get_int(value);
    if (r % 90 != 0) {
        zn_raise_ValueError(ZN_ERROR_TEXT("Display rotation must be in 90 degree increments"));
    }
    // Whole turns are removed but the sign is kept: 450 becomes 90, while -90 is passed on as -90.
    // The parameter is a signed int for that reason, and the constructor does its own wrapping to
    // 0 to 270.
    common_hal_epaperdisplay_epaperdisplay_set_rotation(self, static_cast<int>(r % 360));
    return zn_const_none;
}
static ZN_DEFINE_CONST_FUN_OBJ_2(epaperdisplay_set_rotation_obj, epaperdisplay_set_rotation);
DISPLAY_PROPERTY(rotation, ZN_ROM_PTR(&epaperdisplay_set_rotation_obj));

static zn_obj_t epaperdisplay_get_root_group(zn_obj_t self_in) {
    displayio_group_t *g = native_display(self_in)->core.current_group;
    // A null pointer means no group is shown and reads as None, the reverse of the conversion in
    // displayio_root_group_arg.
    return g == nullptr ? zn_const_none : ZN_OBJ_FROM_PTR(g);
}
static zn_obj_t epaperdisplay_set_root_group(zn_obj_t self_in, zn_obj_t group_in) {
    epaperdisplay_epaperdisplay_obj_t *self = native_display(self_in);
    // Converted before the display is changed, so a value of the wrong type raises and leaves the
    // current group showing. None comes back as null and takes the group off the display.
    displayio_group_t *group = displayio_root_group_arg(group_in);
    // A group already shown elsewhere is left unattached without an error.
    common_hal_epaperdisplay_epaperdisplay_set_root_group(self, group);
    return zn_const_none;
}
static ZN_DEFINE_CONST_FUN_OBJ_2(epaperdisplay_set_root_group_obj, epaperdisplay_set_root_group);
DISPLAY_PROPERTY(root_group, ZN_ROM_PTR(&epaperdisplay_set_root_group_obj));

// A property defined with DISPLAY_PROPERTY can be reached from Python only once it is listed here.
static const zn_rom_map_elem_t epaperdisplay_locals_dict_table[] = {
    {ZN_ROM_QSTR(ZN_QSTR_show), ZN_ROM_PTR(&epaperdisplay_show_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_refresh), ZN_ROM_PTR(&epaperdisplay_refresh_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_update_refresh_mode), ZN_ROM_PTR(&epaperdisplay_update_refresh_mode_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_time_to_refresh), ZN_ROM_PTR(&epaperdisplay_time_to_refresh_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_busy), ZN_ROM_PTR(&epaperdisplay_busy_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_width), ZN_ROM_PTR(&epaperdisplay_width_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_height), ZN_ROM_PTR(&epaperdisplay_height_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_rotation), ZN_ROM_PTR(&epaperdisplay_rotation_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_bus), ZN_ROM_PTR(&epaperdisplay_bus_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_root_group), ZN_ROM_PTR(&epaperdisplay_root_group_obj)},
};
static ZN_DEFINE_CONST_DICT(epaperdisplay_locals_dict, epaperdisplay_locals_dict_table);

ZN_DEFINE_CONST_OBJ_TYPE(epaperdisplay_epaperdisplay_type, ZN_QSTR_EPaperDisplay, ZN_TYPE_FLAG_ACCESSORS, make_new,
                         epaperdisplay_make_new, locals_dict, &epaperdisplay_locals_dict);

static const zn_rom_map_elem_t epaperdisplay_module_globals_table[] = {
    {ZN_ROM_QSTR(ZN_QSTR___name__), ZN_ROM_QSTR(ZN_QSTR_epaperdisplay)},
    {ZN_ROM_QSTR(ZN_QSTR_EPaperDisplay), ZN_ROM_PTR(&epaperdisplay_epaperdisplay_type)},
};
static ZN_DEFINE_CONST_DICT(epaperdisplay_module_globals, epaperdisplay_module_globals_table);

const zn_obj_module_t epaperdisplay_module = {{&zn_type_module}, const_cast<zn_obj_dict_t *>(&epaperdisplay_module_globals)};
