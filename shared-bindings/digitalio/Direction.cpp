// The three enumeration classes of digitalio; each member prints as digitalio.Class.NAME.
#include "shared-bindings/digitalio/Direction.h"

#include "py/runtime.h"

// Holds the shared member objects of Direction, DriveMode and Pull, prints them, and translates
// between Pull objects and the C pull values. A member carries only its type pointer, so its
// address is its whole identity, and both printing and conversion work by comparing addresses. The
// class dictionaries hand scripts pointers to these same constants, which is why validate_pull can
// recognise what a script passes in. A copy of a member would print as the first name of its class
// and be refused by validate_pull.
const digitalio_enum_member_t digitalio_direction_input_obj = {{&digitalio_direction_type}};
const digitalio_enum_member_t digitalio_direction_output_obj = {{&digitalio_direction_type}};
const digitalio_enum_member_t digitalio_drive_mode_push_pull_obj = {{&digitalio_drive_mode_type}};
const digitalio_enum_member_t digitalio_drive_mode_open_drain_obj = {{&digitalio_drive_mode_type}};
const digitalio_enum_member_t digitalio_pull_up_obj = {{&digitalio_pull_type}};
const digitalio_enum_member_t digitalio_pull_down_obj = {{&digitalio_pull_type}};

// Prints the second name for the second member and the first for anything else.
static void print_member(const zn_print_t *print, zn_obj_t self, qstr cls, const digitalio_enum_member_t *second, qstr first_name,
                         qstr second_name) {
    // The cast gives the name constant the type qstr before it enters a variadic call, where the
    // compiler would not convert it to what %q reads.
    zn_printf(print, "%q.%q.%q", static_cast<qstr>(ZN_QSTR_digitalio), cls, self == ZN_OBJ_FROM_PTR(second) ? second_name : first_name);
}

static void direction_print(const zn_print_t *print, zn_obj_t self, zn_print_kind_t kind) {
    (void)kind;
    print_member(print, self, ZN_QSTR_Direction, &digitalio_direction_output_obj, ZN_QSTR_INPUT, ZN_QSTR_OUTPUT);
}

static void drive_mode_print(const zn_print_t *print, zn_obj_t self, zn_print_kind_t kind) {
    (void)kind;
    print_member(print, self, ZN_QSTR_DriveMode, &digitalio_drive_mode_open_drain_obj, ZN_QSTR_PUSH_PULL, ZN_QSTR_OPEN_DRAIN);
}

static void pull_print(const zn_print_t *print, zn_obj_t self, zn_print_kind_t kind) {
    (void)kind;
    print_member(print, self, ZN_QSTR_Pull, &digitalio_pull_down_obj, ZN_QSTR_UP, ZN_QSTR_DOWN);
}

static const zn_rom_map_elem_t direction_locals_table[] = {
    {ZN_ROM_QSTR(ZN_QSTR_INPUT), ZN_ROM_PTR(&digitalio_direction_input_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_OUTPUT), ZN_ROM_PTR(&digitalio_direction_output_obj)},
};
static ZN_DEFINE_CONST_DICT(direction_locals_dict, direction_locals_table);

static const zn_rom_map_elem_t drive_mode_locals_table[] = {
    {ZN_ROM_QSTR(ZN_QSTR_PUSH_PULL), ZN_ROM_PTR(&digitalio_drive_mode_push_pull_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_OPEN_DRAIN), ZN_ROM_PTR(&digitalio_drive_mode_open_drain_obj)},
};
static ZN_DEFINE_CONST_DICT(drive_mode_locals_dict, drive_mode_locals_table);

static const zn_rom_map_elem_t pull_locals_table[] = {
    {ZN_ROM_QSTR(ZN_QSTR_UP), ZN_ROM_PTR(&digitalio_pull_up_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_DOWN), ZN_ROM_PTR(&digitalio_pull_down_obj)},
};
static ZN_DEFINE_CONST_DICT(pull_locals_dict, pull_locals_table);

// No make_new slot is filled in for these three types, so their members are just the constants in
// the dictionaries.
ZN_DEFINE_CONST_OBJ_TYPE(digitalio_direction_type, ZN_QSTR_Direction, ZN_TYPE_FLAG_NONE, print, direction_print, locals_dict,
                         &direction_locals_dict);
ZN_DEFINE_CONST_OBJ_TYPE(digitalio_drive_mode_type, ZN_QSTR_DriveMode, ZN_TYPE_FLAG_NONE, print, drive_mode_print, locals_dict,
                         &drive_mode_locals_dict);
ZN_DEFINE_CONST_OBJ_TYPE(digitalio_pull_type, ZN_QSTR_Pull, ZN_TYPE_FLAG_NONE, print, pull_print, locals_dict, &pull_locals_dict);

// Compares by address and never looks inside the object, so an integer equal to PULL_UP is refused
// just like any other foreign object.
digitalio_pull_t validate_pull(zn_obj_t obj, qstr arg_name) {
    if (obj == ZN_OBJ_FROM_PTR(&digitalio_pull_up_obj)) {
        return PULL_UP;
    }
    if (obj == ZN_OBJ_FROM_PTR(&digitalio_pull_down_obj)) {
        return PULL_DOWN;
    }
    // None is a valid argument and falls through to PULL_NONE; what is left raises here, with
    // arg_name telling the script which parameter was wrong.
    if (obj != zn_const_none) {
        zn_raise_TypeError_varg(ZN_ERROR_TEXT("%q must be of type %q or %q, not %q"), arg_name, ZN_QSTR_Pull, ZN_QSTR_None,
                                zn_obj_get_type_qstr(obj));
    }
    return PULL_NONE;
}

// The inverse of validate_pull: PULL_UP and PULL_DOWN give back their member objects, and any
// other value, PULL_NONE included, gives None.
zn_obj_t digitalio_pull_to_obj(digitalio_pull_t pull) {
    return pull == PULL_UP ? ZN_OBJ_FROM_PTR(&digitalio_pull_up_obj)
           : pull == PULL_DOWN ? ZN_OBJ_FROM_PTR(&digitalio_pull_down_obj)
                               : zn_const_none;
}
