// The traceback module: printing or formatting an exception with its traceback.
#pragma once

#include "py/obj.h"

extern const zn_obj_module_t traceback_module;
