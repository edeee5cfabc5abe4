// The digitalio module: DigitalInOut and its three enumeration classes.
#include "shared-bindings/digitalio/__init__.h"

#include "py/objmodule.h"
#include "shared-bindings/digitalio/DigitalInOut.h"
#include "shared-bindings/digitalio/Direction.h"

// Builds the digitalio module object from a constant table that maps each public name to its
// class, with no code run to set it up.
static const zn_rom_map_elem_t digitalio_module_globals_table[] = {
    {ZN_ROM_QSTR(ZN_QSTR___name__), ZN_ROM_QSTR(ZN_QSTR_digitalio)},
    {ZN_ROM_QSTR(ZN_QSTR_DigitalInOut), ZN_ROM_PTR(&digitalio_digitalinout_type)},
    {ZN_ROM_QSTR(ZN_QSTR_Direction), ZN_ROM_PTR(&digitalio_direction_type)},
    {ZN_ROM_QSTR(ZN_QSTR_DriveMode), ZN_ROM_PTR(&digitalio_drive_mode_type)},
    {ZN_ROM_QSTR(ZN_QSTR_Pull), ZN_ROM_PTR(&digitalio_pull_type)},
};
static ZN_DEFINE_CONST_DICT(digitalio_module_globals, digitalio_module_globals_table);

// The cast only removes const to fit the field's type; the dictionary is still a constant and must
// not be written through this pointer.
const zn_obj_module_t digitalio_module = {{&zn_type_module}, const_cast<zn_obj_dict_t *>(&digitalio_module_globals)};
