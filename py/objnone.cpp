// NoneType: the one immediate object None (word 0x0e).
#include "py/runtime.h"

static void none_print(const zn_print_t *print, zn_obj_t self_in, zn_print_kind_t kind) {
    (void)self_in;
    zn_print_str(print, kind == PRINT_JSON ? "null" : "None");
}

ZN_DEFINE_CONST_OBJ_TYPE(zn_type_NoneType, ZN_QSTR_NoneType, ZN_TYPE_FLAG_JSON,
                         print, none_print);
