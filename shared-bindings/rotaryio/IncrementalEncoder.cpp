// rotaryio.IncrementalEncoder: the Python face, and the rotaryio module.
#include "shared-bindings/rotaryio/IncrementalEncoder.h"

#include "py/objproperty.h"
#include "py/runtime.h"
#include "shared-bindings/microcontroller/Pin.h"
#include "shared-bindings/util.h"

// Gives Python a quadrature encoder whose position and divisor are read/write properties over the
// native driver. Construction validates both pins, starts the driver and then applies the divisor,
// 4 unless given. The property getters and setters go through live, which raises once the encoder
// has been deinitialised, while deinit itself skips that check. A with block or garbage collection
// can also end its use.
static zn_obj_t encoder_make_new(const zn_obj_type_t *type, size_t n_args, size_t n_kw, const zn_obj_t *all_args) {
    enum { ARG_pin_a, ARG_pin_b, ARG_divisor };
    static const zn_arg_t allowed_args[] = {
        {ZN_QSTR_pin_a, ZN_ARG_OBJ | ZN_ARG_REQUIRED, {.u_obj = ZN_ROM_NONE}},
        {ZN_QSTR_pin_b, ZN_ARG_OBJ | ZN_ARG_REQUIRED, {.u_obj = ZN_ROM_NONE}},
        {ZN_QSTR_divisor, ZN_ARG_INT, {.u_int = 4}},
    };
    zn_arg_val_t args[ZN_ARRAY_SIZE(allowed_args)];
    zn_arg_parse_all_kw_array(n_args, n_kw, all_args, ZN_ARRAY_SIZE(allowed_args), allowed_args, args);
    // Both pins are validated before anything is allocated, so a bad or busy pin raises without
    // leaving a half-built encoder.
    const mcu_pin_obj_t *pin_a = validate_obj_is_free_pin(args[ARG_pin_a].u_obj, ZN_QSTR_pin_a);
    const mcu_pin_obj_t *pin_b = validate_obj_is_free_pin(args[ARG_pin_b].u_obj, ZN_QSTR_pin_b);
    // The finaliser makes the collector call __del__, mapped below to deinit, so a dropped encoder
    // does not keep its pins and interrupts.
    rotaryio_incrementalencoder_obj_t *self =
        zn_obj_malloc_with_finaliser<rotaryio_incrementalencoder_obj_t>(&rotaryio_incrementalencoder_type);
    common_hal_rotaryio_incrementalencoder_construct(self, pin_a, pin_b);
    // construct takes no divisor, so the initial value goes through the same native setter as the
    // property.
    common_hal_rotaryio_incrementalencoder_set_divisor(self, args[ARG_divisor].u_int);
    return ZN_OBJ_FROM_PTR(self);
}

// Converts the object and guards it in one step. Any new method that touches the hardware or the
// count should use it rather than cast directly.
static rotaryio_incrementalencoder_obj_t *live(zn_obj_t self_in) {
    rotaryio_incrementalencoder_obj_t *self = static_cast<rotaryio_incrementalencoder_obj_t *>(ZN_OBJ_TO_PTR(self_in));
    if (common_hal_rotaryio_incrementalencoder_deinited(self)) {
        raise_deinited_error();
    }
    return self;
}

// Casts directly instead of using live, so the finaliser running after an explicit deinit does not
// raise the deinitialised error here.
static zn_obj_t encoder_deinit(zn_obj_t self_in) {
    common_hal_rotaryio_incrementalencoder_deinit(static_cast<rotaryio_incrementalencoder_obj_t *>(ZN_OBJ_TO_PTR(self_in)));
    return zn_const_none;
}
static ZN_DEFINE_CONST_FUN_OBJ_1(encoder_deinit_obj, encoder_deinit);

static zn_obj_t encoder_get_position(zn_obj_t self_in) {
    return zn_obj_new_int(common_hal_rotaryio_incrementalencoder_get_position(live(self_in)));
}
static ZN_DEFINE_CONST_FUN_OBJ_1(encoder_get_position_obj, encoder_get_position);

static zn_obj_t encoder_set_position(zn_obj_t self_in, zn_obj_t value) {
    // Both arguments are evaluated before the call, so a deinitialised encoder or a non-integer
    // value raises with the position unchanged.
    common_hal_rotaryio_incrementalencoder_set_position(live(self_in), zn_obj_get_int(value));
    return zn_const_none;
}
static ZN_DEFINE_CONST_FUN_OBJ_2(encoder_set_position_obj, encoder_set_position);

static zn_obj_t encoder_get_divisor(zn_obj_t self_in) {
    return zn_obj_new_int(common_hal_rotaryio_incrementalencoder_get_divisor(live(self_in)));
}
static ZN_DEFINE_CONST_FUN_OBJ_1(encoder_get_divisor_obj, encoder_get_divisor);

static zn_obj_t encoder_set_divisor(zn_obj_t self_in, zn_obj_t value) {
    common_hal_rotaryio_incrementalencoder_set_divisor(live(self_in), zn_obj_get_int(value));
    return zn_const_none;
}
static ZN_DEFINE_CONST_FUN_OBJ_2(encoder_set_divisor_obj, encoder_set_divisor);

// The three slots are getter, setter and deleter; None in the last means the attribute cannot be
// deleted.
static const zn_obj_property_t encoder_position_obj = {
    {&zn_type_property}, {ZN_ROM_PTR(&encoder_get_position_obj), ZN_ROM_PTR(&encoder_set_position_obj), ZN_ROM_NONE}};
static const zn_obj_property_t encoder_divisor_obj = {
    {&zn_type_property}, {ZN_ROM_PTR(&encoder_get_divisor_obj), ZN_ROM_PTR(&encoder_set_divisor_obj), ZN_ROM_NONE}};

// deinit and __del__ share one function object. __enter__ returns the encoder unchanged, since
// construction has already started it.
static const zn_rom_map_elem_t encoder_locals_dict_table[] = {
    {ZN_ROM_QSTR(ZN_QSTR_deinit), ZN_ROM_PTR(&encoder_deinit_obj)},
    {ZN_ROM_QSTR(ZN_QSTR___del__), ZN_ROM_PTR(&encoder_deinit_obj)},
    {ZN_ROM_QSTR(ZN_QSTR___enter__), ZN_ROM_PTR(&zn_identity_obj)},
    {ZN_ROM_QSTR(ZN_QSTR___exit__), ZN_ROM_PTR(&default___exit___obj)},
    {ZN_ROM_QSTR(ZN_QSTR_position), ZN_ROM_PTR(&encoder_position_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_divisor), ZN_ROM_PTR(&encoder_divisor_obj)},
};
static ZN_DEFINE_CONST_DICT(encoder_locals_dict, encoder_locals_dict_table);

// The accessors flag goes with the property objects in the locals dict; the types that hold just
// methods use ZN_TYPE_FLAG_NONE.
ZN_DEFINE_CONST_OBJ_TYPE(rotaryio_incrementalencoder_type, ZN_QSTR_IncrementalEncoder, ZN_TYPE_FLAG_ACCESSORS,
                         make_new, encoder_make_new,
                         locals_dict, &encoder_locals_dict);
