// supervisor.Status_Bar: console and display switches of the status bar (no constructor).
#include "shared-bindings/supervisor/StatusBar.h"

#include "py/objproperty.h"
#include "py/runtime.h"
#include "shared-module/supervisor/StatusBar.h"

// Offers two on/off switches to Python as properties that can be read and assigned. An access
// recovers the object pointer and goes on to the shared status bar function for that switch, so
// this code keeps no copy of the setting. Assigned values count by their truth, and reads give
// back a plain True or False.
static supervisor_status_bar_obj_t *status_bar_self(zn_obj_t self_in) {
    return static_cast<supervisor_status_bar_obj_t *>(ZN_OBJ_TO_PTR(self_in));
}

static zn_obj_t supervisor_status_bar_get_console(zn_obj_t self_in) {
    return zn_obj_new_bool(shared_module_supervisor_status_bar_get_console(status_bar_self(self_in)));
}
static ZN_DEFINE_CONST_FUN_OBJ_1(supervisor_status_bar_get_console_obj, supervisor_status_bar_get_console);

// Truth is what counts, not meaning: an empty list switches the console off, but the string "off"
// switches it on because it is not empty.
static zn_obj_t supervisor_status_bar_set_console(zn_obj_t self_in, zn_obj_t value) {
    shared_module_supervisor_status_bar_set_console(status_bar_self(self_in), zn_obj_is_true(value));
    return zn_const_none;
}
static ZN_DEFINE_CONST_FUN_OBJ_2(supervisor_status_bar_set_console_obj, supervisor_status_bar_set_console);

// The entries are getter, setter and deleter in that order. None in the last place means the
// attribute cannot be deleted.
static const zn_obj_property_t supervisor_status_bar_console_obj = {
    {&zn_type_property},
    {ZN_ROM_PTR(&supervisor_status_bar_get_console_obj), ZN_ROM_PTR(&supervisor_status_bar_set_console_obj), ZN_ROM_NONE},
};

static zn_obj_t supervisor_status_bar_get_display(zn_obj_t self_in) {
    return zn_obj_new_bool(shared_module_supervisor_status_bar_get_display(status_bar_self(self_in)));
}
static ZN_DEFINE_CONST_FUN_OBJ_1(supervisor_status_bar_get_display_obj, supervisor_status_bar_get_display);

// Follows the same truth rule as the console setter, but calls a separate function, so one switch
// can be changed without naming the other.
static zn_obj_t supervisor_status_bar_set_display(zn_obj_t self_in, zn_obj_t value) {
    shared_module_supervisor_status_bar_set_display(status_bar_self(self_in), zn_obj_is_true(value));
    return zn_const_none;
}
static ZN_DEFINE_CONST_FUN_OBJ_2(supervisor_status_bar_set_display_obj, supervisor_status_bar_set_display);

static const zn_obj_property_t supervisor_status_bar_display_obj = {
    {&zn_type_property},
    {ZN_ROM_PTR(&supervisor_status_bar_get_display_obj), ZN_ROM_PTR(&supervisor_status_bar_set_display_obj), ZN_ROM_NONE},
};

static const zn_rom_map_elem_t supervisor_status_bar_locals_dict_table[] = {
    {ZN_ROM_QSTR(ZN_QSTR_console), ZN_ROM_PTR(&supervisor_status_bar_console_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_display), ZN_ROM_PTR(&supervisor_status_bar_display_obj)},
};
static ZN_DEFINE_CONST_DICT(supervisor_status_bar_locals_dict, supervisor_status_bar_locals_dict_table);

// The accessors flag is needed because both entries of the dict are property objects, not plain
// values or methods.
ZN_DEFINE_CONST_OBJ_TYPE(supervisor_status_bar_type, ZN_QSTR_Status_Bar, ZN_TYPE_FLAG_ACCESSORS, locals_dict,
                         &supervisor_status_bar_locals_dict);
