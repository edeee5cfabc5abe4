// Generators and coroutines. Calling a generator function makes an instance that owns a complete
// frame; resuming it runs the VM on that frame until it yields, returns or raises.
#include "py/objgenerator.h"
#include "py/bc.h"
#include "py/objexcept.h"
#include "py/runtime.h"
#include "py/stackctrl.h"

// Thrown in by close(): usable without the heap.
static zn_obj_exception_t zn_static_GeneratorExit_obj;

static zn_obj_t gen_wrap_call(zn_obj_t self_in, size_t n_args, size_t n_kw, const zn_obj_t *args) {
    zn_obj_fun_bc_t *self_fun = static_cast<zn_obj_fun_bc_t *>(ZN_OBJ_TO_PTR(self_in));
    const byte *ip = self_fun->bytecode;
    zn_bytecode_prelude_t prelude;
    zn_bc_decode_signature(&ip, &prelude);
    size_t state_bytes, exc_bytes, total;
    if (__builtin_mul_overflow(prelude.n_state, sizeof(zn_obj_t), &state_bytes) ||
        __builtin_mul_overflow(prelude.n_exc_stack, sizeof(zn_exc_stack_t), &exc_bytes) ||
        __builtin_add_overflow(sizeof(zn_obj_gen_instance_t), state_bytes, &total) ||
        __builtin_add_overflow(total, exc_bytes, &total)) {
        m_malloc_fail(SIZE_MAX);
    }
    const zn_obj_type_t *type = self_fun->base.type == &zn_type_gen_wrap ? &zn_type_gen_instance : &zn_type_coro_instance;
    zn_obj_gen_instance_t *o = static_cast<zn_obj_gen_instance_t *>(zn_obj_malloc_helper(total, type));
    o->pend_exc = zn_const_none;
    o->code_state.fun_bc = self_fun;
    o->code_state.n_state = static_cast<uint16_t>(prelude.n_state);
    // The signature is decoded once: the frame setup goes on from its end.
    zn_bc_setup_frame(&o->code_state, ip, &prelude, n_args, n_kw, args);
    return ZN_OBJ_FROM_PTR(o);
}

ZN_DEFINE_CONST_OBJ_TYPE(zn_type_gen_wrap, ZN_QSTR_generator, ZN_TYPE_FLAG_BIND_SELF,
                         call, gen_wrap_call,
                         attr, zn_obj_fun_bc_attr);

ZN_DEFINE_CONST_OBJ_TYPE(zn_type_coro_wrap, ZN_QSTR_coroutine, ZN_TYPE_FLAG_BIND_SELF,
                         call, gen_wrap_call,
                         attr, zn_obj_fun_bc_attr);

static void gen_instance_print(const zn_print_t *print, zn_obj_t self_in, zn_print_kind_t kind) {
    (void)kind;
    zn_obj_gen_instance_t *self = static_cast<zn_obj_gen_instance_t *>(ZN_OBJ_TO_PTR(self_in));
    if (self->base.type == &zn_type_gen_instance) {
        zn_printf(print, "<generator object '%q' at %p>", zn_obj_fun_bc_get_name(self->code_state.fun_bc), self);
    } else {
        zn_printf(print, "<coroutine object '%q' at %p>", zn_obj_fun_bc_get_name(self->code_state.fun_bc), self);
    }
}

static inline bool is_gen_instance(zn_obj_t o) {
    return zn_obj_is_type(o, &zn_type_gen_instance) || zn_obj_is_type(o, &zn_type_coro_instance);
}

static inline zn_obj_gen_instance_t *gen_ptr(zn_obj_t o) {
    return static_cast<zn_obj_gen_instance_t *>(ZN_OBJ_TO_PTR(o));
}

// Runs a generator marked running (pend_exc null) in its own module's globals until it yields,
// returns or raises, and marks it idle again. The value goes to *ret_val.
static inline __attribute__((always_inline)) zn_vm_return_kind_t gen_run(zn_obj_gen_instance_t *self, zn_obj_t inject, zn_obj_t *ret_val) {
    zn_obj_dict_t *old_globals = zn_globals_get();
    zn_globals_set(self->code_state.fun_bc->context->module.globals);
    zn_vm_return_kind_t ret_kind = zn_execute_bytecode(&self->code_state, inject);
    zn_globals_set(old_globals);
    self->pend_exc = zn_const_none;

    if (ZN_LIKELY(ret_kind == ZN_VM_RETURN_YIELD)) {
        *ret_val = *self->code_state.sp;
        // The frame keeps no reference to the yielded value.
        *self->code_state.sp = zn_const_none;
        return ret_kind;
    }
    self->code_state.ip = nullptr;
    if (ret_kind == ZN_VM_RETURN_EXCEPTION) {
        *ret_val = self->code_state.state[0];
        if (zn_obj_exception_match(*ret_val, ZN_OBJ_FROM_PTR(&zn_type_StopIteration))) {
            *ret_val = zn_obj_new_exception_msg(&zn_type_RuntimeError, ZN_ERROR_TEXT("generator raised StopIteration"));
        }
    } else {
        ret_kind = ZN_VM_RETURN_NORMAL;
        *ret_val = *self->code_state.sp;
    }
    // A finished frame never runs again: it lets go of its locals (a stale word on the machine
    // stack that still names the generator then keeps nothing else alive).
    zn_bc_clear_down(self->code_state.state + self->code_state.n_state - 1, self->code_state.state);
    return ret_kind;
}

static inline bool gen_started(const zn_obj_gen_instance_t *g) {
    return g->code_state.sp != g->code_state.state - 1;
}

// Marks an idle generator running and runs it with its pending exception, if pend_throw stored
// one, else with throw_value (null for a send).
static inline __attribute__((always_inline)) zn_vm_return_kind_t gen_start_run(zn_obj_gen_instance_t *self, zn_obj_t throw_value, zn_obj_t *ret_val) {
    zn_obj_t inject = self->pend_exc != zn_const_none ? self->pend_exc : throw_value;
    self->pend_exc = ZN_OBJ_NULL;
    return gen_run(self, inject, ret_val);
}

// True when a plain send to g would only pass through g's yield from to a sub-generator: g is
// started, idle with nothing pending and suspended in a yield from whose sub-iterator is a
// generator or coroutine.
static inline bool gen_delegates(const zn_obj_gen_instance_t *g) {
    return g->code_state.ip != nullptr && *g->code_state.ip == ZN_BC_YIELD_FROM && g->pend_exc == zn_const_none &&
           gen_started(g) && is_gen_instance(g->code_state.sp[-1]);
}

// The level of the chain below top whose yield from's sub-generator is sub.
static zn_obj_gen_instance_t *chain_parent(zn_obj_gen_instance_t *g, zn_obj_gen_instance_t *sub) {
    while (g->code_state.sp[-1] != ZN_OBJ_FROM_PTR(sub)) {
        g = gen_ptr(g->code_state.sp[-1]);
    }
    return g;
}

// A plain send to g through zn_obj_gen_resume, where an exception that the resume raises itself
// (g running, a non-None value sent before g started, the machine stack exhausted) is the
// result, as one escaping g's frame would be.
ZN_NOINLINE static zn_vm_return_kind_t gen_send_catching(zn_obj_gen_instance_t *g, zn_obj_t send_value, zn_obj_t *ret_val) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        zn_vm_return_kind_t kind = zn_obj_gen_resume(ZN_OBJ_FROM_PTR(g), send_value, ZN_OBJ_NULL, ret_val);
        nlr_pop();
        return kind;
    }
    *ret_val = static_cast<zn_obj_t>(nlr.ret_val);
    return ZN_VM_RETURN_EXCEPTION;
}

// A plain send to top, a generator that delegates (gen_delegates), goes down its chain of
// delegating generators to the first that does not delegate, the leaf, and only the leaf runs:
// a yield from that gets a value from its sub-generator passes it on unchanged and is resumed at
// itself again, so the levels between need not run. They are marked running meanwhile (resuming
// one from inside the leaf is refused as for any running generator). When a level's
// sub-generator finishes, that level goes on in its own frame as its yield from would: past it
// with the return value in the sub-iterator's slot, or, when the sub-generator raised (or its
// resume refused), with the slot cleared and the exception injected, which makes the frame raise
// it at the yield from. The chain is walked in loops, so its depth takes no machine stack.
ZN_NOINLINE static zn_vm_return_kind_t resume_chain(zn_obj_gen_instance_t *top, zn_obj_t send_value, zn_obj_t *ret_val) {
    // Down: each level is marked running. The sent value stays in the top's frame only: no level
    // below reads the result of its yield from, which goes on only when its sub-generator ends.
    zn_obj_gen_instance_t *g = top;
    zn_obj_gen_instance_t *sub;
    for (;;) {
        g->pend_exc = ZN_OBJ_NULL;
        sub = gen_ptr(g->code_state.sp[-1]);
        if (!gen_delegates(sub)) {
            break;
        }
        g = sub;
    }
    // The leaf, resumed as zn_obj_gen_resume would; a resume that would raise is left to it.
    zn_obj_t value;
    zn_vm_return_kind_t kind;
    if (sub->code_state.ip == nullptr) {
        kind = ZN_VM_RETURN_NORMAL;
        value = zn_const_none;
    } else if (ZN_LIKELY(sub->pend_exc != ZN_OBJ_NULL && gen_started(sub) && !zn_cstack_exhausted())) {
        *sub->code_state.sp = send_value;
        kind = gen_start_run(sub, ZN_OBJ_NULL, &value);
    } else {
        kind = gen_send_catching(sub, send_value, &value);
    }
    // Up: a finished sub-generator hands its result to its level, which runs on.
    while (kind != ZN_VM_RETURN_YIELD) {
        zn_obj_t *sp = g->code_state.sp;
        zn_obj_t inject = ZN_OBJ_NULL;
        if (kind == ZN_VM_RETURN_NORMAL) {
            sp[-1] = value;
            g->code_state.sp = sp - 1;
            g->code_state.ip += 1;
        } else {
            sp[-1] = ZN_OBJ_NULL;
            inject = value;
        }
        kind = gen_run(g, inject, &value);
        if (g == top) {
            *ret_val = value;
            return kind;
        }
        sub = g;
        g = chain_parent(top, sub);
    }
    // sub yielded: the levels above it are idle again, and the top holds no reference to the
    // sent value.
    *top->code_state.sp = zn_const_none;
    for (g = top; g != sub; g = gen_ptr(g->code_state.sp[-1])) {
        g->pend_exc = zn_const_none;
    }
    *ret_val = value;
    return ZN_VM_RETURN_YIELD;
}

zn_vm_return_kind_t zn_obj_gen_resume(zn_obj_t self_in, zn_obj_t send_value, zn_obj_t throw_value, zn_obj_t *ret_val) {
    zn_cstack_check_inline();
    zn_obj_gen_instance_t *self = gen_ptr(self_in);
    if (self->code_state.ip == nullptr) {
        // Finished: nothing runs.
        *ret_val = zn_const_none;
        return ZN_VM_RETURN_NORMAL;
    }
    if (self->pend_exc == ZN_OBJ_NULL) {
        zn_raise_ValueError(ZN_ERROR_TEXT("generator already executing"));
    }
    if (throw_value == ZN_OBJ_NULL) {
        if (!gen_started(self)) {
            if (send_value != zn_const_none) {
                zn_raise_TypeError(ZN_ERROR_TEXT("can't send non-None value to a just-started generator"));
            }
        } else {
            // The sent value replaces the last yielded one as the result of the yield.
            *self->code_state.sp = send_value;
            if (gen_delegates(self)) {
                return resume_chain(self, send_value, ret_val);
            }
        }
    }
    return gen_start_run(self, throw_value, ret_val);
}

static zn_obj_t gen_resume_and_raise(zn_obj_t self_in, zn_obj_t send_value, zn_obj_t throw_value, bool raise_stop_iteration) {
    zn_obj_t ret;
    switch (zn_obj_gen_resume(self_in, send_value, throw_value, &ret)) {
        case ZN_VM_RETURN_NORMAL:
        default:
            if (raise_stop_iteration) {
                zn_raise_StopIteration(ret == zn_const_none ? ZN_OBJ_NULL : ret);
            }
            // Iteration ends without an exception; the value is kept for the caller.
            return zn_make_stop_iteration(ret);
        case ZN_VM_RETURN_YIELD:
            return ret;
        case ZN_VM_RETURN_EXCEPTION:
            nlr_raise(ret);
    }
}

zn_obj_t zn_obj_gen_iternext(zn_obj_t self_in) {
    return gen_resume_and_raise(self_in, zn_const_none, ZN_OBJ_NULL, false);
}

static zn_obj_t gen_instance_send(zn_obj_t self_in, zn_obj_t send_value) {
    return gen_resume_and_raise(self_in, send_value, ZN_OBJ_NULL, true);
}
static ZN_DEFINE_CONST_FUN_OBJ_2(gen_instance_send_obj, gen_instance_send);

static zn_obj_t gen_instance_throw(size_t n_args, const zn_obj_t *args) {
    // throw(type, value=None, traceback=None): value when given and not None, else type.
    zn_obj_t exc = args[1];
    if (n_args > 2 && args[2] != zn_const_none) {
        exc = args[2];
    }
    return gen_resume_and_raise(args[0], zn_const_none, exc, true);
}
static ZN_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(gen_instance_throw_obj, 2, 4, gen_instance_throw);

static zn_obj_t gen_instance_close(zn_obj_t self_in) {
    zn_obj_exception_initialize0(&zn_static_GeneratorExit_obj, &zn_type_GeneratorExit);
    zn_obj_t ret;
    zn_vm_return_kind_t kind = zn_obj_gen_resume(self_in, zn_const_none, ZN_OBJ_FROM_PTR(&zn_static_GeneratorExit_obj), &ret);
    // The static object keeps no heap traceback once the call is over.
    zn_obj_exception_clear_traceback(ZN_OBJ_FROM_PTR(&zn_static_GeneratorExit_obj));
    switch (kind) {
        case ZN_VM_RETURN_YIELD:
            zn_raise_RuntimeError(ZN_ERROR_TEXT("generator ignored GeneratorExit"));
        case ZN_VM_RETURN_EXCEPTION:
            if (zn_obj_exception_match(ret, ZN_OBJ_FROM_PTR(&zn_type_GeneratorExit))) {
                return zn_const_none;
            }
            nlr_raise(ret);
        default:
            return zn_const_none;
    }
}
static ZN_DEFINE_CONST_FUN_OBJ_1(gen_instance_close_obj, gen_instance_close);

static zn_obj_t gen_instance_pend_throw(zn_obj_t self_in, zn_obj_t exc_in) {
    zn_obj_gen_instance_t *self = static_cast<zn_obj_gen_instance_t *>(ZN_OBJ_TO_PTR(self_in));
    if (self->pend_exc == ZN_OBJ_NULL) {
        zn_raise_ValueError(ZN_ERROR_TEXT("generator already executing"));
    }
    zn_obj_t prev = self->pend_exc;
    self->pend_exc = exc_in;
    return prev;
}
static ZN_DEFINE_CONST_FUN_OBJ_2(gen_instance_pend_throw_obj, gen_instance_pend_throw);

static const zn_rom_map_elem_t gen_instance_locals_dict_table[] = {
    {ZN_ROM_QSTR(ZN_QSTR_close), ZN_ROM_PTR(&gen_instance_close_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_send), ZN_ROM_PTR(&gen_instance_send_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_throw), ZN_ROM_PTR(&gen_instance_throw_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_pend_throw), ZN_ROM_PTR(&gen_instance_pend_throw_obj)},
};
static ZN_DEFINE_CONST_DICT(gen_instance_locals_dict, gen_instance_locals_dict_table);

ZN_DEFINE_CONST_OBJ_TYPE(zn_type_gen_instance, ZN_QSTR_generator, ZN_TYPE_FLAG_ITER_NEXT,
                         print, gen_instance_print,
                         iternext, zn_obj_gen_iternext,
                         locals_dict, &gen_instance_locals_dict);

static const zn_rom_map_elem_t coro_instance_locals_dict_table[] = {
    {ZN_ROM_QSTR(ZN_QSTR_close), ZN_ROM_PTR(&gen_instance_close_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_send), ZN_ROM_PTR(&gen_instance_send_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_throw), ZN_ROM_PTR(&gen_instance_throw_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_pend_throw), ZN_ROM_PTR(&gen_instance_pend_throw_obj)},
    {ZN_ROM_QSTR(ZN_QSTR___await__), ZN_ROM_PTR(&zn_identity_obj)},
};
static ZN_DEFINE_CONST_DICT(coro_instance_locals_dict, coro_instance_locals_dict_table);

ZN_DEFINE_CONST_OBJ_TYPE(zn_type_coro_instance, ZN_QSTR_coroutine, ZN_TYPE_FLAG_ITER_NEXT,
                         print, gen_instance_print,
                         iternext, zn_obj_gen_iternext,
                         locals_dict, &coro_instance_locals_dict);
