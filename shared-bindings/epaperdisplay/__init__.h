// The epaperdisplay module.
#pragma once

#include "py/obj.h"

extern const zn_obj_module_t epaperdisplay_module;
