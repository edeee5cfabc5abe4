// The root class object: plain instances and the default __init__, __new__, __setattr__ and
// __delattr__.

#include "py/objstr.h"
#include "py/objtype.h"
#include "py/runtime.h"

// The root class makes plain objects that consist of a type header alone, while instances of user
// classes carry a members map. The default __setattr__ and __delattr__ work directly on that map,
// after a shared helper has checked the instance and the name. The default __new__ allocates
// instances of user classes, but not of those that inherit from a native type. The locals table at
// the end exposes these functions to Python code.
typedef struct _zn_obj_object_t {
    zn_obj_base_t base;
} zn_obj_object_t;

static zn_obj_t object_make_new(const zn_obj_type_t *type, size_t n_args, size_t n_kw, const zn_obj_t *args) {
    // Both limits are zero and keywords are refused, so object() accepts no arguments at all.
    zn_arg_check_num(n_args, n_kw, 0, 0, false);
    return ZN_OBJ_FROM_PTR(zn_obj_malloc<zn_obj_object_t>(type));
}

// Doing nothing gives a chain of super().__init__() calls a place to end.
static zn_obj_t object___init__(zn_obj_t self) { return zn_const_none; }
static ZN_DEFINE_CONST_FUN_OBJ_1(object___init___obj, object___init__);

static zn_obj_t object___new__(zn_obj_t cls) {
    // The first test must come before the second, whose cast is valid only for a type object.
    if (!zn_obj_is_type(cls, &zn_type_type) ||
        !zn_obj_is_instance_type(static_cast<const zn_obj_type_t *>(ZN_OBJ_TO_PTR(cls)))) {
        zn_raise_TypeError(ZN_ERROR_TEXT("__new__ arg must be a user-type"));
    }
    const zn_obj_type_t *type = static_cast<const zn_obj_type_t *>(ZN_OBJ_TO_PTR(cls));
    const zn_obj_type_t *native_base = nullptr;
    zn_obj_instance_t *o = zn_obj_new_instance(type, &native_base);
    // The allocation call reports a native base through this pointer. For a class A derived from
    // list, the error names A and points to list.__new__().
    if (native_base != nullptr) {
        // Only the native base's constructor can give the instance its native object.
        zn_raise_TypeError_varg(ZN_ERROR_TEXT("object.__new__(%q) is not safe, use %q.__new__()"),
                                static_cast<qstr>(type->name), static_cast<qstr>(native_base->name));
    }
    return ZN_OBJ_FROM_PTR(o);
}
static ZN_DEFINE_CONST_FUN_OBJ_1(object___new___fun_obj, object___new__);
// A static method, so that it is never bound (super().__new__(cls) passes the class itself).
static const zn_obj_static_class_method_t object___new___obj = {{&zn_type_staticmethod},
                                                                ZN_ROM_PTR(&object___new___fun_obj)};

// The members map of a user-class instance, for the two hooks below.
static zn_map_t *instance_members(zn_obj_t self_in, zn_obj_t attr) {
    // Immediate values have no object header to inspect, so they are ruled out first. The instance
    // test then justifies the cast below, since only user-class instances have a members map.
    if (!zn_obj_is_obj(self_in) || !zn_obj_is_instance_type(zn_obj_get_type(self_in))) {
        zn_raise_TypeError(ZN_ERROR_TEXT("arg must be user-type"));
    }
    if (!zn_obj_is_str(attr)) {
        zn_raise_TypeError(nullptr);
    }
    return &static_cast<zn_obj_instance_t *>(ZN_OBJ_TO_PTR(self_in))->members;
}

static zn_obj_t object___setattr__(zn_obj_t self_in, zn_obj_t attr, zn_obj_t value) {
    zn_map_t *members = instance_members(self_in, attr);
    // Interning gives a name built at run time the same key as that name written in source, so
    // both reach one entry.
    zn_obj_t key = ZN_OBJ_NEW_QSTR(zn_obj_str_intern_checked(attr));
    // The value goes straight into the map without calling a class's own __setattr__, so such a
    // method can delegate here without recursing.
    zn_map_lookup(members, key, ZN_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = value;
    return zn_const_none;
}
static ZN_DEFINE_CONST_FUN_OBJ_3(object___setattr___obj, object___setattr__);

static zn_obj_t object___delattr__(zn_obj_t self_in, zn_obj_t attr) {
    zn_map_t *members = instance_members(self_in, attr);
    zn_obj_t key = ZN_OBJ_NEW_QSTR(zn_obj_str_intern_checked(attr));
    // Only the instance's own members are searched; a name defined on the class alone raises
    // AttributeError.
    if (zn_map_lookup(members, key, ZN_MAP_LOOKUP_REMOVE_IF_FOUND) == nullptr) {
        zn_raise_AttributeError(ZN_ERROR_TEXT("no such attribute"));
    }
    return zn_const_none;
}
static ZN_DEFINE_CONST_FUN_OBJ_2(object___delattr___obj, object___delattr__);

static const zn_rom_map_elem_t object_locals_dict_table[] = {
    {ZN_ROM_QSTR(ZN_QSTR___init__), ZN_ROM_PTR(&object___init___obj)},
    {ZN_ROM_QSTR(ZN_QSTR___new__), ZN_ROM_PTR(&object___new___obj)},
    {ZN_ROM_QSTR(ZN_QSTR___setattr__), ZN_ROM_PTR(&object___setattr___obj)},
    {ZN_ROM_QSTR(ZN_QSTR___delattr__), ZN_ROM_PTR(&object___delattr___obj)},
};
static ZN_DEFINE_CONST_DICT(object_locals_dict, object_locals_dict_table);

ZN_DEFINE_CONST_OBJ_TYPE(zn_type_object, ZN_QSTR_object, ZN_TYPE_FLAG_NONE, make_new, object_make_new, locals_dict,
                         &object_locals_dict);
