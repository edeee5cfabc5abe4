// msgpack.ExtType's Python face: the constructor and the code and data properties.
#include "shared-bindings/msgpack/ExtType.h"

#include "py/objproperty.h"
#include "py/runtime.h"

// Gives scripts an object with two mutable fields, an extension code and a data object of any
// kind. The constructor tests the code and then calls mod_msgpack_exttype_new, which allocates
// without a test, so C++ callers can also store negative codes. The property getters and setters
// reach the struct through ext_self, which does not check the type and so must be given an
// ExtType. Scripts can set codes from 0 to 127 only, in the constructor and in the setter alike.
static mod_msgpack_extype_obj_t *ext_self(zn_obj_t self_in) {
    return static_cast<mod_msgpack_extype_obj_t *>(ZN_OBJ_TO_PTR(self_in));
}

zn_obj_t mod_msgpack_exttype_new(int32_t code, zn_obj_t data) {
    // The new object refers to the given data object itself, so later changes to a mutable one
    // show through the data property.
    mod_msgpack_extype_obj_t *self = zn_obj_malloc<mod_msgpack_extype_obj_t>(&mod_msgpack_exttype_type);
    self->code = code;
    self->data = data;
    return ZN_OBJ_FROM_PTR(self);
}

static zn_obj_t mod_msgpack_exttype_make_new(const zn_obj_type_t *type, size_t n_args, size_t n_kw, const zn_obj_t *all_args) {
    enum { ARG_code, ARG_data };
    static const zn_arg_t allowed_args[] = {
        {ZN_QSTR_code, ZN_ARG_INT | ZN_ARG_REQUIRED, {.u_int = 0}},
        {ZN_QSTR_data, ZN_ARG_OBJ | ZN_ARG_REQUIRED, {.u_obj = ZN_ROM_NONE}},
    };
    zn_arg_val_t args[ZN_ARRAY_SIZE(allowed_args)];
    zn_arg_parse_all_kw_array(n_args, n_kw, all_args, ZN_ARRAY_SIZE(allowed_args), allowed_args, args);
    zn_int_t code = args[ARG_code].u_int;
    // The range is tested on the full zn_int_t, before the value is narrowed to int32_t, so a
    // large number cannot wrap into range.
    if (code < 0 || code > 127) {
        zn_raise_ValueError_varg(ZN_ERROR_TEXT("%q must be %d-%d"), ZN_QSTR_code, 0, 127);
    }
    return mod_msgpack_exttype_new(static_cast<int32_t>(code), args[ARG_data].u_obj);
}

static zn_obj_t mod_msgpack_exttype_get_code(zn_obj_t self_in) { return zn_obj_new_int(ext_self(self_in)->code); }
static ZN_DEFINE_CONST_FUN_OBJ_1(mod_msgpack_exttype_get_code_obj, mod_msgpack_exttype_get_code);

static zn_obj_t mod_msgpack_exttype_set_code(zn_obj_t self_in, zn_obj_t code_in) {
    zn_int_t code = zn_obj_get_int(code_in);
    // The unsigned cast checks both ends at once: -1 becomes a huge number and is refused like
    // 128, while 0 and 127 pass. A bad code raises AttributeError here but ValueError in the
    // constructor, and the old code stays.
    if (static_cast<zn_uint_t>(code) >= 128) {
        zn_raise_AttributeError(ZN_ERROR_TEXT("code outside range 0~127"));
    }
    ext_self(self_in)->code = static_cast<int32_t>(code);
    return zn_const_none;
}
static ZN_DEFINE_CONST_FUN_OBJ_2(mod_msgpack_exttype_set_code_obj, mod_msgpack_exttype_set_code);

// The slots are getter, setter and deleter; with None in the last, code can be read and set but
// not deleted.
static const zn_obj_property_t mod_msgpack_exttype_code_obj = {
    {&zn_type_property},
    {ZN_ROM_PTR(&mod_msgpack_exttype_get_code_obj), ZN_ROM_PTR(&mod_msgpack_exttype_set_code_obj), ZN_ROM_NONE},
};

static zn_obj_t mod_msgpack_exttype_get_data(zn_obj_t self_in) { return ext_self(self_in)->data; }
static ZN_DEFINE_CONST_FUN_OBJ_1(mod_msgpack_exttype_get_data_obj, mod_msgpack_exttype_get_data);

static zn_obj_t mod_msgpack_exttype_set_data(zn_obj_t self_in, zn_obj_t data_in) {
    // Any object is accepted, None included; nothing is tested until the value is used.
    ext_self(self_in)->data = data_in;
    return zn_const_none;
}
static ZN_DEFINE_CONST_FUN_OBJ_2(mod_msgpack_exttype_set_data_obj, mod_msgpack_exttype_set_data);

static const zn_obj_property_t mod_msgpack_exttype_data_obj = {
    {&zn_type_property},
    {ZN_ROM_PTR(&mod_msgpack_exttype_get_data_obj), ZN_ROM_PTR(&mod_msgpack_exttype_set_data_obj), ZN_ROM_NONE},
};

static const zn_rom_map_elem_t mod_msgpack_exttype_locals_dict_table[] = {
    {ZN_ROM_QSTR(ZN_QSTR_code), ZN_ROM_PTR(&mod_msgpack_exttype_code_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_data), ZN_ROM_PTR(&mod_msgpack_exttype_data_obj)},
};
static ZN_DEFINE_CONST_DICT(mod_msgpack_exttype_locals_dict, mod_msgpack_exttype_locals_dict_table);

ZN_DEFINE_CONST_OBJ_TYPE(mod_msgpack_exttype_type, ZN_QSTR_ExtType, ZN_TYPE_FLAG_ACCESSORS, make_new,
                         mod_msgpack_exttype_make_new, locals_dict, &mod_msgpack_exttype_locals_dict);
