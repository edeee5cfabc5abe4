// Built-in functions of areas not in these tests' core (compile, exec, eval, import, open) and the
// standard streams.
#define ZN_FAKE __attribute__((weak))
#include "py/builtin.h"
#include "py/runtime.h"

// Defines weak built-in function objects that share one body, which raises NotImplementedError
// without a message. The signature takes 0 to 0xffff positional arguments and no keywords, so an
// ordinary call reaches that raise whatever its argument count. Being weak, each definition gives
// way at link time to a normal one of the same name.
static zn_obj_t fake_builtin(size_t n, const zn_obj_t *args) {
    zn_raise_msg(&zn_type_NotImplementedError, nullptr);
}
// A const at namespace scope has internal linkage in C++, so without extern other objects could
// not link to it.
ZN_FAKE extern const zn_obj_fun_builtin_var_t zn_builtin___import___obj = {{&zn_type_fun_builtin_var}, ZN_OBJ_FUN_MAKE_SIG(0, 0xffff, false), {.var = fake_builtin}};
ZN_FAKE extern const zn_obj_fun_builtin_var_t zn_builtin_compile_obj = {{&zn_type_fun_builtin_var}, ZN_OBJ_FUN_MAKE_SIG(0, 0xffff, false), {.var = fake_builtin}};
ZN_FAKE extern const zn_obj_fun_builtin_var_t zn_builtin_eval_obj = {{&zn_type_fun_builtin_var}, ZN_OBJ_FUN_MAKE_SIG(0, 0xffff, false), {.var = fake_builtin}};
ZN_FAKE extern const zn_obj_fun_builtin_var_t zn_builtin_exec_obj = {{&zn_type_fun_builtin_var}, ZN_OBJ_FUN_MAKE_SIG(0, 0xffff, false), {.var = fake_builtin}};
ZN_FAKE extern const zn_obj_fun_builtin_var_t zn_builtin_open_obj = {{&zn_type_fun_builtin_var}, ZN_OBJ_FUN_MAKE_SIG(0, 0xffff, false), {.var = fake_builtin}};
ZN_FAKE extern const zn_obj_stdio_t zn_sys_stdin_obj = {{&zn_type_object}, 0};
ZN_FAKE extern const zn_obj_stdio_t zn_sys_stdout_obj = {{&zn_type_object}, 1};
ZN_FAKE extern const zn_obj_stdio_t zn_sys_stderr_obj = {{&zn_type_object}, 2};
