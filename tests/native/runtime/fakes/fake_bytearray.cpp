// bytearray and the str/bytes method tables: empty stand-ins.
#define ZN_FAKE __attribute__((weak))
#include "py/objstr.h"
#include "py/runtime.h"

ZN_FAKE extern ZN_DEFINE_CONST_OBJ_TYPE(zn_type_bytearray, ZN_QSTR_bytearray, ZN_TYPE_FLAG_NONE);
// Raising leaves by a jump, so neither constructor has a return statement; a test that needs a
// bytearray has to link a definition that overrides these weak ones.
ZN_FAKE zn_obj_t zn_obj_new_bytearray(size_t n, const void *items) { zn_raise_msg(&zn_type_NotImplementedError, nullptr); }
ZN_FAKE zn_obj_t zn_obj_new_bytearray_by_ref_vstr(vstr_t *vstr) { zn_raise_msg(&zn_type_NotImplementedError, nullptr); }
