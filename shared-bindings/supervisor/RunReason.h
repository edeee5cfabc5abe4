// Why the current program run started.
#pragma once

#include "py/enum.h"

typedef enum {
    RUN_REASON_STARTUP = 0,
    RUN_REASON_AUTO_RELOAD = 1,
    RUN_REASON_SUPERVISOR_RELOAD = 2,
    RUN_REASON_REPL_RELOAD = 3,
} supervisor_run_reason_t;

extern const zn_obj_type_t supervisor_run_reason_type;
