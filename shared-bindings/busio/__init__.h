// The busio module (I2C, SPI, UART) and the buffer-bounds rule its transfer methods share with
// the bus devices.
#pragma once

#include "py/obj.h"
#include "py/runtime.h"

extern const zn_obj_module_t busio_module;

// The default end of a buffer slice argument.
constexpr zn_int_t BUSIO_SLICE_END = 2147483647;

// A byte run of a buffer argument: start and end count elements of the buffer's typecode,
// negative values from the end, end clamped to the length, start at 0 (normalize_buffer_bounds).
struct busio_slice_t {
    uint8_t *buf;
    size_t len;
};
busio_slice_t busio_buffer_slice(zn_obj_t buffer, zn_uint_t access, zn_int_t start, zn_int_t end);

// RuntimeError "Function requires lock" unless the lock is held.
void busio_check_lock(bool has_lock);

// The arguments (out_buffer, in_buffer, *, out_start, out_end, in_start, in_end) of the
// write-then-read methods (SPI.write_readinto, I2CDevice.write_then_readinto).
enum { BUSIO_ARG_out_buffer, BUSIO_ARG_in_buffer, BUSIO_ARG_out_start, BUSIO_ARG_out_end, BUSIO_ARG_in_start, BUSIO_ARG_in_end };
extern const zn_arg_t busio_out_in_args[6];
