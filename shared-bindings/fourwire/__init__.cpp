// fourwire.FourWire: the SPI display bus, built in the display-bus slot.
#include "shared-bindings/fourwire/__init__.h"

#include "py/runtime.h"
#include "shared-bindings/busio/SPI.h"
#include "shared-module/displayio/__init__.h"
#include "supervisor/shared/background_callback.h"

// Builds an SPI display bus for Python and lets scripts reset it or send raw commands over it. The
// constructor checks its arguments first, then takes a bus slot and constructs the object in place
// inside it, so the object returned to Python is the slot's own member and not a separate
// allocation. Sending takes the bus for one transaction, writes a command byte followed by the
// data, and releases it. Failures reported by the common_hal layer as false become either a Python
// exception or a wait.
static zn_obj_t fourwire_make_new(const zn_obj_type_t *type, size_t n_args, size_t n_kw, const zn_obj_t *all_args) {
    enum { ARG_spi_bus, ARG_command, ARG_chip_select, ARG_reset, ARG_baudrate, ARG_polarity, ARG_phase };
    static const zn_arg_t allowed_args[] = {
        {ZN_QSTR_spi_bus, ZN_ARG_OBJ | ZN_ARG_REQUIRED, {.u_obj = ZN_ROM_NONE}},
        {ZN_QSTR_command, ZN_ARG_OBJ | ZN_ARG_KW_ONLY, {.u_obj = ZN_ROM_NONE}},
        {ZN_QSTR_chip_select, ZN_ARG_OBJ | ZN_ARG_KW_ONLY, {.u_obj = ZN_ROM_NONE}},
        {ZN_QSTR_reset, ZN_ARG_OBJ | ZN_ARG_KW_ONLY, {.u_obj = ZN_ROM_NONE}},
        {ZN_QSTR_baudrate, ZN_ARG_INT | ZN_ARG_KW_ONLY, {.u_int = 24000000}},
        {ZN_QSTR_polarity, ZN_ARG_INT | ZN_ARG_KW_ONLY, {.u_int = 0}},
        {ZN_QSTR_phase, ZN_ARG_INT | ZN_ARG_KW_ONLY, {.u_int = 0}},
    };
    zn_arg_val_t args[ZN_ARRAY_SIZE(allowed_args)];
    zn_arg_parse_all_kw_array(n_args, n_kw, all_args, ZN_ARRAY_SIZE(allowed_args), allowed_args, args);
    // The bus object, polarity and phase are checked before a slot is requested, so a bad argument
    // raises without touching any slot.
    busio_spi_obj_t *spi = validate_obj_is_spi_bus(args[ARG_spi_bus].u_obj, ZN_QSTR_spi_bus);
    uint8_t polarity = static_cast<uint8_t>(zn_arg_validate_int_range(args[ARG_polarity].u_int, 0, 1, ZN_QSTR_polarity));
    uint8_t phase = static_cast<uint8_t>(zn_arg_validate_int_range(args[ARG_phase].u_int, 0, 1, ZN_QSTR_phase));
    primary_display_bus_t *slot = allocate_display_bus_or_raise();
    fourwire_fourwire_obj_t *self = &slot->fourwire_bus;
    // The slot stays free (NoneType) until the construction has succeeded.
    common_hal_fourwire_fourwire_construct(self, spi, args[ARG_command].u_obj, args[ARG_chip_select].u_obj,
                                           args[ARG_reset].u_obj, static_cast<uint32_t>(args[ARG_baudrate].u_int), polarity,
                                           phase);
    // Writing the type is the step that marks the slot as taken, so it has to stay after the
    // construct call, which may leave by raising.
    self->base.type = &fourwire_fourwire_type;
    return ZN_OBJ_FROM_PTR(self);
}

// The reset pin is optional in the constructor, and a false result here is reported to the script
// as a missing pin.
static zn_obj_t fourwire_reset(zn_obj_t self_in) {
    if (!common_hal_fourwire_fourwire_reset(self_in)) {
        zn_raise_RuntimeError_varg(ZN_ERROR_TEXT("No %q pin"), ZN_QSTR_reset);
    }
    return zn_const_none;
}
static ZN_DEFINE_CONST_FUN_OBJ_1(fourwire_reset_obj, fourwire_reset);

static zn_obj_t fourwire_send(size_t n_args, const zn_obj_t *pos_args, zn_map_t *kw_args) {
    enum { ARG_command, ARG_data, ARG_toggle_every_byte };
    static const zn_arg_t allowed_args[] = {
        {ZN_QSTR_command, ZN_ARG_INT | ZN_ARG_REQUIRED, {.u_int = 0}},
        {ZN_QSTR_data, ZN_ARG_OBJ | ZN_ARG_REQUIRED, {.u_obj = ZN_ROM_NONE}},
        {ZN_QSTR_toggle_every_byte, ZN_ARG_BOOL | ZN_ARG_KW_ONLY, {.u_bool = false}},
    };
    // Self is taken out by hand, so the parser gets the arguments from index 1 on and the table
    // above has no entry for it. The minimum of 1 in the function object ensures that pos_args[0]
    // exists.
    zn_obj_t self = pos_args[0];
    zn_arg_val_t args[ZN_ARRAY_SIZE(allowed_args)];
    zn_arg_parse_all(n_args - 1, pos_args + 1, kw_args, ZN_ARRAY_SIZE(allowed_args), allowed_args, args);
    // The range check keeps the cast lossless: 256 raises instead of wrapping to 0.
    uint8_t command = static_cast<uint8_t>(zn_arg_validate_int_range(args[ARG_command].u_int, 0, 255, ZN_QSTR_command));
    zn_buffer_info_t info;
    // The buffer is fetched before the transaction begins, so an object without a readable buffer
    // raises while the bus is not yet held.
    zn_get_buffer_raise(args[ARG_data].u_obj, &info, ZN_BUFFER_READ);
    // While the bus can't be taken, background work keeps running and pending exceptions are
    // raised, so a script stuck here can still be interrupted. No transaction is open at that
    // point, so leaving by an exception needs no cleanup.
    while (!common_hal_fourwire_fourwire_begin_transaction(self)) {
        background_callback_run_all();
        zn_handle_pending(ZN_HANDLE_PENDING_CALLBACKS_AND_EXCEPTIONS);
    }
    display_chip_select_behavior_t cs = args[ARG_toggle_every_byte].u_bool ? CHIP_SELECT_TOGGLE_EVERY_BYTE : CHIP_SELECT_UNTOUCHED;
    // Command and data go out inside the same transaction with the same chip select behaviour. The
    // command is one byte, hence the length of 1.
    common_hal_fourwire_fourwire_send(self, DISPLAY_COMMAND, cs, &command, 1);
    common_hal_fourwire_fourwire_send(self, DISPLAY_DATA, cs, static_cast<const uint8_t *>(info.buf), info.len);
    common_hal_fourwire_fourwire_end_transaction(self);
    return zn_const_none;
}
static ZN_DEFINE_CONST_FUN_OBJ_KW(fourwire_send_obj, 1, fourwire_send);

static const zn_rom_map_elem_t fourwire_locals_dict_table[] = {
    {ZN_ROM_QSTR(ZN_QSTR_reset), ZN_ROM_PTR(&fourwire_reset_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_send), ZN_ROM_PTR(&fourwire_send_obj)},
};
static ZN_DEFINE_CONST_DICT(fourwire_locals_dict, fourwire_locals_dict_table);

ZN_DEFINE_CONST_OBJ_TYPE(fourwire_fourwire_type, ZN_QSTR_FourWire, ZN_TYPE_FLAG_NONE, make_new, fourwire_make_new, locals_dict,
                         &fourwire_locals_dict);

static const zn_rom_map_elem_t fourwire_module_globals_table[] = {
    {ZN_ROM_QSTR(ZN_QSTR___name__), ZN_ROM_QSTR(ZN_QSTR_fourwire)},
    {ZN_ROM_QSTR(ZN_QSTR_FourWire), ZN_ROM_PTR(&fourwire_fourwire_type)},
};
static ZN_DEFINE_CONST_DICT(fourwire_module_globals, fourwire_module_globals_table);

const zn_obj_module_t fourwire_module = {{&zn_type_module}, const_cast<zn_obj_dict_t *>(&fourwire_module_globals)};
