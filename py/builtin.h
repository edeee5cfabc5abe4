// Built-in function objects shared between the builtins module and the areas that define them.
#pragma once

#include "py/obj.h"

extern const zn_obj_module_t zn_module_builtins;
extern const zn_obj_dict_t zn_module_builtins_globals;

// Defined by the areas they belong to: import, exec/eval/compile, the file system and the console.
extern const zn_obj_fun_builtin_var_t zn_builtin___import___obj;
extern const zn_obj_fun_builtin_var_t zn_builtin_compile_obj;
extern const zn_obj_fun_builtin_var_t zn_builtin_eval_obj;
extern const zn_obj_fun_builtin_var_t zn_builtin_exec_obj;
extern const zn_obj_fun_builtin_var_t zn_builtin_open_obj;
extern const zn_obj_fun_builtin_var_t zn_builtin_input_obj;

// The standard streams (the console's TextIOWrapper objects).
typedef struct _zn_obj_stdio_t {
    zn_obj_base_t base;
    int fd;
} zn_obj_stdio_t;
extern const zn_obj_stdio_t zn_sys_stdin_obj;
extern const zn_obj_stdio_t zn_sys_stdout_obj;
extern const zn_obj_stdio_t zn_sys_stderr_obj;

// Built-in module objects defined in py/.
extern const zn_obj_module_t zn_module_gc;
extern const zn_obj_module_t zn_module_errno;
extern const zn_obj_module_t zn_module_zarnic;
extern const zn_obj_module_t zn_module_collections;
extern const zn_obj_module_t zn_module_array;

// Built-in module objects defined in extmod/.
extern const zn_obj_module_t zn_module_asyncio;
extern const zn_obj_module_t zn_module_binascii;
extern const zn_obj_module_t zn_module_json;
extern const zn_obj_module_t zn_module_re;
extern const zn_obj_module_t zn_module_select;

// The name of an errno number (0 when it has none).
qstr zn_errno_to_str(zn_obj_t errno_val);
