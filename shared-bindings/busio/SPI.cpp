// busio.SPI: the Python face of the board's SPI bus.
#include "shared-bindings/busio/SPI.h"

#include "py/objproperty.h"
#include "py/runtime.h"
#include "shared-bindings/busio/__init__.h"
#include "shared-bindings/busio/pins.h"
#include "shared-bindings/util.h"

// Gives Python code its view of the board's SPI bus: each method unpacks its arguments and leaves
// the work to the common_hal_busio_spi functions. Calls to configure, write, readinto and
// write_readinto pass through locked_spi first, so a script must take the lock with try_lock
// before them and give it back with unlock. Buffer arguments then become byte runs, and check_ok
// turns a false transfer result into an exception. Construction from Python ends in an exception
// on every path, but pin mistakes are reported ahead of the general refusal.
static zn_obj_t busio_spi_make_new(const zn_obj_type_t *type, size_t n_args, size_t n_kw, const zn_obj_t *all_args) {
    enum { ARG_clock, ARG_MOSI, ARG_MISO, ARG_half_duplex };
    static const zn_arg_t allowed_args[] = {
        {ZN_QSTR_clock, ZN_ARG_OBJ | ZN_ARG_REQUIRED, {.u_obj = ZN_ROM_NONE}},
        {ZN_QSTR_MOSI, ZN_ARG_OBJ, {.u_obj = ZN_ROM_NONE}},
        {ZN_QSTR_MISO, ZN_ARG_OBJ, {.u_obj = ZN_ROM_NONE}},
        {ZN_QSTR_half_duplex, ZN_ARG_BOOL | ZN_ARG_KW_ONLY, {.u_bool = false}},
    };
    zn_arg_val_t args[ZN_ARRAY_SIZE(allowed_args)];
    zn_arg_parse_all_kw_array(n_args, n_kw, all_args, ZN_ARRAY_SIZE(allowed_args), allowed_args, args);
    busio_validate_free_pin(args[ARG_clock].u_obj, ZN_QSTR_clock);
    // None is accepted for either data pin and gives false, so the two flags record which lines
    // the caller named.
    bool mosi = busio_validate_free_pin_or_none(args[ARG_MOSI].u_obj, ZN_QSTR_mosi);
    bool miso = busio_validate_free_pin_or_none(args[ARG_MISO].u_obj, ZN_QSTR_miso);
    // One data line is enough: a clock with MOSI alone passes this test, while a clock alone
    // raises ValueError.
    if (!mosi && !miso) {
        zn_raise_ValueError(ZN_ERROR_TEXT("Must provide MISO or MOSI pin"));
    }
    zn_obj_malloc_with_finaliser<busio_spi_obj_t>(&busio_spi_type);
    zn_raise_NotImplementedError_varg(ZN_ERROR_TEXT("Use device tree to define %q devices"), ZN_QSTR_SPI);
}

busio_spi_obj_t *validate_obj_is_spi_bus(zn_obj_t obj, qstr arg_name) {
    return static_cast<busio_spi_obj_t *>(ZN_OBJ_TO_PTR(zn_arg_validate_type(obj, &busio_spi_type, arg_name)));
}

// Makes no state check, so deinit, try_lock, unlock and the frequency getter reach the common_hal
// layer even on a deinitialised bus. Methods that need a live, locked bus call locked_spi instead.
static busio_spi_obj_t *native_spi(zn_obj_t self_in) { return static_cast<busio_spi_obj_t *>(ZN_OBJ_TO_PTR(self_in)); }

// The checks every transfer method makes before parsing its arguments.
static busio_spi_obj_t *locked_spi(zn_obj_t self_in) {
    busio_spi_obj_t *self = native_spi(self_in);
    // This test comes before the lock test so that a deinitialised bus is reported as such and not
    // as a missing lock.
    if (common_hal_busio_spi_deinited(self)) {
        raise_deinited_error();
    }
    busio_check_lock(common_hal_busio_spi_has_lock(self));
    return self;
}

// The common_hal transfers report only true or false, so a driver error, a failed completion and
// an interruption all reach Python as the same OSError 5 (EIO).
static void check_ok(bool ok) {
    if (!ok) {
        zn_raise_OSError(5);
    }
}

// Serves as both deinit and __del__, so an explicit call may be followed by another from the
// collector; the common_hal function has to accept a repeated call.
static zn_obj_t busio_spi_deinit(zn_obj_t self_in) {
    common_hal_busio_spi_deinit(native_spi(self_in));
    return zn_const_none;
}
static ZN_DEFINE_CONST_FUN_OBJ_1(busio_spi_deinit_obj, busio_spi_deinit);

static zn_obj_t busio_spi_try_lock(zn_obj_t self_in) { return zn_obj_new_bool(common_hal_busio_spi_try_lock(native_spi(self_in))); }
static ZN_DEFINE_CONST_FUN_OBJ_1(busio_spi_try_lock_obj, busio_spi_try_lock);

static zn_obj_t busio_spi_unlock(zn_obj_t self_in) {
    common_hal_busio_spi_unlock(native_spi(self_in));
    return zn_const_none;
}
static ZN_DEFINE_CONST_FUN_OBJ_1(busio_spi_unlock_obj, busio_spi_unlock);

static zn_obj_t busio_spi_configure(size_t n_args, const zn_obj_t *pos_args, zn_map_t *kw_args) {
    enum { ARG_baudrate, ARG_polarity, ARG_phase, ARG_bits };
    // All four settings are passed on at each call, so an omitted one returns to its default
    // instead of keeping its last value: configure(polarity=1) followed by
    // configure(baudrate=1000000) ends with polarity 0.
    static const zn_arg_t allowed_args[] = {
        {ZN_QSTR_baudrate, ZN_ARG_INT | ZN_ARG_KW_ONLY, {.u_int = 100000}},
        {ZN_QSTR_polarity, ZN_ARG_INT | ZN_ARG_KW_ONLY, {.u_int = 0}},
        {ZN_QSTR_phase, ZN_ARG_INT | ZN_ARG_KW_ONLY, {.u_int = 0}},
        {ZN_QSTR_bits, ZN_ARG_INT | ZN_ARG_KW_ONLY, {.u_int = 8}},
    };
    busio_spi_obj_t *self = locked_spi(pos_args[0]);
    zn_arg_val_t args[ZN_ARRAY_SIZE(allowed_args)];
    // pos_args[0] is self, already used above, so parsing starts one place later with one argument
    // fewer.
    zn_arg_parse_all(n_args - 1, pos_args + 1, kw_args, ZN_ARRAY_SIZE(allowed_args), allowed_args, args);
    // The range is checked on the full integer before the cast; casting first would let a polarity
    // of 256 through as 0.
    uint8_t polarity = static_cast<uint8_t>(zn_arg_validate_int_range(args[ARG_polarity].u_int, 0, 1, ZN_QSTR_polarity));
    uint8_t phase = static_cast<uint8_t>(zn_arg_validate_int_range(args[ARG_phase].u_int, 0, 1, ZN_QSTR_phase));
    uint8_t bits = static_cast<uint8_t>(zn_arg_validate_int_range(args[ARG_bits].u_int, 8, 9, ZN_QSTR_bits));
    // The result can be dropped because configure is documented to return true in every case.
    common_hal_busio_spi_configure(self, static_cast<uint32_t>(args[ARG_baudrate].u_int), polarity, phase, bits);
    return zn_const_none;
}
static ZN_DEFINE_CONST_FUN_OBJ_KW(busio_spi_configure_obj, 1, busio_spi_configure);

static zn_obj_t busio_spi_write(size_t n_args, const zn_obj_t *pos_args, zn_map_t *kw_args) {
    enum { ARG_buffer, ARG_start, ARG_end };
    static const zn_arg_t allowed_args[] = {
        {ZN_QSTR_buffer, ZN_ARG_OBJ | ZN_ARG_REQUIRED, {.u_obj = ZN_ROM_NONE}},
        {ZN_QSTR_start, ZN_ARG_INT | ZN_ARG_KW_ONLY, {.u_int = 0}},
        {ZN_QSTR_end, ZN_ARG_INT | ZN_ARG_KW_ONLY, {.u_int = BUSIO_SLICE_END}},
    };
    busio_spi_obj_t *self = locked_spi(pos_args[0]);
    zn_arg_val_t args[ZN_ARRAY_SIZE(allowed_args)];
    zn_arg_parse_all(n_args - 1, pos_args + 1, kw_args, ZN_ARRAY_SIZE(allowed_args), allowed_args, args);
    // Read access is enough for sending, so immutable bytes are accepted. The bounds count
    // elements but out.len is in bytes: four 16-bit items with start=1 give a run of 6 bytes.
    busio_slice_t out = busio_buffer_slice(args[ARG_buffer].u_obj, ZN_BUFFER_READ, args[ARG_start].u_int, args[ARG_end].u_int);
    check_ok(common_hal_busio_spi_write(self, out.buf, out.len));
    return zn_const_none;
}
static ZN_DEFINE_CONST_FUN_OBJ_KW(busio_spi_write_obj, 1, busio_spi_write);

// SPI shifts a byte out for each byte it shifts in, so write_value is what goes out while the
// buffer fills.
static zn_obj_t busio_spi_readinto(size_t n_args, const zn_obj_t *pos_args, zn_map_t *kw_args) {
    enum { ARG_buffer, ARG_start, ARG_end, ARG_write_value };
    static const zn_arg_t allowed_args[] = {
        {ZN_QSTR_buffer, ZN_ARG_OBJ | ZN_ARG_REQUIRED, {.u_obj = ZN_ROM_NONE}},
        {ZN_QSTR_start, ZN_ARG_INT | ZN_ARG_KW_ONLY, {.u_int = 0}},
        {ZN_QSTR_end, ZN_ARG_INT | ZN_ARG_KW_ONLY, {.u_int = BUSIO_SLICE_END}},
        {ZN_QSTR_write_value, ZN_ARG_INT | ZN_ARG_KW_ONLY, {.u_int = 0}},
    };
    busio_spi_obj_t *self = locked_spi(pos_args[0]);
    zn_arg_val_t args[ZN_ARRAY_SIZE(allowed_args)];
    zn_arg_parse_all(n_args - 1, pos_args + 1, kw_args, ZN_ARRAY_SIZE(allowed_args), allowed_args, args);
    // Asking for write access makes a read-only object such as bytes fail here, before the bus is
    // used.
    busio_slice_t in = busio_buffer_slice(args[ARG_buffer].u_obj, ZN_BUFFER_WRITE, args[ARG_start].u_int, args[ARG_end].u_int);
    check_ok(common_hal_busio_spi_read(self, in.buf, in.len, static_cast<uint8_t>(args[ARG_write_value].u_int)));
    return zn_const_none;
}
static ZN_DEFINE_CONST_FUN_OBJ_KW(busio_spi_readinto_obj, 1, busio_spi_readinto);

static zn_obj_t busio_spi_write_readinto(size_t n_args, const zn_obj_t *pos_args, zn_map_t *kw_args) {
    busio_spi_obj_t *self = locked_spi(pos_args[0]);
    // The size and the BUSIO_ARG_ indexes below must stay in step with busio_out_in_args, the
    // table shared with the I2C device method.
    zn_arg_val_t args[6];
    zn_arg_parse_all(n_args - 1, pos_args + 1, kw_args, 6, busio_out_in_args, args);
    busio_slice_t out = busio_buffer_slice(args[BUSIO_ARG_out_buffer].u_obj, ZN_BUFFER_READ, args[BUSIO_ARG_out_start].u_int,
                                           args[BUSIO_ARG_out_end].u_int);
    busio_slice_t in = busio_buffer_slice(args[BUSIO_ARG_in_buffer].u_obj, ZN_BUFFER_WRITE, args[BUSIO_ARG_in_start].u_int,
                                          args[BUSIO_ARG_in_end].u_int);
    // Lengths are compared in bytes after slicing, so 4 bytes out match two 16-bit items in. The
    // transfer gets a single length, and this equality keeps it within both runs.
    if (out.len != in.len) {
        zn_raise_ValueError(ZN_ERROR_TEXT("buffer slices must be of equal length"));
    }
    check_ok(common_hal_busio_spi_transfer(self, out.buf, in.buf, out.len));
    return zn_const_none;
}
static ZN_DEFINE_CONST_FUN_OBJ_KW(busio_spi_write_readinto_obj, 1, busio_spi_write_readinto);

static zn_obj_t busio_spi_get_frequency(zn_obj_t self_in) {
    return zn_obj_new_int_from_uint(common_hal_busio_spi_get_frequency(native_spi(self_in)));
}
static ZN_DEFINE_CONST_FUN_OBJ_1(busio_spi_get_frequency_obj, busio_spi_get_frequency);

// The slots are getter, setter and deleter; with the last two None, frequency is read-only and
// changes only through configure.
static const zn_obj_property_t busio_spi_frequency_obj = {
    {&zn_type_property},
    {ZN_ROM_PTR(&busio_spi_get_frequency_obj), ZN_ROM_NONE, ZN_ROM_NONE},
};

// __enter__ is the identity function, so a with statement returns the bus without taking its lock.
static const zn_rom_map_elem_t busio_spi_locals_dict_table[] = {
    {ZN_ROM_QSTR(ZN_QSTR_deinit), ZN_ROM_PTR(&busio_spi_deinit_obj)},
    {ZN_ROM_QSTR(ZN_QSTR___del__), ZN_ROM_PTR(&busio_spi_deinit_obj)},
    {ZN_ROM_QSTR(ZN_QSTR___enter__), ZN_ROM_PTR(&zn_identity_obj)},
    {ZN_ROM_QSTR(ZN_QSTR___exit__), ZN_ROM_PTR(&default___exit___obj)},
    {ZN_ROM_QSTR(ZN_QSTR_configure), ZN_ROM_PTR(&busio_spi_configure_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_try_lock), ZN_ROM_PTR(&busio_spi_try_lock_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_unlock), ZN_ROM_PTR(&busio_spi_unlock_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_readinto), ZN_ROM_PTR(&busio_spi_readinto_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_write), ZN_ROM_PTR(&busio_spi_write_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_write_readinto), ZN_ROM_PTR(&busio_spi_write_readinto_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_frequency), ZN_ROM_PTR(&busio_spi_frequency_obj)},
};
static ZN_DEFINE_CONST_DICT(busio_spi_locals_dict, busio_spi_locals_dict_table);

// The accessors flag goes with the frequency property in the locals dict; the UART type, which has
// no properties, does without it.
ZN_DEFINE_CONST_OBJ_TYPE(busio_spi_type, ZN_QSTR_SPI, ZN_TYPE_FLAG_ACCESSORS,
                         make_new, busio_spi_make_new,
                         locals_dict, &busio_spi_locals_dict);
