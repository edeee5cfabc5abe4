// The os module's Python face: argument conversion and the module table.
#include "shared-bindings/os/__init__.h"

#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/runtime.h"

// ---- uname ----

#define OS_CONST_STR(name, text) \
    static const zn_obj_str_t name = {{&zn_type_str}, 0, sizeof(text) - 1, reinterpret_cast<const byte *>(text)}

// The macro takes the length as sizeof less the terminating zero, so this text gets length 8. That
// works for a string literal but not for a char pointer.
OS_CONST_STR(os_uname_sysname_obj, "nrf54l05");
OS_CONST_STR(os_uname_release_obj, "10.4.0");
OS_CONST_STR(os_uname_version_obj, "10.4.0-alpha.2 on 2026-09-16");
OS_CONST_STR(os_uname_machine_obj, "nRF54L15 DK with nrf54l05");

// Names are matched to values by position, so this order must stay the same as that of the items
// below.
static const qstr os_uname_info_fields[] = {ZN_QSTR_sysname, ZN_QSTR_nodename, ZN_QSTR_release, ZN_QSTR_version, ZN_QSTR_machine};

// This repeats the layout of a tuple (base, length, items) with a fixed number of items, so that
// the whole object can be a constant.
static const struct {
    zn_obj_base_t base;
    size_t len;
    // There are six slots for a length of 5: the last one holds the pointer to the field names and
    // lies outside the tuple that scripts see. A new field means changing the array size, the
    // length and the names together. The nodename slot reuses the sysname string.
    zn_obj_t items[6];
} os_uname_info_obj = {
    {&zn_type_attrtuple},
    5,
    {
        ZN_ROM_PTR(&os_uname_sysname_obj),
        ZN_ROM_PTR(&os_uname_sysname_obj),
        ZN_ROM_PTR(&os_uname_release_obj),
        ZN_ROM_PTR(&os_uname_version_obj),
        ZN_ROM_PTR(&os_uname_machine_obj),
        ZN_ROM_PTR(os_uname_info_fields),
    },
};

// Every call returns the same constant object, so nothing is allocated.
static zn_obj_t os_uname(void) { return ZN_OBJ_FROM_PTR(&os_uname_info_obj); }
static ZN_DEFINE_CONST_FUN_OBJ_0(os_uname_obj, os_uname);

// ---- Paths ----

static zn_obj_t os_chdir(zn_obj_t path_in) {
    // The path must be a string; another type raises in the conversion, before the file system is
    // touched. The other path functions here work the same way.
    common_hal_os_chdir(zn_obj_str_get_str(path_in));
    return zn_const_none;
}
static ZN_DEFINE_CONST_FUN_OBJ_1(os_chdir_obj, os_chdir);

static zn_obj_t os_getcwd(void) { return common_hal_os_getcwd(); }
static ZN_DEFINE_CONST_FUN_OBJ_0(os_getcwd_obj, os_getcwd);

static zn_obj_t os_getenv(size_t n_args, const zn_obj_t *pos_args, zn_map_t *kw_args) {
    enum { ARG_key, ARG_default };
    // The default is optional and may be given by position or by keyword. Left out, it is None.
    static const zn_arg_t allowed_args[] = {
        {ZN_QSTR_key, ZN_ARG_OBJ | ZN_ARG_REQUIRED, {.u_obj = ZN_ROM_NONE}},
        {ZN_QSTR_default, ZN_ARG_OBJ, {.u_obj = ZN_ROM_NONE}},
    };
    zn_arg_val_t args[ZN_ARRAY_SIZE(allowed_args)];
    zn_arg_parse_all(n_args, pos_args, kw_args, ZN_ARRAY_SIZE(allowed_args), allowed_args, args);
    // The key is turned into a C string, but the default is passed on as the object it is, so it
    // need not be a string.
    return common_hal_os_getenv(zn_obj_str_get_str(args[ARG_key].u_obj), args[ARG_default].u_obj);
}
// The 1 demands at least one positional argument, so the key is given by position.
static ZN_DEFINE_CONST_FUN_OBJ_KW(os_getenv_obj, 1, os_getenv);

static zn_obj_t os_listdir(size_t n_args, const zn_obj_t *args) {
    const char *path;
    // With no argument args[0] must not be read, so the count is tested and the current directory
    // stands in.
    if (n_args == 1) {
        path = zn_obj_str_get_str(args[0]);
    } else {
        path = zn_obj_str_get_str(common_hal_os_getcwd());
    }
    return common_hal_os_listdir(path);
}
// The bounds 0 and 1 are enforced before the call, so the else branch above means exactly zero
// arguments.
static ZN_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(os_listdir_obj, 0, 1, os_listdir);

static zn_obj_t os_mkdir(zn_obj_t path_in) {
    common_hal_os_mkdir(zn_obj_str_get_str(path_in));
    return zn_const_none;
}
static ZN_DEFINE_CONST_FUN_OBJ_1(os_mkdir_obj, os_mkdir);

static zn_obj_t os_remove(zn_obj_t path_in) {
    // The same function object is listed as both remove and unlink in the module table, so a
    // change here alters both.
    common_hal_os_remove(zn_obj_str_get_str(path_in));
    return zn_const_none;
}
static ZN_DEFINE_CONST_FUN_OBJ_1(os_remove_obj, os_remove);

static zn_obj_t os_rename(zn_obj_t old_path_in, zn_obj_t new_path_in) {
    // Both paths are converted before the rename starts, so a wrong type in either one leaves the
    // files alone.
    common_hal_os_rename(zn_obj_str_get_str(old_path_in), zn_obj_str_get_str(new_path_in));
    return zn_const_none;
}
static ZN_DEFINE_CONST_FUN_OBJ_2(os_rename_obj, os_rename);

static zn_obj_t os_rmdir(zn_obj_t path_in) {
    common_hal_os_rmdir(zn_obj_str_get_str(path_in));
    return zn_const_none;
}
static ZN_DEFINE_CONST_FUN_OBJ_1(os_rmdir_obj, os_rmdir);

static zn_obj_t os_stat(zn_obj_t path_in) { return common_hal_os_stat(zn_obj_str_get_str(path_in)); }
static ZN_DEFINE_CONST_FUN_OBJ_1(os_stat_obj, os_stat);

static zn_obj_t os_statvfs(zn_obj_t path_in) { return common_hal_os_statvfs(zn_obj_str_get_str(path_in)); }
static ZN_DEFINE_CONST_FUN_OBJ_1(os_statvfs_obj, os_statvfs);

static zn_obj_t os_sync(void) {
    common_hal_os_sync();
    return zn_const_none;
}
static ZN_DEFINE_CONST_FUN_OBJ_0(os_sync_obj, os_sync);

static zn_obj_t os_urandom(zn_obj_t size_in) {
    zn_int_t size = zn_obj_get_int(size_in);
    // The sign has to be tested before the cast to size_t below, which would turn -1 into an
    // enormous length. A size of 0 passes.
    if (size < 0) {
        zn_raise_ValueError_varg(ZN_ERROR_TEXT("%q must be >= %d"), ZN_QSTR_size, 0);
    }
    vstr_t result;
    // Sets the buffer to its full length first, since the port writes straight into it and is told
    // only the size.
    vstr_init_len(&result, static_cast<size_t>(size));
    // A false result means that no random bytes were delivered, so the call raises and the
    // buffer's contents never reach the script.
    if (!common_hal_os_urandom(reinterpret_cast<uint8_t *>(result.buf), static_cast<uint32_t>(size))) {
        zn_raise_NotImplementedError(ZN_ERROR_TEXT("No hardware random available"));
    }
    return zn_obj_new_bytes_from_vstr(&result);
}
static ZN_DEFINE_CONST_FUN_OBJ_1(os_urandom_obj, os_urandom);

static zn_obj_t os_utime(zn_obj_t path_in, zn_obj_t times) {
    // The times object is handed on unconverted; checking its form is left to the implementation.
    common_hal_os_utime(zn_obj_str_get_str(path_in), times);
    return zn_const_none;
}
static ZN_DEFINE_CONST_FUN_OBJ_2(os_utime_obj, os_utime);

// Two rows share os_remove_obj, and sep is a plain string and not a function. A function object
// defined above is visible to scripts only through its row here.
static const zn_rom_map_elem_t os_module_globals_table[] = {
    {ZN_ROM_QSTR(ZN_QSTR___name__), ZN_ROM_QSTR(ZN_QSTR_os)},
    {ZN_ROM_QSTR(ZN_QSTR_chdir), ZN_ROM_PTR(&os_chdir_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_getcwd), ZN_ROM_PTR(&os_getcwd_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_getenv), ZN_ROM_PTR(&os_getenv_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_listdir), ZN_ROM_PTR(&os_listdir_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_mkdir), ZN_ROM_PTR(&os_mkdir_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_remove), ZN_ROM_PTR(&os_remove_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_rename), ZN_ROM_PTR(&os_rename_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_rmdir), ZN_ROM_PTR(&os_rmdir_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_stat), ZN_ROM_PTR(&os_stat_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_statvfs), ZN_ROM_PTR(&os_statvfs_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_unlink), ZN_ROM_PTR(&os_remove_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_utime), ZN_ROM_PTR(&os_utime_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_sync), ZN_ROM_PTR(&os_sync_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_uname), ZN_ROM_PTR(&os_uname_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_urandom), ZN_ROM_PTR(&os_urandom_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_sep), ZN_ROM_QSTR(ZN_QSTR__slash_)},
};
static ZN_DEFINE_CONST_DICT(os_module_globals, os_module_globals_table);

// The module's field is a non-const pointer, hence the cast; the table itself is constant and must
// not be written.
const zn_obj_module_t os_module = {{&zn_type_module}, const_cast<zn_obj_dict_t *>(&os_module_globals)};
