// The rotaryio module: quadrature rotary encoders.
#include "shared-bindings/rotaryio/__init__.h"

#include "py/objmodule.h"

// Makes the encoder class reachable as rotaryio.IncrementalEncoder; the table is constant and
// holds the type's address, so importing needs no set-up code here.
static const zn_rom_map_elem_t rotaryio_module_globals_table[] = {
    {ZN_ROM_QSTR(ZN_QSTR___name__), ZN_ROM_QSTR(ZN_QSTR_rotaryio)},
    {ZN_ROM_QSTR(ZN_QSTR_IncrementalEncoder), ZN_ROM_PTR(&rotaryio_incrementalencoder_type)},
};
static ZN_DEFINE_CONST_DICT(rotaryio_module_globals, rotaryio_module_globals_table);

const zn_obj_module_t rotaryio_module = {{&zn_type_module}, const_cast<zn_obj_dict_t *>(&rotaryio_module_globals)};
