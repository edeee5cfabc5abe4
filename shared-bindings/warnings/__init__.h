// The warnings module: warnings reported according to a process-wide filter.
#pragma once

#include "py/obj.h"

// The filter (the interpreter thread state's warnings_action word). Nothing resets it between
// program runs.
typedef enum {
    WARNINGS_DEFAULT = 0,
    WARNINGS_ERROR = 1,
    WARNINGS_IGNORE = 2,
    WARNINGS_ALWAYS = 3,
    WARNINGS_MODULE = 4, // exists, but cannot be selected
    WARNINGS_ONCE = 5,   // exists, but cannot be selected
} warnings_action_t;

extern const zn_obj_module_t warnings_module;

void common_hal_warnings_warn(const char *message, const zn_obj_type_t *category);
void common_hal_warnings_simplefilter(warnings_action_t action);
