// Stand-in for bytearray until it exists: the type record only.
#include "py/runtime.h"

ZN_DEFINE_CONST_OBJ_TYPE(zn_type_bytearray, ZN_QSTR_bytearray, ZN_TYPE_FLAG_NONE);
