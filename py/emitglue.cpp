// Raw code records and function creation from them.
#include "py/emitglue.h"
#include "py/bc.h"
#include "py/objtuple.h"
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

// The defaults must be what the prelude announces (frame setup reads them by its counts): a
// tuple of exactly its positional defaults and a dict exactly when it has keyword-only defaults.
// Compiled code always matches; a changed .zny file may not.
static void check_defaults(const zn_raw_code_t *rc, const zn_obj_t *def_args) {
    const byte *ip = rc->fun_data;
    zn_bytecode_prelude_t prelude;
    zn_bc_decode_signature(&ip, &prelude);
    zn_obj_t pos = def_args != nullptr ? def_args[0] : ZN_OBJ_NULL;
    zn_obj_t kw = def_args != nullptr ? def_args[1] : ZN_OBJ_NULL;
    size_t n_pos = 0;
    if (pos != ZN_OBJ_NULL) {
        if (!zn_obj_is_type(pos, &zn_type_tuple)) {
            zn_raise_ValueError(ZN_ERROR_TEXT("incompatible .zny file"));
        }
        n_pos = static_cast<const zn_obj_tuple_t *>(ZN_OBJ_TO_PTR(pos))->len;
    }
    bool has_kw = (prelude.scope_flags & ZN_SCOPE_FLAG_DEFKWARGS) != 0;
    if (n_pos != prelude.n_def_pos_args || has_kw != (kw != ZN_OBJ_NULL) || (has_kw && !zn_obj_is_type(kw, &zn_type_dict))) {
        zn_raise_ValueError(ZN_ERROR_TEXT("incompatible .zny file"));
    }
}

zn_obj_t zn_make_function_from_proto_fun(const zn_raw_code_t *rc, const zn_module_context_t *context, const zn_obj_t *def_args) {
    // Only compiled bytecode can become a function; anything else is a corrupt record.
    assert(rc != nullptr && rc->kind == ZN_CODE_BYTECODE);
    check_defaults(rc, def_args);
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
    // The closure's variables are read as cells: anything else comes from a changed .zny file.
    for (size_t i = 0; i < (n_closed_over & 0xff); i++) {
        if (!zn_obj_is_type(args[i], &zn_type_cell)) {
            zn_raise_ValueError(ZN_ERROR_TEXT("incompatible .zny file"));
        }
    }
    return zn_obj_new_closure(fun, n_closed_over & 0xff, args);
}
