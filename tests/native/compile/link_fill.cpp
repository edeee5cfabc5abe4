// Weak fallbacks for services of areas outside the interpreter core (port, console, file system,
// supervisor), so that this test links with the core's sources alone. The compiler tests never
// reach them, except printing, which goes to the process's standard output. A real definition,
// when linked in, replaces each one.
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include "py/builtin.h"
#include "py/persistentcode.h"
#include "py/print.h"
#include "py/vfs_import.h"
#include "shared/readline/readline.h"
#include "supervisor/port.h"
#include "supervisor/shared/safe_mode.h"
#include "supervisor/shared/serial.h"

#define WEAK __attribute__((weak))

namespace {
[[noreturn]] void unreachable_service(const char *name) {
    fprintf(stderr, "test_compile: %s is not available in this test\n", name);
    abort();
}
void stdout_strn(void *, const char *str, size_t len) {
    if (write(1, str, len) < 0) {
    }
}
} // namespace

WEAK void common_hal_mcu_disable_interrupts(void) {}
WEAK void common_hal_mcu_enable_interrupts(void) {}
WEAK extern const zn_print_t zn_sys_stdout_print = {nullptr, stdout_strn};
WEAK extern const zn_print_t zn_plat_print = {nullptr, stdout_strn};
WEAK void zn_hal_stdout_tx_strn_cooked(const char *str, size_t len) { stdout_strn(nullptr, str, len); }
WEAK extern const zn_obj_stdio_t zn_sys_stdin_obj = {{nullptr}, 0};
WEAK extern const zn_obj_stdio_t zn_sys_stdout_obj = {{nullptr}, 1};
WEAK extern const zn_obj_stdio_t zn_sys_stderr_obj = {{nullptr}, 2};
WEAK extern const zn_obj_fun_builtin_var_t zn_builtin_open_obj = {{&zn_type_fun_builtin_var}, 0, {nullptr}};
WEAK zn_import_stat_t zn_vfs_import_stat(const char *path) { return ZN_IMPORT_STAT_NO_EXIST; }
WEAK void zn_reader_new_file(zn_reader_t *reader, qstr filename) { unreachable_service("file reader"); }
WEAK void zn_raw_code_load_file(qstr filename, zn_compiled_module_t *cm) { unreachable_service("compiled-module loader"); }
WEAK int readline(vstr_t *line, const char *prompt) { unreachable_service("readline"); }
WEAK void reset_into_safe_mode(safe_mode_t reason) { unreachable_service("safe mode"); }
WEAK void *port_malloc(size_t size, bool dma_capable) { return malloc(size); }
WEAK void port_free(void *ptr) { free(ptr); }
WEAK size_t port_heap_get_largest_free_size(void) { return 0; }
WEAK void port_wake_main_task(void) {}
WEAK void port_background_task(void) {}
