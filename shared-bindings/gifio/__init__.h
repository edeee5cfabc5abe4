// The gifio module.
#pragma once

#include "py/obj.h"

extern const zn_obj_module_t gifio_module;
