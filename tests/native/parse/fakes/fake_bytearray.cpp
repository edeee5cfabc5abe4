// bytearray and memoryview, while they are missing.
#define ZN_FAKE __attribute__((weak))
#include "py/objstr.h"
#include "py/runtime.h"

// Supplies weak, zero-initialised type objects that satisfy references by address, and
// constructors that raise NotImplementedError instead of returning an object.
ZN_FAKE extern const zn_obj_type_t zn_type_bytearray = {};
ZN_FAKE extern const zn_obj_type_t zn_type_memoryview = {};
ZN_FAKE zn_obj_t zn_obj_new_bytearray(size_t n, const void *items) { zn_raise_msg(&zn_type_NotImplementedError, nullptr); }
ZN_FAKE zn_obj_t zn_obj_new_bytearray_by_ref_vstr(vstr_t *vstr) { zn_raise_msg(&zn_type_NotImplementedError, nullptr); }
