// Import (its own area): refuses every import.
#define ZN_FAKE __attribute__((weak))
#include "py/builtin.h"
#include "py/runtime.h"

// Both this function and the import hooks below raise ImportError at once, so no module is looked
// up and no state changes.
static zn_obj_t no_import(size_t n_args, const zn_obj_t *args) { zn_raise_msg(&zn_type_ImportError, nullptr); }
// Takes 1 to 5 positional arguments, the same range as Python's __import__(name, globals, locals,
// fromlist, level).
ZN_FAKE extern const zn_obj_fun_builtin_var_t zn_builtin___import___obj = {{&zn_type_fun_builtin_var}, ZN_OBJ_FUN_MAKE_SIG(1, 5, false), {.var = no_import}};
ZN_FAKE zn_obj_t zn_import_name(qstr name, zn_obj_t fromlist, zn_obj_t level) { zn_raise_msg(&zn_type_ImportError, nullptr); }
ZN_FAKE zn_obj_t zn_import_from(zn_obj_t module, qstr name) { zn_raise_msg(&zn_type_ImportError, nullptr); }
ZN_FAKE void zn_import_all(zn_obj_t module) { zn_raise_msg(&zn_type_ImportError, nullptr); }
