// The code block: prelude, code info, cell list and bytecode, and the opcode numbers.
#pragma once

#include "py/obj.h"
#include "py/objfun.h"

// Scope flags in the prelude (5 bits).
#define ZN_SCOPE_FLAG_GENERATOR (0x01)
#define ZN_SCOPE_FLAG_VARKEYWORDS (0x02)
#define ZN_SCOPE_FLAG_VARARGS (0x04)
#define ZN_SCOPE_FLAG_DEFKWARGS (0x08)
#define ZN_SCOPE_FLAG_ASYNC (0x10)

// Opcodes (every other byte is not an opcode).
enum : byte {
    ZN_BC_LOAD_CONST_STRING = 0x10,
    ZN_BC_LOAD_NAME = 0x11,
    ZN_BC_LOAD_GLOBAL = 0x12,
    ZN_BC_LOAD_ATTR = 0x13,
    ZN_BC_LOAD_METHOD = 0x14,
    ZN_BC_LOAD_SUPER_METHOD = 0x15,
    ZN_BC_STORE_NAME = 0x16,
    ZN_BC_STORE_GLOBAL = 0x17,
    ZN_BC_STORE_ATTR = 0x18,
    ZN_BC_DELETE_NAME = 0x19,
    ZN_BC_DELETE_GLOBAL = 0x1a,
    ZN_BC_IMPORT_NAME = 0x1b,
    ZN_BC_IMPORT_FROM = 0x1c,
    ZN_BC_MAKE_CLOSURE = 0x20,
    ZN_BC_MAKE_CLOSURE_DEFARGS = 0x21,
    ZN_BC_LOAD_CONST_SMALL_INT = 0x22,
    ZN_BC_LOAD_CONST_OBJ = 0x23,
    ZN_BC_LOAD_FAST_N = 0x24,
    ZN_BC_LOAD_DEREF = 0x25,
    ZN_BC_STORE_FAST_N = 0x26,
    ZN_BC_STORE_DEREF = 0x27,
    ZN_BC_DELETE_FAST = 0x28,
    ZN_BC_DELETE_DEREF = 0x29,
    ZN_BC_BUILD_TUPLE = 0x2a,
    ZN_BC_BUILD_LIST = 0x2b,
    ZN_BC_BUILD_MAP = 0x2c,
    ZN_BC_BUILD_SET = 0x2d,
    ZN_BC_BUILD_SLICE = 0x2e,
    ZN_BC_STORE_COMP = 0x2f,
    ZN_BC_UNPACK_SEQUENCE = 0x30,
    ZN_BC_UNPACK_EX = 0x31,
    ZN_BC_MAKE_FUNCTION = 0x32,
    ZN_BC_MAKE_FUNCTION_DEFARGS = 0x33,
    ZN_BC_CALL_FUNCTION = 0x34,
    ZN_BC_CALL_FUNCTION_VAR_KW = 0x35,
    ZN_BC_CALL_METHOD = 0x36,
    ZN_BC_CALL_METHOD_VAR_KW = 0x37,
    ZN_BC_UNWIND_JUMP = 0x40,
    ZN_BC_JUMP = 0x42,
    ZN_BC_POP_JUMP_IF_TRUE = 0x43,
    ZN_BC_POP_JUMP_IF_FALSE = 0x44,
    ZN_BC_JUMP_IF_TRUE_OR_POP = 0x45,
    ZN_BC_JUMP_IF_FALSE_OR_POP = 0x46,
    ZN_BC_SETUP_WITH = 0x47,
    ZN_BC_SETUP_EXCEPT = 0x48,
    ZN_BC_SETUP_FINALLY = 0x49,
    ZN_BC_POP_EXCEPT_JUMP = 0x4a,
    ZN_BC_FOR_ITER = 0x4b,
    ZN_BC_LOAD_CONST_FALSE = 0x50,
    ZN_BC_LOAD_CONST_NONE = 0x51,
    ZN_BC_LOAD_CONST_TRUE = 0x52,
    ZN_BC_LOAD_NULL = 0x53,
    ZN_BC_LOAD_BUILD_CLASS = 0x54,
    ZN_BC_LOAD_SUBSCR = 0x55,
    ZN_BC_STORE_SUBSCR = 0x56,
    ZN_BC_DUP_TOP = 0x57,
    ZN_BC_DUP_TOP_TWO = 0x58,
    ZN_BC_POP_TOP = 0x59,
    ZN_BC_ROT_TWO = 0x5a,
    ZN_BC_ROT_THREE = 0x5b,
    ZN_BC_WITH_CLEANUP = 0x5c,
    ZN_BC_END_FINALLY = 0x5d,
    ZN_BC_GET_ITER = 0x5e,
    ZN_BC_GET_ITER_STACK = 0x5f,
    ZN_BC_STORE_MAP = 0x62,
    ZN_BC_RETURN_VALUE = 0x63,
    ZN_BC_RAISE_LAST = 0x64,
    ZN_BC_RAISE_OBJ = 0x65,
    ZN_BC_RAISE_FROM = 0x66,
    ZN_BC_YIELD_VALUE = 0x67,
    ZN_BC_YIELD_FROM = 0x68,
    ZN_BC_IMPORT_STAR = 0x69,
    ZN_BC_LOAD_CONST_SMALL_INT_MULTI = 0x70, // 0x70-0xaf: value = code - 0x80
    ZN_BC_LOAD_FAST_MULTI = 0xb0,            // 0xb0-0xbf
    ZN_BC_STORE_FAST_MULTI = 0xc0,           // 0xc0-0xcf
    ZN_BC_UNARY_OP_MULTI = 0xd0,             // 0xd0-0xd3
    ZN_BC_BINARY_OP_MULTI = 0xd7,            // 0xd7-0xf9
};
#define ZN_BC_LOAD_CONST_SMALL_INT_MULTI_EXCESS (16)
#define ZN_BC_LOAD_CONST_SMALL_INT_MULTI_COUNT (64)
#define ZN_BC_LOAD_FAST_MULTI_COUNT (16)
#define ZN_BC_STORE_FAST_MULTI_COUNT (16)
#define ZN_BC_UNARY_OP_MULTI_COUNT (4)
#define ZN_BC_BINARY_OP_MULTI_COUNT (35)

// The finally tag in an exception-stack entry's val_sp.
#define ZN_EXC_STACK_FINALLY_TAG (2)

// The signature of a prelude.
typedef struct _zn_bytecode_prelude_t {
    size_t n_state;
    size_t n_exc_stack;
    unsigned int scope_flags;
    size_t n_pos_args;
    size_t n_kwonly_args;
    size_t n_def_pos_args;
    size_t n_info;
    size_t n_cell;
} zn_bytecode_prelude_t;

// ---- Var-uints ----
static inline size_t zn_decode_uint(const byte **ptr) {
    const byte *p = *ptr;
    byte val = *p++;
    // Most operands (qstr and object indexes, call counts) are below 128: one byte.
    size_t unum = val;
    if (ZN_UNLIKELY(val & 0x80)) {
        unum &= 0x7f;
        do {
            val = *p++;
            unum = (unum << 7) | (val & 0x7f);
        } while ((val & 0x80) != 0);
    }
    *ptr = p;
    return unum;
}
// The operand of LOAD_CONST_SMALL_INT: signed groups of 7 bits, most significant first; bit 6
// of the first is the sign, so the first group is taken sign-extended.
static inline zn_int_t zn_decode_small_int(const byte **ptr) {
    const byte *p = *ptr;
    byte b = *p++;
    zn_uint_t num = static_cast<zn_uint_t>(static_cast<zn_int_t>(static_cast<zn_uint_t>(b) << 25) >> 25);
    while (b & 0x80) {
        b = *p++;
        num = (num << 7) | (b & 0x7f);
    }
    *ptr = p;
    return static_cast<zn_int_t>(num);
}
size_t zn_decode_uint_value(const byte *ptr);
const byte *zn_decode_uint_skip(const byte *ptr);
typedef byte *(*zn_encode_uint_allocator_t)(void *env, size_t nbytes);
void zn_encode_uint(void *env, zn_encode_uint_allocator_t allocator, size_t value);

// Decodes a signature of more than one byte; z is its first byte, *ip points just after it.
void zn_bc_decode_signature_multi(const byte **ip, zn_bytecode_prelude_t *prelude, byte z);
// Decodes a sizes sequence of more than one byte, from its start at *ip.
void zn_bc_decode_sizes_multi(const byte **ip, zn_bytecode_prelude_t *prelude);

// The fields of a one-byte signature and of one-byte sizes (bit 7 clear in both).
static inline size_t zn_bc_sig1_n_state(byte z) { return ((z >> 3) & 0xf) + 1; }
static inline size_t zn_bc_sig1_n_exc_stack(byte z) { return (z >> 2) & 0x1; }
static inline size_t zn_bc_sig1_n_pos_args(byte z) { return z & 0x3; }
// The high bits that a second signature byte (bit 7 clear) adds to the first byte's fields, and
// the bits of its rarer fields (a scope flag, a keyword-only parameter, a default).
static inline size_t zn_bc_sig2_n_state_high(byte z1) { return z1 & 0x30; }
static inline size_t zn_bc_sig2_n_exc_stack_high(byte z1) { return z1 & 0x02; }
static inline size_t zn_bc_sig2_n_pos_args_high(byte z1) { return z1 & 0x04; }
#define ZN_BC_SIG2_RARE_BITS (0x49)
static inline size_t zn_bc_sizes1_n_info(byte z) { return (z >> 1) & 0x3f; }
static inline size_t zn_bc_sizes1_n_cell(byte z) { return z & 1; }

// Decodes the prelude signature at *ip, advancing past it.
static inline void zn_bc_decode_signature(const byte **ip, zn_bytecode_prelude_t *prelude) {
    const byte *p = *ip;
    byte z = *p++;
    *ip = p;
    if (ZN_UNLIKELY(z & 0x80)) {
        zn_bc_decode_signature_multi(ip, prelude, z);
        return;
    }
    // One byte: the common small function without keyword-only parameters or defaults.
    prelude->n_state = zn_bc_sig1_n_state(z);
    prelude->n_exc_stack = zn_bc_sig1_n_exc_stack(z);
    prelude->scope_flags = 0;
    prelude->n_pos_args = zn_bc_sig1_n_pos_args(z);
    prelude->n_kwonly_args = 0;
    prelude->n_def_pos_args = 0;
}

// Decodes the prelude sizes at *ip, advancing past them.
static inline void zn_bc_decode_sizes(const byte **ip, zn_bytecode_prelude_t *prelude) {
    byte z = **ip;
    if (ZN_UNLIKELY(z & 0x80)) {
        zn_bc_decode_sizes_multi(ip, prelude);
        return;
    }
    // One byte: code info below 64 bytes and at most one cell.
    prelude->n_info = zn_bc_sizes1_n_info(z);
    prelude->n_cell = zn_bc_sizes1_n_cell(z);
    *ip += 1;
}
// Decodes the whole prelude of a code block; *ip ends at the code info.
void zn_bc_decode_prelude(const byte **ip, zn_bytecode_prelude_t *prelude);

// The line of a bytecode offset from the line table between line_info and line_info_top.
size_t zn_bc_get_line(const byte *line_info, const byte *line_info_top, size_t bc_offset);

// ---- Frame setup ----
// Binds the arguments of every call but the exact positional one: extra positional arguments,
// defaults, keyword arguments, keyword-only parameters and the * and ** parameters. The frame's
// slots are all NULL on entry; info is the code info (name, then the parameter names).
void zn_bc_setup_args_general(zn_code_state_t *code_state, zn_obj_t *fastn, const byte *info,
                              const zn_bytecode_prelude_t *prelude, size_t n_args, size_t n_kw, const zn_obj_t *args);
// Turns the n_cell locals listed at ip into cells holding their current values; returns the end
// of the list.
const byte *zn_bc_make_cells(zn_obj_t *fastn, const byte *ip, size_t n_cell);

// Sets the words from s down to last (inclusive; none when s is below last) to NULL. Frames are
// mostly a handful of words: a plain loop costs less than a call of memset.
static inline void zn_bc_clear_down(zn_obj_t *s, zn_obj_t *last) {
    for (; s >= last; s--) {
        *s = ZN_OBJ_NULL;
        __asm__("" : : "r"(s)); // keeps the compiler from making it a memset call
    }
}

// Fills a frame whose fun_bc and n_state are set, for a caller that has decoded the prelude
// signature: ip is just after it. On return ip is at the first instruction, the value stack is
// empty and no exception entry is active.
static inline void zn_bc_setup_frame(zn_code_state_t *code_state, const byte *ip, zn_bytecode_prelude_t *prelude,
                                     size_t n_args, size_t n_kw, const zn_obj_t *args) {
    zn_bc_decode_sizes(&ip, prelude);
    size_t n_state = code_state->n_state;
    code_state->sp = &code_state->state[0] - 1;
    code_state->exc_sp_idx = 0;
    // Local n is state[n_state - 1 - n].
    zn_obj_t *state = code_state->state;
    zn_obj_t *fastn = state + n_state - 1;
    const unsigned int general_flags = ZN_SCOPE_FLAG_VARARGS | ZN_SCOPE_FLAG_VARKEYWORDS | ZN_SCOPE_FLAG_DEFKWARGS;
    if (ZN_LIKELY(n_kw == 0 && n_args == prelude->n_pos_args && prelude->n_kwonly_args == 0 &&
                  (prelude->scope_flags & general_flags) == 0)) {
        // Exact positional call: the arguments are the first locals; the other locals and the
        // value stack start NULL.
        zn_obj_t *s = fastn;
        for (const zn_obj_t *a = args, *a_end = args + n_args; a != a_end; a++) {
            *s-- = *a;
        }
        zn_bc_clear_down(s, state);
    } else {
        // The binding tests parameters for NULL: the whole frame starts NULL.
        zn_bc_clear_down(fastn, state);
        zn_bc_setup_args_general(code_state, fastn, ip, prelude, n_args, n_kw, args);
    }
    // Skip the code info; cells are rare.
    ip += prelude->n_info;
    if (ZN_UNLIKELY(prelude->n_cell != 0)) {
        ip = zn_bc_make_cells(fastn, ip, prelude->n_cell);
    }
    code_state->ip = ip;
}
