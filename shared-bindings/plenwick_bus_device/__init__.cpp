// The plenwick_bus_device package: its i2c_device and spi_device submodules.
#include "py/objmodule.h"
#include "py/runtime.h"
#include "shared-bindings/plenwick_bus_device/__init__.h"

// Publishes the two submodules as plain attributes of the package. The module objects are
// constants defined beside their device classes, so the table stores their addresses and nothing
// has to be created at run time.
static const zn_rom_map_elem_t plenwick_bus_device_module_globals_table[] = {
    {ZN_ROM_QSTR(ZN_QSTR___name__), ZN_ROM_QSTR(ZN_QSTR_plenwick_bus_device)},
    {ZN_ROM_QSTR(ZN_QSTR_i2c_device), ZN_ROM_PTR(&plenwick_bus_device_i2c_device_module)},
    {ZN_ROM_QSTR(ZN_QSTR_spi_device), ZN_ROM_PTR(&plenwick_bus_device_spi_device_module)},
};
static ZN_DEFINE_CONST_DICT(plenwick_bus_device_module_globals, plenwick_bus_device_module_globals_table);

const zn_obj_module_t plenwick_bus_device_module = {
    {&zn_type_module}, const_cast<zn_obj_dict_t *>(&plenwick_bus_device_module_globals)};
