// Makes str.format raise NotImplementedError whatever its arguments.
#define ZN_FAKE __attribute__((weak))
#include "py/objstr.h"
#include "py/runtime.h"

ZN_FAKE zn_obj_t zn_obj_str_format(size_t n_args, const zn_obj_t *args, zn_map_t *kwargs) { zn_raise_msg(&zn_type_NotImplementedError, nullptr); }
