// The displayio module's Python face: the graphics types and release_displays().
#include "shared-bindings/displayio/__init__.h"
#include "shared-module/displayio/display_core.h"

#include "py/runtime.h"
#include "shared-module/displayio/Bitmap.h"
#include "shared-module/displayio/ColorConverter.h"
#include "shared-module/displayio/Group.h"
#include "shared-module/displayio/OnDiskBitmap.h"
#include "shared-module/displayio/Palette.h"
#include "shared-module/displayio/TileGrid.h"
#include "shared-module/displayio/__init__.h"
#include "supervisor/shared/display/terminal_hooks.h"

// Publishes the displayio types in the module's table, along with the function that releases
// displays and the ready-made terminal group. It also holds two argument helpers for display
// classes: one turns frame rates into milliseconds per frame, the other turns a root_group value
// into a native group pointer or null. The EPaperDisplay binding uses the second for its
// root_group setter.
static zn_obj_t displayio_release_displays(void) {
    common_hal_displayio_release_displays();
    return zn_const_none;
}
static ZN_DEFINE_CONST_FUN_OBJ_0(displayio_release_displays_obj, displayio_release_displays);

// Most entries are types, but VELVANE_TERMINAL names an existing object, velvane_splash, so each
// access yields that same object.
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

void displayio_parse_refresh_pace(size_t n_args, const zn_obj_t *pos_args, zn_map_t *kw_args, uint32_t *target_ms,
                                  uint32_t *max_ms) {
    enum { ARG_target_frames_per_second, ARG_minimum_frames_per_second };
    static const zn_arg_t allowed_args[] = {
        {ZN_QSTR_target_frames_per_second, ZN_ARG_OBJ | ZN_ARG_KW_ONLY, {.u_obj = ZN_ROM_NONE}},
        {ZN_QSTR_minimum_frames_per_second, ZN_ARG_INT | ZN_ARG_KW_ONLY, {.u_int = 0}},
    };
    zn_arg_val_t args[ZN_ARRAY_SIZE(allowed_args)];
    // The first positional argument is the display itself and is skipped. n_args must be at least
    // 1, or the unsigned subtraction wraps round.
    zn_arg_parse_all(n_args - 1, pos_args + 1, kw_args, ZN_ARRAY_SIZE(allowed_args), allowed_args, args);
    *target_ms = DISPLAYIO_NO_TARGET;
    if (args[ARG_target_frames_per_second].u_obj != zn_const_none) {
        // Integer division rounds the frame time down: 60 frames per second becomes 16 ms, a
        // little faster than asked.
        zn_int_t fps = zn_obj_get_int(args[ARG_target_frames_per_second].u_obj);
        // 0 frames per second sets no pace (the division would be by zero).
        *target_ms = fps <= 0 ? DISPLAYIO_NO_TARGET : static_cast<uint32_t>(1000 / fps);
    }
    *max_ms = UINT32_MAX;
    zn_int_t minimum = args[ARG_minimum_frames_per_second].u_int;
    // Zero and negative rates leave the limit at UINT32_MAX. A minimum of 1 gives 1000 ms, and 30
    // gives 33 ms.
    if (minimum > 0) {
        *max_ms = static_cast<uint32_t>(1000 / minimum);
    }
}

displayio_group_t *displayio_root_group_arg(zn_obj_t group_in) {
    // None is handled before the cast, which would otherwise turn it into a TypeError.
    if (group_in == zn_const_none) {
        return nullptr;
    }
    zn_obj_t native = zn_obj_cast_to_native_base(group_in, &displayio_group_type);
    if (native == ZN_OBJ_NULL) {
        zn_raise_TypeError_varg(ZN_ERROR_TEXT("%q must be of type %q, not %q"), ZN_QSTR_root_group, ZN_QSTR_Group,
                                zn_obj_get_type_qstr(group_in));
    }
    // For an instance of a Python subclass this points at its native Group part, not at the
    // instance itself.
    return static_cast<displayio_group_t *>(ZN_OBJ_TO_PTR(native));
}
