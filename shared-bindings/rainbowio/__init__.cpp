// The rainbowio module's Python face.
#include "shared-bindings/rainbowio/__init__.h"

#include "py/runtime.h"

// Accepts a number as the wheel position, converts it to float and returns the colour from
// colorwheel. A 24-bit colour fits a small int, so the result needs no heap object.
static zn_obj_t rainbowio_colorwheel(zn_obj_t pos_in) {
    return ZN_OBJ_NEW_SMALL_INT(colorwheel(zn_obj_get_float(pos_in)));
}
static ZN_DEFINE_CONST_FUN_OBJ_1(rainbowio_colorwheel_obj, rainbowio_colorwheel);

static const zn_rom_map_elem_t rainbowio_module_globals_table[] = {
    {ZN_ROM_QSTR(ZN_QSTR___name__), ZN_ROM_QSTR(ZN_QSTR_rainbowio)},
    {ZN_ROM_QSTR(ZN_QSTR_colorwheel), ZN_ROM_PTR(&rainbowio_colorwheel_obj)},
};
static ZN_DEFINE_CONST_DICT(rainbowio_module_globals, rainbowio_module_globals_table);

const zn_obj_module_t rainbowio_module = {{&zn_type_module}, const_cast<zn_obj_dict_t *>(&rainbowio_module_globals)};
