// The displayio module's Python face: the graphics types and release_displays().
#include "shared-bindings/displayio/__init__.h"

#include "py/runtime.h"
#include "shared-module/displayio/Bitmap.h"
#include "shared-module/displayio/ColorConverter.h"
#include "shared-module/displayio/Group.h"
#include "shared-module/displayio/OnDiskBitmap.h"
#include "shared-module/displayio/Palette.h"
#include "shared-module/displayio/TileGrid.h"
#include "shared-module/displayio/__init__.h"
#include "supervisor/shared/display/terminal_hooks.h"

static zn_obj_t displayio_release_displays(void) {
    common_hal_displayio_release_displays();
    return zn_const_none;
}
static ZN_DEFINE_CONST_FUN_OBJ_0(displayio_release_displays_obj, displayio_release_displays);

static const zn_rom_map_elem_t displayio_module_globals_table[] = {
    {ZN_ROM_QSTR(ZN_QSTR___name__), ZN_ROM_QSTR(ZN_QSTR_displayio)},
    {ZN_ROM_QSTR(ZN_QSTR_Bitmap), ZN_ROM_PTR(&displayio_bitmap_type)},
    {ZN_ROM_QSTR(ZN_QSTR_ColorConverter), ZN_ROM_PTR(&displayio_colorconverter_type)},
    {ZN_ROM_QSTR(ZN_QSTR_Colorspace), ZN_ROM_PTR(&displayio_colorspace_type)},
    {ZN_ROM_QSTR(ZN_QSTR_Group), ZN_ROM_PTR(&displayio_group_type)},
    {ZN_ROM_QSTR(ZN_QSTR_OnDiskBitmap), ZN_ROM_PTR(&displayio_ondiskbitmap_type)},
    {ZN_ROM_QSTR(ZN_QSTR_Palette), ZN_ROM_PTR(&displayio_palette_type)},
    {ZN_ROM_QSTR(ZN_QSTR_TileGrid), ZN_ROM_PTR(&displayio_tilegrid_type)},
    {ZN_ROM_QSTR(ZN_QSTR_VELVANE_TERMINAL), ZN_ROM_PTR(&velvane_splash)},
    {ZN_ROM_QSTR(ZN_QSTR_release_displays), ZN_ROM_PTR(&displayio_release_displays_obj)},
};
static ZN_DEFINE_CONST_DICT(displayio_module_globals, displayio_module_globals_table);

const zn_obj_module_t displayio_module = {{&zn_type_module}, const_cast<zn_obj_dict_t *>(&displayio_module_globals)};

displayio_group_t *displayio_root_group_arg(zn_obj_t group_in) {
    if (group_in == zn_const_none) {
        return nullptr;
    }
    zn_obj_t native = zn_obj_cast_to_native_base(group_in, &displayio_group_type);
    if (native == ZN_OBJ_NULL) {
        zn_raise_TypeError_varg(ZN_ERROR_TEXT("%q must be of type %q, not %q"), ZN_QSTR_root_group, ZN_QSTR_Group,
                                zn_obj_get_type_qstr(group_in));
    }
    return static_cast<displayio_group_t *>(ZN_OBJ_TO_PTR(native));
}
