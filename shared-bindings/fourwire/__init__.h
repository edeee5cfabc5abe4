// The fourwire module.
#pragma once

#include "py/obj.h"

extern const zn_obj_module_t fourwire_module;
