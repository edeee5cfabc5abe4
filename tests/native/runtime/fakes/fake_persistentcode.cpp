// The compiled-module loader (its own area): not reached by these tests.
#define ZN_FAKE __attribute__((weak))
#include "py/persistentcode.h"
#include "py/runtime.h"

ZN_FAKE void zn_raw_code_load_file(qstr filename, zn_compiled_module_t *cm) { zn_raise_OSError(2); }
