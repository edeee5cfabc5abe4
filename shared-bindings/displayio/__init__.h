// The displayio module.
#pragma once

#include "py/obj.h"

extern const zn_obj_module_t displayio_module;
