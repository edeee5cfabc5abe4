// The supervisor's run reason, next-code record and previous traceback.
#include "shared-module/supervisor/__init__.h"

#include <string.h>

#include "py/gc.h"
#include "py/runtime.h"
#include "supervisor/port.h"
#include "supervisor/shared/reload.h"
#include "supervisor/shared/tick.h"

// Keeps the supervisor's state about why code runs and what runs next, and gives scripts access to
// the previous traceback, a reload and a millisecond counter. The next-code record is one
// port-heap block owned by this pointer, which is null when nothing is set. Setting a new record
// frees the old one before building its replacement. The run reason is a plain stored value, and
// the traceback text is read here but not changed.
supervisor_next_code_info_t *next_code_configuration;

static supervisor_run_reason_t _run_reason;

void supervisor_set_run_reason(supervisor_run_reason_t run_reason) { _run_reason = run_reason; }

supervisor_run_reason_t supervisor_get_run_reason(void) { return _run_reason; }

// Clearing the pointer after the free makes a second call harmless and lets readers test for null.
void supervisor_free_next_code_configuration(void) {
    if (next_code_configuration != nullptr) {
        port_free(next_code_configuration);
        next_code_configuration = nullptr;
    }
}

void common_hal_supervisor_set_next_code_file(const char *filename, const char *working_directory, bool reload_on_success,
                                              bool reload_on_error, bool sticky_on_success, bool sticky_on_error,
                                              bool sticky_on_reload) {
    // The old record goes first, whatever follows, so filename and working_directory must not
    // point into it. If the allocation below fails, no record is left.
    supervisor_free_next_code_configuration();
    uint8_t options = 0;
    if (reload_on_success) {
        options |= SUPERVISOR_NEXT_CODE_OPT_RELOAD_ON_SUCCESS;
    }
    if (reload_on_error) {
        options |= SUPERVISOR_NEXT_CODE_OPT_RELOAD_ON_ERROR;
    }
    if (sticky_on_success) {
        options |= SUPERVISOR_NEXT_CODE_OPT_STICKY_ON_SUCCESS;
    }
    if (sticky_on_error) {
        options |= SUPERVISOR_NEXT_CODE_OPT_STICKY_ON_ERROR;
    }
    if (sticky_on_reload) {
        options |= SUPERVISOR_NEXT_CODE_OPT_STICKY_ON_RELOAD;
    }
    if (filename == nullptr) {
        filename = "";
    }
    // No options and no name means a plain reset, so the record stays cleared, even if a working
    // directory was given. An empty name with an option set still makes a record.
    if (options == 0 && filename[0] == '\0') {
        return;
    }
    size_t name_len = strlen(filename);
    size_t dir_len = working_directory != nullptr ? strlen(working_directory) : 0;
    // Room for the struct and both strings with their NULs: "a.py" and "/sd" add 5 + 4 bytes.
    size_t size = sizeof(supervisor_next_code_info_t) + name_len + 1;
    if (working_directory != nullptr) {
        size += dir_len + 1;
    }
    supervisor_next_code_info_t *info = static_cast<supervisor_next_code_info_t *>(port_malloc(size, false));
    if (info == nullptr) {
        zn_raise_msg_varg(&zn_type_MemoryError, ZN_ERROR_TEXT("memory allocation failed, allocating %u bytes"),
                          static_cast<unsigned>(size));
    }
    // The strings start right behind the struct, in the same block, so a single port_free releases
    // everything the record points to.
    char *text = reinterpret_cast<char *>(info + 1);
    memcpy(text, filename, name_len + 1);
    info->filename = text;
    info->working_directory = nullptr;
    if (working_directory != nullptr) {
        char *dir = text + name_len + 1;
        memcpy(dir, working_directory, dir_len + 1);
        info->working_directory = dir;
    }
    // The newly-set bit is added here and not earlier, as it would defeat the options == 0 test
    // above. Reload on error with sticky on reload gives 2 | 16 = 18, stored as 50.
    info->options = options | SUPERVISOR_NEXT_CODE_OPT_NEWLY_SET;
    next_code_configuration = info;
}

zn_obj_t common_hal_supervisor_get_previous_traceback(void) {
    if (prev_traceback_string == nullptr) {
        return zn_const_none;
    }
    size_t len = strlen(prev_traceback_string);
    // Empty text is reported as None, like a missing traceback.
    if (len == 0) {
        return zn_const_none;
    }
    return zn_obj_new_str(prev_traceback_string, len);
}

void common_hal_supervisor_reload(void) { reload_initiate(RUN_REASON_SUPERVISOR_RELOAD); }

zn_obj_t common_hal_supervisor_ticks_ms(void) {
    // Wraps to 0 65.536 s after start, then every 2^29 ms.
    uint64_t ms = supervisor_ticks_ms64() - 65536u;
    // The subtraction is unsigned, so it is well defined before 65536 ms as well: at 0 ms the
    // masked result is 536870912 - 65536 = 536805376. The mask keeps the result non-negative and
    // below 2^29.
    return ZN_OBJ_NEW_SMALL_INT(static_cast<zn_int_t>(ms & ((1u << 29) - 1)));
}
