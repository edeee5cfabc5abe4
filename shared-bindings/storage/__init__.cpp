// The storage module's Python face.
#include "shared-bindings/storage/__init__.h"

#include "extmod/vfs_fat.h"
#include "py/objstr.h"
#include "py/runtime.h"

// Gives Python the calls for mounting, unmounting, remounting, looking up and erasing file
// systems. Arguments are parsed and converted here, then passed to the common_hal_storage
// functions, so no mount state is held at this level. Requests that this build does not support,
// such as an extended erase or a change to the USB drive, raise here before any storage function
// is called.
static zn_obj_t storage_mount(size_t n_args, const zn_obj_t *pos_args, zn_map_t *kw_args) {
    enum { ARG_filesystem, ARG_mount_path, ARG_readonly };
    static const zn_arg_t allowed_args[] = {
        {ZN_QSTR_filesystem, ZN_ARG_OBJ | ZN_ARG_REQUIRED, {.u_obj = ZN_ROM_NONE}},
        {ZN_QSTR_mount_path, ZN_ARG_OBJ | ZN_ARG_REQUIRED, {.u_obj = ZN_ROM_NONE}},
        {ZN_QSTR_readonly, ZN_ARG_BOOL | ZN_ARG_KW_ONLY, {.u_bool = false}},
    };
    zn_arg_val_t args[ZN_ARRAY_SIZE(allowed_args)];
    zn_arg_parse_all(n_args, pos_args, kw_args, ZN_ARRAY_SIZE(allowed_args), allowed_args, args);
    zn_obj_t vfs_obj = args[ARG_filesystem].u_obj;
    // Volumes are limited to the FAT type that the module also publishes as VfsFat. Other objects
    // are turned away before the path is even read.
    zn_arg_validate_type(vfs_obj, &zn_fat_vfs_type, ZN_QSTR_filesystem);
    const char *mnt_str = zn_obj_str_get_str(args[ARG_mount_path].u_obj);
    common_hal_storage_mount(vfs_obj, mnt_str, args[ARG_readonly].u_bool);
    return zn_const_none;
}
// The minimum of 0 lets both required arguments be given by keyword; the parser, not this count,
// insists that they are present.
static ZN_DEFINE_CONST_FUN_OBJ_KW(storage_mount_obj, 0, storage_mount);

static zn_obj_t storage_umount(zn_obj_t mnt_in) {
    // A string is taken as a mount path. Everything else goes on as a file system object without a
    // type check at this level.
    if (zn_obj_is_str(mnt_in)) {
        common_hal_storage_umount_path(zn_obj_str_get_str(mnt_in));
    } else {
        common_hal_storage_umount_object(mnt_in);
    }
    return zn_const_none;
}
static ZN_DEFINE_CONST_FUN_OBJ_1(storage_umount_obj, storage_umount);

static zn_obj_t storage_remount(size_t n_args, const zn_obj_t *pos_args, zn_map_t *kw_args) {
    enum { ARG_mount_path, ARG_readonly, ARG_disable_concurrent_write_protection };
    // readonly may be given by position, as in remount("/", False), while
    // disable_concurrent_write_protection has to be spelled out by keyword.
    static const zn_arg_t allowed_args[] = {
        {ZN_QSTR_mount_path, ZN_ARG_OBJ | ZN_ARG_REQUIRED, {.u_obj = ZN_ROM_NONE}},
        {ZN_QSTR_readonly, ZN_ARG_BOOL, {.u_bool = false}},
        {ZN_QSTR_disable_concurrent_write_protection, ZN_ARG_BOOL | ZN_ARG_KW_ONLY, {.u_bool = false}},
    };
    zn_arg_val_t args[ZN_ARRAY_SIZE(allowed_args)];
    zn_arg_parse_all(n_args, pos_args, kw_args, ZN_ARRAY_SIZE(allowed_args), allowed_args, args);
    const char *mnt_str = zn_obj_str_get_str(args[ARG_mount_path].u_obj);
    common_hal_storage_remount(mnt_str, args[ARG_readonly].u_bool, args[ARG_disable_concurrent_write_protection].u_bool);
    return zn_const_none;
}
static ZN_DEFINE_CONST_FUN_OBJ_KW(storage_remount_obj, 1, storage_remount);

// Hands back whatever object the lookup yields for the path; nothing is wrapped or converted on
// the way out.
static zn_obj_t storage_getmount(zn_obj_t mnt_in) { return common_hal_storage_getmount(zn_obj_str_get_str(mnt_in)); }
static ZN_DEFINE_CONST_FUN_OBJ_1(storage_getmount_obj, storage_getmount);

static zn_obj_t storage_erase_filesystem(size_t n_args, const zn_obj_t *pos_args, zn_map_t *kw_args) {
    enum { ARG_extended };
    static const zn_arg_t allowed_args[] = {
        {ZN_QSTR_extended, ZN_ARG_OBJ | ZN_ARG_KW_ONLY, {.u_obj = ZN_ROM_NONE}},
    };
    zn_arg_val_t args[ZN_ARRAY_SIZE(allowed_args)];
    zn_arg_parse_all(n_args, pos_args, kw_args, ZN_ARRAY_SIZE(allowed_args), allowed_args, args);
    // The argument is taken as an object so that None can be its default. None and false values
    // such as 0 give false, while a true value such as 1 gives true and ends in the exception
    // below.
    bool extended = args[ARG_extended].u_obj != zn_const_none && zn_obj_is_true(args[ARG_extended].u_obj);
    if (extended) {
        zn_raise_NotImplementedError_varg(ZN_ERROR_TEXT("%q=%q"), ZN_QSTR_extended, ZN_QSTR_True);
    }
    // This call is declared as not returning, which is why no result follows it. It is reached
    // only with extended false.
    common_hal_storage_erase_filesystem(extended);
}
static ZN_DEFINE_CONST_FUN_OBJ_KW(storage_erase_filesystem_obj, 0, storage_erase_filesystem);

// Raises on every call, so neither enabling nor disabling changes anything. The table below binds
// three names to this one function, and scripts that use them get a RuntimeError instead of a
// missing attribute.
static zn_obj_t storage_usb_drive(void) { zn_raise_RuntimeError(ZN_ERROR_TEXT("Cannot change USB devices now")); }
static ZN_DEFINE_CONST_FUN_OBJ_0(storage_usb_drive_obj, storage_usb_drive);

// VfsFat is listed with the functions because a script needs that type to build the object that
// mount accepts.
static const zn_rom_map_elem_t storage_module_globals_table[] = {
    {ZN_ROM_QSTR(ZN_QSTR___name__), ZN_ROM_QSTR(ZN_QSTR_storage)},
    {ZN_ROM_QSTR(ZN_QSTR_mount), ZN_ROM_PTR(&storage_mount_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_umount), ZN_ROM_PTR(&storage_umount_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_remount), ZN_ROM_PTR(&storage_remount_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_getmount), ZN_ROM_PTR(&storage_getmount_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_erase_filesystem), ZN_ROM_PTR(&storage_erase_filesystem_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_disable_usb_drive), ZN_ROM_PTR(&storage_usb_drive_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_enable_usb_drive), ZN_ROM_PTR(&storage_usb_drive_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_unsafe_disable_usb_drive), ZN_ROM_PTR(&storage_usb_drive_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_VfsFat), ZN_ROM_PTR(&zn_fat_vfs_type)},
};
static ZN_DEFINE_CONST_DICT(storage_module_globals, storage_module_globals_table);

// The cast only fits the constant dict to the field's non-const pointer type. Nothing may write
// through that pointer.
const zn_obj_module_t storage_module = {{&zn_type_module}, const_cast<zn_obj_dict_t *>(&storage_module_globals)};
