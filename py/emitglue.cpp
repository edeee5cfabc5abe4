// Raw code records and function creation from them.
#include "py/emitglue.h"
#include "py/bc.h"
#include "py/runtime.h"

#include <assert.h>

zn_raw_code_t *zn_emit_glue_new_raw_code(void) {
    zn_raw_code_t *rc = static_cast<zn_raw_code_t *>(m_malloc0(sizeof(zn_raw_code_t)));
    rc->kind = ZN_CODE_RESERVED;
    return rc;
}

void zn_emit_glue_assign_bytecode(zn_raw_code_t *rc, const byte *code, zn_raw_code_t **children, uint16_t scope_flags) {
    rc->kind = ZN_CODE_BYTECODE;
    rc->is_generator = (scope_flags & ZN_SCOPE_FLAG_GENERATOR) != 0;
    rc->is_async = (scope_flags & ZN_SCOPE_FLAG_ASYNC) != 0;
    rc->fun_data = code;
    rc->children = children;
}

zn_obj_t zn_make_function_from_proto_fun(const zn_raw_code_t *rc, const zn_module_context_t *context, const zn_obj_t *def_args) {
    // Only compiled bytecode can become a function; anything else is a corrupt record.
    assert(rc != nullptr && rc->kind == ZN_CODE_BYTECODE);
    zn_obj_t fun = zn_obj_new_fun_bc(def_args, rc->fun_data, context, rc->children);
    zn_obj_base_t *base = static_cast<zn_obj_base_t *>(ZN_OBJ_TO_PTR(fun));
    // Calling a generator or coroutine function makes the generator instead of running the body.
    if (rc->is_async) {
        base->type = &zn_type_coro_wrap;
    } else if (rc->is_generator) {
        base->type = &zn_type_gen_wrap;
    }
    return fun;
}

zn_obj_t zn_make_closure_from_proto_fun(const zn_raw_code_t *rc, const zn_module_context_t *context, zn_uint_t n_closed_over, const zn_obj_t *args) {
    zn_obj_t fun;
    if ((n_closed_over & 0x100) != 0) {
        // The two default values come first, then the cells.
        fun = zn_make_function_from_proto_fun(rc, context, args);
        args += 2;
    } else {
        fun = zn_make_function_from_proto_fun(rc, context, nullptr);
    }
    return zn_obj_new_closure(fun, n_closed_over & 0xff, args);
}
