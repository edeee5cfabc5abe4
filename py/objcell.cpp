// Cells: the boxes that hold variables shared between a function and its closures.

#include "py/objfun.h"

ZN_DEFINE_CONST_OBJ_TYPE(zn_type_cell, ZN_QSTR_NULL, ZN_TYPE_FLAG_NONE);

zn_obj_t zn_obj_new_cell(zn_obj_t obj) {
    zn_obj_cell_t *o = zn_obj_malloc<zn_obj_cell_t>(&zn_type_cell);
    o->obj = obj;
    return ZN_OBJ_FROM_PTR(o);
}
