// property: holds a getter, setter and deleter that attribute access calls.

#include "py/objproperty.h"
#include "py/runtime.h"

// A property is filled once and then only copied: getter, setter and deleter each return a new
// object with one function exchanged. The property they were called on therefore stays as it was,
// for instance when a subclass extends one defined by its base. The three functions keep a fixed
// order, which the index given to the replacing helper and the readers of the array both depend
// on.
static zn_obj_property_t *property_new(const zn_obj_type_t *type, const zn_obj_t proxy[3]) {
    zn_obj_property_t *o = zn_obj_malloc<zn_obj_property_t>(type);
    o->proxy[0] = proxy[0];
    o->proxy[1] = proxy[1];
    o->proxy[2] = proxy[2];
    return o;
}

static zn_obj_t property_make_new(const zn_obj_type_t *type, size_t n_args, size_t n_kw, const zn_obj_t *args) {
    // The three functions are positional only (their names are empty); doc is accepted and dropped.
    enum { ARG_fget, ARG_fset, ARG_fdel, ARG_doc };
    // The entries must stay in the order of the enum above, which indexes the parsed values.
    static const zn_arg_t allowed_args[] = {
        {ZN_QSTR_, ZN_ARG_OBJ, {.u_obj = ZN_ROM_NONE}},
        {ZN_QSTR_, ZN_ARG_OBJ, {.u_obj = ZN_ROM_NONE}},
        {ZN_QSTR_, ZN_ARG_OBJ, {.u_obj = ZN_ROM_NONE}},
        {ZN_QSTR_doc, ZN_ARG_OBJ, {.u_obj = ZN_ROM_NONE}},
    };
    zn_arg_val_t vals[ZN_ARRAY_SIZE(allowed_args)];
    zn_arg_parse_all_kw_array(n_args, n_kw, args, ZN_ARRAY_SIZE(allowed_args), allowed_args, vals);
    // Arguments not given arrive as None, so property(f) yields the array f, None, None.
    zn_obj_t proxy[3] = {vals[ARG_fget].u_obj, vals[ARG_fset].u_obj, vals[ARG_fdel].u_obj};
    return ZN_OBJ_FROM_PTR(property_new(type, proxy));
}

// A copy of the property with function i replaced.
static zn_obj_t property_replace(zn_obj_t self_in, size_t i, zn_obj_t fun) {
    const zn_obj_property_t *self = static_cast<const zn_obj_property_t *>(ZN_OBJ_TO_PTR(self_in));
    // Using the original's type keeps the copy in the same class.
    zn_obj_property_t *p2 = property_new(self->base.type, self->proxy);
    p2->proxy[i] = fun;
    return ZN_OBJ_FROM_PTR(p2);
}

static zn_obj_t property_getter(zn_obj_t self_in, zn_obj_t getter) { return property_replace(self_in, 0, getter); }
// Applied to a property holding g, None, None, this returns one holding g, setter, None.
static zn_obj_t property_setter(zn_obj_t self_in, zn_obj_t setter) { return property_replace(self_in, 1, setter); }
static zn_obj_t property_deleter(zn_obj_t self_in, zn_obj_t deleter) { return property_replace(self_in, 2, deleter); }
static ZN_DEFINE_CONST_FUN_OBJ_2(property_getter_obj, property_getter);
static ZN_DEFINE_CONST_FUN_OBJ_2(property_setter_obj, property_setter);
static ZN_DEFINE_CONST_FUN_OBJ_2(property_deleter_obj, property_deleter);

static const zn_rom_map_elem_t property_locals_dict_table[] = {
    {ZN_ROM_QSTR(ZN_QSTR_getter), ZN_ROM_PTR(&property_getter_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_setter), ZN_ROM_PTR(&property_setter_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_deleter), ZN_ROM_PTR(&property_deleter_obj)},
};
static ZN_DEFINE_CONST_DICT(property_locals_dict, property_locals_dict_table);

ZN_DEFINE_CONST_OBJ_TYPE(zn_type_property, ZN_QSTR_property, ZN_TYPE_FLAG_NONE, make_new, property_make_new, locals_dict,
                         &property_locals_dict);

const zn_obj_t *zn_obj_property_get(zn_obj_t self_in, size_t *n_proxy) {
    *n_proxy = 3;
    // The result points into the property itself, so it is valid only while that object lives.
    return static_cast<const zn_obj_property_t *>(ZN_OBJ_TO_PTR(self_in))->proxy;
}
