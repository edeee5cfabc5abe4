// plenwick_bus_device.i2c_device.I2CDevice: the Python face.
#include "shared-bindings/plenwick_bus_device/I2CDevice.h"

#include "py/runtime.h"
#include "shared-bindings/busio/__init__.h"
#include "shared-module/plenwick_bus_device/bus_call.h"

// Ties an I2C bus object to one device address and lets Python use the pair in a with block.
// Entering locks the bus and hands back the device; leaving unlocks it. The transfer methods do no
// bus work themselves: they parse their arguments, lay out the address, the buffers and then
// keyword name/value pairs in one flat array, and pass it to plenwick_bus_call with the name of
// the bus method to run. They take no lock here, so callers are expected to be inside the with
// block.
static zn_obj_t i2cdevice_make_new(const zn_obj_type_t *type, size_t n_args, size_t n_kw, const zn_obj_t *all_args) {
    enum { ARG_i2c, ARG_device_address, ARG_probe };
    static const zn_arg_t allowed_args[] = {
        {ZN_QSTR_i2c, ZN_ARG_OBJ | ZN_ARG_REQUIRED, {.u_obj = ZN_ROM_NONE}},
        {ZN_QSTR_device_address, ZN_ARG_INT | ZN_ARG_REQUIRED, {.u_int = 0}},
        {ZN_QSTR_probe, ZN_ARG_BOOL, {.u_bool = true}},
    };
    zn_arg_val_t args[ZN_ARRAY_SIZE(allowed_args)];
    zn_arg_parse_all_kw_array(n_args, n_kw, all_args, ZN_ARRAY_SIZE(allowed_args), allowed_args, args);
    plenwick_bus_device_i2cdevice_obj_t *self = zn_obj_malloc<plenwick_bus_device_i2cdevice_obj_t>(type);
    common_hal_plenwick_bus_device_i2cdevice_construct(self, args[ARG_i2c].u_obj,
                                                      static_cast<uint8_t>(args[ARG_device_address].u_int));
    // Probing uses the bus and address stored by construct, so it must come second. When nothing
    // answers, its ValueError leaves the constructor and Python gets no object; probe=False allows
    // a device that is not yet connected.
    if (args[ARG_probe].u_bool) {
        common_hal_plenwick_bus_device_i2cdevice_probe_for_device(self);
    }
    return ZN_OBJ_FROM_PTR(self);
}

static plenwick_bus_device_i2cdevice_obj_t *native(zn_obj_t self_in) {
    return static_cast<plenwick_bus_device_i2cdevice_obj_t *>(ZN_OBJ_TO_PTR(self_in));
}

// Returning self_in makes "with device as d" bind the device, so d.write() and d.readinto() keep
// supplying the address.
static zn_obj_t i2cdevice_enter(zn_obj_t self_in) {
    common_hal_plenwick_bus_device_i2cdevice_lock(native(self_in));
    return self_in;
}
static ZN_DEFINE_CONST_FUN_OBJ_1(i2cdevice_enter_obj, i2cdevice_enter);

// Receives self and the three exception values of the with protocol, hence exactly 4 arguments.
// The exception values are ignored, and returning None lets an error from the block carry on after
// the unlock.
static zn_obj_t i2cdevice_exit(size_t n_args, const zn_obj_t *args) {
    common_hal_plenwick_bus_device_i2cdevice_unlock(native(args[0]));
    return zn_const_none;
}
static ZN_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(i2cdevice_exit_obj, 4, 4, i2cdevice_exit);

// Appends a keyword pair; an end keyword only when it is not the default.
static size_t put_kw(zn_obj_t *items, size_t at, qstr key, zn_int_t value, bool end) {
    // Leaving the pair out lets the bus method apply its own default end. The index comes back
    // unchanged, so the next pair takes the free slot and the array has no gaps.
    if (end && value == BUSIO_SLICE_END) {
        return at;
    }
    items[at] = ZN_OBJ_NEW_QSTR(key);
    items[at + 1] = zn_obj_new_int(value);
    return at + 2;
}

// readinto / write: one buffer with start and end.
static zn_obj_t buffer_call(size_t n_args, const zn_obj_t *pos_args, zn_map_t *kw_args, qstr bus_method) {
    enum { ARG_buffer, ARG_start, ARG_end };
    static const zn_arg_t allowed_args[] = {
        {ZN_QSTR_buffer, ZN_ARG_OBJ | ZN_ARG_REQUIRED, {.u_obj = ZN_ROM_NONE}},
        {ZN_QSTR_start, ZN_ARG_INT | ZN_ARG_KW_ONLY, {.u_int = 0}},
        {ZN_QSTR_end, ZN_ARG_INT | ZN_ARG_KW_ONLY, {.u_int = BUSIO_SLICE_END}},
    };
    zn_arg_val_t args[ZN_ARRAY_SIZE(allowed_args)];
    // Skips pos_args[0], which is self; the table describes just the arguments after it.
    zn_arg_parse_all(n_args - 1, pos_args + 1, kw_args, ZN_ARRAY_SIZE(allowed_args), allowed_args, args);
    plenwick_bus_device_i2cdevice_obj_t *self = native(pos_args[0]);
    // Six slots are the largest case: two positional values plus two keyword pairs of two slots
    // each.
    zn_obj_t items[6] = {ZN_OBJ_NEW_SMALL_INT(self->device_address), args[ARG_buffer].u_obj};
    size_t at = put_kw(items, 2, ZN_QSTR_start, args[ARG_start].u_int, false);
    at = put_kw(items, at, ZN_QSTR_end, args[ARG_end].u_int, true);
    // The pair count follows from the final index: start alone leaves at = 4, giving 1 pair, and
    // start with an explicit end leaves at = 6, giving 2.
    plenwick_bus_call(self->i2c, bus_method, 2, (at - 2) / 2, items);
    return zn_const_none;
}

static zn_obj_t i2cdevice_readinto(size_t n_args, const zn_obj_t *pos_args, zn_map_t *kw_args) {
    return buffer_call(n_args, pos_args, kw_args, ZN_QSTR_readfrom_into);
}
static ZN_DEFINE_CONST_FUN_OBJ_KW(i2cdevice_readinto_obj, 1, i2cdevice_readinto);

static zn_obj_t i2cdevice_write(size_t n_args, const zn_obj_t *pos_args, zn_map_t *kw_args) {
    return buffer_call(n_args, pos_args, kw_args, ZN_QSTR_writeto);
}
static ZN_DEFINE_CONST_FUN_OBJ_KW(i2cdevice_write_obj, 1, i2cdevice_write);

// Sends one buffer and fills another through a single bus method call, using the argument table
// shared with busio. The 6 here must match both that table's length and the size of args.
static zn_obj_t i2cdevice_write_then_readinto(size_t n_args, const zn_obj_t *pos_args, zn_map_t *kw_args) {
    zn_arg_val_t args[6];
    zn_arg_parse_all(n_args - 1, pos_args + 1, kw_args, 6, busio_out_in_args, args);
    plenwick_bus_device_i2cdevice_obj_t *self = native(pos_args[0]);
    // Eleven slots hold three positional values and up to four keyword pairs (3 + 4 * 2).
    zn_obj_t items[11] = {ZN_OBJ_NEW_SMALL_INT(self->device_address), args[BUSIO_ARG_out_buffer].u_obj,
                          args[BUSIO_ARG_in_buffer].u_obj};
    // The pairs are packed in order. With out_end omitted and in_end = 4, at goes 3, 5, 5, 7, 9,
    // so the call below passes (9 - 3) / 2 = 3 pairs.
    size_t at = put_kw(items, 3, ZN_QSTR_out_start, args[BUSIO_ARG_out_start].u_int, false);
    at = put_kw(items, at, ZN_QSTR_out_end, args[BUSIO_ARG_out_end].u_int, true);
    at = put_kw(items, at, ZN_QSTR_in_start, args[BUSIO_ARG_in_start].u_int, false);
    at = put_kw(items, at, ZN_QSTR_in_end, args[BUSIO_ARG_in_end].u_int, true);
    plenwick_bus_call(self->i2c, ZN_QSTR_writeto_then_readfrom, 3, (at - 3) / 2, items);
    return zn_const_none;
}
static ZN_DEFINE_CONST_FUN_OBJ_KW(i2cdevice_write_then_readinto_obj, 1, i2cdevice_write_then_readinto);

static const zn_rom_map_elem_t i2cdevice_locals_dict_table[] = {
    {ZN_ROM_QSTR(ZN_QSTR___enter__), ZN_ROM_PTR(&i2cdevice_enter_obj)},
    {ZN_ROM_QSTR(ZN_QSTR___exit__), ZN_ROM_PTR(&i2cdevice_exit_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_readinto), ZN_ROM_PTR(&i2cdevice_readinto_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_write), ZN_ROM_PTR(&i2cdevice_write_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_write_then_readinto), ZN_ROM_PTR(&i2cdevice_write_then_readinto_obj)},
};
static ZN_DEFINE_CONST_DICT(i2cdevice_locals_dict, i2cdevice_locals_dict_table);

ZN_DEFINE_CONST_OBJ_TYPE(plenwick_bus_device_i2cdevice_type, ZN_QSTR_I2CDevice, ZN_TYPE_FLAG_NONE,
                         make_new, i2cdevice_make_new,
                         locals_dict, &i2cdevice_locals_dict);

static const zn_rom_map_elem_t i2c_device_module_globals_table[] = {
    {ZN_ROM_QSTR(ZN_QSTR___name__), ZN_ROM_QSTR(ZN_QSTR_plenwick_bus_device_dot_i2c_device)},
    {ZN_ROM_QSTR(ZN_QSTR_I2CDevice), ZN_ROM_PTR(&plenwick_bus_device_i2cdevice_type)},
};
static ZN_DEFINE_CONST_DICT(i2c_device_module_globals, i2c_device_module_globals_table);

// The cast just fits the module's non-const dict field; the dict itself is constant and must not
// be written through it.
const zn_obj_module_t plenwick_bus_device_i2c_device_module = {
    {&zn_type_module}, const_cast<zn_obj_dict_t *>(&i2c_device_module_globals)};
