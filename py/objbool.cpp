// bool: the immediate objects False (0x1e) and True (0x3e), which behave as the ints 0 and 1.
#include "py/runtime.h"

static inline zn_obj_t bool_as_small_int(zn_obj_t self_in) {
    return ZN_OBJ_NEW_SMALL_INT(self_in == zn_const_true ? 1 : 0);
}

static void bool_print(const zn_print_t *print, zn_obj_t self_in, zn_print_kind_t kind) {
    bool value = self_in == zn_const_true;
    if (kind == PRINT_JSON) {
        zn_print_str(print, value ? "true" : "false");
    } else {
        zn_print_str(print, value ? "True" : "False");
    }
}

static zn_obj_t bool_make_new(const zn_obj_type_t *type_in, size_t n_args, size_t n_kw, const zn_obj_t *args) {
    (void)type_in;
    zn_arg_check_num(n_args, n_kw, 0, 1, false);
    if (n_args == 0) {
        return zn_const_false;
    }
    return zn_obj_new_bool(zn_obj_is_true(args[0]));
}

static zn_obj_t bool_unary_op(zn_unary_op_t op, zn_obj_t self_in) {
    if (op == ZN_UNARY_OP_LEN) {
        return ZN_OBJ_NULL;
    }
    // -True is -1, ~True is -2, hash(True) is 1: the int operation on 0 or 1.
    return zn_unary_op(op, bool_as_small_int(self_in));
}

static zn_obj_t bool_binary_op(zn_binary_op_t op, zn_obj_t lhs_in, zn_obj_t rhs_in) {
    // True + 1 is 2 and True == 1 holds: dispatch again with the bool as 0 or 1.
    return zn_binary_op(op, bool_as_small_int(lhs_in), rhs_in);
}

ZN_DEFINE_CONST_OBJ_TYPE(zn_type_bool, ZN_QSTR_bool, ZN_TYPE_FLAG_JSON | ZN_TYPE_FLAG_EQ_ANY_TYPE,
                         make_new, bool_make_new,
                         print, bool_print,
                         unary_op, bool_unary_op,
                         binary_op, bool_binary_op);
static_assert((ZN_TYPE_FLAG_JSON | ZN_TYPE_FLAG_EQ_ANY_TYPE) == 0x808);
