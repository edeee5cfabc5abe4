// The hashlib module's Python face: new(name, data=None).
#include "shared-bindings/hashlib/__init__.h"

#include "py/objstr.h"
#include "py/runtime.h"
#include "shared-bindings/hashlib/Hash.h"

// Creates a hash object by name and optionally feeds it the first data. The arguments are parsed,
// the operation is started on a new Hash object, and any data goes through the same update
// function that the object's own method uses, so new("sha256", b"ab") equals new("sha256")
// followed by update(b"ab").
static zn_obj_t hashlib_new(size_t n_args, const zn_obj_t *pos_args, zn_map_t *kw_args) {
    enum { ARG_name, ARG_data };
    static const zn_arg_t allowed_args[] = {
        {ZN_QSTR_name, ZN_ARG_OBJ | ZN_ARG_REQUIRED, {.u_obj = ZN_ROM_NONE}},
        {ZN_QSTR_data, ZN_ARG_OBJ, {.u_obj = ZN_ROM_NONE}},
    };
    zn_arg_val_t args[ZN_ARRAY_SIZE(allowed_args)];
    zn_arg_parse_all(n_args, pos_args, kw_args, ZN_ARRAY_SIZE(allowed_args), allowed_args, args);
    size_t len;
    const char *name = zn_obj_str_get_data(args[ARG_name].u_obj, &len);
    hashlib_hash_obj_t *self = zn_obj_malloc<hashlib_hash_obj_t>(&hashlib_hash_type);
    // This has to succeed before the first update, because it is what starts the operation. On
    // failure the new object is never returned and is left to the collector.
    if (!common_hal_hashlib_new(self, name, len)) {
        zn_raise_ValueError(ZN_ERROR_TEXT("Unsupported hash algorithm"));
    }
    // None means no data was given. An empty bytes object is not None, so it takes this path with
    // a length of 0.
    if (args[ARG_data].u_obj != zn_const_none) {
        zn_buffer_info_t bufinfo;
        zn_get_buffer_raise(args[ARG_data].u_obj, &bufinfo, ZN_BUFFER_READ);
        common_hal_hashlib_hash_update(self, static_cast<const uint8_t *>(bufinfo.buf), bufinfo.len);
    }
    return ZN_OBJ_FROM_PTR(self);
}
// The minimum of 0 positional arguments lets name be passed by keyword; the parser's required flag
// is what catches a missing name.
static ZN_DEFINE_CONST_FUN_OBJ_KW(hashlib_new_obj, 0, hashlib_new);

static const zn_rom_map_elem_t hashlib_module_globals_table[] = {
    {ZN_ROM_QSTR(ZN_QSTR___name__), ZN_ROM_QSTR(ZN_QSTR_hashlib)},
    {ZN_ROM_QSTR(ZN_QSTR_new), ZN_ROM_PTR(&hashlib_new_obj)},
};
static ZN_DEFINE_CONST_DICT(hashlib_module_globals, hashlib_module_globals_table);

const zn_obj_module_t hashlib_module = {{&zn_type_module}, const_cast<zn_obj_dict_t *>(&hashlib_module_globals)};
