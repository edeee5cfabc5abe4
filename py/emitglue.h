// Raw code records (compiled functions not yet bound to a module) and the making of function and
// closure objects from them.
#pragma once

#include "py/obj.h"
#include "py/objfun.h"

// Code kinds. Only bytecode is produced or accepted; the native kinds keep their numbers.
enum : uint8_t {
    ZN_CODE_UNUSED = 0,
    ZN_CODE_RESERVED = 1, // created, code not yet assigned
    ZN_CODE_BYTECODE = 2,
    ZN_CODE_NATIVE_PY = 3,
    ZN_CODE_NATIVE_VIPER = 4,
    ZN_CODE_NATIVE_ASM = 5,
};

typedef struct _zn_raw_code_t {
    uint8_t proto_fun_indicator[2]; // both 0: marks the record as a raw code
    uint8_t kind;
    uint8_t is_generator : 1;
    uint8_t is_async : 1;
    const byte *fun_data;                 // the code block
    struct _zn_raw_code_t **children;     // raw codes of nested scopes by child index, or null
} zn_raw_code_t;

// The generator and coroutine function classes (defined with the generators).
extern const zn_obj_type_t zn_type_gen_wrap;
extern const zn_obj_type_t zn_type_coro_wrap;

zn_raw_code_t *zn_emit_glue_new_raw_code(void);
void zn_emit_glue_assign_bytecode(zn_raw_code_t *rc, const byte *code, zn_raw_code_t **children, uint16_t scope_flags);

// def_args: null, or {positional defaults tuple or null, keyword defaults dict or null}.
zn_obj_t zn_make_function_from_proto_fun(const zn_raw_code_t *rc, const zn_module_context_t *context, const zn_obj_t *def_args);
// n_closed_over: the closed-over count in bits 0-7, bit 8 set when args starts with the two defaults.
zn_obj_t zn_make_closure_from_proto_fun(const zn_raw_code_t *rc, const zn_module_context_t *context, zn_uint_t n_closed_over, const zn_obj_t *args);
