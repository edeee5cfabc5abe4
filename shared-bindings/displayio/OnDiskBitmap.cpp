// displayio.OnDiskBitmap: a BMP file as a TileGrid's source, read pixel by pixel from the file.
#include "shared-module/displayio/OnDiskBitmap.h"

#include "extmod/vfs_fat.h"
#include "py/builtin.h"
#include "py/objproperty.h"
#include "py/runtime.h"

// Wraps a bitmap file on a FAT volume as a Python object. The constructor takes a path or an open
// file, settles it to one binary file object and hands that to the shared construct call. After
// that the object only reports on itself: each getter unwraps self here and passes it to the
// matching common_hal call. TileGrid's constructor accepts this type as its bitmap and reads the
// width and height fields directly.
static displayio_ondiskbitmap_t *odb_self(zn_obj_t self) { return static_cast<displayio_ondiskbitmap_t *>(ZN_OBJ_TO_PTR(self)); }

static zn_obj_t ondiskbitmap_make_new(const zn_obj_type_t *type, size_t n_args, size_t n_kw, const zn_obj_t *args) {
    if (n_args != 1 || n_kw != 0) {
        zn_raise_TypeError(ZN_ERROR_TEXT("file must be a file opened in byte mode"));
    }
    zn_obj_t file = args[0];
    // A path is opened here with the built-in open in "rb" mode, so a path and a file the caller
    // opened that way reach the next check alike. An error raised by open goes straight to the
    // caller.
    if (zn_obj_is_str(file)) {
        zn_obj_t open_args[2] = {file, ZN_OBJ_NEW_QSTR(ZN_QSTR_rb)};
        file = zn_call_function_n_kw(ZN_OBJ_FROM_PTR(&zn_builtin_open_obj), 2, 0, open_args);
    }
    // Applies to the file opened above as well as to one passed in. A text-mode file has another
    // type, and so does a file from a file system other than FAT; both end in TypeError before an
    // object is allocated.
    if (!zn_obj_is_type(file, &zn_type_vfs_fat_fileio)) {
        zn_raise_TypeError(ZN_ERROR_TEXT("file must be a file opened in byte mode"));
    }
    displayio_ondiskbitmap_t *self = zn_obj_malloc<displayio_ondiskbitmap_t>(&displayio_ondiskbitmap_type);
    common_hal_displayio_ondiskbitmap_construct(self, file);
    return ZN_OBJ_FROM_PTR(self);
}

static zn_obj_t ondiskbitmap_get_width(zn_obj_t self) {
    return ZN_OBJ_NEW_SMALL_INT(common_hal_displayio_ondiskbitmap_get_width(odb_self(self)));
}
static ZN_DEFINE_CONST_FUN_OBJ_1(ondiskbitmap_get_width_obj, ondiskbitmap_get_width);
// The slots are getter, setter and deleter; None in the last two makes the property read-only.
static const zn_obj_property_t ondiskbitmap_width_obj = {
    {&zn_type_property}, {ZN_ROM_PTR(&ondiskbitmap_get_width_obj), ZN_ROM_NONE, ZN_ROM_NONE}};

static zn_obj_t ondiskbitmap_get_height(zn_obj_t self) {
    return ZN_OBJ_NEW_SMALL_INT(common_hal_displayio_ondiskbitmap_get_height(odb_self(self)));
}
static ZN_DEFINE_CONST_FUN_OBJ_1(ondiskbitmap_get_height_obj, ondiskbitmap_get_height);
static const zn_obj_property_t ondiskbitmap_height_obj = {
    {&zn_type_property}, {ZN_ROM_PTR(&ondiskbitmap_get_height_obj), ZN_ROM_NONE, ZN_ROM_NONE}};

static zn_obj_t ondiskbitmap_get_pixel_shader(zn_obj_t self) {
    return common_hal_displayio_ondiskbitmap_get_pixel_shader(odb_self(self));
}
static ZN_DEFINE_CONST_FUN_OBJ_1(ondiskbitmap_get_pixel_shader_obj, ondiskbitmap_get_pixel_shader);
static const zn_obj_property_t ondiskbitmap_pixel_shader_obj = {
    {&zn_type_property}, {ZN_ROM_PTR(&ondiskbitmap_get_pixel_shader_obj), ZN_ROM_NONE, ZN_ROM_NONE}};

static const zn_rom_map_elem_t ondiskbitmap_locals_dict_table[] = {
    {ZN_ROM_QSTR(ZN_QSTR_height), ZN_ROM_PTR(&ondiskbitmap_height_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_pixel_shader), ZN_ROM_PTR(&ondiskbitmap_pixel_shader_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_width), ZN_ROM_PTR(&ondiskbitmap_width_obj)},
};
static ZN_DEFINE_CONST_DICT(ondiskbitmap_locals_dict, ondiskbitmap_locals_dict_table);

ZN_DEFINE_CONST_OBJ_TYPE(displayio_ondiskbitmap_type, ZN_QSTR_OnDiskBitmap, ZN_TYPE_FLAG_ACCESSORS, make_new,
                         ondiskbitmap_make_new, locals_dict, &ondiskbitmap_locals_dict);
