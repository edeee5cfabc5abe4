// exec, eval and compile (the compiler's area): not available.
#define ZN_FAKE __attribute__((weak))
#include "py/builtin.h"
#include "py/runtime.h"

// Raises before looking at its arguments, so one body can serve the three function objects below.
static zn_obj_t unavailable(size_t n_args, const zn_obj_t *args) { zn_raise_msg(&zn_type_NotImplementedError, nullptr); }
// The signature accepts 0 to 0xffff positional arguments and no keywords, so a usual positional
// call reaches the body and its NotImplementedError instead of failing on the argument count.
ZN_FAKE extern const zn_obj_fun_builtin_var_t zn_builtin_compile_obj = {{&zn_type_fun_builtin_var}, ZN_OBJ_FUN_MAKE_SIG(0, 0xffff, false), {.var = unavailable}};
ZN_FAKE extern const zn_obj_fun_builtin_var_t zn_builtin_eval_obj = {{&zn_type_fun_builtin_var}, ZN_OBJ_FUN_MAKE_SIG(0, 0xffff, false), {.var = unavailable}};
ZN_FAKE extern const zn_obj_fun_builtin_var_t zn_builtin_exec_obj = {{&zn_type_fun_builtin_var}, ZN_OBJ_FUN_MAKE_SIG(0, 0xffff, false), {.var = unavailable}};
