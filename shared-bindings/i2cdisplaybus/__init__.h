// The i2cdisplaybus module.
#pragma once

#include "py/obj.h"

extern const zn_obj_module_t i2cdisplaybus_module;
