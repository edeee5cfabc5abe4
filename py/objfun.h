// Function objects: built-in functions, bytecode functions and their frames, closures, cells,
// bound methods and checked functions.
#pragma once

#include "py/obj.h"
#include "py/runtime.h"

// ---- Bytecode functions ----
// The constants of a compiled module: interned-string numbers and constant objects by index.
typedef struct _zn_module_constants_t {
    const uint16_t *qstr_table;
    zn_obj_t *obj_table;
} zn_module_constants_t;

// The module a function runs in (its globals) and that module's constants.
typedef struct _zn_module_context_t {
    zn_obj_module_t module;
    zn_module_constants_t constants;
} zn_module_context_t;

struct _zn_raw_code_t;

typedef struct _zn_obj_fun_bc_t {
    zn_obj_base_t base;
    const zn_module_context_t *context;
    struct _zn_raw_code_t *const *child_table; // raw code of nested functions
    const byte *bytecode;                       // the code block, starting with its prelude
    // The default positional values, then the keyword-defaults dict when there is one.
    zn_obj_t extra_args[];
} zn_obj_fun_bc_t;

// The frame of a running bytecode function, followed in memory by its exception stack.
typedef struct _zn_code_state_t {
    zn_obj_fun_bc_t *fun_bc;
    const byte *ip;
    zn_obj_t *sp;
    uint16_t n_state;
    uint16_t exc_sp_idx;
    zn_obj_dict_t *old_globals;
    zn_obj_t state[];
} zn_code_state_t;
static_assert(sizeof(zn_code_state_t) == 20);

// One exception-handler entry; val_sp carries the finally tag in bit 1.
typedef struct _zn_exc_stack_t {
    const byte *handler;
    zn_obj_t *val_sp;
    zn_obj_base_t *prev_exc;
} zn_exc_stack_t;
static_assert(sizeof(zn_exc_stack_t) == 12);

// Frame setup and the virtual machine (defined with the VM).
void zn_setup_code_state(zn_code_state_t *code_state, size_t n_args, size_t n_kw, const zn_obj_t *args);
zn_vm_return_kind_t zn_execute_bytecode(zn_code_state_t *code_state, zn_obj_t inject_exc);
// The call slot of bytecode functions; the VM enters it directly for a bytecode callee.
zn_obj_t fun_bc_call(zn_obj_t self_in, size_t n_args, size_t n_kw, const zn_obj_t *args);
// The frame layout of an exact positional call of a plain bytecode function, decoded once for a
// caller that makes many such calls of the same function (a sort's key).
typedef struct _zn_fun_bc_exact_t {
    zn_obj_fun_bc_t *fun;
    const byte *ip;     // the first instruction
    size_t n_args;
    size_t n_state;
    size_t frame_bytes; // the frame with its exception stack
} zn_fun_bc_exact_t;
// Fills *exact for calls of fun_in with n_args positional arguments; false when fun_in is not a
// bytecode function or such a call needs the complete binding (then call it as any other).
bool zn_fun_bc_exact_init(zn_fun_bc_exact_t *exact, zn_obj_t fun_in, size_t n_args);
// The call fun_bc_call makes, from the decoded layout.
zn_obj_t zn_fun_bc_exact_call(const zn_fun_bc_exact_t *exact, const zn_obj_t *args);

// def_args is null or a pair {tuple of positional defaults or null, dict of keyword defaults or null}.
zn_obj_t zn_obj_new_fun_bc(const zn_obj_t *def_args, const byte *code, const zn_module_context_t *context,
                           struct _zn_raw_code_t *const *child_table);
qstr zn_obj_fun_bc_get_name(const zn_obj_fun_bc_t *fun);
void zn_obj_fun_bc_attr(zn_obj_t self_in, qstr attr, zn_obj_t *dest);

// ---- Closures and cells ----
typedef struct _zn_obj_closure_t {
    zn_obj_base_t base;
    zn_obj_t fun;
    size_t n_closed;
    zn_obj_t closed[];
} zn_obj_closure_t;

zn_obj_t zn_obj_new_closure(zn_obj_t fun, size_t n_closed, const zn_obj_t *closed);

static inline zn_obj_t zn_obj_cell_get(zn_obj_t self_in) {
    return static_cast<zn_obj_cell_t *>(ZN_OBJ_TO_PTR(self_in))->obj;
}
static inline void zn_obj_cell_set(zn_obj_t self_in, zn_obj_t obj) {
    static_cast<zn_obj_cell_t *>(ZN_OBJ_TO_PTR(self_in))->obj = obj;
}

// ---- Bound methods and checked functions ----
typedef struct _zn_obj_bound_meth_t {
    zn_obj_base_t base;
    zn_obj_t meth;
    zn_obj_t self;
} zn_obj_bound_meth_t;

// A built-in method fetched from its native class: calls check the type of self.
typedef struct _zn_obj_checked_fun_t {
    zn_obj_base_t base;
    const zn_obj_type_t *type;
    zn_obj_t fun;
} zn_obj_checked_fun_t;
extern const zn_obj_type_t zn_type_checked_fun;
zn_obj_t zn_obj_new_checked_fun(const zn_obj_type_t *type, zn_obj_t fun);
