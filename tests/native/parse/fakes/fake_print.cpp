// sys.stdout as a print target, while the streams are missing: the test process's stdout.
#define ZN_FAKE __attribute__((weak))
#include <stdio.h>

#include "py/print.h"

static void fake_stdout_strn(void *data, const char *str, size_t len) { fwrite(str, 1, len, stdout); }
ZN_FAKE extern const zn_print_t zn_sys_stdout_print = {nullptr, fake_stdout_strn};
