// Closures: a function with captured values (usually cells) passed before the call's own arguments.

#include "py/objfun.h"
#include "py/runtime.h"

// Argument arrays up to this many words are built on the machine stack.
#define CLOSURE_LOCAL_ARGS (5)

// The callee sees the captured values first, then the positional arguments, then the keyword
// pairs. With 2 captured values, 1 positional and 1 keyword argument, n_call is 3 and n_total is
// 5, which still fits the stack array, and the function is called with 3 positional arguments and
// 1 keyword.
static zn_obj_t closure_call(zn_obj_t self_in, size_t n_args, size_t n_kw, const zn_obj_t *args) {
    const zn_obj_closure_t *self = static_cast<const zn_obj_closure_t *>(ZN_OBJ_TO_PTR(self_in));
    size_t n_closed = self->n_closed;
    // A keyword argument takes two words, its name and its value, while n_kw counts pairs.
    size_t n_call = n_args + 2 * n_kw;
    size_t n_total = n_closed + n_call;
    if (n_total <= CLOSURE_LOCAL_ARGS) {
        zn_obj_t args2[CLOSURE_LOCAL_ARGS];
        memcpy(args2, self->closed, n_closed * sizeof(zn_obj_t));
        if (n_call != 0) {
            memcpy(args2 + n_closed, args, n_call * sizeof(zn_obj_t));
        }
        return zn_call_function_n_kw(self->fun, n_closed + n_args, n_kw, args2);
    }
    zn_obj_t *args2 = m_new(zn_obj_t, n_total);
    memcpy(args2, self->closed, n_closed * sizeof(zn_obj_t));
    memcpy(args2 + n_closed, args, n_call * sizeof(zn_obj_t));
    zn_obj_t res = zn_call_function_n_kw(self->fun, n_closed + n_args, n_kw, args2);
    m_del(zn_obj_t, args2, n_total);
    return res;
}

static void closure_attr(zn_obj_t self_in, qstr attr, zn_obj_t *dest) {
    if (dest[0] != ZN_OBJ_NULL) {
        return; // loads only
    }
    const zn_obj_closure_t *self = static_cast<const zn_obj_closure_t *>(ZN_OBJ_TO_PTR(self_in));
    // Lookup goes to the wrapped function, so a closure shows that function's attributes rather
    // than any of its own.
    zn_load_method_maybe(self->fun, attr, dest);
}

ZN_DEFINE_CONST_OBJ_TYPE(zn_type_closure, ZN_QSTR_closure, ZN_TYPE_FLAG_BIND_SELF, call, closure_call, attr, closure_attr);

// The values are copied into storage allocated with the object, so the caller may reuse its array.
// A captured cell is copied as a reference and stays shared with its other holders.
zn_obj_t zn_obj_new_closure(zn_obj_t fun, size_t n_closed, const zn_obj_t *closed) {
    zn_obj_closure_t *o = zn_obj_malloc_var<zn_obj_closure_t, zn_obj_t>(n_closed, &zn_type_closure);
    o->fun = fun;
    o->n_closed = n_closed;
    if (n_closed != 0) {
        memcpy(o->closed, closed, n_closed * sizeof(zn_obj_t));
    }
    return ZN_OBJ_FROM_PTR(o);
}
