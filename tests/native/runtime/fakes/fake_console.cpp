// The console's line editor and standard stream objects.
#define ZN_FAKE __attribute__((weak))
#include "py/builtin.h"
#include "py/runtime.h"
#include "shared/readline/readline.h"

ZN_FAKE int readline(vstr_t *line, const char *prompt) { return 4; } // end of input
ZN_FAKE extern const zn_obj_stdio_t zn_sys_stdin_obj = {{&zn_type_object}, 0};
ZN_FAKE extern const zn_obj_stdio_t zn_sys_stdout_obj = {{&zn_type_object}, 1};
ZN_FAKE extern const zn_obj_stdio_t zn_sys_stderr_obj = {{&zn_type_object}, 2};
