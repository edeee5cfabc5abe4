// The sdcardio module: SD cards in SPI mode.
#include "shared-bindings/sdcardio/__init__.h"

#include "py/objmodule.h"

// Publishes the SDCard type as the one class of an importable module, by way of a constant name
// table, a dict over it and a module object.
static const zn_rom_map_elem_t sdcardio_module_globals_table[] = {
    {ZN_ROM_QSTR(ZN_QSTR___name__), ZN_ROM_QSTR(ZN_QSTR_sdcardio)},
    {ZN_ROM_QSTR(ZN_QSTR_SDCard), ZN_ROM_PTR(&sdcardio_SDCard_type)},
};
static ZN_DEFINE_CONST_DICT(sdcardio_module_globals, sdcardio_module_globals_table);

const zn_obj_module_t sdcardio_module = {{&zn_type_module}, const_cast<zn_obj_dict_t *>(&sdcardio_module_globals)};
