// supervisor.Runtime: properties of the running supervisor (no constructor).
#include "shared-bindings/supervisor/Runtime.h"

#include "py/enum.h"
#include "py/objproperty.h"
#include "py/runtime.h"
#include "shared-bindings/supervisor/RunReason.h"
#include "shared-module/supervisor/__init__.h"
#include "supervisor/shared/reload.h"
#include "supervisor/shared/serial.h"
#include "supervisor/shared/status_leds.h"

// Subsystems that may be absent from a build.
extern bool supervisor_bluetooth_workflow_is_enabled(void) __attribute__((weak));
// A weak function that no file defines has a null address. Code below therefore tests the name
// before calling it; a call without the test would jump to address zero.
extern void supervisor_bluetooth_enable_workflow(void) __attribute__((weak));
extern void supervisor_bluetooth_disable_workflow(void) __attribute__((weak));
extern zn_obj_t common_hal_displayio_get_primary_display(void) __attribute__((weak));
extern void common_hal_displayio_set_primary_display(zn_obj_t display) __attribute__((weak));

// The object holds nothing but its type pointer and can be constant. What the properties report or
// change lives in the subsystems they call.
const super_runtime_obj_t common_hal_supervisor_runtime_obj = {{&supervisor_runtime_type}};

// Makes a getter and its callable object from one name, in the spelling that RUNTIME_PROPERTY
// later pastes together. A comma in the body must sit inside parentheses, because braces do not
// stop the preprocessor from splitting arguments there.
#define RUNTIME_GETTER(name, body)                                        \
    static zn_obj_t supervisor_runtime_get_##name(zn_obj_t self_in) {     \
        (void)self_in;                                                    \
        body                                                              \
    }                                                                     \
    static ZN_DEFINE_CONST_FUN_OBJ_1(supervisor_runtime_get_##name##_obj, supervisor_runtime_get_##name)

// A fixed answer; no USB state is consulted.
RUNTIME_GETTER(usb_connected, { return zn_const_false; });
RUNTIME_GETTER(serial_connected, { return zn_obj_new_bool(serial_connected()); });
RUNTIME_GETTER(serial_bytes_available, { return zn_obj_new_int(static_cast<zn_int_t>(serial_bytes_available())); });
// Turns the stored number into the matching RunReason member, so that scripts can compare it with
// names instead of integers.
RUNTIME_GETTER(run_reason, { return vq_enum_find(&supervisor_run_reason_type, supervisor_get_run_reason()); });
// Reading this property raises NotImplementedError, without a message, and never yields a value.
RUNTIME_GETTER(safe_mode_reason, { zn_raise_NotImplementedError(nullptr); });
RUNTIME_GETTER(autoreload, { return zn_obj_new_bool(autoreload_is_enabled()); });
// The address is tested first and && stops there, so a build without Bluetooth reads as False and
// makes no call.
RUNTIME_GETTER(ble_workflow, {
    return zn_obj_new_bool(supervisor_bluetooth_workflow_is_enabled && supervisor_bluetooth_workflow_is_enabled());
});
RUNTIME_GETTER(rgb_status_brightness, { return ZN_OBJ_NEW_SMALL_INT(get_status_brightness()); });
// Without display support the value is None. Assigning to the property in such a build raises
// instead.
RUNTIME_GETTER(display, {
    return common_hal_displayio_get_primary_display ? common_hal_displayio_get_primary_display() : zn_const_none;
});

// Accepts any object and goes by its truth value, so 1 switches reloading on and None switches it
// off.
static zn_obj_t supervisor_runtime_set_autoreload(zn_obj_t self_in, zn_obj_t value) {
    (void)self_in;
    if (zn_obj_is_true(value)) {
        autoreload_enable();
    } else {
        autoreload_disable();
    }
    return zn_const_none;
}
static ZN_DEFINE_CONST_FUN_OBJ_2(supervisor_runtime_set_autoreload_obj, supervisor_runtime_set_autoreload);

// In a build without Bluetooth an assignment does nothing and raises no error. Each direction
// tests its own function, since the two are separate weak symbols.
static zn_obj_t supervisor_runtime_set_ble_workflow(zn_obj_t self_in, zn_obj_t value) {
    (void)self_in;
    if (zn_obj_is_true(value)) {
        if (supervisor_bluetooth_enable_workflow) {
            supervisor_bluetooth_enable_workflow();
        }
    } else if (supervisor_bluetooth_disable_workflow) {
        supervisor_bluetooth_disable_workflow();
    }
    return zn_const_none;
}
static ZN_DEFINE_CONST_FUN_OBJ_2(supervisor_runtime_set_ble_workflow_obj, supervisor_runtime_set_ble_workflow);

static zn_obj_t supervisor_runtime_set_rgb_status_brightness(zn_obj_t self_in, zn_obj_t value) {
    (void)self_in;
    // The check comes before the cast to uint8_t, where 256 would wrap to 0 and turn the light off
    // instead of failing. The error names the argument as brightness, not as the full property
    // name.
    zn_int_t level = zn_arg_validate_int_range(zn_obj_get_int(value), 0, 255, ZN_QSTR_brightness);
    set_status_brightness(static_cast<uint8_t>(level));
    return zn_const_none;
}
static ZN_DEFINE_CONST_FUN_OBJ_2(supervisor_runtime_set_rgb_status_brightness_obj, supervisor_runtime_set_rgb_status_brightness);

static zn_obj_t supervisor_runtime_set_display(zn_obj_t self_in, zn_obj_t value) {
    (void)self_in;
    // Raises where the getter would return None, so a script learns that its display was not
    // taken.
    if (!common_hal_displayio_set_primary_display) {
        zn_raise_NotImplementedError(nullptr);
    }
    common_hal_displayio_set_primary_display(value);
    return zn_const_none;
}
static ZN_DEFINE_CONST_FUN_OBJ_2(supervisor_runtime_set_display_obj, supervisor_runtime_set_display);

// The three entries are getter, setter and deleter. ZN_ROM_NONE as the setter makes the property
// read-only, and the deleter is None throughout. The name must already have been through
// RUNTIME_GETTER, or the pasted getter object does not exist.
#define RUNTIME_PROPERTY(name, setter) \
    static const zn_obj_property_t supervisor_runtime_##name##_obj = {{&zn_type_property}, {ZN_ROM_PTR(&supervisor_runtime_get_##name##_obj), setter, ZN_ROM_NONE}}

RUNTIME_PROPERTY(usb_connected, ZN_ROM_NONE);
RUNTIME_PROPERTY(serial_connected, ZN_ROM_NONE);
RUNTIME_PROPERTY(serial_bytes_available, ZN_ROM_NONE);
RUNTIME_PROPERTY(run_reason, ZN_ROM_NONE);
RUNTIME_PROPERTY(safe_mode_reason, ZN_ROM_NONE);
// From here on the properties can be assigned to; the ones above are read-only.
RUNTIME_PROPERTY(autoreload, ZN_ROM_PTR(&supervisor_runtime_set_autoreload_obj));
RUNTIME_PROPERTY(ble_workflow, ZN_ROM_PTR(&supervisor_runtime_set_ble_workflow_obj));
RUNTIME_PROPERTY(rgb_status_brightness, ZN_ROM_PTR(&supervisor_runtime_set_rgb_status_brightness_obj));
RUNTIME_PROPERTY(display, ZN_ROM_PTR(&supervisor_runtime_set_display_obj));

// A property becomes visible to Python only through an entry here. Defining it with the macros is
// not enough.
static const zn_rom_map_elem_t supervisor_runtime_locals_dict_table[] = {
    {ZN_ROM_QSTR(ZN_QSTR_usb_connected), ZN_ROM_PTR(&supervisor_runtime_usb_connected_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_serial_connected), ZN_ROM_PTR(&supervisor_runtime_serial_connected_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_serial_bytes_available), ZN_ROM_PTR(&supervisor_runtime_serial_bytes_available_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_run_reason), ZN_ROM_PTR(&supervisor_runtime_run_reason_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_safe_mode_reason), ZN_ROM_PTR(&supervisor_runtime_safe_mode_reason_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_autoreload), ZN_ROM_PTR(&supervisor_runtime_autoreload_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_ble_workflow), ZN_ROM_PTR(&supervisor_runtime_ble_workflow_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_rgb_status_brightness), ZN_ROM_PTR(&supervisor_runtime_rgb_status_brightness_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_display), ZN_ROM_PTR(&supervisor_runtime_display_obj)},
};
static ZN_DEFINE_CONST_DICT(supervisor_runtime_locals_dict, supervisor_runtime_locals_dict_table);

// The accessors flag marks a type whose dict holds property objects, so that reading or assigning
// an attribute runs the getter or setter.
ZN_DEFINE_CONST_OBJ_TYPE(supervisor_runtime_type, ZN_QSTR_Runtime, ZN_TYPE_FLAG_ACCESSORS, locals_dict,
                         &supervisor_runtime_locals_dict);
