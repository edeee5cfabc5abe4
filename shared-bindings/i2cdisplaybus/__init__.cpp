// i2cdisplaybus.I2CDisplayBus: the I2C display bus, built in the display-bus slot.
#include "shared-bindings/i2cdisplaybus/__init__.h"

#include "py/runtime.h"
#include "shared-bindings/busio/I2C.h"
#include "shared-bindings/microcontroller/Pin.h"
#include "shared-module/displayio/__init__.h"
#include "supervisor/shared/background_callback.h"

// Lets Python create an I2C display bus and send raw commands over it. The constructor checks its
// arguments, takes one of the shared display-bus slots and builds the bus in place, so the object
// lives in that slot and not on the Python heap. reset and send then pass the same object to the
// common_hal functions. A send is framed by begin_transaction and end_transaction, and waits while
// the bus is busy.
static zn_obj_t i2cdisplaybus_make_new(const zn_obj_type_t *type, size_t n_args, size_t n_kw, const zn_obj_t *all_args) {
    enum { ARG_i2c_bus, ARG_device_address, ARG_reset };
    static const zn_arg_t allowed_args[] = {
        {ZN_QSTR_i2c_bus, ZN_ARG_OBJ | ZN_ARG_REQUIRED, {.u_obj = ZN_ROM_NONE}},
        {ZN_QSTR_device_address, ZN_ARG_INT | ZN_ARG_KW_ONLY | ZN_ARG_REQUIRED, {.u_int = 0}},
        {ZN_QSTR_reset, ZN_ARG_OBJ | ZN_ARG_KW_ONLY, {.u_obj = ZN_ROM_NONE}},
    };
    zn_arg_val_t args[ZN_ARRAY_SIZE(allowed_args)];
    zn_arg_parse_all_kw_array(n_args, n_kw, all_args, ZN_ARRAY_SIZE(allowed_args), allowed_args, args);
    zn_obj_t i2c = zn_arg_validate_type(args[ARG_i2c_bus].u_obj, &busio_i2c_type, ZN_QSTR_i2c_bus);
    // A reset pin that is given must be free; None is accepted and leaves the bus without one,
    // which makes reset() raise later.
    const mcu_pin_obj_t *reset = validate_obj_is_free_pin_or_none(args[ARG_reset].u_obj, ZN_QSTR_reset);
    // The slot is taken only after both objects have been checked, so a wrong argument does not
    // cost a display bus.
    primary_display_bus_t *slot = allocate_display_bus_or_raise();
    i2cdisplaybus_i2cdisplaybus_obj_t *self = &slot->i2cdisplay_bus;
    common_hal_i2cdisplaybus_i2cdisplaybus_construct(self, static_cast<busio_i2c_obj_t *>(ZN_OBJ_TO_PTR(i2c)),
                                                     static_cast<uint16_t>(args[ARG_device_address].u_int), reset);
    // The slot is not made by zn_obj_malloc, so the type that makes it a Python object has to be
    // set by hand. It comes after construct: if that raises, this line has not yet marked the slot
    // as an I2C display bus.
    self->base.type = &i2cdisplaybus_i2cdisplaybus_type;
    return ZN_OBJ_FROM_PTR(self);
}

static zn_obj_t i2cdisplaybus_reset(zn_obj_t self_in) {
    // A false result is reported as a missing pin, with the message "No reset pin", instead of
    // passing silently as a completed reset.
    if (!common_hal_i2cdisplaybus_i2cdisplaybus_reset(self_in)) {
        zn_raise_RuntimeError_varg(ZN_ERROR_TEXT("No %q pin"), ZN_QSTR_reset);
    }
    return zn_const_none;
}
static ZN_DEFINE_CONST_FUN_OBJ_1(i2cdisplaybus_reset_obj, i2cdisplaybus_reset);

static zn_obj_t i2cdisplaybus_send(zn_obj_t self, zn_obj_t command_in, zn_obj_t data) {
    // Checks the range before narrowing to a byte; with the cast alone, 256 would silently become
    // command 0.
    uint8_t command = static_cast<uint8_t>(zn_arg_validate_int_range(zn_obj_get_int(command_in), 0, 255, ZN_QSTR_command));
    zn_buffer_info_t info;
    // Fetched before the transaction begins, so an object without a buffer raises while the bus is
    // not yet held.
    zn_get_buffer_raise(data, &info, ZN_BUFFER_READ);
    // Retries until the bus can be taken. Background work continues in the meantime, and pending
    // exceptions such as a KeyboardInterrupt can end the wait. Leaving that way is harmless for
    // the pairing of calls, as no transaction has begun.
    while (!common_hal_i2cdisplaybus_i2cdisplaybus_begin_transaction(self)) {
        background_callback_run_all();
        zn_handle_pending(ZN_HANDLE_PENDING_CALLBACKS_AND_EXCEPTIONS);
    }
    // The command byte and its data all go as command bytes in one framed write.
    common_hal_i2cdisplaybus_i2cdisplaybus_send_commands(self, command, static_cast<const uint8_t *>(info.buf), info.len);
    // Must follow each successful begin_transaction, or the next send would find the bus still
    // taken.
    common_hal_i2cdisplaybus_i2cdisplaybus_end_transaction(self);
    return zn_const_none;
}
static ZN_DEFINE_CONST_FUN_OBJ_3(i2cdisplaybus_send_obj, i2cdisplaybus_send);

static const zn_rom_map_elem_t i2cdisplaybus_locals_dict_table[] = {
    {ZN_ROM_QSTR(ZN_QSTR_reset), ZN_ROM_PTR(&i2cdisplaybus_reset_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_send), ZN_ROM_PTR(&i2cdisplaybus_send_obj)},
};
static ZN_DEFINE_CONST_DICT(i2cdisplaybus_locals_dict, i2cdisplaybus_locals_dict_table);

ZN_DEFINE_CONST_OBJ_TYPE(i2cdisplaybus_i2cdisplaybus_type, ZN_QSTR_I2CDisplayBus, ZN_TYPE_FLAG_NONE, make_new,
                         i2cdisplaybus_make_new, locals_dict, &i2cdisplaybus_locals_dict);

static const zn_rom_map_elem_t i2cdisplaybus_module_globals_table[] = {
    {ZN_ROM_QSTR(ZN_QSTR___name__), ZN_ROM_QSTR(ZN_QSTR_i2cdisplaybus)},
    {ZN_ROM_QSTR(ZN_QSTR_I2CDisplayBus), ZN_ROM_PTR(&i2cdisplaybus_i2cdisplaybus_type)},
};
static ZN_DEFINE_CONST_DICT(i2cdisplaybus_module_globals, i2cdisplaybus_module_globals_table);

const zn_obj_module_t i2cdisplaybus_module = {{&zn_type_module}, const_cast<zn_obj_dict_t *>(&i2cdisplaybus_module_globals)};
