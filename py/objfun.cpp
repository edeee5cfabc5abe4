// Built-in function objects and bytecode function objects.

#include "py/objfun.h"
#include "py/bc.h"
#include "py/pystack.h"
#include "py/stackctrl.h"
#include "py/runtime.h"

// ---- Built-in functions ----
// The fixed-arity calls test the common case inline and leave the error texts to the signature check.

static zn_obj_t fun_builtin_0_call(zn_obj_t self_in, size_t n_args, size_t n_kw, const zn_obj_t *args) {
    if (ZN_UNLIKELY(n_args != 0 || n_kw != 0)) {
        zn_arg_check_num_sig(n_args, n_kw, ZN_OBJ_FUN_MAKE_SIG(0, 0, false));
    }
    return static_cast<const zn_obj_fun_builtin_fixed_t *>(ZN_OBJ_TO_PTR(self_in))->fun._0();
}

static zn_obj_t fun_builtin_1_call(zn_obj_t self_in, size_t n_args, size_t n_kw, const zn_obj_t *args) {
    if (ZN_UNLIKELY(n_args != 1 || n_kw != 0)) {
        zn_arg_check_num_sig(n_args, n_kw, ZN_OBJ_FUN_MAKE_SIG(1, 1, false));
    }
    return static_cast<const zn_obj_fun_builtin_fixed_t *>(ZN_OBJ_TO_PTR(self_in))->fun._1(args[0]);
}

static zn_obj_t fun_builtin_2_call(zn_obj_t self_in, size_t n_args, size_t n_kw, const zn_obj_t *args) {
    if (ZN_UNLIKELY(n_args != 2 || n_kw != 0)) {
        zn_arg_check_num_sig(n_args, n_kw, ZN_OBJ_FUN_MAKE_SIG(2, 2, false));
    }
    return static_cast<const zn_obj_fun_builtin_fixed_t *>(ZN_OBJ_TO_PTR(self_in))->fun._2(args[0], args[1]);
}

static zn_obj_t fun_builtin_3_call(zn_obj_t self_in, size_t n_args, size_t n_kw, const zn_obj_t *args) {
    if (ZN_UNLIKELY(n_args != 3 || n_kw != 0)) {
        zn_arg_check_num_sig(n_args, n_kw, ZN_OBJ_FUN_MAKE_SIG(3, 3, false));
    }
    return static_cast<const zn_obj_fun_builtin_fixed_t *>(ZN_OBJ_TO_PTR(self_in))->fun._3(args[0], args[1], args[2]);
}

static zn_obj_t fun_builtin_var_call(zn_obj_t self_in, size_t n_args, size_t n_kw, const zn_obj_t *args) {
    const zn_obj_fun_builtin_var_t *self = static_cast<const zn_obj_fun_builtin_var_t *>(ZN_OBJ_TO_PTR(self_in));
    zn_arg_check_num_sig(n_args, n_kw, self->sig);
    if (self->sig & 1) {
        // The keyword pairs after the positional words, seen as a fixed map (no allocation).
        zn_map_t kw_args;
        zn_map_init_fixed_table(&kw_args, n_kw, args + n_args);
        return self->fun.kw(n_args, args, &kw_args);
    }
    return self->fun.var(n_args, args);
}

#define ZN_BUILTIN_FUN_FLAGS (ZN_TYPE_FLAG_BIND_SELF | ZN_TYPE_FLAG_NATIVE_FUN)
ZN_DEFINE_CONST_OBJ_TYPE(zn_type_fun_builtin_0, ZN_QSTR_function, ZN_BUILTIN_FUN_FLAGS, call, fun_builtin_0_call);
ZN_DEFINE_CONST_OBJ_TYPE(zn_type_fun_builtin_1, ZN_QSTR_function, ZN_BUILTIN_FUN_FLAGS, call, fun_builtin_1_call);
ZN_DEFINE_CONST_OBJ_TYPE(zn_type_fun_builtin_2, ZN_QSTR_function, ZN_BUILTIN_FUN_FLAGS, call, fun_builtin_2_call);
ZN_DEFINE_CONST_OBJ_TYPE(zn_type_fun_builtin_3, ZN_QSTR_function, ZN_BUILTIN_FUN_FLAGS, call, fun_builtin_3_call);
ZN_DEFINE_CONST_OBJ_TYPE(zn_type_fun_builtin_var, ZN_QSTR_function, ZN_BUILTIN_FUN_FLAGS, call, fun_builtin_var_call);

// ---- Bytecode functions ----

qstr zn_obj_fun_bc_get_name(const zn_obj_fun_bc_t *fun) {
    const byte *bc = fun->bytecode;
    while (*bc++ & 0x80) {
        // the prelude signature
    }
    while (*bc++ & 0x80) {
        // the prelude sizes
    }
    return fun->context->constants.qstr_table[zn_decode_uint(&bc)];
}

static void fun_bc_print(const zn_print_t *print, zn_obj_t o_in, zn_print_kind_t kind) {
    const zn_obj_fun_bc_t *o = static_cast<const zn_obj_fun_bc_t *>(ZN_OBJ_TO_PTR(o_in));
    zn_printf(print, "<function %q at %p>", zn_obj_fun_bc_get_name(o), o);
}

// Allocates and fills the frame of any call: the whole prelude is decoded and the arguments bound
// by the complete rules.
static inline zn_code_state_t *fun_bc_setup_general(zn_obj_fun_bc_t *self, size_t n_args, size_t n_kw,
                                                        const zn_obj_t *args) {
    zn_bytecode_prelude_t prelude;
    const byte *ip = self->bytecode;
    zn_bc_decode_signature(&ip, &prelude);
    size_t n_state = prelude.n_state;
    size_t n_exc_stack = prelude.n_exc_stack;
    if (ZN_UNLIKELY(n_state > 0xffff || n_exc_stack > 0xffff)) {
        // Only a corrupt code block gets here: the frame size fields are 16 bits.
        zn_raise_msg(&zn_type_RuntimeError, nullptr);
    }
    size_t frame_bytes = sizeof(zn_code_state_t) + n_state * sizeof(zn_obj_t) + n_exc_stack * sizeof(zn_exc_stack_t);
    zn_code_state_t *code_state = static_cast<zn_code_state_t *>(zn_pystack_alloc_inline(frame_bytes));
    code_state->fun_bc = self;
    code_state->n_state = static_cast<uint16_t>(n_state);
    zn_bc_setup_frame(code_state, ip, &prelude, n_args, n_kw, args);
    return code_state;
}

// Allocates and fills the frame of an exact positional call of a plain function: no * or **
// parameter, keyword-only parameter, default or cell. frame_bytes is the size of the frame with
// its exception stack; code is the first instruction, or with at_info the code info (just after
// the one-byte sizes), skipped once the frame is filled.
template <bool at_info>
static inline zn_code_state_t *fun_bc_fill_exact(zn_obj_fun_bc_t *self, size_t n_state, size_t frame_bytes,
                                                 const byte *code, size_t n_args, const zn_obj_t *args) {
    zn_code_state_t *code_state = static_cast<zn_code_state_t *>(zn_pystack_alloc_inline(frame_bytes));
    code_state->fun_bc = self;
    code_state->n_state = static_cast<uint16_t>(n_state);
    zn_obj_t *state = code_state->state;
    code_state->sp = state - 1;
    code_state->exc_sp_idx = 0;
    // The arguments are the first locals (local n is state[n_state - 1 - n]); the other locals
    // and the value stack start NULL.
    zn_obj_t *fastn = state + n_state - 1;
    switch (n_args) {
        case 5:
            fastn[-4] = args[4];
            [[fallthrough]];
        case 4:
            fastn[-3] = args[3];
            [[fallthrough]];
        case 3:
            fastn[-2] = args[2];
            [[fallthrough]];
        case 2:
            fastn[-1] = args[1];
            [[fallthrough]];
        case 1:
            fastn[0] = args[0];
            [[fallthrough]];
        case 0:
            break;
        default:
            for (size_t i = 0; i < n_args; i++) {
                fastn[-static_cast<ptrdiff_t>(i)] = args[i];
            }
            break;
    }
    zn_bc_clear_down(fastn - n_args, state);
    code_state->ip = at_info ? code + zn_bc_sizes1_n_info(code[-1]) : code;
    return code_state;
}

static inline size_t fun_bc_frame_bytes(size_t n_state, size_t n_exc_stack) {
    return sizeof(zn_code_state_t) + n_state * sizeof(zn_obj_t) + n_exc_stack * sizeof(zn_exc_stack_t);
}

// The same, for a caller that has decoded the sizes of the frame; info is the code info, just
// after the one-byte sizes.
static inline zn_code_state_t *fun_bc_setup_exact(zn_obj_fun_bc_t *self, size_t n_state, size_t n_exc_stack,
                                                  const byte *info, size_t n_args, const zn_obj_t *args) {
    return fun_bc_fill_exact<true>(self, n_state, fun_bc_frame_bytes(n_state, n_exc_stack), info, n_args, args);
}

// Runs a filled frame under the function's globals and releases it: the return value, or the
// exception raised on.
static inline zn_obj_t fun_bc_run(zn_obj_fun_bc_t *self, zn_code_state_t *code_state) {
    zn_obj_dict_t *old_globals = zn_globals_get();
    code_state->old_globals = old_globals;
    zn_globals_set(self->context->module.globals);
    zn_vm_return_kind_t vm_return_kind = zn_execute_bytecode(code_state, ZN_OBJ_NULL);
    zn_globals_set(old_globals);

    zn_obj_t result = vm_return_kind == ZN_VM_RETURN_NORMAL ? *code_state->sp : code_state->state[0];
    zn_pystack_free_inline(code_state);
    if (ZN_LIKELY(vm_return_kind == ZN_VM_RETURN_NORMAL)) {
        return result;
    }
    nlr_raise(result);
}

zn_obj_t fun_bc_call(zn_obj_t self_in, size_t n_args, size_t n_kw, const zn_obj_t *args) {
    zn_cstack_check_inline();
    zn_obj_fun_bc_t *self = static_cast<zn_obj_fun_bc_t *>(ZN_OBJ_TO_PTR(self_in));

    // The frame and its exception stack on the Python stack (released by a jump, or below).
    // Signatures of one or two bytes are decoded here: the exact positional call of a plain
    // function needs nothing else of the prelude.
    const byte *p = self->bytecode;
    byte z = *p++;
    size_t n_state = zn_bc_sig1_n_state(z);
    size_t n_exc_stack = zn_bc_sig1_n_exc_stack(z);
    size_t n_pos_args = zn_bc_sig1_n_pos_args(z);
    bool plain = true;
    if (ZN_UNLIKELY(z & 0x80)) {
        byte z1 = *p++;
        plain = (z1 & (0x80 | ZN_BC_SIG2_RARE_BITS)) == 0;
        n_state += zn_bc_sig2_n_state_high(z1);
        n_exc_stack |= zn_bc_sig2_n_exc_stack_high(z1);
        n_pos_args |= zn_bc_sig2_n_pos_args_high(z1);
    }
    zn_code_state_t *code_state;
    if (ZN_LIKELY(plain && (*p & 0x81) == 0 && n_kw == 0 && n_args == n_pos_args && n_args <= n_state)) {
        code_state = fun_bc_setup_exact(self, n_state, n_exc_stack, p + 1, n_args, args);
    } else {
        code_state = fun_bc_setup_general(self, n_args, n_kw, args);
    }
    return fun_bc_run(self, code_state);
}

bool zn_fun_bc_exact_init(zn_fun_bc_exact_t *exact, zn_obj_t fun_in, size_t n_args) {
    if (!zn_obj_is_type(fun_in, &zn_type_fun_bc)) {
        return false;
    }
    zn_obj_fun_bc_t *self = static_cast<zn_obj_fun_bc_t *>(ZN_OBJ_TO_PTR(fun_in));
    zn_bytecode_prelude_t prelude;
    const byte *ip = self->bytecode;
    zn_bc_decode_signature(&ip, &prelude);
    zn_bc_decode_sizes(&ip, &prelude);
    exact->fun = self;
    exact->ip = ip + prelude.n_info;
    exact->n_args = n_args;
    exact->n_state = prelude.n_state;
    exact->frame_bytes = fun_bc_frame_bytes(prelude.n_state, prelude.n_exc_stack);
    return prelude.scope_flags == 0 && prelude.n_kwonly_args == 0 && prelude.n_def_pos_args == 0 &&
           prelude.n_cell == 0 && n_args == prelude.n_pos_args && n_args <= prelude.n_state &&
           prelude.n_state <= 0xffff && prelude.n_exc_stack <= 0xffff;
}

zn_obj_t zn_fun_bc_exact_call(const zn_fun_bc_exact_t *exact, const zn_obj_t *args) {
    zn_cstack_check_inline();
    zn_obj_fun_bc_t *self = exact->fun;
    return fun_bc_run(self, fun_bc_fill_exact<false>(self, exact->n_state, exact->frame_bytes, exact->ip, exact->n_args, args));
}

void zn_obj_fun_bc_attr(zn_obj_t self_in, qstr attr, zn_obj_t *dest) {
    if (dest[0] != ZN_OBJ_NULL) {
        return; // loads only
    }
    const zn_obj_fun_bc_t *self = static_cast<const zn_obj_fun_bc_t *>(ZN_OBJ_TO_PTR(self_in));
    if (attr == ZN_QSTR___name__) {
        dest[0] = ZN_OBJ_NEW_QSTR(zn_obj_fun_bc_get_name(self));
    } else if (attr == ZN_QSTR___globals__) {
        dest[0] = ZN_OBJ_FROM_PTR(self->context->module.globals);
    }
}

ZN_DEFINE_CONST_OBJ_TYPE(zn_type_fun_bc, ZN_QSTR_function, ZN_TYPE_FLAG_BIND_SELF, print, fun_bc_print, call, fun_bc_call,
                         attr, zn_obj_fun_bc_attr);

zn_obj_t zn_obj_new_fun_bc(const zn_obj_t *def_args, const byte *code, const zn_module_context_t *context,
                           struct _zn_raw_code_t *const *child_table) {
    size_t n_def_args = 0;
    size_t n_extra_args = 0;
    const zn_obj_tuple_t *def_pos_args = nullptr;
    zn_obj_t def_kw_args = ZN_OBJ_NULL;
    if (def_args != nullptr) {
        if (def_args[0] != ZN_OBJ_NULL) {
            def_pos_args = static_cast<const zn_obj_tuple_t *>(ZN_OBJ_TO_PTR(def_args[0]));
            n_def_args = def_pos_args->len;
            n_extra_args = n_def_args;
        }
        if (def_args[1] != ZN_OBJ_NULL) {
            def_kw_args = def_args[1];
            n_extra_args += 1;
        }
    }
    zn_obj_fun_bc_t *o = zn_obj_malloc_var<zn_obj_fun_bc_t, zn_obj_t>(n_extra_args, &zn_type_fun_bc);
    o->bytecode = code;
    o->context = context;
    o->child_table = child_table;
    if (n_def_args != 0) {
        memcpy(o->extra_args, def_pos_args->items, n_def_args * sizeof(zn_obj_t));
    }
    if (def_kw_args != ZN_OBJ_NULL) {
        o->extra_args[n_def_args] = def_kw_args;
    }
    return ZN_OBJ_FROM_PTR(o);
}
