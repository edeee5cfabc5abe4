// digitalio.DigitalInOut(pin): one line as a digital input or output.
#include "shared-bindings/digitalio/DigitalInOut.h"

#include "py/gc.h"
#include "py/objproperty.h"
#include "py/objtype.h"
#include "py/runtime.h"
#include "shared-bindings/digitalio/Direction.h"
#include "shared-bindings/microcontroller/Pin.h"
#include "shared-bindings/util.h"
#include "supervisor/port.h"

// The DigitalInOut behind self: the object itself, or the native part of an instance of a Python
// subclass; anything else (a method called unbound on another object) raises TypeError.
static digitalio_digitalinout_obj_t *native_self(zn_obj_t self_in) {
    zn_obj_t native = zn_obj_cast_to_native_base(self_in, ZN_OBJ_FROM_PTR(&digitalio_digitalinout_type));
    // The validator is called for its error: an object without a DigitalInOut base cannot have
    // this type, so it raises and the null handle is never used below.
    if (native == ZN_OBJ_NULL) {
        zn_arg_validate_type(self_in, &digitalio_digitalinout_type, ZN_QSTR_self);
    }
    // A Python subclass can override __init__ and not call the base one, which leaves the native
    // part unbuilt; this raises for such an instance.
    zn_obj_assert_native_inited(native);
    return static_cast<digitalio_digitalinout_obj_t *>(ZN_OBJ_TO_PTR(native));
}

// The entry check for the methods and properties that touch the line. Only deinit and __enter__ do
// without it.
static digitalio_digitalinout_obj_t *live_self(zn_obj_t self_in) {
    digitalio_digitalinout_obj_t *self = native_self(self_in);
    if (common_hal_digitalio_digitalinout_deinited(self)) {
        raise_deinited_error();
    }
    return self;
}

// One rule turns the implementation's result codes into errors.
static void check_result(digitalinout_result_t result) {
    // Codes other than the two tested here return silently, DIGITALINOUT_OK among them, so a new
    // failure code needs a branch of its own to reach Python.
    if (result == DIGITALINOUT_PIN_BUSY) {
        zn_raise_ValueError_varg(ZN_ERROR_TEXT("%q in use"), ZN_QSTR_Pin);
    }
    if (result == DIGITALINOUT_INVALID_PULL) {
        zn_raise_ValueError_varg(ZN_ERROR_TEXT("Invalid %q"), ZN_QSTR_pull);
    }
}

// Compares by identity with the two DriveMode objects, so an integer or None ends in the
// ValueError. No return follows the raise because it does not come back.
static digitalio_drive_mode_t validate_drive_mode(zn_obj_t obj) {
    if (obj == ZN_OBJ_FROM_PTR(&digitalio_drive_mode_push_pull_obj)) {
        return DRIVE_MODE_PUSH_PULL;
    }
    if (obj == ZN_OBJ_FROM_PTR(&digitalio_drive_mode_open_drain_obj)) {
        return DRIVE_MODE_OPEN_DRAIN;
    }
    zn_raise_ValueError_varg(ZN_ERROR_TEXT("Invalid %q"), ZN_QSTR_drive_mode);
}

const mcu_pin_obj_t *common_hal_digitalio_validate_pin(zn_obj_t obj) { return validate_obj_is_free_pin(obj, ZN_QSTR_pin); }

static zn_obj_t digitalio_digitalinout_make_new(const zn_obj_type_t *type, size_t n_args, size_t n_kw, const zn_obj_t *args) {
    (void)type;
    // Exactly one positional argument is taken, and the final false bars keywords.
    zn_arg_check_num(n_args, n_kw, 1, 1, false);
    // The pin is checked before anything is allocated, so a wrong or busy pin raises without
    // leaving an object behind.
    const mcu_pin_obj_t *pin = common_hal_digitalio_validate_pin(args[0]);
    digitalio_digitalinout_obj_t *self = zn_obj_malloc<digitalio_digitalinout_obj_t>(&digitalio_digitalinout_type);
    // The fields get a defined state before construct runs, because the object is returned even
    // when construct fails and the getters may then read them.
    self->direction = DIRECTION_INPUT;
    self->value = false;
    self->drive_mode = DRIVE_MODE_PUSH_PULL;
    self->pull = PULL_NONE;
    // A failed construction still gives an object (its line just does not respond).
    common_hal_digitalio_digitalinout_construct(self, pin);
    return ZN_OBJ_FROM_PTR(self);
}

// Uses native_self and not live_self, so a second deinit, such as one inside a with block and one
// at its end, does not raise the deinitialised error here.
static zn_obj_t digitalio_digitalinout_deinit(zn_obj_t self_in) {
    common_hal_digitalio_digitalinout_deinit(native_self(self_in));
    return zn_const_none;
}
static ZN_DEFINE_CONST_FUN_OBJ_1(digitalio_digitalinout_deinit_obj, digitalio_digitalinout_deinit);

// Returns self_in itself and not its native part, so a with statement on a Python subclass yields
// the subclass instance.
static zn_obj_t digitalio_digitalinout___enter__(zn_obj_t self_in) { return self_in; }
static ZN_DEFINE_CONST_FUN_OBJ_1(digitalio_digitalinout___enter___obj, digitalio_digitalinout___enter__);

static zn_obj_t digitalio_digitalinout_switch_to_output(size_t n_args, const zn_obj_t *pos_args, zn_map_t *kw_args) {
    enum { ARG_value, ARG_drive_mode };
    // Neither argument is keyword-only, so switch_to_output(True, DriveMode.OPEN_DRAIN) works;
    // with no arguments the line is asked for low and push-pull.
    static const zn_arg_t allowed_args[] = {
        {ZN_QSTR_value, ZN_ARG_BOOL, {.u_bool = false}},
        {ZN_QSTR_drive_mode, ZN_ARG_OBJ, {.u_rom_obj = ZN_ROM_PTR(&digitalio_drive_mode_push_pull_obj)}},
    };
    digitalio_digitalinout_obj_t *self = live_self(pos_args[0]);
    zn_arg_val_t args[ZN_ARRAY_SIZE(allowed_args)];
    zn_arg_parse_all(n_args - 1, pos_args + 1, kw_args, ZN_ARRAY_SIZE(allowed_args), allowed_args, args);
    // The mode is validated before the implementation is called, so a bad one raises with the line
    // still as it was.
    digitalio_drive_mode_t mode = validate_drive_mode(args[ARG_drive_mode].u_obj);
    check_result(common_hal_digitalio_digitalinout_switch_to_output(self, args[ARG_value].u_bool, mode));
    return zn_const_none;
}
static ZN_DEFINE_CONST_FUN_OBJ_KW(digitalio_digitalinout_switch_to_output_obj, 1, digitalio_digitalinout_switch_to_output);

static zn_obj_t digitalio_digitalinout_switch_to_input(size_t n_args, const zn_obj_t *pos_args, zn_map_t *kw_args) {
    enum { ARG_pull };
    static const zn_arg_t allowed_args[] = {
        {ZN_QSTR_pull, ZN_ARG_OBJ, {.u_rom_obj = ZN_ROM_NONE}},
    };
    digitalio_digitalinout_obj_t *self = live_self(pos_args[0]);
    zn_arg_val_t args[ZN_ARRAY_SIZE(allowed_args)];
    zn_arg_parse_all(n_args - 1, pos_args + 1, kw_args, ZN_ARRAY_SIZE(allowed_args), allowed_args, args);
    // validate_pull runs while the arguments are evaluated, so a bad pull raises before the
    // direction changes. A pull that it accepts but the implementation refuses is reported by
    // check_result.
    check_result(common_hal_digitalio_digitalinout_switch_to_input(self, validate_pull(args[ARG_pull].u_obj, ZN_QSTR_pull)));
    return zn_const_none;
}
static ZN_DEFINE_CONST_FUN_OBJ_KW(digitalio_digitalinout_switch_to_input_obj, 1, digitalio_digitalinout_switch_to_input);

// ---- Properties ----

static zn_obj_t digitalio_digitalinout_get_direction(zn_obj_t self_in) {
    digitalio_digitalinout_obj_t *self = live_self(self_in);
    // The same two Direction objects are returned each time, which is what lets the setter below
    // compare by identity.
    return common_hal_digitalio_digitalinout_get_direction(self) == DIRECTION_OUTPUT ? ZN_OBJ_FROM_PTR(&digitalio_direction_output_obj)
                                                                                     : ZN_OBJ_FROM_PTR(&digitalio_direction_input_obj);
}
static ZN_DEFINE_CONST_FUN_OBJ_1(digitalio_digitalinout_get_direction_obj, digitalio_digitalinout_get_direction);

// Assigning a direction is a full switch with default settings, even when the direction stays the
// same: an open-drain output at true that is assigned OUTPUT again is asked for false and
// push-pull. Use switch_to_output to choose the value and mode in the same step.
static zn_obj_t digitalio_digitalinout_set_direction(zn_obj_t self_in, zn_obj_t value) {
    digitalio_digitalinout_obj_t *self = live_self(self_in);
    if (value == ZN_OBJ_FROM_PTR(&digitalio_direction_input_obj)) {
        check_result(common_hal_digitalio_digitalinout_switch_to_input(self, PULL_NONE));
    } else if (value == ZN_OBJ_FROM_PTR(&digitalio_direction_output_obj)) {
        check_result(common_hal_digitalio_digitalinout_switch_to_output(self, false, DRIVE_MODE_PUSH_PULL));
    } else {
        zn_raise_ValueError_varg(ZN_ERROR_TEXT("Invalid %q"), ZN_QSTR_direction);
    }
    return zn_const_none;
}
static ZN_DEFINE_CONST_FUN_OBJ_2(digitalio_digitalinout_set_direction_obj, digitalio_digitalinout_set_direction);

// Makes no direction check, so an output can be read as well as an input.
static zn_obj_t digitalio_digitalinout_get_value(zn_obj_t self_in) {
    return zn_obj_new_bool(common_hal_digitalio_digitalinout_get_value(live_self(self_in)));
}
static ZN_DEFINE_CONST_FUN_OBJ_1(digitalio_digitalinout_get_value_obj, digitalio_digitalinout_get_value);

static zn_obj_t digitalio_digitalinout_set_value(zn_obj_t self_in, zn_obj_t value) {
    digitalio_digitalinout_obj_t *self = live_self(self_in);
    // An input has no level to drive, so assigning to it raises instead of being quietly dropped.
    if (common_hal_digitalio_digitalinout_get_direction(self) == DIRECTION_INPUT) {
        zn_raise_AttributeError(ZN_ERROR_TEXT("Cannot set value when direction is input."));
    }
    // Any object is taken by its Python truth value: 1 or a non-empty string counts as true, 0 or
    // None as false.
    common_hal_digitalio_digitalinout_set_value(self, zn_obj_is_true(value));
    return zn_const_none;
}
static ZN_DEFINE_CONST_FUN_OBJ_2(digitalio_digitalinout_set_value_obj, digitalio_digitalinout_set_value);

// Shared by the drive_mode getter and setter. It goes through live_self first, so a deinitialised
// object gets that error and not one about its direction.
static digitalio_digitalinout_obj_t *live_output(zn_obj_t self_in) {
    digitalio_digitalinout_obj_t *self = live_self(self_in);
    if (common_hal_digitalio_digitalinout_get_direction(self) == DIRECTION_INPUT) {
        zn_raise_AttributeError(ZN_ERROR_TEXT("Drive mode not used when direction is input."));
    }
    return self;
}

static zn_obj_t digitalio_digitalinout_get_drive_mode(zn_obj_t self_in) {
    return common_hal_digitalio_digitalinout_get_drive_mode(live_output(self_in)) == DRIVE_MODE_OPEN_DRAIN
               ? ZN_OBJ_FROM_PTR(&digitalio_drive_mode_open_drain_obj)
               : ZN_OBJ_FROM_PTR(&digitalio_drive_mode_push_pull_obj);
}
static ZN_DEFINE_CONST_FUN_OBJ_1(digitalio_digitalinout_get_drive_mode_obj, digitalio_digitalinout_get_drive_mode);

static zn_obj_t digitalio_digitalinout_set_drive_mode(zn_obj_t self_in, zn_obj_t value) {
    // The direction is tested before the new value, so on an input even an invalid mode gives the
    // AttributeError.
    digitalio_digitalinout_obj_t *self = live_output(self_in);
    check_result(common_hal_digitalio_digitalinout_set_drive_mode(self, validate_drive_mode(value)));
    return zn_const_none;
}
static ZN_DEFINE_CONST_FUN_OBJ_2(digitalio_digitalinout_set_drive_mode_obj, digitalio_digitalinout_set_drive_mode);

// The counterpart of live_output for the pull property: reading or assigning pull on an output
// raises AttributeError.
static digitalio_digitalinout_obj_t *live_input(zn_obj_t self_in) {
    digitalio_digitalinout_obj_t *self = live_self(self_in);
    if (common_hal_digitalio_digitalinout_get_direction(self) == DIRECTION_OUTPUT) {
        zn_raise_AttributeError(ZN_ERROR_TEXT("Pull not used when direction is output."));
    }
    return self;
}

static zn_obj_t digitalio_digitalinout_get_pull(zn_obj_t self_in) {
    return digitalio_pull_to_obj(common_hal_digitalio_digitalinout_get_pull(live_input(self_in)));
}
static ZN_DEFINE_CONST_FUN_OBJ_1(digitalio_digitalinout_get_pull_obj, digitalio_digitalinout_get_pull);

static zn_obj_t digitalio_digitalinout_set_pull(zn_obj_t self_in, zn_obj_t value) {
    digitalio_digitalinout_obj_t *self = live_input(self_in);
    // Changes the pull alone and leaves the line an input, where switch_to_input would go through
    // the whole switch again.
    check_result(common_hal_digitalio_digitalinout_set_pull(self, validate_pull(value, ZN_QSTR_pull)));
    return zn_const_none;
}
static ZN_DEFINE_CONST_FUN_OBJ_2(digitalio_digitalinout_set_pull_obj, digitalio_digitalinout_set_pull);

// Builds a property from its name by token pasting: DIO_PROPERTY(pull) needs
// digitalio_digitalinout_get_pull_obj and digitalio_digitalinout_set_pull_obj to be defined above.
// The last slot is None, so the attribute cannot be deleted.
#define DIO_PROPERTY(name)                                                                      \
    static const zn_obj_property_t digitalio_digitalinout_##name##_obj = {                      \
        {&zn_type_property},                                                                    \
        {ZN_ROM_PTR(&digitalio_digitalinout_get_##name##_obj), ZN_ROM_PTR(&digitalio_digitalinout_set_##name##_obj), ZN_ROM_NONE}}

DIO_PROPERTY(direction);
DIO_PROPERTY(value);
DIO_PROPERTY(drive_mode);
DIO_PROPERTY(pull);

static const zn_rom_map_elem_t digitalio_digitalinout_locals_dict_table[] = {
    {ZN_ROM_QSTR(ZN_QSTR_deinit), ZN_ROM_PTR(&digitalio_digitalinout_deinit_obj)},
    {ZN_ROM_QSTR(ZN_QSTR___enter__), ZN_ROM_PTR(&digitalio_digitalinout___enter___obj)},
    {ZN_ROM_QSTR(ZN_QSTR___exit__), ZN_ROM_PTR(&default___exit___obj)},
    {ZN_ROM_QSTR(ZN_QSTR_switch_to_output), ZN_ROM_PTR(&digitalio_digitalinout_switch_to_output_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_switch_to_input), ZN_ROM_PTR(&digitalio_digitalinout_switch_to_input_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_direction), ZN_ROM_PTR(&digitalio_digitalinout_direction_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_value), ZN_ROM_PTR(&digitalio_digitalinout_value_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_drive_mode), ZN_ROM_PTR(&digitalio_digitalinout_drive_mode_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_pull), ZN_ROM_PTR(&digitalio_digitalinout_pull_obj)},
};
static ZN_DEFINE_CONST_DICT(digitalio_digitalinout_locals_dict, digitalio_digitalinout_locals_dict_table);

// The accessors flag goes with the four properties in the locals dict, whose reads and writes must
// run the getters and setters.
ZN_DEFINE_CONST_OBJ_TYPE(digitalio_digitalinout_type, ZN_QSTR_DigitalInOut, ZN_TYPE_FLAG_ACCESSORS, make_new,
                         digitalio_digitalinout_make_new, locals_dict, &digitalio_digitalinout_locals_dict);

// ---- The DigitalInOut protocol ----

zn_obj_t digitalinout_protocol_from_pin(zn_obj_t obj, qstr arg_name, bool allow_none, bool use_port_allocation,
                                        bool *out_owns_pin) {
    *out_owns_pin = false;
    // An allowed None comes back as None with *out_owns_pin false, so a caller that allows it must
    // test the result before using the functions below.
    if (allow_none && obj == zn_const_none) {
        return zn_const_none;
    }
    // Only a pin object gets past this test, so a non-None result is a DigitalInOut built here,
    // and the casts in the functions below rely on that.
    if (!zn_obj_is_type(obj, &mcu_pin_type)) {
        zn_raise_TypeError_varg(ZN_ERROR_TEXT("'%q' object does not support '%q'"), zn_obj_get_type_qstr(obj), ZN_QSTR_DigitalInOut);
    }
    const mcu_pin_obj_t *pin = allow_none ? validate_obj_is_free_pin_or_none(obj, arg_name) : validate_obj_is_free_pin(obj, arg_name);
    if (pin == nullptr) {
        return zn_const_none;
    }
    digitalio_digitalinout_obj_t *dio;
    // Port memory is not managed by the garbage collector, so this branch must handle a failed
    // allocation itself and the error path further down must free it.
    if (use_port_allocation) {
        dio = static_cast<digitalio_digitalinout_obj_t *>(port_malloc(sizeof(digitalio_digitalinout_obj_t), false));
        // port_malloc reports failure with null; m_malloc_fail turns that into a Python exception
        // and does not return, so dio is valid from here on.
        if (dio == nullptr) {
            m_malloc_fail(sizeof(digitalio_digitalinout_obj_t));
        }
        // zn_obj_malloc fills in the type itself, but raw port memory needs it set by hand before
        // the address can serve as a Python object.
        dio->base.type = &digitalio_digitalinout_type;
    } else {
        dio = zn_obj_malloc<digitalio_digitalinout_obj_t>(&digitalio_digitalinout_type);
    }
    // The same starting state as in make_new; port memory may hold leftover bytes, so no field can
    // be assumed zero.
    dio->direction = DIRECTION_INPUT;
    dio->value = false;
    dio->drive_mode = DRIVE_MODE_PUSH_PULL;
    dio->pull = PULL_NONE;
    *out_owns_pin = true;
    // Unlike make_new, which keeps an object whose construction failed, this raises. The raise
    // does not return, so the ownership flag must be cleared and the memory released before it.
    if (common_hal_digitalio_digitalinout_construct(dio, pin) != DIGITALINOUT_OK) {
        *out_owns_pin = false;
        // Only port memory is freed by hand; an object from the Python heap is left to the
        // collector.
        if (use_port_allocation) {
            port_free(dio);
        }
        zn_raise_ValueError_varg(ZN_ERROR_TEXT("%q init failed"), arg_name);
    }
    return ZN_OBJ_FROM_PTR(dio);
}

// Takes an object returned by digitalinout_protocol_from_pin, never its None result: the handle is
// cast without a type test, here and in the two functions below.
void digitalinout_switch_to_output(zn_obj_t obj, bool value, digitalio_drive_mode_t drive_mode) {
    common_hal_digitalio_digitalinout_switch_to_output(static_cast<digitalio_digitalinout_obj_t *>(ZN_OBJ_TO_PTR(obj)), value, drive_mode);
}

// Returns 0 in every case. Unlike the value property it does not test the direction, so the caller
// must have switched the line to output first.
int digitalinout_set_value(zn_obj_t obj, bool value) {
    common_hal_digitalio_digitalinout_set_value(static_cast<digitalio_digitalinout_obj_t *>(ZN_OBJ_TO_PTR(obj)), value);
    return 0;
}

// Goes straight to the implementation without a liveness test, as the Python deinit method does.
void digitalinout_deinit(zn_obj_t obj) {
    common_hal_digitalio_digitalinout_deinit(static_cast<digitalio_digitalinout_obj_t *>(ZN_OBJ_TO_PTR(obj)));
}
