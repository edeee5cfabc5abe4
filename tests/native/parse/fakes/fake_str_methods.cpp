// str and bytes methods and formatting, while they are missing.
#define ZN_FAKE __attribute__((weak))
#include "py/objstr.h"
#include "py/runtime.h"

// Gives str and bytes method tables without entries, and formatting functions that raise
// NotImplementedError, all weak so that normal definitions replace them at link time. Both
// dictionaries share this array, which holds one null element because standard C++ has no
// zero-length arrays.
static const zn_rom_map_elem_t fake_empty_table[1] = {{ZN_OBJ_NULL, ZN_OBJ_NULL}};
ZN_FAKE extern const zn_obj_dict_t zn_obj_str_locals_dict = {{&zn_type_dict}, {1, 1, 1, 0, 0, (zn_map_elem_t *)fake_empty_table}};
ZN_FAKE extern const zn_obj_dict_t zn_obj_bytes_locals_dict = {{&zn_type_dict}, {1, 1, 1, 0, 0, (zn_map_elem_t *)fake_empty_table}};
ZN_FAKE zn_obj_t zn_obj_str_format(size_t n_args, const zn_obj_t *args, zn_map_t *kwargs) {
    zn_raise_msg(&zn_type_NotImplementedError, nullptr);
}
ZN_FAKE zn_obj_t zn_obj_str_modulo(zn_obj_t pattern, zn_obj_t args) { zn_raise_msg(&zn_type_NotImplementedError, nullptr); }
ZN_FAKE zn_obj_t zn_obj_bytes_hex(size_t n_args, const zn_obj_t *args, const zn_obj_type_t *type) {
    zn_raise_msg(&zn_type_NotImplementedError, nullptr);
}
