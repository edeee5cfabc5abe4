// The math module: the single-precision C library functions on the firmware's floats.
#pragma once

#include "py/obj.h"

extern const zn_obj_module_t math_module;
