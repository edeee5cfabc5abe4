// The bitmapfilter module.
#pragma once

#include "py/obj.h"

extern const zn_obj_module_t bitmapfilter_module;
