// The msgpack module's Python face: pack, unpack and ExtType.
#include "shared-bindings/msgpack/__init__.h"

#include "py/runtime.h"
#include "shared-bindings/msgpack/ExtType.h"

// A hook must be a Python function or a bound method (a built-in function is refused).
static bool msgpack_is_hook(zn_obj_t o) {
    return zn_obj_is_type(o, &zn_type_fun_bc) || zn_obj_is_type(o, &zn_type_bound_meth);
}

static zn_obj_t msgpack_pack(size_t n_args, const zn_obj_t *pos_args, zn_map_t *kw_args) {
    // The enum must keep the order of allowed_args, because the parsed values are read back by
    // these positions.
    enum { ARG_obj, ARG_stream, ARG_default };
    static const zn_arg_t allowed_args[] = {
        {ZN_QSTR_obj, ZN_ARG_OBJ | ZN_ARG_REQUIRED, {.u_obj = ZN_ROM_NONE}},
        {ZN_QSTR_stream, ZN_ARG_OBJ | ZN_ARG_REQUIRED, {.u_obj = ZN_ROM_NONE}},
        {ZN_QSTR_default, ZN_ARG_OBJ | ZN_ARG_KW_ONLY, {.u_obj = ZN_ROM_NONE}},
    };
    zn_arg_val_t args[ZN_ARRAY_SIZE(allowed_args)];
    zn_arg_parse_all(n_args, pos_args, kw_args, ZN_ARRAY_SIZE(allowed_args), allowed_args, args);
    zn_obj_t handler = args[ARG_default].u_obj;
    // None means no handler and skips the test. A wrong handler is refused before packing starts,
    // so nothing has been written to the stream by then.
    if (handler != zn_const_none && !msgpack_is_hook(handler)) {
        zn_raise_ValueError(ZN_ERROR_TEXT("default is not a function"));
    }
    common_hal_msgpack_pack(args[ARG_obj].u_obj, args[ARG_stream].u_obj, handler);
    return zn_const_none;
}
// The 0 lets obj and stream be given by keyword as well as by position; the required flags in the
// table still insist on both.
static ZN_DEFINE_CONST_FUN_OBJ_KW(msgpack_pack_obj, 0, msgpack_pack);

static zn_obj_t msgpack_unpack(size_t n_args, const zn_obj_t *pos_args, zn_map_t *kw_args) {
    enum { ARG_stream, ARG_ext_hook, ARG_use_list };
    // The hook and use_list are keyword-only, so unpack(stream, hook) is refused. Left out, they
    // are None and true.
    static const zn_arg_t allowed_args[] = {
        {ZN_QSTR_stream, ZN_ARG_OBJ | ZN_ARG_REQUIRED, {.u_obj = ZN_ROM_NONE}},
        {ZN_QSTR_ext_hook, ZN_ARG_OBJ | ZN_ARG_KW_ONLY, {.u_obj = ZN_ROM_NONE}},
        {ZN_QSTR_use_list, ZN_ARG_BOOL | ZN_ARG_KW_ONLY, {.u_bool = true}},
    };
    zn_arg_val_t args[ZN_ARRAY_SIZE(allowed_args)];
    zn_arg_parse_all(n_args, pos_args, kw_args, ZN_ARRAY_SIZE(allowed_args), allowed_args, args);
    zn_obj_t hook = args[ARG_ext_hook].u_obj;
    // As in pack, the hook is tested first, so a bad one raises before anything is read from the
    // stream.
    if (hook != zn_const_none && !msgpack_is_hook(hook)) {
        zn_raise_ValueError(ZN_ERROR_TEXT("ext_hook is not a function"));
    }
    // The result goes straight back to the script; the hook may still be None here, and the
    // implementation has to allow for that.
    return common_hal_msgpack_unpack(args[ARG_stream].u_obj, hook, args[ARG_use_list].u_bool);
}
static ZN_DEFINE_CONST_FUN_OBJ_KW(msgpack_unpack_obj, 0, msgpack_unpack);

static const zn_rom_map_elem_t msgpack_module_globals_table[] = {
    {ZN_ROM_QSTR(ZN_QSTR___name__), ZN_ROM_QSTR(ZN_QSTR_msgpack)},
    {ZN_ROM_QSTR(ZN_QSTR_ExtType), ZN_ROM_PTR(&mod_msgpack_exttype_type)},
    {ZN_ROM_QSTR(ZN_QSTR_pack), ZN_ROM_PTR(&msgpack_pack_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_unpack), ZN_ROM_PTR(&msgpack_unpack_obj)},
};
static ZN_DEFINE_CONST_DICT(msgpack_module_globals, msgpack_module_globals_table);

const zn_obj_module_t msgpack_module = {{&zn_type_module}, const_cast<zn_obj_dict_t *>(&msgpack_module_globals)};
