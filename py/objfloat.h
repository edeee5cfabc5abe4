// float (an immediate word) and complex (a heap pair of single-precision floats).
#pragma once

#include "py/obj.h"

typedef struct _zn_obj_complex_t {
    zn_obj_base_t base;
    zn_float_t real;
    zn_float_t imag;
} zn_obj_complex_t;

// Declared with the core makers in py/obj.h:
//   zn_obj_float_binary_op (op, left value, right object)
//   zn_obj_complex_binary_op (op, right object, left real, left imag)
//   zn_obj_complex_get, zn_obj_new_complex

// The low word plus the high word times 2^32, in single precision.
zn_float_t uint64_to_float(uint64_t v);

// Floor division of floats: *x becomes the quotient and *y the remainder (y non-zero).
void zn_obj_float_divmod(zn_float_t *x, zn_float_t *y);

// Whether x ** y is the single-precision power powf (x, y): not a zero base with a negative
// finite exponent (ZeroDivisionError) nor a negative base with a finite fractional exponent (a
// complex power).
static inline bool zn_float_power_is_real(zn_float_t x, zn_float_t y) {
    if (x == 0 && y < 0 && !__builtin_isinf(y)) {
        return false;
    }
    return !(x < 0 && y == y && !__builtin_isinf(y) && y != __builtin_truncf(y));
}

// Exact ordering of an int (either representation) against a float for the comparison
// operators, with the float on the left: True or False.
zn_obj_t zn_obj_float_compare_int(zn_binary_op_t op, zn_float_t lhs, zn_obj_t int_in);

void zn_obj_float_print(const zn_print_t *print, zn_obj_t o_in, zn_print_kind_t kind);
zn_obj_t zn_obj_float_make_new(const zn_obj_type_t *type_in, size_t n_args, size_t n_kw, const zn_obj_t *args);
zn_obj_t zn_obj_float_unary_op(zn_unary_op_t op, zn_obj_t o_in);
zn_obj_t zn_obj_float_binary_op_slot(zn_binary_op_t op, zn_obj_t lhs_in, zn_obj_t rhs_in);
