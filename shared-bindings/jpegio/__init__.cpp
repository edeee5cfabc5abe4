// The jpegio module: JPEG images decoded into a Bitmap.
#include "shared-bindings/jpegio/__init__.h"

#include "shared-module/jpegio/JpegDecoder.h"

// Publishes JpegDecoder as the only class of the module through a constant table, so importing it
// needs no set-up code and creates no decoder.
static const zn_rom_map_elem_t jpegio_module_globals_table[] = {
    {ZN_ROM_QSTR(ZN_QSTR___name__), ZN_ROM_QSTR(ZN_QSTR_jpegio)},
    {ZN_ROM_QSTR(ZN_QSTR_JpegDecoder), ZN_ROM_PTR(&jpegio_jpegdecoder_type)},
};
static ZN_DEFINE_CONST_DICT(jpegio_module_globals, jpegio_module_globals_table);

const zn_obj_module_t jpegio_module = {{&zn_type_module}, const_cast<zn_obj_dict_t *>(&jpegio_module_globals)};
