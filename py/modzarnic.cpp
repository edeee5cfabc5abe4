// The zarnic module: the const() marker that the compiler folds.
#include "py/builtin.h"
#include "py/runtime.h"

static const zn_rom_map_elem_t zn_module_zarnic_globals_table[] = {
    {ZN_ROM_QSTR(ZN_QSTR___name__), ZN_ROM_QSTR(ZN_QSTR_zarnic)},
    {ZN_ROM_QSTR(ZN_QSTR_const), ZN_ROM_PTR(&zn_identity_obj)},
};
static ZN_DEFINE_CONST_DICT(zn_module_zarnic_globals, zn_module_zarnic_globals_table);

const zn_obj_module_t zn_module_zarnic = {{&zn_type_module}, const_cast<zn_obj_dict_t *>(&zn_module_zarnic_globals)};
