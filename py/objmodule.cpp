// Module objects: globals in a dict; built-in modules are constant objects over fixed dicts.

#include "py/objmodule.h"
#include "py/objstr.h"
#include "py/runtime.h"

// Attribute access, printing, creation and lookup of modules all work on one globals dict per
// module, searched by interned name. A load tries the globals first, then __dict__, then a
// module-level __getattr__, and last the sys handler; a store or delete goes to the globals unless
// that map is fixed. Modules made at run time are registered in the VM's loaded-modules dict, so
// asking twice for a name gives the same object. Built-in modules come from constant tables
// instead.
static inline zn_map_elem_t *map_find_qstr(const zn_map_t *map, qstr qst) {
    // The shared lookup function can also add and remove, so it takes a mutable map. Plain lookup
    // mode asks for neither, which is why constant tables can be passed here.
    return zn_map_lookup(const_cast<zn_map_t *>(map), ZN_OBJ_NEW_QSTR(qst), ZN_MAP_LOOKUP);
}

static zn_obj_dict_t *new_dict(size_t n) {
    zn_obj_dict_t *dict = zn_obj_malloc<zn_obj_dict_t>(&zn_type_dict);
    zn_map_init(&dict->map, n);
    return dict;
}

// Text of a str word for printing: interned or heap str.
static const char *str_text(zn_obj_t s) {
    if (zn_obj_is_qstr(s)) {
        return qstr_str(ZN_OBJ_QSTR_VALUE(s));
    }
    if (zn_obj_is_str(s)) {
        return zn_obj_str_get_str(s);
    }
    // A program may assign a value of another type to __name__ or __file__; it then prints as
    // empty text.
    return "";
}

static void module_print(const zn_print_t *print, zn_obj_t self_in, zn_print_kind_t kind) {
    const zn_obj_module_t *self = static_cast<const zn_obj_module_t *>(ZN_OBJ_TO_PTR(self_in));
    const zn_map_t *globals = &self->globals->map;
    zn_map_elem_t *name = map_find_qstr(globals, ZN_QSTR___name__);
    // Run-time globals are writable, so __name__ may have been deleted.
    const char *module_name = name != nullptr ? str_text(name->value) : "";
    zn_map_elem_t *file = map_find_qstr(globals, ZN_QSTR___file__);
    if (file != nullptr) {
        zn_printf(print, "<module '%s' from '%s'>", module_name, str_text(file->value));
    } else {
        zn_printf(print, "<module '%s'>", module_name);
    }
}

// A null value is the request to delete, and deleting an absent name raises KeyError. Otherwise
// the slot is found or added and its old value overwritten.
static void map_store_or_delete(zn_map_t *map, qstr attr, zn_obj_t value) {
    if (value == ZN_OBJ_NULL) {
        if (zn_map_lookup(map, ZN_OBJ_NEW_QSTR(attr), ZN_MAP_LOOKUP_REMOVE_IF_FOUND) == nullptr) {
            zn_raise_type_arg(&zn_type_KeyError, ZN_OBJ_NEW_QSTR(attr));
        }
    } else {
        zn_map_lookup(map, ZN_OBJ_NEW_QSTR(attr), ZN_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = value;
    }
}

// A null dest[0] on entry asks for a load, and leaving it null reports that nothing was found. A
// non-null dest[0] asks for a store or delete, and leaving it set reports a refusal, which is what
// other fixed modules get.
static void module_attr(zn_obj_t self_in, qstr attr, zn_obj_t *dest) {
    zn_obj_module_t *self = static_cast<zn_obj_module_t *>(ZN_OBJ_TO_PTR(self_in));
    zn_map_t *globals = &self->globals->map;
    if (dest[0] == ZN_OBJ_NULL) {
        zn_map_elem_t *elem = map_find_qstr(globals, attr);
        if (elem != nullptr) {
            dest[0] = elem->value;
            return;
        }
        if (attr == ZN_QSTR___dict__) {
            dest[0] = ZN_OBJ_FROM_PTR(self->globals);
            return;
        }
        // If __getattr__ itself was asked for, the first lookup has already shown it absent, so a
        // second search is skipped.
        if (attr != ZN_QSTR___getattr__) {
            elem = map_find_qstr(globals, ZN_QSTR___getattr__);
            if (elem != nullptr) {
                dest[0] = zn_call_function_1(elem->value, ZN_OBJ_NEW_QSTR(attr));
                return;
            }
        }
        if (self == &zn_module_sys) {
            zn_module_sys_attr(self_in, attr, dest);
        }
        return;
    }
    // Store (dest[1] the value) or delete (dest[1] null); clearing dest[0] reports success.
    if (!globals->is_fixed) {
        map_store_or_delete(globals, attr, dest[1]);
        dest[0] = ZN_OBJ_NULL;
    } else if (self == &zn_module_builtins) {
        // The constant builtins stay as they are; the override dict shadows them from now on.
        zn_obj_dict_t *override = ZN_STATE_VM(zn_module_builtins_override_dict);
        // The dict is created on the first store or delete, so a program that leaves builtins
        // alone pays nothing for it.
        if (override == nullptr) {
            override = new_dict(1);
            ZN_STATE_VM(zn_module_builtins_override_dict) = override;
        }
        map_store_or_delete(&override->map, attr, dest[1]);
        dest[0] = ZN_OBJ_NULL;
    } else if (self == &zn_module_sys) {
        zn_module_sys_attr(self_in, attr, dest);
    }
}

ZN_DEFINE_CONST_OBJ_TYPE(zn_type_module, ZN_QSTR_module, ZN_TYPE_FLAG_NONE, print, module_print, attr, module_attr);

zn_obj_t zn_obj_new_module(qstr module_name) {
    zn_map_t *modules = &ZN_STATE_VM(zn_loaded_modules_dict).map;
    zn_map_elem_t *elem = map_find_qstr(modules, module_name);
    if (elem != nullptr) {
        return elem->value;
    }
    zn_obj_module_t *o = zn_obj_malloc<zn_obj_module_t>(&zn_type_module);
    o->globals = new_dict(1);
    zn_map_lookup(&o->globals->map, ZN_OBJ_NEW_QSTR(ZN_QSTR___name__), ZN_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value =
        ZN_OBJ_NEW_QSTR(module_name);
    // Registration comes last, so a module added here already has its globals and __name__ when
    // others find it.
    zn_map_lookup(modules, ZN_OBJ_NEW_QSTR(module_name), ZN_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = ZN_OBJ_FROM_PTR(o);
    return ZN_OBJ_FROM_PTR(o);
}

zn_obj_t zn_module_get_builtin(qstr module_name, bool extensible) {
    const zn_map_t *table = extensible ? &zn_builtin_extensible_module_map : &zn_builtin_module_map;
    zn_map_elem_t *elem = map_find_qstr(table, module_name);
    if (elem == nullptr) {
        // The alias is resolved in the main table even when the extensible one was requested, and
        // this path returns without calling an __init__.
        if (module_name == ZN_QSTR_usys) {
            elem = map_find_qstr(&zn_builtin_module_map, ZN_QSTR_sys);
            return elem != nullptr ? elem->value : ZN_OBJ_NULL;
        }
        return ZN_OBJ_NULL;
    }
    zn_obj_t module = elem->value;
    // A module with an __init__ function gets it called each time it is obtained here.
    if (zn_obj_is_type(module, &zn_type_module)) {
        const zn_obj_module_t *m = static_cast<const zn_obj_module_t *>(ZN_OBJ_TO_PTR(module));
        zn_map_elem_t *init = map_find_qstr(&m->globals->map, ZN_QSTR___init__);
        if (init != nullptr) {
            zn_call_function_0(init->value);
        }
    }
    return module;
}

void zn_module_generic_attr(qstr attr, zn_obj_t *dest, const uint16_t *keys, zn_obj_t *values) {
    for (size_t i = 0; keys[i] != 0; i++) {
        if (keys[i] == attr) {
            if (dest[0] == ZN_OBJ_NULL) {
                dest[0] = values[i];
            } else {
                // A delete arrives with a null dest[1], so the slot becomes null and a later load
                // leaves dest[0] null, as for a missing name.
                values[i] = dest[1];
                dest[0] = ZN_OBJ_NULL;
            }
            return;
        }
    }
}
