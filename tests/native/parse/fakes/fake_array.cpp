// Method tables of array and bytearray, while their area is missing.
#define ZN_FAKE __attribute__((weak))
#include "py/objarray.h"
#include "py/runtime.h"

static const zn_rom_map_elem_t fake_array_empty_table[1] = {{ZN_OBJ_NULL, ZN_OBJ_NULL}};
ZN_FAKE extern const zn_obj_dict_t zn_obj_array_locals_dict = {{&zn_type_dict}, {1, 1, 1, 0, 0, (zn_map_elem_t *)fake_array_empty_table}};
ZN_FAKE extern const zn_obj_dict_t zn_obj_bytearray_locals_dict = {{&zn_type_dict}, {1, 1, 1, 0, 0, (zn_map_elem_t *)fake_array_empty_table}};
