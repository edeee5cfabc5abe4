// complex: a type without operations.
#define ZN_FAKE __attribute__((weak))
#include "py/runtime.h"

ZN_FAKE extern ZN_DEFINE_CONST_OBJ_TYPE(zn_type_complex, ZN_QSTR_object, ZN_TYPE_FLAG_NONE);
// A null result means the operation is not supported for these operands, which leaves the error to
// the caller.
ZN_FAKE zn_obj_t zn_obj_complex_binary_op(zn_binary_op_t op, zn_obj_t rhs_in, zn_float_t lhs_real, zn_float_t lhs_imag) {
    return ZN_OBJ_NULL;
}
// Both parts are written, so the caller does not read uninitialised floats.
ZN_FAKE void zn_obj_complex_get(zn_obj_t self_in, zn_float_t *real, zn_float_t *imag) { *real = *imag = 0; }
