// Module objects and the tables of built-in modules.
#pragma once

#include "py/obj.h"

// Constant ordered maps from module name to module object; the extensible modules are looked up
// only after the file system, so files of those names take precedence.
extern const zn_map_t zn_builtin_module_map;
extern const zn_map_t zn_builtin_extensible_module_map;

// Built-in module objects (each defined with its module).
extern const zn_obj_module_t zn_module_builtins;
extern const zn_obj_module_t zn_module_sys;
extern const zn_obj_module_t zn_module___main__;
extern const zn_obj_module_t zn_module___future__;
extern const zn_obj_module_t zn_module_errno;

// The built-in module of that name (calling its __init__ function, if any), "usys" as sys, or null.
zn_obj_t zn_module_get_builtin(qstr module_name, bool extensible);

// Attribute handler of modules that keep a few writable attributes in a C array (sys): keys is a
// zero-terminated list of interned-string numbers, values the words they name. A name not in keys
// leaves dest untouched.
void zn_module_generic_attr(qstr attr, zn_obj_t *dest, const uint16_t *keys, zn_obj_t *values);

// The sys module's own attribute handler (defined with sys).
void zn_module_sys_attr(zn_obj_t self_in, qstr attr, zn_obj_t *dest);
