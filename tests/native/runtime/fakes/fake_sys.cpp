// sys: its module object, attribute handler (sys.path from the state) and standard output.
#define ZN_FAKE __attribute__((weak))
#include <stdio.h>

#include "py/objmodule.h"
#include "py/runtime.h"

static const zn_rom_map_elem_t sys_table[] = {
    {ZN_ROM_QSTR(ZN_QSTR___name__), ZN_ROM_QSTR(ZN_QSTR_sys)},
};
static ZN_DEFINE_CONST_DICT(sys_dict, sys_table);
ZN_FAKE extern const zn_obj_module_t zn_module_sys = {{&zn_type_module}, const_cast<zn_obj_dict_t *>(&sys_dict)};
// Serves the attributes kept in interpreter state rather than in the constant table.
ZN_FAKE void zn_module_sys_attr(zn_obj_t self_in, qstr attr, zn_obj_t *dest) {
    // The list ends with 0, and a key's position in it selects the word in sys_mutable, so both
    // must keep the same order.
    static const uint16_t keys[] = {ZN_QSTR_sys, 0};
    zn_module_generic_attr(attr, dest, keys, ZN_STATE_VM(sys_mutable));
}
static void stdout_strn(void *, const char *s, size_t n) { fwrite(s, 1, n, stdout); }
// The data word is null because stdout_strn ignores its first parameter.
ZN_FAKE extern const zn_print_t zn_sys_stdout_print = {nullptr, stdout_strn};
