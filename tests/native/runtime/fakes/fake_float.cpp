// float: the few operations the tests use, printed with %g.
#define ZN_FAKE __attribute__((weak))
#include <math.h>
#include <stdio.h>

#include "py/runtime.h"

namespace {
void float_print(const zn_print_t *print, zn_obj_t o, zn_print_kind_t kind) {
    char buf[32];
    // %g keeps six significant digits and drops trailing zeros, so 1.0 prints as 1 and 0.5 as 0.5;
    // the result fits easily in 32 bytes.
    int n = snprintf(buf, sizeof(buf), "%g", static_cast<double>(zn_obj_float_get(o)));
    print->print_strn(print->data, buf, static_cast<size_t>(n));
}
// Unwraps the left operand, so the slot shares its arithmetic with callers that already hold a raw
// float on the left.
zn_obj_t float_binary_op(zn_binary_op_t op, zn_obj_t lhs, zn_obj_t rhs) {
    return zn_obj_float_binary_op(op, zn_obj_float_get(lhs), rhs);
}
} // namespace

ZN_FAKE zn_obj_t zn_obj_float_binary_op(zn_binary_op_t op, zn_float_t l, zn_obj_t rhs_in) {
    zn_float_t r;
    // A right operand that does not convert to a float gives null, the sign for an unsupported
    // operation, not an exception.
    if (!zn_obj_get_float_maybe(rhs_in, &r)) {
        return ZN_OBJ_NULL;
    }
    switch (op) {
        case ZN_BINARY_OP_ADD: return zn_obj_new_float(l + r);
        case ZN_BINARY_OP_TRUE_DIVIDE: return zn_obj_new_float(l / r);
        case ZN_BINARY_OP_POWER: return zn_obj_new_float(powf(l, r));
        case ZN_BINARY_OP_EQUAL: return zn_obj_new_bool(l == r);
        default: return ZN_OBJ_NULL;
    }
}

// The comparison l == r is false for a NaN against itself, hence the irreflexive flag: equality
// must not be decided by identity.
ZN_FAKE extern ZN_DEFINE_CONST_OBJ_TYPE(zn_type_float, ZN_QSTR_float, ZN_TYPE_FLAG_JSON | ZN_TYPE_FLAG_EQ_IRREFLEXIVE | ZN_TYPE_FLAG_EQ_ANY_TYPE,
                         print, float_print, binary_op, float_binary_op);
