// Ellipsis and NotImplemented: constant objects of one shared type that print their own name.
#include "py/runtime.h"

static void singleton_print(const zn_print_t *print, zn_obj_t self_in, zn_print_kind_t kind) {
    (void)kind;
    const zn_obj_singleton_t *self = static_cast<const zn_obj_singleton_t *>(ZN_OBJ_TO_PTR(self_in));
    zn_printf(print, "%q", static_cast<qstr>(self->name));
}

ZN_DEFINE_CONST_OBJ_TYPE(zn_type_singleton, ZN_QSTR_, ZN_TYPE_FLAG_NONE,
                         print, singleton_print);

const zn_obj_singleton_t zn_const_ellipsis_obj = {{&zn_type_singleton}, ZN_QSTR_Ellipsis};
const zn_obj_singleton_t zn_const_notimplemented_obj = {{&zn_type_singleton}, ZN_QSTR_NotImplemented};
