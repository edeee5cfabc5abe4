// The collections module: deque, OrderedDict and namedtuple.
#include "py/builtin.h"
#include "py/objtuple.h"
#include "py/runtime.h"

// Names are bound to objects in a constant table, which is wrapped as a fixed dict that serves as
// the module's globals. Exposing another type takes one more row here and no registration code.
static const zn_rom_map_elem_t zn_module_collections_globals_table[] = {
    {ZN_ROM_QSTR(ZN_QSTR___name__), ZN_ROM_QSTR(ZN_QSTR_collections)},
    {ZN_ROM_QSTR(ZN_QSTR_deque), ZN_ROM_PTR(&zn_type_deque)},
    {ZN_ROM_QSTR(ZN_QSTR_namedtuple), ZN_ROM_PTR(&zn_namedtuple_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_OrderedDict), ZN_ROM_PTR(&zn_type_ordereddict)},
};
static ZN_DEFINE_CONST_DICT(zn_module_collections_globals, zn_module_collections_globals_table);

const zn_obj_module_t zn_module_collections = {{&zn_type_module}, const_cast<zn_obj_dict_t *>(&zn_module_collections_globals)};
