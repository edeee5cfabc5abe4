// The virtual machine: runs one bytecode frame until it returns, yields or lets an exception
// escape, with the exception-block machinery (try/except/finally/with, unwinding, raising).
//
// The frame's locals and values live in code_state->state; its exception stack follows it. An
// nlr handler is pushed per pass of the outer loop: any exception raised by an operation lands
// there, is matched against the frame's exception stack and either resumes at a handler or leaves
// the frame. Values that must survive such a jump (the exception-stack top, the injected
// exception) are kept in memory, not in registers; ip and sp are reloaded from the frame.
#include <math.h>

#include "py/bc.h"
#include "py/emitglue.h"
#include "py/objdict.h"
#include "py/objexcept.h"
#include "py/objfloat.h"
#include "py/objfun.h"
#include "py/objlist.h"
#include "py/objrange.h"
#include "py/objtype.h"
#include "py/runtime.h"
#include "py/map.h"
#include "py/sequence.h"
#include "supervisor/shared/background_callback.h"

// A slice built on the machine stack for subscripts of classes that don't keep it.
static inline zn_obj_slice_t make_stack_slice(zn_obj_t start, zn_obj_t stop, zn_obj_t step) {
    zn_obj_slice_t s;
    s.base.type = &zn_type_slice;
    s.start = start;
    s.stop = stop;
    s.step = step;
    return s;
}

// The innermost exception being handled in this frame (prev_exc of the nearest entry that has one).
static zn_obj_base_t *innermost_handled(zn_exc_stack_t *exc_stack, zn_exc_stack_t *exc_sp) {
    for (zn_exc_stack_t *e = exc_sp; e >= exc_stack; --e) {
        if (e->prev_exc != nullptr) {
            return e->prev_exc;
        }
    }
    return nullptr;
}

static inline bool entry_is_finally(const zn_exc_stack_t *e) {
    return (reinterpret_cast<uintptr_t>(e->val_sp) & ZN_EXC_STACK_FINALLY_TAG) != 0;
}
static inline zn_obj_t *entry_sp(const zn_exc_stack_t *e) {
    return reinterpret_cast<zn_obj_t *>(reinterpret_cast<uintptr_t>(e->val_sp) & ~static_cast<uintptr_t>(ZN_EXC_STACK_FINALLY_TAG));
}

// A call from a call instruction: a bytecode callee is entered directly, anything else through
// the call dispatch.
static inline zn_obj_t vm_call(zn_obj_t fun, size_t n_args, size_t n_kw, const zn_obj_t *args) {
    if (zn_obj_is_obj(fun) && fun != ZN_OBJ_NULL && static_cast<const zn_obj_base_t *>(fun)->type == &zn_type_fun_bc) {
        return fun_bc_call(fun, n_args, n_kw, args);
    }
    return zn_call_function_n_kw(fun, n_args, n_kw, args);
}

// The truth of a conditional jump's operand: the words a comparison leaves and small ints answered
// here, the rest by zn_obj_is_true.
static inline bool vm_is_true(zn_obj_t o) {
    if (o == zn_const_false) {
        return false;
    }
    if (o == zn_const_true) {
        return true;
    }
    if (zn_obj_is_small_int(o)) {
        return o != ZN_OBJ_NEW_SMALL_INT(0);
    }
    return zn_obj_is_true(o);
}

// A small-int result of two small ints for the comparisons and the common arithmetic and bitwise
// operations, or false: a result beyond the small-int range, a division by zero and every other
// operator go to zn_binary_op. Inlined where op is a constant, the switch folds away.
__attribute__((always_inline)) static inline bool small_int_binary_op(zn_binary_op_t op, zn_int_t l, zn_int_t r, zn_obj_t *out) {
    switch (op) {
        case ZN_BINARY_OP_LESS:
            *out = zn_obj_new_bool(l < r);
            return true;
        case ZN_BINARY_OP_MORE:
            *out = zn_obj_new_bool(l > r);
            return true;
        case ZN_BINARY_OP_EQUAL:
            *out = zn_obj_new_bool(l == r);
            return true;
        case ZN_BINARY_OP_LESS_EQUAL:
            *out = zn_obj_new_bool(l <= r);
            return true;
        case ZN_BINARY_OP_MORE_EQUAL:
            *out = zn_obj_new_bool(l >= r);
            return true;
        case ZN_BINARY_OP_NOT_EQUAL:
            *out = zn_obj_new_bool(l != r);
            return true;
        case ZN_BINARY_OP_ADD:
        case ZN_BINARY_OP_INPLACE_ADD:
            // |l + r| < 2^31: no machine overflow.
            if (ZN_SMALL_INT_FITS(l + r)) {
                *out = ZN_OBJ_NEW_SMALL_INT(l + r);
                return true;
            }
            return false;
        case ZN_BINARY_OP_SUBTRACT:
        case ZN_BINARY_OP_INPLACE_SUBTRACT:
            if (ZN_SMALL_INT_FITS(l - r)) {
                *out = ZN_OBJ_NEW_SMALL_INT(l - r);
                return true;
            }
            return false;
        case ZN_BINARY_OP_MULTIPLY:
        case ZN_BINARY_OP_INPLACE_MULTIPLY: {
            // A product that fits a machine word is then checked against the small-int range.
            zn_int_t product;
            if (!__builtin_mul_overflow(l, r, &product) && ZN_SMALL_INT_FITS(product)) {
                *out = ZN_OBJ_NEW_SMALL_INT(product);
                return true;
            }
            return false;
        }
        case ZN_BINARY_OP_MODULO:
        case ZN_BINARY_OP_INPLACE_MODULO:
            if (r != 0) { // division by zero raises in zn_binary_op
                *out = ZN_OBJ_NEW_SMALL_INT(zn_small_int_modulo(l, r));
                return true;
            }
            return false;
        case ZN_BINARY_OP_FLOOR_DIVIDE:
        case ZN_BINARY_OP_INPLACE_FLOOR_DIVIDE:
            if (r != 0) {
                zn_int_t q = zn_small_int_floor_divide(l, r);
                if (ZN_SMALL_INT_FITS(q)) { // the smallest int over -1 does not
                    *out = ZN_OBJ_NEW_SMALL_INT(q);
                    return true;
                }
            }
            return false;
        case ZN_BINARY_OP_AND:
        case ZN_BINARY_OP_INPLACE_AND:
            *out = ZN_OBJ_NEW_SMALL_INT(l & r);
            return true;
        case ZN_BINARY_OP_OR:
        case ZN_BINARY_OP_INPLACE_OR:
            *out = ZN_OBJ_NEW_SMALL_INT(l | r);
            return true;
        case ZN_BINARY_OP_XOR:
        case ZN_BINARY_OP_INPLACE_XOR:
            *out = ZN_OBJ_NEW_SMALL_INT(l ^ r);
            return true;
        default:
            return false;
    }
}

// small_int_binary_op with op a constant, on the words of two small ints: words 2v+1 compare as
// their values do, and a sum or difference of two words (less or plus one) is the word of the
// result, which leaves the small ints exactly when the machine operation overflows.
__attribute__((always_inline)) static inline bool small_int_word_op(zn_binary_op_t op, zn_obj_t a, zn_obj_t b, zn_obj_t *out) {
    zn_int_t wa = static_cast<zn_int_t>(zn_obj_word(a)), wb = static_cast<zn_int_t>(zn_obj_word(b));
    zn_int_t w;
    switch (op) {
        case ZN_BINARY_OP_LESS: *out = zn_obj_new_bool(wa < wb); return true;
        case ZN_BINARY_OP_MORE: *out = zn_obj_new_bool(wa > wb); return true;
        case ZN_BINARY_OP_EQUAL: *out = zn_obj_new_bool(wa == wb); return true;
        case ZN_BINARY_OP_LESS_EQUAL: *out = zn_obj_new_bool(wa <= wb); return true;
        case ZN_BINARY_OP_MORE_EQUAL: *out = zn_obj_new_bool(wa >= wb); return true;
        case ZN_BINARY_OP_NOT_EQUAL: *out = zn_obj_new_bool(wa != wb); return true;
        case ZN_BINARY_OP_ADD:
        case ZN_BINARY_OP_INPLACE_ADD:
            // (2l+1) + 2r = 2(l+r)+1
            if (__builtin_add_overflow(wa, wb - 1, &w)) {
                return false;
            }
            *out = zn_obj_from_word(static_cast<uintptr_t>(w));
            return true;
        case ZN_BINARY_OP_SUBTRACT:
        case ZN_BINARY_OP_INPLACE_SUBTRACT:
            // (2l+1) - 2r = 2(l-r)+1
            if (__builtin_sub_overflow(wa, wb - 1, &w)) {
                return false;
            }
            *out = zn_obj_from_word(static_cast<uintptr_t>(w));
            return true;
        default:
            return small_int_binary_op(op, ZN_OBJ_SMALL_INT_VALUE(a), ZN_OBJ_SMALL_INT_VALUE(b), out);
    }
}

// The plain form of an operator (an in-place one on immutable floats and ints acts as it).
static constexpr zn_binary_op_t plain_op(zn_binary_op_t op) {
    return op >= ZN_BINARY_OP_INPLACE_OR && op <= ZN_BINARY_OP_INPLACE_POWER
               ? static_cast<zn_binary_op_t>(op + (ZN_BINARY_OP_OR - ZN_BINARY_OP_INPLACE_OR))
               : op;
}

// A small int converts to float exactly up to 2^24 in magnitude: a comparison of such an int with
// a float then gives what the exact comparison of the float and int types gives.
static inline bool small_int_is_exact_float(zn_int_t v) { return v >= -(1 << 24) && v <= (1 << 24); }

// The operands of a float operator op, as the general dispatch would take them, when at least one
// is a float and the other a float or a small int (both small ints only for a true division):
// false for anything else, which the general dispatch answers.
template <zn_binary_op_t op>
static inline bool float_operands(zn_obj_t a, zn_obj_t b, zn_float_t *x, zn_float_t *y) {
    // Two floats, tested together: both low bits 10, and neither an interned string nor an
    // immediate (which, with those low bits, are the words with the top 9 bits clear and bit 2 set).
    uintptr_t wa = zn_obj_word(a), wb = zn_obj_word(b);
    if (ZN_LIKELY((((wa ^ 2) | (wb ^ 2)) & 3) == 0 && (wa & 0xff800004u) != 4 && (wb & 0xff800004u) != 4)) {
        *x = zn_obj_float_get(a);
        *y = zn_obj_float_get(b);
        return true;
    }
    bool fa = zn_obj_is_float(a), fb = zn_obj_is_float(b);
    if (!(fa || zn_obj_is_small_int(a)) || !(fb || zn_obj_is_small_int(b))) {
        return false;
    }
    if (!(fa || fb) && plain_op(op) != ZN_BINARY_OP_TRUE_DIVIDE) {
        return false; // two small ints whose own operator gave no small int
    }
    if (op <= ZN_BINARY_OP_NOT_EQUAL && !small_int_is_exact_float(ZN_OBJ_SMALL_INT_VALUE(fa ? b : a))) {
        return false; // an int beyond single precision: the exact comparison
    }
    *x = fa ? zn_obj_float_get(a) : static_cast<zn_float_t>(ZN_OBJ_SMALL_INT_VALUE(a));
    *y = fb ? zn_obj_float_get(b) : static_cast<zn_float_t>(ZN_OBJ_SMALL_INT_VALUE(b));
    return true;
}

// A float operator with the operator a constant, answered as the float type answers it; null for
// operands it does not take (see float_operands) and for a division by zero, which raises in the
// general dispatch. Out of line, so the VM's frame does not grow.
template <zn_binary_op_t op>
ZN_NOINLINE static zn_obj_t float_binary_op(zn_obj_t a, zn_obj_t b) {
    zn_float_t x, y;
    if (!float_operands<op>(a, b, &x, &y)) {
        return ZN_OBJ_NULL;
    }
    switch (plain_op(op)) {
        case ZN_BINARY_OP_LESS: return zn_obj_new_bool(x < y);
        case ZN_BINARY_OP_MORE: return zn_obj_new_bool(x > y);
        case ZN_BINARY_OP_EQUAL: return zn_obj_new_bool(x == y);
        case ZN_BINARY_OP_NOT_EQUAL: return zn_obj_new_bool(x != y);
        case ZN_BINARY_OP_LESS_EQUAL: return zn_obj_new_bool(x <= y);
        case ZN_BINARY_OP_MORE_EQUAL: return zn_obj_new_bool(x >= y);
        case ZN_BINARY_OP_ADD: return zn_obj_new_float(x + y);
        case ZN_BINARY_OP_SUBTRACT: return zn_obj_new_float(x - y);
        case ZN_BINARY_OP_MULTIPLY: return zn_obj_new_float(x * y);
        case ZN_BINARY_OP_TRUE_DIVIDE: return y == 0 ? ZN_OBJ_NULL : zn_obj_new_float(x / y);
        case ZN_BINARY_OP_POWER:
            if (zn_float_power_is_real(x, y)) {
                return zn_obj_new_float(powf(x, y));
            }
            // An error or a complex power: the float type's own operator.
            return zn_obj_float_binary_op(plain_op(op), x, b);
        default:
            // // and %: the float type's own operator, which the general dispatch reaches for
            // these operands too (an int on the left taken as a float, the right operand as it is).
            return zn_obj_float_binary_op(plain_op(op), x, b);
    }
}

// Unpacks seq into items (the first item last, as zn_unpack_sequence does) when it is an exact
// tuple of num items; false for anything else. Out of line, so the VM's frame does not grow.
ZN_NOINLINE static bool unpack_exact_tuple(zn_obj_t seq, size_t num, zn_obj_t *items) {
    if (!zn_obj_is_type(seq, &zn_type_tuple)) {
        return false;
    }
    const zn_obj_tuple_t *t = static_cast<const zn_obj_tuple_t *>(ZN_OBJ_TO_PTR(seq));
    if (t->len != num) {
        return false;
    }
    for (size_t i = 0; i < num; i++) {
        items[i] = t->items[num - 1 - i];
    }
    return true;
}

// Both words are small ints (the tag bit set in each).
static inline bool both_small_ints(zn_obj_t a, zn_obj_t b) {
    return (zn_obj_word(a) & zn_obj_word(b) & 1) != 0;
}

// The operators with an entry of their own in the VM, where the operator is a constant: those
// small_int_binary_op answers, with (F) or without (I) a float path, and those with only a float
// path (O).
#define FOR_EACH_OWN_BINARY_OP(F, I, O)                                                           \
    F(LESS) F(MORE) F(EQUAL) F(LESS_EQUAL) F(MORE_EQUAL) F(NOT_EQUAL)                             \
    F(ADD) F(SUBTRACT) F(MULTIPLY) F(MODULO) F(FLOOR_DIVIDE) I(AND) I(OR) I(XOR)                  \
    F(INPLACE_ADD) F(INPLACE_SUBTRACT) F(INPLACE_MULTIPLY) F(INPLACE_MODULO) F(INPLACE_FLOOR_DIVIDE) \
    I(INPLACE_AND) I(INPLACE_OR) I(INPLACE_XOR)                                                   \
    O(TRUE_DIVIDE) O(INPLACE_TRUE_DIVIDE) O(POWER) O(INPLACE_POWER)


// Whether a float operator's helper is worth calling: one operand may be a float (low bits 10),
// or, for a true division, both are small ints.
template <zn_binary_op_t op>
static inline bool may_take_floats(zn_obj_t a, zn_obj_t b) {
    if (plain_op(op) == ZN_BINARY_OP_TRUE_DIVIDE) {
        return true;
    }
    return (zn_obj_word(a) & 3) == 2 || (zn_obj_word(b) & 3) == 2;
}

zn_vm_return_kind_t zn_execute_bytecode(zn_code_state_t *code_state, zn_obj_t inject_exc_in) {
    // The dispatch table holds label addresses, so it is filled on the first call.
    static const void *entry_table[256];
    if (ZN_UNLIKELY(entry_table[0] == nullptr)) {
        for (int i = 0; i < 256; i++) {
            entry_table[i] = &&entry_unknown;
        }
#define ENTRY(op) entry_table[ZN_BC_##op] = &&entry_##op
        ENTRY(LOAD_CONST_STRING);
        ENTRY(LOAD_NAME);
        ENTRY(LOAD_GLOBAL);
        ENTRY(LOAD_ATTR);
        ENTRY(LOAD_METHOD);
        ENTRY(LOAD_SUPER_METHOD);
        ENTRY(STORE_NAME);
        ENTRY(STORE_GLOBAL);
        ENTRY(STORE_ATTR);
        ENTRY(DELETE_NAME);
        ENTRY(DELETE_GLOBAL);
        ENTRY(IMPORT_NAME);
        ENTRY(IMPORT_FROM);
        ENTRY(MAKE_CLOSURE);
        ENTRY(MAKE_CLOSURE_DEFARGS);
        ENTRY(LOAD_CONST_SMALL_INT);
        ENTRY(LOAD_CONST_OBJ);
        ENTRY(LOAD_FAST_N);
        ENTRY(LOAD_DEREF);
        ENTRY(STORE_FAST_N);
        ENTRY(STORE_DEREF);
        ENTRY(DELETE_FAST);
        ENTRY(DELETE_DEREF);
        ENTRY(BUILD_TUPLE);
        ENTRY(BUILD_LIST);
        ENTRY(BUILD_MAP);
        ENTRY(BUILD_SET);
        ENTRY(BUILD_SLICE);
        ENTRY(STORE_COMP);
        ENTRY(UNPACK_SEQUENCE);
        ENTRY(UNPACK_EX);
        ENTRY(MAKE_FUNCTION);
        ENTRY(MAKE_FUNCTION_DEFARGS);
        ENTRY(CALL_FUNCTION);
        ENTRY(CALL_FUNCTION_VAR_KW);
        ENTRY(CALL_METHOD);
        ENTRY(CALL_METHOD_VAR_KW);
        ENTRY(UNWIND_JUMP);
        ENTRY(JUMP);
        ENTRY(POP_JUMP_IF_TRUE);
        ENTRY(POP_JUMP_IF_FALSE);
        ENTRY(JUMP_IF_TRUE_OR_POP);
        ENTRY(JUMP_IF_FALSE_OR_POP);
        ENTRY(SETUP_WITH);
        ENTRY(SETUP_EXCEPT);
        ENTRY(SETUP_FINALLY);
        ENTRY(POP_EXCEPT_JUMP);
        ENTRY(FOR_ITER);
        ENTRY(LOAD_CONST_FALSE);
        ENTRY(LOAD_CONST_NONE);
        ENTRY(LOAD_CONST_TRUE);
        ENTRY(LOAD_NULL);
        ENTRY(LOAD_BUILD_CLASS);
        ENTRY(LOAD_SUBSCR);
        ENTRY(STORE_SUBSCR);
        ENTRY(DUP_TOP);
        ENTRY(DUP_TOP_TWO);
        ENTRY(POP_TOP);
        ENTRY(ROT_TWO);
        ENTRY(ROT_THREE);
        ENTRY(WITH_CLEANUP);
        ENTRY(END_FINALLY);
        ENTRY(GET_ITER);
        ENTRY(GET_ITER_STACK);
        ENTRY(STORE_MAP);
        ENTRY(RETURN_VALUE);
        ENTRY(RAISE_LAST);
        ENTRY(RAISE_OBJ);
        ENTRY(RAISE_FROM);
        ENTRY(YIELD_VALUE);
        ENTRY(YIELD_FROM);
        ENTRY(IMPORT_STAR);
#undef ENTRY
        for (int i = 0; i < ZN_BC_LOAD_CONST_SMALL_INT_MULTI_COUNT; i++) {
            entry_table[ZN_BC_LOAD_CONST_SMALL_INT_MULTI + i] = &&entry_LOAD_CONST_SMALL_INT_MULTI;
        }
        for (int i = 0; i < ZN_BC_LOAD_FAST_MULTI_COUNT; i++) {
            entry_table[ZN_BC_LOAD_FAST_MULTI + i] = &&entry_LOAD_FAST_MULTI;
        }
        for (int i = 0; i < ZN_BC_STORE_FAST_MULTI_COUNT; i++) {
            entry_table[ZN_BC_STORE_FAST_MULTI + i] = &&entry_STORE_FAST_MULTI;
        }
        for (int i = 0; i < ZN_BC_UNARY_OP_MULTI_COUNT; i++) {
            entry_table[ZN_BC_UNARY_OP_MULTI + i] = &&entry_UNARY_OP_MULTI;
        }
        entry_table[ZN_BC_UNARY_OP_MULTI + static_cast<int>(ZN_UNARY_OP_NEGATIVE)] = &&entry_UNARY_NEGATIVE;
        for (int i = 0; i < ZN_BC_BINARY_OP_MULTI_COUNT; i++) {
            entry_table[ZN_BC_BINARY_OP_MULTI + i] = &&entry_BINARY_OP_MULTI;
        }
#define BINARY_OP_ENTRY(OP) entry_table[ZN_BC_BINARY_OP_MULTI + static_cast<int>(ZN_BINARY_OP_##OP)] = &&entry_BINARY_##OP;
        FOR_EACH_OWN_BINARY_OP(BINARY_OP_ENTRY, BINARY_OP_ENTRY, BINARY_OP_ENTRY)
        BINARY_OP_ENTRY(IS)
#undef BINARY_OP_ENTRY
        entry_table[ZN_BC_BINARY_OP_MULTI + static_cast<int>(ZN_BINARY_OP_IS)] = &&entry_BINARY_IS;
    }

    zn_obj_t *const fastn = &code_state->state[code_state->n_state - 1];
    zn_exc_stack_t *const exc_stack = reinterpret_cast<zn_exc_stack_t *>(code_state->state + code_state->n_state);
    // Both survive a non-local return into this frame's handler.
    zn_exc_stack_t *volatile exc_sp = exc_stack + code_state->exc_sp_idx - 1;
    volatile zn_obj_t inject_exc = inject_exc_in;

    for (;;) {
        nlr_buf_t nlr;
        zn_obj_t raised;
        if (nlr_push(&nlr) == 0) {
            const byte *ip = code_state->ip;
            zn_obj_t *sp = code_state->sp;
            const uint16_t *qstr_table = code_state->fun_bc->context->constants.qstr_table;
            zn_obj_t *obj_table = code_state->fun_bc->context->constants.obj_table;

#define PUSH(val) (*++sp = (val))
#define POP() (*sp--)
#define TOP() (*sp)
#define SET_TOP(val) (*sp = (val))
#define DECODE_UINT(var) size_t var = zn_decode_uint(&ip)
#define DECODE_QSTR(var) qstr var = qstr_table[zn_decode_uint(&ip)]
#define DECODE_OBJ(var) zn_obj_t var = obj_table[zn_decode_uint(&ip)]
#define DECODE_ULABEL(var)                                     \
    size_t var;                                                \
    do {                                                       \
        byte b0_ = *ip++;                                      \
        if (b0_ & 0x80) {                                      \
            var = (b0_ & 0x7fu) | (static_cast<size_t>(*ip++) << 7); \
        } else {                                               \
            var = b0_;                                         \
        }                                                      \
    } while (0)
#define DECODE_SLABEL(var)                                                             \
    zn_int_t var;                                                                      \
    do {                                                                               \
        byte b0_ = *ip++;                                                              \
        if (b0_ & 0x80) {                                                              \
            var = static_cast<zn_int_t>((b0_ & 0x7fu) | (static_cast<size_t>(*ip++) << 7)) - 0x4000; \
        } else {                                                                       \
            var = static_cast<zn_int_t>(b0_) - 0x40;                                   \
        }                                                                              \
    } while (0)
#define DISPATCH()                  \
    do {                            \
        code_state->ip = ip;        \
        goto *entry_table[*ip++];   \
    } while (0)
// Background work and a pending exception are served at jumps, method calls and returns only.
#define POLL_AND_DISPATCH()                                                         \
    do {                                                                            \
        if (ZN_UNLIKELY(background_callback_pending())) {                           \
            background_callback_run_all();                                          \
        }                                                                           \
        if (ZN_UNLIKELY(ZN_STATE_THREAD(zn_pending_exception) != ZN_OBJ_NULL)) {    \
            code_state->ip = ip;                                                    \
            zn_handle_pending(ZN_HANDLE_PENDING_CALLBACKS_AND_EXCEPTIONS);          \
        }                                                                           \
        DISPATCH();                                                                 \
    } while (0)
// The frame's own nlr handler is the innermost one: popped inline.
#define POP_HANDLER() (ZN_STATE_THREAD(nlr_top) = nlr.prev)
#define RAISE(exc)             \
    do {                       \
        raised = (exc);        \
        POP_HANDLER();         \
        goto exception_raised; \
    } while (0)

            size_t unwind_count = 0;
            zn_obj_t small_result; // the result of an operator entry of its own

            // An injected exception (generator throw) is raised at the resume point, unless that
            // is a YIELD_FROM, which passes it on to its sub-iterator. A YIELD_FROM whose
            // sub-iterator slot was cleared raises it too: the sub-generator, resumed directly by
            // the generator resume, raised it.
            if (inject_exc != ZN_OBJ_NULL && (*ip != ZN_BC_YIELD_FROM || sp[-1] == ZN_OBJ_NULL)) {
                zn_obj_t exc = inject_exc;
                inject_exc = ZN_OBJ_NULL;
                code_state->ip = ip;
                RAISE(zn_make_raise_obj(exc));
            }

            DISPATCH();

        entry_unknown: {
            // Not an opcode: the frame ends at once, without traceback or handlers.
            POP_HANDLER();
            code_state->state[0] = zn_obj_new_exception_msg(&zn_type_NotImplementedError, ZN_ERROR_TEXT("opcode"));
            return ZN_VM_RETURN_EXCEPTION;
        }

        entry_LOAD_CONST_FALSE:
            PUSH(zn_const_false);
            DISPATCH();
        entry_LOAD_CONST_NONE:
            PUSH(zn_const_none);
            DISPATCH();
        entry_LOAD_CONST_TRUE:
            PUSH(zn_const_true);
            DISPATCH();
        entry_LOAD_NULL:
            PUSH(ZN_OBJ_NULL);
            DISPATCH();

        entry_LOAD_CONST_SMALL_INT:
            PUSH(ZN_OBJ_NEW_SMALL_INT(zn_decode_small_int(&ip)));
            DISPATCH();

        entry_LOAD_CONST_SMALL_INT_MULTI:
            PUSH(ZN_OBJ_NEW_SMALL_INT(static_cast<zn_int_t>(ip[-1]) - 0x80));
            DISPATCH();

        entry_LOAD_CONST_STRING: {
            DECODE_QSTR(q);
            PUSH(ZN_OBJ_NEW_QSTR(q));
            DISPATCH();
        }

        entry_LOAD_CONST_OBJ: {
            DECODE_OBJ(obj);
            PUSH(obj);
            DISPATCH();
        }

        entry_LOAD_FAST_N: {
            DECODE_UINT(unum);
            zn_obj_t v = fastn[-static_cast<zn_int_t>(unum)];
            if (ZN_UNLIKELY(v == ZN_OBJ_NULL)) {
                goto local_name_error;
            }
            PUSH(v);
            DISPATCH();
        }

        entry_LOAD_FAST_MULTI: {
            zn_obj_t v = fastn[-static_cast<zn_int_t>(ip[-1] - ZN_BC_LOAD_FAST_MULTI)];
            if (ZN_UNLIKELY(v == ZN_OBJ_NULL)) {
                goto local_name_error;
            }
            PUSH(v);
            DISPATCH();
        }

        entry_LOAD_DEREF: {
            DECODE_UINT(unum);
            zn_obj_t v = zn_obj_cell_get(fastn[-static_cast<zn_int_t>(unum)]);
            if (ZN_UNLIKELY(v == ZN_OBJ_NULL)) {
                goto local_name_error;
            }
            PUSH(v);
            DISPATCH();
        }

        entry_STORE_FAST_N: {
            DECODE_UINT(unum);
            fastn[-static_cast<zn_int_t>(unum)] = POP();
            DISPATCH();
        }

        entry_STORE_FAST_MULTI:
            fastn[-static_cast<zn_int_t>(ip[-1] - ZN_BC_STORE_FAST_MULTI)] = POP();
            DISPATCH();

        entry_STORE_DEREF: {
            DECODE_UINT(unum);
            zn_obj_cell_set(fastn[-static_cast<zn_int_t>(unum)], POP());
            DISPATCH();
        }

        entry_DELETE_FAST: {
            DECODE_UINT(unum);
            if (fastn[-static_cast<zn_int_t>(unum)] == ZN_OBJ_NULL) {
                goto local_name_error;
            }
            fastn[-static_cast<zn_int_t>(unum)] = ZN_OBJ_NULL;
            DISPATCH();
        }

        entry_DELETE_DEREF: {
            DECODE_UINT(unum);
            zn_obj_t cell = fastn[-static_cast<zn_int_t>(unum)];
            if (zn_obj_cell_get(cell) == ZN_OBJ_NULL) {
                goto local_name_error;
            }
            zn_obj_cell_set(cell, ZN_OBJ_NULL);
            DISPATCH();
        }

        entry_LOAD_NAME: {
            DECODE_QSTR(q);
            // Found in the locals through the cache hint, the name needs no search; anything else
            // takes the full one.
            zn_map_elem_t *elem = zn_map_hint(&ZN_STATE_THREAD(dict_locals)->map, ZN_OBJ_NEW_QSTR(q));
            PUSH(elem != nullptr ? elem->value : zn_load_name(q));
            DISPATCH();
        }

        entry_LOAD_GLOBAL: {
            DECODE_QSTR(q);
            zn_map_elem_t *elem = zn_map_hint(&ZN_STATE_THREAD(dict_globals)->map, ZN_OBJ_NEW_QSTR(q));
            PUSH(elem != nullptr ? elem->value : zn_load_global(q));
            DISPATCH();
        }

        entry_LOAD_ATTR: {
            DECODE_QSTR(q);
            zn_obj_t top = TOP();
            zn_obj_t value = ZN_OBJ_NULL;
            // Fast path: an instance's own members, then its class chain.
            if (zn_obj_is_obj(top) && zn_obj_is_instance_type(zn_obj_get_type(top))) {
                zn_obj_instance_t *self = static_cast<zn_obj_instance_t *>(ZN_OBJ_TO_PTR(top));
                zn_map_elem_t *elem = zn_map_lookup_qstr(&self->members, ZN_OBJ_NEW_QSTR(q));
                zn_obj_t dest[2];
                if (elem != nullptr) {
                    value = elem->value;
                } else if (zn_obj_instance_load_class_attr_fast(top, q, dest)) {
                    value = dest[1] == ZN_OBJ_NULL ? dest[0] : zn_obj_new_bound_meth(dest[0], dest[1]);
                }
            }
            if (value == ZN_OBJ_NULL) {
                value = zn_load_attr(top, q);
            }
            SET_TOP(value);
            DISPATCH();
        }

        entry_LOAD_METHOD: {
            DECODE_QSTR(q);
            zn_obj_t top = *sp;
            if (!(zn_obj_is_obj(top) && zn_obj_is_instance_type(zn_obj_get_type(top)) && zn_obj_instance_load_method_fast(top, q, sp))) {
                zn_load_method(top, q, sp);
            }
            sp += 1;
            DISPATCH();
        }

        entry_LOAD_SUPER_METHOD: {
            DECODE_QSTR(q);
            sp -= 1;
            zn_load_super_method(q, sp - 1);
            DISPATCH();
        }

        entry_LOAD_BUILD_CLASS:
            PUSH(zn_load_build_class());
            DISPATCH();

        entry_STORE_NAME: {
            DECODE_QSTR(q);
            // A name already in a writable locals dict, found through the cache hint, takes the
            // value in place; anything else goes the full way.
            zn_map_elem_t *elem = zn_map_hint_for_store(&ZN_STATE_THREAD(dict_locals)->map, ZN_OBJ_NEW_QSTR(q));
            if (elem != nullptr) {
                elem->value = POP();
            } else {
                zn_store_name(q, POP());
            }
            DISPATCH();
        }

        entry_STORE_GLOBAL: {
            DECODE_QSTR(q);
            zn_store_global(q, POP());
            DISPATCH();
        }

        entry_STORE_ATTR: {
            DECODE_QSTR(q);
            zn_obj_t base = sp[0];
            zn_obj_t value = sp[-1];
            // A store (not a delete, whose value is null) into an instance whose class has no
            // attribute hooks: the members take the value.
            if (value != ZN_OBJ_NULL && zn_obj_is_obj(base) &&
                (zn_obj_get_type(base)->flags & (ZN_TYPE_FLAG_USER_CLASS | ZN_TYPE_FLAG_ACCESSORS)) == ZN_TYPE_FLAG_USER_CLASS) {
                zn_obj_instance_t *self = static_cast<zn_obj_instance_t *>(ZN_OBJ_TO_PTR(base));
                zn_map_lookup_qstr_add(&self->members, ZN_OBJ_NEW_QSTR(q))->value = value;
            } else {
                zn_store_attr(base, q, value);
            }
            sp -= 2;
            DISPATCH();
        }

        entry_DELETE_NAME: {
            DECODE_QSTR(q);
            zn_delete_name(q);
            DISPATCH();
        }

        entry_DELETE_GLOBAL: {
            DECODE_QSTR(q);
            zn_delete_global(q);
            DISPATCH();
        }

        entry_LOAD_SUBSCR: {
            zn_obj_t index = POP();
            // A list or tuple item at a small-int index is read here; anything else (slices,
            // indexes out of range, other types) takes the type's own subscript.
            zn_obj_t item = zn_seq_item_fast(TOP(), index);
            if (item != ZN_OBJ_NULL) {
                SET_TOP(item);
                DISPATCH();
            }
            SET_TOP(zn_obj_subscr(TOP(), index, ZN_OBJ_SENTINEL));
            DISPATCH();
        }

        entry_STORE_SUBSCR:
            // A list item at a small-int index in range is stored here, as the list would (a
            // null value is a deletion: the list's own subscript does that).
            if (zn_obj_is_small_int(sp[0]) && sp[-2] != ZN_OBJ_NULL && zn_obj_is_type(sp[-1], &zn_type_list)) {
                zn_obj_list_t *l = static_cast<zn_obj_list_t *>(ZN_OBJ_TO_PTR(sp[-1]));
                zn_int_t i = ZN_OBJ_SMALL_INT_VALUE(sp[0]);
                size_t k = i < 0 ? static_cast<size_t>(i) + l->len : static_cast<size_t>(i);
                if (k < l->len) {
                    l->items[k] = sp[-2];
                    sp -= 3;
                    DISPATCH();
                }
            }
            zn_obj_subscr(sp[-1], sp[0], sp[-2]);
            sp -= 3;
            DISPATCH();

        entry_DUP_TOP: {
            zn_obj_t top = TOP();
            PUSH(top);
            DISPATCH();
        }

        entry_DUP_TOP_TWO:
            sp += 2;
            sp[0] = sp[-2];
            sp[-1] = sp[-3];
            DISPATCH();

        entry_POP_TOP:
            sp -= 1;
            DISPATCH();

        entry_ROT_TWO: {
            zn_obj_t top = sp[0];
            sp[0] = sp[-1];
            sp[-1] = top;
            DISPATCH();
        }

        entry_ROT_THREE: {
            zn_obj_t top = sp[0];
            sp[0] = sp[-1];
            sp[-1] = sp[-2];
            sp[-2] = top;
            DISPATCH();
        }

        entry_JUMP: {
            DECODE_SLABEL(off);
            ip += off;
            POLL_AND_DISPATCH();
        }

        entry_POP_JUMP_IF_TRUE: {
            DECODE_SLABEL(off);
            if (vm_is_true(POP())) {
                ip += off;
            }
            POLL_AND_DISPATCH();
        }

        entry_POP_JUMP_IF_FALSE: {
            DECODE_SLABEL(off);
            if (!vm_is_true(POP())) {
                ip += off;
            }
            POLL_AND_DISPATCH();
        }

        entry_JUMP_IF_TRUE_OR_POP: {
            DECODE_ULABEL(off);
            if (vm_is_true(TOP())) {
                ip += off;
            } else {
                sp--;
            }
            POLL_AND_DISPATCH();
        }

        entry_JUMP_IF_FALSE_OR_POP: {
            DECODE_ULABEL(off);
            if (vm_is_true(TOP())) {
                sp--;
            } else {
                ip += off;
            }
            POLL_AND_DISPATCH();
        }

        entry_SETUP_WITH: {
            DECODE_ULABEL(off);
            zn_obj_t obj = TOP();
            // (exit function, self), then the result of __enter__.
            zn_load_method(obj, ZN_QSTR___exit__, sp);
            zn_load_method(obj, ZN_QSTR___enter__, sp + 2);
            zn_obj_t ret = zn_call_method_n_kw(0, 0, sp + 2);
            sp += 1;
            zn_exc_stack_t *e = exc_sp + 1;
            e->handler = ip + off;
            e->val_sp = reinterpret_cast<zn_obj_t *>(reinterpret_cast<uintptr_t>(sp) | ZN_EXC_STACK_FINALLY_TAG);
            e->prev_exc = nullptr;
            exc_sp = e;
            PUSH(ret);
            DISPATCH();
        }

        entry_SETUP_EXCEPT:
        entry_SETUP_FINALLY: {
            bool is_finally = ip[-1] == ZN_BC_SETUP_FINALLY;
            DECODE_ULABEL(off);
            zn_exc_stack_t *e = exc_sp + 1;
            e->handler = ip + off;
            e->val_sp = reinterpret_cast<zn_obj_t *>(reinterpret_cast<uintptr_t>(sp) | (is_finally ? ZN_EXC_STACK_FINALLY_TAG : 0));
            e->prev_exc = nullptr;
            exc_sp = e;
            DISPATCH();
        }

        entry_WITH_CLEANUP: {
            // Stack: exit function, self, marker; ends 2 slots lower.
            zn_obj_t marker = TOP();
            if (marker == zn_const_none) {
                sp[1] = zn_const_none;
                sp[2] = zn_const_none;
                sp -= 2;
                zn_call_method_n_kw(3, 0, sp);
                SET_TOP(zn_const_none);
            } else if (zn_obj_is_small_int(marker)) {
                // An unwind in progress: X (destination or return value) lies below the marker.
                zn_obj_t x = sp[-1];
                sp[-1] = zn_const_none;
                sp[0] = zn_const_none;
                sp[1] = zn_const_none;
                zn_call_method_n_kw(3, 0, sp - 3);
                sp[-3] = x;
                sp[-2] = marker;
                sp -= 2;
            } else {
                // An exception: exit(type, exc, None); a true result suppresses it.
                zn_obj_t exc = marker;
                sp[0] = ZN_OBJ_FROM_PTR(zn_obj_get_type(exc));
                sp[1] = exc;
                sp[2] = zn_const_none;
                sp -= 2;
                zn_obj_t ret = zn_call_method_n_kw(3, 0, sp);
                SET_TOP(zn_obj_is_true(ret) ? zn_const_none : exc);
            }
            DISPATCH();
        }

        entry_END_FINALLY: {
            // The block's own entry is popped first.
            exc_sp = exc_sp - 1;
            zn_obj_t marker = TOP();
            if (marker == zn_const_none) {
                sp--;
                DISPATCH();
            }
            if (zn_obj_is_small_int(marker)) {
                sp--;
                zn_int_t n = ZN_OBJ_SMALL_INT_VALUE(marker);
                if (n < 0) {
                    goto unwind_return;
                }
                unwind_count = static_cast<size_t>(n);
                goto unwind_jump;
            }
            // An exception: raise it again.
            RAISE(marker);
        }

        entry_UNWIND_JUMP: {
            DECODE_SLABEL(off);
            unwind_count = *ip;
            ip += 1;
            // The label is relative to the address just before the count byte.
            PUSH(ZN_OBJ_FROM_PTR(const_cast<byte *>(ip + off - 1)));
            goto unwind_jump;
        }

        unwind_jump: {
            // Leave unwind_count & 0x7f exception-stack entries; the destination is on the stack.
            while ((unwind_count & 0x7f) > 0) {
                unwind_count -= 1;
                zn_exc_stack_t *e = exc_sp;
                if (entry_is_finally(e)) {
                    if (e->handler > code_state->ip) {
                        // A waiting finally or with: run it; its END_FINALLY resumes this unwind.
                        PUSH(ZN_OBJ_NEW_SMALL_INT(static_cast<zn_int_t>(unwind_count)));
                        ip = e->handler;
                        DISPATCH();
                    }
                    // A jump out of a running finally body cancels that finally's marker.
                    zn_obj_t dest = POP();
                    if (zn_obj_is_small_int(TOP())) {
                        sp -= 2;
                    } else {
                        sp -= 1;
                    }
                    PUSH(dest);
                }
                exc_sp = e - 1;
            }
            ip = static_cast<const byte *>(ZN_OBJ_TO_PTR(POP()));
            if (unwind_count != 0) {
                // Also leaving a for-loop: drop its 4 iterator slots.
                sp -= ZN_OBJ_ITER_BUF_NSLOTS;
            }
            POLL_AND_DISPATCH();
        }

        entry_POP_EXCEPT_JUMP: {
            DECODE_ULABEL(off);
            exc_sp = exc_sp - 1;
            ip += off;
            POLL_AND_DISPATCH();
        }

        entry_GET_ITER:
            SET_TOP(zn_getiter(TOP(), nullptr));
            DISPATCH();

        entry_GET_ITER_STACK: {
            // The iterator takes 4 stack slots: the iterator itself when it fits, else (NULL, iterator).
            zn_obj_t obj = TOP();
            zn_obj_iter_buf_t *iter_buf = reinterpret_cast<zn_obj_iter_buf_t *>(sp);
            sp += ZN_OBJ_ITER_BUF_NSLOTS - 1;
            obj = zn_getiter(obj, iter_buf);
            if (obj != ZN_OBJ_FROM_PTR(iter_buf)) {
                sp[-(ZN_OBJ_ITER_BUF_NSLOTS - 1)] = ZN_OBJ_NULL;
                sp[-(ZN_OBJ_ITER_BUF_NSLOTS - 2)] = obj;
            }
            DISPATCH();
        }

        entry_FOR_ITER: {
            DECODE_ULABEL(off);
            code_state->sp = sp;
            zn_obj_t obj;
            if (sp[-(ZN_OBJ_ITER_BUF_NSLOTS - 1)] == ZN_OBJ_NULL) {
                obj = sp[-(ZN_OBJ_ITER_BUF_NSLOTS - 2)];
            } else {
                obj = ZN_OBJ_FROM_PTR(&sp[-(ZN_OBJ_ITER_BUF_NSLOTS - 1)]);
            }
            zn_obj_t value;
            if (zn_obj_is_type(obj, &zn_type_gen_instance)) {
                // A generator is resumed directly, without the iterator protocol's layers.
                zn_vm_return_kind_t kind = zn_obj_gen_resume(obj, zn_const_none, ZN_OBJ_NULL, &value);
                if (kind != ZN_VM_RETURN_YIELD) {
                    if (kind == ZN_VM_RETURN_EXCEPTION) {
                        nlr_raise(value);
                    }
                    value = ZN_OBJ_NULL; // returned: the loop ends, the value is dropped
                }
            } else if (zn_obj_is_type(obj, &zn_type_range_it)) {
                // A range steps here, without a call.
                value = zn_obj_range_it_next(static_cast<zn_obj_range_it_t *>(ZN_OBJ_TO_PTR(obj)));
            } else {
                value = zn_iternext_allow_raise(obj);
            }
            if (value == ZN_OBJ_NULL) {
                sp -= ZN_OBJ_ITER_BUF_NSLOTS;
                ip += off;
            } else {
                PUSH(value);
            }
            DISPATCH();
        }

        entry_BUILD_TUPLE: {
            DECODE_UINT(unum);
            // The items end at TOS; the result replaces the first of them.
            sp = sp - unum + 1;
            SET_TOP(zn_obj_new_tuple(unum, sp));
            DISPATCH();
        }

        entry_BUILD_LIST: {
            DECODE_UINT(unum);
            sp = sp - unum + 1;
            SET_TOP(zn_obj_new_list(unum, sp));
            DISPATCH();
        }

        entry_BUILD_MAP: {
            DECODE_UINT(unum);
            PUSH(zn_obj_new_dict(unum));
            DISPATCH();
        }

        entry_STORE_MAP:
            sp -= 2;
            zn_obj_dict_store(sp[0], sp[2], sp[1]);
            DISPATCH();

        entry_BUILD_SET: {
            DECODE_UINT(unum);
            sp = sp - unum + 1;
            SET_TOP(zn_obj_new_set(unum, sp));
            DISPATCH();
        }

        entry_BUILD_SLICE: {
            size_t unum = *ip++;
            zn_obj_t step = zn_const_none;
            if (unum == 3) {
                step = POP();
            }
            zn_obj_t stop = POP();
            zn_obj_t start = TOP();
            byte next = *ip;
            if (next == ZN_BC_LOAD_SUBSCR || next == ZN_BC_STORE_SUBSCR) {
                // The object being subscripted lies below the bounds.
                zn_obj_t obj = sp[-1];
                if (zn_obj_is_obj(obj) && obj != ZN_OBJ_NULL && (zn_obj_get_type(obj)->flags & ZN_TYPE_FLAG_STACK_SLICE)) {
                    zn_obj_slice_t slice = make_stack_slice(start, stop, step);
                    code_state->ip = ip;
                    ip += 1;
                    if (next == ZN_BC_LOAD_SUBSCR) {
                        sp -= 1;
                        SET_TOP(zn_obj_subscr(obj, ZN_OBJ_FROM_PTR(&slice), ZN_OBJ_SENTINEL));
                    } else {
                        // (value, object, start, stop) are consumed.
                        zn_obj_subscr(obj, ZN_OBJ_FROM_PTR(&slice), sp[-2]);
                        sp -= 3;
                    }
                    DISPATCH();
                }
            }
            SET_TOP(zn_obj_new_slice(start, stop, step));
            DISPATCH();
        }

        entry_STORE_COMP: {
            DECODE_UINT(unum);
            zn_obj_t obj = sp[-static_cast<zn_int_t>(unum >> 2)];
            if ((unum & 3) == 0) {
                zn_obj_list_append(obj, sp[0]);
                sp--;
            } else if ((unum & 3) == 1) {
                zn_obj_dict_store(obj, sp[0], sp[-1]);
                sp -= 2;
            } else {
                zn_obj_set_store(obj, sp[0]);
                sp--;
            }
            DISPATCH();
        }

        entry_UNPACK_SEQUENCE: {
            DECODE_UINT(unum);
            // An exact tuple of the right length (a, b = f() and for a, b in pairs) is unpacked
            // here, the first item ending on top; anything else, and every error, is left to
            // zn_unpack_sequence.
            if (!unpack_exact_tuple(sp[0], unum, sp)) {
                zn_unpack_sequence(sp[0], unum, sp);
            }
            sp += unum - 1;
            DISPATCH();
        }

        entry_UNPACK_EX: {
            DECODE_UINT(unum);
            zn_unpack_ex(sp[0], unum, sp);
            sp += (unum & 0xff) + ((unum >> 8) & 0xff);
            DISPATCH();
        }

        entry_MAKE_FUNCTION: {
            DECODE_UINT(child);
            PUSH(zn_make_function_from_proto_fun(code_state->fun_bc->child_table[child], code_state->fun_bc->context, nullptr));
            DISPATCH();
        }

        entry_MAKE_FUNCTION_DEFARGS: {
            DECODE_UINT(child);
            zn_obj_t def_args[2] = {sp[-1], sp[0]};
            sp -= 1;
            SET_TOP(zn_make_function_from_proto_fun(code_state->fun_bc->child_table[child], code_state->fun_bc->context, def_args));
            DISPATCH();
        }

        entry_MAKE_CLOSURE: {
            DECODE_UINT(child);
            size_t n_closed = *ip++;
            sp -= n_closed - 1;
            SET_TOP(zn_make_closure_from_proto_fun(code_state->fun_bc->child_table[child], code_state->fun_bc->context,
                                                   n_closed, sp));
            DISPATCH();
        }

        entry_MAKE_CLOSURE_DEFARGS: {
            DECODE_UINT(child);
            size_t n_closed = *ip++;
            sp -= 2 + n_closed - 1;
            SET_TOP(zn_make_closure_from_proto_fun(code_state->fun_bc->child_table[child], code_state->fun_bc->context,
                                                   0x100 | n_closed, sp));
            DISPATCH();
        }

        entry_CALL_FUNCTION: {
            DECODE_UINT(unum);
            // (function, n_pos args, n_kw pairs)
            sp -= (unum & 0xff) + ((unum >> 7) & 0x1fe);
            SET_TOP(vm_call(*sp, unum & 0xff, (unum >> 8) & 0xff, sp + 1));
            DISPATCH();
        }

        entry_CALL_FUNCTION_VAR_KW: {
            DECODE_UINT(unum);
            // (function, args, pairs, star slot)
            sp -= (unum & 0xff) + ((unum >> 7) & 0x1fe) + 1;
            SET_TOP(zn_call_method_n_kw_var(false, unum, sp));
            DISPATCH();
        }

        entry_CALL_METHOD: {
            DECODE_UINT(unum);
            // (function, self or NULL, args, pairs)
            sp -= (unum & 0xff) + ((unum >> 7) & 0x1fe) + 1;
            // With a self word the arguments start at it, else after the NULL in its place.
            size_t adjust = sp[1] == ZN_OBJ_NULL ? 0 : 1;
            SET_TOP(vm_call(sp[0], (unum & 0xff) + adjust, (unum >> 8) & 0xff, sp + 2 - adjust));
            POLL_AND_DISPATCH();
        }

        entry_CALL_METHOD_VAR_KW: {
            DECODE_UINT(unum);
            sp -= (unum & 0xff) + ((unum >> 7) & 0x1fe) + 2;
            SET_TOP(zn_call_method_n_kw_var(true, unum, sp));
            DISPATCH();
        }

        entry_RETURN_VALUE:
            goto unwind_return;
        unwind_return: {
            // Run waiting finally blocks with the return value saved above their stack level.
            while (exc_sp >= exc_stack) {
                zn_exc_stack_t *e = exc_sp;
                if (entry_is_finally(e)) {
                    if (e->handler > code_state->ip) {
                        zn_obj_t *base = entry_sp(e);
                        base[1] = sp[0];
                        sp = base + 1;
                        PUSH(ZN_OBJ_NEW_SMALL_INT(-1));
                        ip = e->handler;
                        exc_sp = e; // the entry stays until its END_FINALLY
                        DISPATCH();
                    }
                    // Returning out of a running finally body cancels that finally's marker.
                    zn_obj_t ret = POP();
                    if (zn_obj_is_small_int(TOP())) {
                        sp -= 2;
                    } else {
                        sp -= 1;
                    }
                    PUSH(ret);
                }
                exc_sp = e - 1;
            }
            POP_HANDLER();
            code_state->sp = sp;
            code_state->exc_sp_idx = 0;
            // The queue is polled inline: a return with nothing queued costs no call.
            if (ZN_UNLIKELY(background_callback_pending())) {
                background_callback_run_all();
            }
            return ZN_VM_RETURN_NORMAL;
        }

        entry_RAISE_LAST: {
            // Re-raise the exception being handled, unchanged.
            zn_obj_base_t *exc = innermost_handled(exc_stack, exc_sp);
            if (exc == nullptr) {
                RAISE(zn_obj_new_exception_msg(&zn_type_RuntimeError, ZN_ERROR_TEXT("no active exception to reraise")));
            }
            RAISE(ZN_OBJ_FROM_PTR(exc));
        }

        entry_RAISE_OBJ: {
            zn_obj_t obj = zn_make_raise_obj(TOP());
            zn_obj_base_t *prev = innermost_handled(exc_stack, exc_sp);
            if (prev != nullptr && ZN_OBJ_FROM_PTR(prev) != obj) {
                zn_store_attr(obj, ZN_QSTR___context__, ZN_OBJ_FROM_PTR(prev));
            }
            RAISE(obj);
        }

        entry_RAISE_FROM: {
            zn_obj_t from_value = POP();
            zn_obj_t obj = zn_make_raise_obj(TOP());
            zn_obj_base_t *prev = innermost_handled(exc_stack, exc_sp);
            if (prev != nullptr && ZN_OBJ_FROM_PTR(prev) != obj) {
                zn_store_attr(obj, ZN_QSTR___context__, ZN_OBJ_FROM_PTR(prev));
            }
            zn_store_attr(obj, ZN_QSTR___cause__, from_value);
            RAISE(obj);
        }

        entry_YIELD_VALUE:
            POP_HANDLER();
            code_state->ip = ip;
            code_state->sp = sp;
            code_state->exc_sp_idx = static_cast<uint16_t>(exc_sp - exc_stack + 1);
            return ZN_VM_RETURN_YIELD;

        entry_YIELD_FROM: {
            zn_obj_t send_value = POP();
            code_state->sp = sp;
            zn_obj_t throw_value = ZN_OBJ_NULL;
            if (inject_exc != ZN_OBJ_NULL) {
                throw_value = inject_exc;
                inject_exc = ZN_OBJ_NULL;
                send_value = ZN_OBJ_NULL;
            }
            zn_obj_t ret_value;
            zn_vm_return_kind_t ret_kind = zn_resume(TOP(), send_value, throw_value, &ret_value);
            if (ret_kind == ZN_VM_RETURN_YIELD) {
                // Resuming repeats this instruction.
                ip--;
                PUSH(ret_value);
                POP_HANDLER();
                code_state->ip = ip;
                code_state->sp = sp;
                code_state->exc_sp_idx = static_cast<uint16_t>(exc_sp - exc_stack + 1);
                return ZN_VM_RETURN_YIELD;
            }
            if (ret_kind == ZN_VM_RETURN_NORMAL) {
                SET_TOP(ret_value);
                // A GeneratorExit thrown in is raised even if the sub-iterator swallowed it.
                if (throw_value != ZN_OBJ_NULL && zn_obj_exception_match(throw_value, ZN_OBJ_FROM_PTR(&zn_type_GeneratorExit))) {
                    RAISE(zn_make_raise_obj(throw_value));
                }
                DISPATCH();
            }
            RAISE(ret_value);
        }

        entry_IMPORT_NAME: {
            DECODE_QSTR(q);
            zn_obj_t obj = POP();
            SET_TOP(zn_import_name(q, obj, TOP()));
            DISPATCH();
        }

        entry_IMPORT_FROM: {
            DECODE_QSTR(q);
            zn_obj_t obj = zn_import_from(TOP(), q);
            PUSH(obj);
            DISPATCH();
        }

        entry_IMPORT_STAR:
            zn_import_all(POP());
            DISPATCH();

        entry_UNARY_NEGATIVE: {
            // Small ints and floats are negated here.
            zn_obj_t neg = zn_obj_negative_fast(TOP());
            if (neg != ZN_OBJ_NULL) {
                SET_TOP(neg);
                DISPATCH();
            }
            goto entry_UNARY_OP_MULTI;
        }
        entry_UNARY_OP_MULTI:
            SET_TOP(zn_unary_op(static_cast<zn_unary_op_t>(ip[-1] - ZN_BC_UNARY_OP_MULTI), TOP()));
            DISPATCH();

        entry_BINARY_OP_MULTI: {
            // The operators without an entry of their own, and those whose entry found no answer.
            zn_obj_t rhs = POP();
            zn_obj_t lhs = TOP();
            zn_binary_op_t op = static_cast<zn_binary_op_t>(ip[-1] - ZN_BC_BINARY_OP_MULTI);
            zn_obj_t result;
            if (both_small_ints(lhs, rhs) && small_int_binary_op(op, ZN_OBJ_SMALL_INT_VALUE(lhs), ZN_OBJ_SMALL_INT_VALUE(rhs), &result)) {
                SET_TOP(result);
                DISPATCH();
            }
            SET_TOP(zn_binary_op(op, lhs, rhs));
            DISPATCH();
        }

        // The operators with entries of their own: small ints and floats are answered there;
        // anything else falls back to the general entry above. A comparison followed by a
        // conditional jump is taken by the jump at once, without the bool on the stack.
#define BINARY_OP_RESULT(OP)                                                                     \
    do {                                                                                         \
        if (ZN_BINARY_OP_##OP <= ZN_BINARY_OP_NOT_EQUAL &&                                       \
            (*ip == ZN_BC_POP_JUMP_IF_FALSE || *ip == ZN_BC_POP_JUMP_IF_TRUE)) {                 \
            goto compare_and_jump;                                                               \
        }                                                                                        \
        sp -= 1;                                                                                 \
        SET_TOP(small_result);                                                                   \
        DISPATCH();                                                                              \
    } while (0)
#define SMALL_INT_PATH(OP)                                                                       \
    if (both_small_ints(sp[-1], sp[0]) &&                                                        \
        small_int_word_op(ZN_BINARY_OP_##OP, sp[-1], sp[0], &small_result)) {                     \
        BINARY_OP_RESULT(OP);                                                                    \
    }
#define FLOAT_PATH(OP)                                                                           \
    if (may_take_floats<ZN_BINARY_OP_##OP>(sp[-1], sp[0])) {                                     \
        small_result = float_binary_op<ZN_BINARY_OP_##OP>(sp[-1], sp[0]);                        \
        goto float_result;                                                                       \
    }
#define INT_FLOAT_ENTRY(OP)                                                                      \
    entry_BINARY_##OP: {                                                                         \
        SMALL_INT_PATH(OP)                                                                       \
        FLOAT_PATH(OP)                                                                           \
        goto entry_BINARY_OP_MULTI;                                                              \
    }
#define INT_ENTRY(OP)                                                                            \
    entry_BINARY_##OP: {                                                                         \
        SMALL_INT_PATH(OP)                                                                       \
        goto entry_BINARY_OP_MULTI;                                                              \
    }
#define FLOAT_ENTRY(OP)                                                                          \
    entry_BINARY_##OP: {                                                                         \
        FLOAT_PATH(OP)                                                                           \
        goto entry_BINARY_OP_MULTI;                                                              \
    }
        FOR_EACH_OWN_BINARY_OP(INT_FLOAT_ENTRY, INT_ENTRY, FLOAT_ENTRY)
#undef INT_FLOAT_ENTRY
#undef INT_ENTRY
#undef FLOAT_ENTRY
#undef FLOAT_PATH
#undef SMALL_INT_PATH

        float_result:
            // The answer of a float operator's helper, or null for the general entry.
            if (small_result == ZN_OBJ_NULL) {
                goto entry_BINARY_OP_MULTI;
            }
            if (ip[-1] <= ZN_BC_BINARY_OP_MULTI + static_cast<int>(ZN_BINARY_OP_NOT_EQUAL) &&
                (*ip == ZN_BC_POP_JUMP_IF_FALSE || *ip == ZN_BC_POP_JUMP_IF_TRUE)) {
                goto compare_and_jump;
            }
            sp -= 1;
            SET_TOP(small_result);
            DISPATCH();

        entry_BINARY_IS:
            // Identity of the two words; "is not" is IS then NOT, which a following conditional
            // jump takes with the result inverted.
            small_result = zn_obj_new_bool(sp[-1] == sp[0]);
            if (*ip == ZN_BC_UNARY_OP_MULTI + static_cast<int>(ZN_UNARY_OP_NOT) &&
                (ip[1] == ZN_BC_POP_JUMP_IF_FALSE || ip[1] == ZN_BC_POP_JUMP_IF_TRUE)) {
                small_result = zn_obj_new_bool(sp[-1] != sp[0]);
                ip += 1;
            }
            if (*ip == ZN_BC_POP_JUMP_IF_FALSE || *ip == ZN_BC_POP_JUMP_IF_TRUE) {
                goto compare_and_jump;
            }
            sp -= 1;
            SET_TOP(small_result);
            DISPATCH();
#undef BINARY_OP_RESULT

        compare_and_jump: {
            // Both operands go; the jump is the POP_JUMP_IF_TRUE/FALSE at ip.
            sp -= 2;
            bool jump_if_true = *ip++ == ZN_BC_POP_JUMP_IF_TRUE;
            DECODE_SLABEL(off);
            if ((small_result == zn_const_true) == jump_if_true) {
                ip += off;
            }
            POLL_AND_DISPATCH();
        }

        local_name_error:
            RAISE(zn_obj_new_exception_msg(&zn_type_NameError, ZN_ERROR_TEXT("local variable referenced before assignment")));

#undef PUSH
#undef POP
#undef TOP
#undef SET_TOP
        } else {
            raised = static_cast<zn_obj_t>(nlr.ret_val);
        }

    exception_raised: {
        // The exception arrived at the instruction saved in code_state->ip.
        const byte *ip = code_state->ip;
        byte op = *ip;
        // Only a loop's iterator or a yield from's sub-iterator ending is handled apart.
        if ((op == ZN_BC_FOR_ITER || op == ZN_BC_YIELD_FROM) && zn_obj_exception_match(raised, ZN_OBJ_FROM_PTR(&zn_type_StopIteration))) {
            if (op == ZN_BC_FOR_ITER) {
                // The loop's own iterator ended: leave the loop.
                const byte *p = ip + 1;
                size_t off;
                byte b0 = *p++;
                if (b0 & 0x80) {
                    off = (b0 & 0x7fu) | (static_cast<size_t>(*p++) << 7);
                } else {
                    off = b0;
                }
                code_state->ip = p + off;
                code_state->sp -= ZN_OBJ_ITER_BUF_NSLOTS;
                continue;
            }
            if (op == ZN_BC_YIELD_FROM) {
                // The sub-iterator finished: its value replaces it.
                *code_state->sp = zn_obj_exception_get_value(raised);
                code_state->ip = ip + 1;
                continue;
            }
        }
        if (op != ZN_BC_END_FINALLY && op != ZN_BC_RAISE_LAST) {
            // A traceback entry: source file, line of this instruction, function name.
            const zn_obj_fun_bc_t *fun = code_state->fun_bc;
            const byte *p = fun->bytecode;
            zn_bytecode_prelude_t prelude;
            zn_bc_decode_signature(&p, &prelude);
            zn_bc_decode_sizes(&p, &prelude);
            const byte *info = p;
            const byte *info_top = p + prelude.n_info;
            const byte *bytecode_start = info_top + prelude.n_cell;
            const uint16_t *qstr_table = fun->context->constants.qstr_table;
            qstr block_name = qstr_table[zn_decode_uint(&info)];
            for (size_t i = 0; i < prelude.n_pos_args + prelude.n_kwonly_args; i++) {
                info = zn_decode_uint_skip(info);
            }
            size_t line = zn_bc_get_line(info, info_top, static_cast<size_t>(ip - bytecode_start));
            zn_obj_exception_add_traceback(raised, qstr_table[0], line, block_name);
        }
        // Handlers that are already running pass the exception to the next enclosing block.
        while (exc_sp >= exc_stack && exc_sp->handler <= ip) {
            exc_sp = exc_sp - 1;
        }
        if (exc_sp >= exc_stack) {
            zn_exc_stack_t *e = exc_sp;
            code_state->ip = e->handler;
            zn_obj_t *sp = entry_sp(e);
            zn_obj_base_t *prev = innermost_handled(exc_stack, e);
            e->prev_exc = static_cast<zn_obj_base_t *>(ZN_OBJ_TO_PTR(raised));
            if (prev != nullptr && ZN_OBJ_FROM_PTR(prev) != raised) {
                zn_store_attr(raised, ZN_QSTR___context__, ZN_OBJ_FROM_PTR(prev));
            }
            *++sp = raised;
            code_state->sp = sp;
            continue;
        }
        // No handler: the exception leaves the frame in state[0].
        code_state->state[0] = raised;
        code_state->exc_sp_idx = 0;
        return ZN_VM_RETURN_EXCEPTION;
    }
    }
}
