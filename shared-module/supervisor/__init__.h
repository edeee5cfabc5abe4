// The supervisor's state that the supervisor module shows and changes: the run reason, the
// next-code record and the previous run's traceback text.
#pragma once

#include "py/obj.h"
#include "shared-bindings/supervisor/RunReason.h"

// Options of the next-code record.
enum {
    SUPERVISOR_NEXT_CODE_OPT_RELOAD_ON_SUCCESS = 1,
    SUPERVISOR_NEXT_CODE_OPT_RELOAD_ON_ERROR = 2,
    SUPERVISOR_NEXT_CODE_OPT_STICKY_ON_SUCCESS = 4,
    SUPERVISOR_NEXT_CODE_OPT_STICKY_ON_ERROR = 8,
    SUPERVISOR_NEXT_CODE_OPT_STICKY_ON_RELOAD = 16,
    SUPERVISOR_NEXT_CODE_OPT_NEWLY_SET = 32,
};

// One port-heap block: the record, then the file name and its NUL, then the working directory
// and its NUL when one is given.
typedef struct {
    uint8_t options;
    const char *working_directory; // NULL: keep "/"
    const char *filename;          // empty: the standard file lists
} supervisor_next_code_info_t;

extern supervisor_next_code_info_t *next_code_configuration;

// Port-heap text of the last run's traceback, or NULL (kept by the main loop).
extern char *prev_traceback_string;

void supervisor_set_run_reason(supervisor_run_reason_t run_reason);
supervisor_run_reason_t supervisor_get_run_reason(void);

// Replaces the next-code record (raises MemoryError without port memory).
void common_hal_supervisor_set_next_code_file(const char *filename, const char *working_directory, bool reload_on_success,
                                              bool reload_on_error, bool sticky_on_success, bool sticky_on_error,
                                              bool sticky_on_reload);
// Frees the next-code record, if any.
void supervisor_free_next_code_configuration(void);
zn_obj_t common_hal_supervisor_get_previous_traceback(void);
void common_hal_supervisor_reload(void);
zn_obj_t common_hal_supervisor_ticks_ms(void);
