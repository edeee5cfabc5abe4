// The busio module: the board's I2C, SPI and UART bus classes.
#include "shared-bindings/busio/__init__.h"

#include "py/binary.h"
#include "py/runtime.h"
#include "shared-bindings/busio/I2C.h"
#include "shared-bindings/busio/SPI.h"
#include "shared-bindings/busio/UART.h"
#include "shared-bindings/util.h"

// Holds what the bus classes share: turning a Python buffer with start and end into a byte run,
// the lock check, the write-then-read argument table and the module's names. Bounds are clamped to
// 32 bits before normalize_buffer_bounds sees them, so an oversized index saturates instead of
// wrapping.
static int32_t clamp_int32(zn_int_t v) {
    return v > INT32_MAX ? INT32_MAX : (v < INT32_MIN ? INT32_MIN : static_cast<int32_t>(v));
}

busio_slice_t busio_buffer_slice(zn_obj_t buffer, zn_uint_t access, zn_int_t start, zn_int_t end) {
    zn_buffer_info_t info;
    zn_get_buffer_raise(buffer, &info, access);
    size_t size = zn_binary_get_size_maybe('@', static_cast<char>(info.typecode), nullptr);
    // An item size of 0 would divide by zero, so such a buffer becomes an empty run.
    size_t n = size == 0 ? 0 : info.len / size;
    int32_t s = clamp_int32(start);
    normalize_buffer_bounds(&s, clamp_int32(end), &n);
    if (n == 0) {
        return {static_cast<uint8_t *>(info.buf), 0};
    }
    // Elements turn back into bytes: 2-byte items with start 2 and end 5 give s = 2 and n = 3, so
    // 6 bytes from offset 4.
    return {static_cast<uint8_t *>(info.buf) + static_cast<size_t>(s) * size, n * size};
}

void busio_check_lock(bool has_lock) {
    if (!has_lock) {
        zn_raise_RuntimeError(ZN_ERROR_TEXT("Function requires lock"));
    }
}

// The order must match the BUSIO_ARG_ enum that indexes the parsed values.
const zn_arg_t busio_out_in_args[6] = {
    {ZN_QSTR_out_buffer, ZN_ARG_OBJ | ZN_ARG_REQUIRED, {.u_obj = ZN_ROM_NONE}},
    {ZN_QSTR_in_buffer, ZN_ARG_OBJ | ZN_ARG_REQUIRED, {.u_obj = ZN_ROM_NONE}},
    {ZN_QSTR_out_start, ZN_ARG_INT | ZN_ARG_KW_ONLY, {.u_int = 0}},
    {ZN_QSTR_out_end, ZN_ARG_INT | ZN_ARG_KW_ONLY, {.u_int = BUSIO_SLICE_END}},
    {ZN_QSTR_in_start, ZN_ARG_INT | ZN_ARG_KW_ONLY, {.u_int = 0}},
    {ZN_QSTR_in_end, ZN_ARG_INT | ZN_ARG_KW_ONLY, {.u_int = BUSIO_SLICE_END}},
};

static const zn_rom_map_elem_t busio_module_globals_table[] = {
    {ZN_ROM_QSTR(ZN_QSTR___name__), ZN_ROM_QSTR(ZN_QSTR_busio)},
    {ZN_ROM_QSTR(ZN_QSTR_I2C), ZN_ROM_PTR(&busio_i2c_type)},
    {ZN_ROM_QSTR(ZN_QSTR_SPI), ZN_ROM_PTR(&busio_spi_type)},
    {ZN_ROM_QSTR(ZN_QSTR_UART), ZN_ROM_PTR(&busio_uart_type)},
};
static ZN_DEFINE_CONST_DICT(busio_module_globals, busio_module_globals_table);

const zn_obj_module_t busio_module = {{&zn_type_module}, const_cast<zn_obj_dict_t *>(&busio_module_globals)};
