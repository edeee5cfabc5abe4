// The supervisor's main loop (main.cpp): start-up, program runs and the REPL.
#pragma once

#include "py/obj.h"
#include "supervisor/shared/safe_mode.h"

// Start-up and the endless main loop; never returns.
int velvane_main(void);
// A fresh interpreter for one run, and its teardown. cleanup_after_vm takes the run's uncaught
// exception (NULL: none), or ZN_OBJ_SENTINEL to keep the previous traceback text.
void start_zn(safe_mode_t safe_mode);
void cleanup_after_vm(zn_obj_t exception);
// True from start_zn until the end of the run.
bool vm_is_running(void);
