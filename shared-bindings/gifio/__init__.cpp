// The gifio module: GIF files played into a Bitmap and written from frames.
#include "shared-bindings/gifio/__init__.h"

#include "shared-module/gifio/GifWriter.h"
#include "shared-module/gifio/OnDiskGif.h"

static const zn_rom_map_elem_t gifio_module_globals_table[] = {
    {ZN_ROM_QSTR(ZN_QSTR___name__), ZN_ROM_QSTR(ZN_QSTR_gifio)},
    {ZN_ROM_QSTR(ZN_QSTR_GifWriter), ZN_ROM_PTR(&gifio_gifwriter_type)},
    {ZN_ROM_QSTR(ZN_QSTR_OnDiskGif), ZN_ROM_PTR(&gifio_ondiskgif_type)},
};
static ZN_DEFINE_CONST_DICT(gifio_module_globals, gifio_module_globals_table);

const zn_obj_module_t gifio_module = {{&zn_type_module}, const_cast<zn_obj_dict_t *>(&gifio_module_globals)};
