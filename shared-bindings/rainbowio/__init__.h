// The rainbowio module: positions on a colour wheel as 24-bit RGB colours.
#pragma once

#include "py/obj.h"

extern const zn_obj_module_t rainbowio_module;

// Implementation (shared-module/rainbowio): red to green to blue and back over 0 to 256; any
// position is taken modulo 256.
int32_t colorwheel(zn_float_t pos);
