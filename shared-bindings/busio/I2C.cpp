// busio.I2C: the Python face of the board's I2C bus.
#include "shared-bindings/busio/I2C.h"

#include "py/objlist.h"
#include "py/runtime.h"
#include "shared-bindings/busio/__init__.h"
#include "shared-bindings/busio/pins.h"
#include "shared-bindings/util.h"

// Gives Python code locked access to an I2C bus that was built from the devicetree. Calling the
// class checks its arguments and then raises NotImplementedError; working objects come from C code
// such as the board's default buses. A program calls try_lock until it returns True, makes its
// transfers and then calls unlock. Each transfer method goes through locked_i2c, resolves its
// buffers to slices, calls the common_hal function and passes the return code to check_result,
// which raises OSError on failure.
static zn_obj_t busio_i2c_make_new(const zn_obj_type_t *type, size_t n_args, size_t n_kw, const zn_obj_t *all_args) {
    enum { ARG_scl, ARG_sda, ARG_frequency, ARG_timeout };
    static const zn_arg_t allowed_args[] = {
        {ZN_QSTR_scl, ZN_ARG_OBJ | ZN_ARG_REQUIRED, {.u_obj = ZN_ROM_NONE}},
        {ZN_QSTR_sda, ZN_ARG_OBJ | ZN_ARG_REQUIRED, {.u_obj = ZN_ROM_NONE}},
        {ZN_QSTR_frequency, ZN_ARG_INT | ZN_ARG_KW_ONLY, {.u_int = 100000}},
        {ZN_QSTR_timeout, ZN_ARG_INT | ZN_ARG_KW_ONLY, {.u_int = 255}},
    };
    zn_arg_val_t args[ZN_ARRAY_SIZE(allowed_args)];
    zn_arg_parse_all_kw_array(n_args, n_kw, all_args, ZN_ARRAY_SIZE(allowed_args), allowed_args, args);
    // The pin checks come before the final raise, so an unusable pin is reported as such, and
    // NotImplementedError is seen only with acceptable pins.
    busio_validate_free_pin(args[ARG_scl].u_obj, ZN_QSTR_scl);
    busio_validate_free_pin(args[ARG_sda].u_obj, ZN_QSTR_sda);
    zn_obj_malloc_with_finaliser<busio_i2c_obj_t>(&busio_i2c_type);
    zn_raise_NotImplementedError_varg(ZN_ERROR_TEXT("Use device tree to define %q devices"), ZN_QSTR_I2C);
}

// Makes no check of its own, so deinit, try_lock and unlock can use it without holding the lock.
// The transfer methods take locked_i2c instead.
static busio_i2c_obj_t *native_i2c(zn_obj_t self_in) { return static_cast<busio_i2c_obj_t *>(ZN_OBJ_TO_PTR(self_in)); }

// The checks every transfer method makes first: not deinitialised, lock held.
static busio_i2c_obj_t *locked_i2c(zn_obj_t self_in) {
    busio_i2c_obj_t *self = native_i2c(self_in);
    // Tested before the lock, so that a closed bus is reported as deinitialised and not as merely
    // unlocked.
    if (common_hal_busio_i2c_deinited(self)) {
        raise_deinited_error();
    }
    busio_check_lock(common_hal_busio_i2c_has_lock(self));
    return self;
}

// The lower layer returns negative errno values, while OSError carries the positive number: -5
// raises OSError(5). Zero and positive results count as success.
static void check_result(int rc) {
    if (rc < 0) {
        zn_raise_OSError(-rc);
    }
}

// Registered both as deinit and as __del__, so an explicit call and the finaliser take the same
// path.
static zn_obj_t busio_i2c_deinit(zn_obj_t self_in) {
    common_hal_busio_i2c_deinit(native_i2c(self_in));
    return zn_const_none;
}
static ZN_DEFINE_CONST_FUN_OBJ_1(busio_i2c_deinit_obj, busio_i2c_deinit);

// Does not raise when the lock is unavailable but returns False, so the caller has to test the
// result before starting a transfer.
static zn_obj_t busio_i2c_try_lock(zn_obj_t self_in) {
    busio_i2c_obj_t *self = native_i2c(self_in);
    if (common_hal_busio_i2c_deinited(self)) {
        raise_deinited_error();
    }
    return zn_obj_new_bool(common_hal_busio_i2c_try_lock(self));
}
static ZN_DEFINE_CONST_FUN_OBJ_1(busio_i2c_try_lock_obj, busio_i2c_try_lock);

// Checks only that the bus is still open; whether the lock is held is not tested here.
static zn_obj_t busio_i2c_unlock(zn_obj_t self_in) {
    busio_i2c_obj_t *self = native_i2c(self_in);
    if (common_hal_busio_i2c_deinited(self)) {
        raise_deinited_error();
    }
    common_hal_busio_i2c_unlock(self);
    return zn_const_none;
}
static ZN_DEFINE_CONST_FUN_OBJ_1(busio_i2c_unlock_obj, busio_i2c_unlock);

static zn_obj_t busio_i2c_probe(zn_obj_t self_in, zn_obj_t address) {
    busio_i2c_obj_t *self = locked_i2c(self_in);
    uint8_t addr = static_cast<uint8_t>(zn_obj_get_int(address));
    return zn_obj_new_bool(common_hal_busio_i2c_probe(self, addr));
}
static ZN_DEFINE_CONST_FUN_OBJ_2(busio_i2c_probe_obj, busio_i2c_probe);

// Probes one address after another and returns those that answered, in ascending order; if nothing
// answers, the list is empty. The lock is checked once, at the start.
static zn_obj_t busio_i2c_scan(zn_obj_t self_in) {
    busio_i2c_obj_t *self = locked_i2c(self_in);
    zn_obj_t list = zn_obj_new_list(0, nullptr);
    // Covers the 112 ordinary 7-bit addresses, 8 to 119. The I2C standard reserves 0x00 to 0x07
    // and 0x78 to 0x7F, so they are not probed.
    for (uint8_t addr = 0x08; addr <= 0x77; addr++) {
        if (common_hal_busio_i2c_probe(self, addr)) {
            zn_obj_list_append(list, ZN_OBJ_NEW_SMALL_INT(addr));
        }
    }
    return list;
}
static ZN_DEFINE_CONST_FUN_OBJ_1(busio_i2c_scan_obj, busio_i2c_scan);

// (address, buffer, *, start, end) of readfrom_into and writeto.
enum { ARG_address, ARG_buffer, ARG_start, ARG_end };
// The order must match the enum above. Both users size their args array and call the parser with a
// literal 4, so a further entry also means changing those numbers.
static const zn_arg_t address_buffer_args[] = {
    {ZN_QSTR_address, ZN_ARG_INT | ZN_ARG_REQUIRED, {.u_int = 0}},
    {ZN_QSTR_buffer, ZN_ARG_OBJ | ZN_ARG_REQUIRED, {.u_obj = ZN_ROM_NONE}},
    {ZN_QSTR_start, ZN_ARG_INT | ZN_ARG_KW_ONLY, {.u_int = 0}},
    {ZN_QSTR_end, ZN_ARG_INT | ZN_ARG_KW_ONLY, {.u_int = BUSIO_SLICE_END}},
};

// The state and lock checks come before the arguments are parsed, so an unlocked bus is reported
// even if the arguments are wrong too. The buffer is asked for as writable, which refuses
// read-only objects such as bytes.
static zn_obj_t busio_i2c_readfrom_into(size_t n_args, const zn_obj_t *pos_args, zn_map_t *kw_args) {
    busio_i2c_obj_t *self = locked_i2c(pos_args[0]);
    zn_arg_val_t args[4];
    zn_arg_parse_all(n_args - 1, pos_args + 1, kw_args, 4, address_buffer_args, args);
    busio_slice_t in = busio_buffer_slice(args[ARG_buffer].u_obj, ZN_BUFFER_WRITE, args[ARG_start].u_int, args[ARG_end].u_int);
    // Measures the slice and not the whole buffer: a 10-byte buffer with start=4 and end=4 selects
    // nothing and raises.
    zn_arg_validate_length_min(in.len, 1, ZN_QSTR_buffer);
    check_result(common_hal_busio_i2c_read(self, static_cast<uint16_t>(args[ARG_address].u_int), in.buf, in.len));
    return zn_const_none;
}
static ZN_DEFINE_CONST_FUN_OBJ_KW(busio_i2c_readfrom_into_obj, 1, busio_i2c_readfrom_into);

// Unlike the read, this sets no minimum length, so an empty slice is passed on to the bus layer as
// a write of zero bytes.
static zn_obj_t busio_i2c_writeto(size_t n_args, const zn_obj_t *pos_args, zn_map_t *kw_args) {
    busio_i2c_obj_t *self = locked_i2c(pos_args[0]);
    zn_arg_val_t args[4];
    zn_arg_parse_all(n_args - 1, pos_args + 1, kw_args, 4, address_buffer_args, args);
    busio_slice_t out = busio_buffer_slice(args[ARG_buffer].u_obj, ZN_BUFFER_READ, args[ARG_start].u_int, args[ARG_end].u_int);
    check_result(common_hal_busio_i2c_write(self, static_cast<uint16_t>(args[ARG_address].u_int), out.buf, out.len));
    return zn_const_none;
}
static ZN_DEFINE_CONST_FUN_OBJ_KW(busio_i2c_writeto_obj, 1, busio_i2c_writeto);

static zn_obj_t busio_i2c_writeto_then_readfrom(size_t n_args, const zn_obj_t *pos_args, zn_map_t *kw_args) {
    // This local enum hides the file-level one of the same kind inside this function, and its
    // order must follow the table below.
    enum { ARG_address, ARG_out_buffer, ARG_in_buffer, ARG_out_start, ARG_out_end, ARG_in_start, ARG_in_end };
    static const zn_arg_t allowed_args[] = {
        {ZN_QSTR_address, ZN_ARG_INT | ZN_ARG_REQUIRED, {.u_int = 0}},
        {ZN_QSTR_out_buffer, ZN_ARG_OBJ | ZN_ARG_REQUIRED, {.u_obj = ZN_ROM_NONE}},
        {ZN_QSTR_in_buffer, ZN_ARG_OBJ | ZN_ARG_REQUIRED, {.u_obj = ZN_ROM_NONE}},
        {ZN_QSTR_out_start, ZN_ARG_INT | ZN_ARG_KW_ONLY, {.u_int = 0}},
        {ZN_QSTR_out_end, ZN_ARG_INT | ZN_ARG_KW_ONLY, {.u_int = BUSIO_SLICE_END}},
        {ZN_QSTR_in_start, ZN_ARG_INT | ZN_ARG_KW_ONLY, {.u_int = 0}},
        {ZN_QSTR_in_end, ZN_ARG_INT | ZN_ARG_KW_ONLY, {.u_int = BUSIO_SLICE_END}},
    };
    busio_i2c_obj_t *self = locked_i2c(pos_args[0]);
    zn_arg_val_t args[ZN_ARRAY_SIZE(allowed_args)];
    zn_arg_parse_all(n_args - 1, pos_args + 1, kw_args, ZN_ARRAY_SIZE(allowed_args), allowed_args, args);
    busio_slice_t out = busio_buffer_slice(args[ARG_out_buffer].u_obj, ZN_BUFFER_READ, args[ARG_out_start].u_int,
                                           args[ARG_out_end].u_int);
    busio_slice_t in = busio_buffer_slice(args[ARG_in_buffer].u_obj, ZN_BUFFER_WRITE, args[ARG_in_start].u_int,
                                          args[ARG_in_end].u_int);
    zn_arg_validate_length_min(in.len, 1, ZN_QSTR_in_buffer);
    // Both halves go down in a single call, which lets the bus layer join them into one transfer;
    // separate write and read calls could not promise that. Only the read half must be non-empty.
    check_result(common_hal_busio_i2c_write_read(self, static_cast<uint16_t>(args[ARG_address].u_int), out.buf, out.len,
                                                 in.buf, in.len));
    return zn_const_none;
}
static ZN_DEFINE_CONST_FUN_OBJ_KW(busio_i2c_writeto_then_readfrom_obj, 1, busio_i2c_writeto_then_readfrom);

// __enter__ is the identity function, so "with bus as b" binds b to the same object. Entering does
// not take the lock; try_lock is still needed inside the block.
static const zn_rom_map_elem_t busio_i2c_locals_dict_table[] = {
    {ZN_ROM_QSTR(ZN_QSTR_deinit), ZN_ROM_PTR(&busio_i2c_deinit_obj)},
    {ZN_ROM_QSTR(ZN_QSTR___del__), ZN_ROM_PTR(&busio_i2c_deinit_obj)},
    {ZN_ROM_QSTR(ZN_QSTR___enter__), ZN_ROM_PTR(&zn_identity_obj)},
    {ZN_ROM_QSTR(ZN_QSTR___exit__), ZN_ROM_PTR(&default___exit___obj)},
    {ZN_ROM_QSTR(ZN_QSTR_probe), ZN_ROM_PTR(&busio_i2c_probe_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_scan), ZN_ROM_PTR(&busio_i2c_scan_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_try_lock), ZN_ROM_PTR(&busio_i2c_try_lock_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_unlock), ZN_ROM_PTR(&busio_i2c_unlock_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_readfrom_into), ZN_ROM_PTR(&busio_i2c_readfrom_into_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_writeto), ZN_ROM_PTR(&busio_i2c_writeto_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_writeto_then_readfrom), ZN_ROM_PTR(&busio_i2c_writeto_then_readfrom_obj)},
};
static ZN_DEFINE_CONST_DICT(busio_i2c_locals_dict, busio_i2c_locals_dict_table);

ZN_DEFINE_CONST_OBJ_TYPE(busio_i2c_type, ZN_QSTR_I2C, ZN_TYPE_FLAG_NONE,
                         make_new, busio_i2c_make_new,
                         locals_dict, &busio_i2c_locals_dict);
