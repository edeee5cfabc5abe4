// supervisor.Runtime: the class of supervisor.runtime.
#pragma once

#include "py/obj.h"

typedef struct {
    zn_obj_base_t base;
} super_runtime_obj_t;

extern const zn_obj_type_t supervisor_runtime_type;
extern const super_runtime_obj_t common_hal_supervisor_runtime_obj;
