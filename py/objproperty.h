// property: a getter, setter and deleter used by attribute access.
#pragma once

#include "py/obj.h"

typedef struct _zn_obj_property_t {
    zn_obj_base_t base;
    zn_obj_t proxy[3]; // getter, setter, deleter: each a callable or None
} zn_obj_property_t;

// The three functions of a property; *n_proxy is set to 3.
const zn_obj_t *zn_obj_property_get(zn_obj_t self_in, size_t *n_proxy);
