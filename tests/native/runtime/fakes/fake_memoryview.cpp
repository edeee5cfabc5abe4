// Supplies a memoryview type without operations and a constructor that raises NotImplementedError.
#define ZN_FAKE __attribute__((weak))
#include "py/runtime.h"

ZN_FAKE extern ZN_DEFINE_CONST_OBJ_TYPE(zn_type_memoryview, ZN_QSTR_object, ZN_TYPE_FLAG_NONE);
ZN_FAKE zn_obj_t zn_obj_new_memoryview(byte typecode, size_t nitems, void *items) {
    zn_raise_msg(&zn_type_NotImplementedError, nullptr);
}
