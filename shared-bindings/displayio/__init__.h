// The displayio module.
#pragma once

#include "py/obj.h"

extern const zn_obj_module_t displayio_module;

typedef struct _displayio_group_t displayio_group_t;
// The value given to a display's root_group: None (null) or a Group (or a subclass of one);
// anything else raises TypeError.
displayio_group_t *displayio_root_group_arg(zn_obj_t group_in);
