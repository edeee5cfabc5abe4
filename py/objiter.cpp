// Iterator types: enumerate, zip, map, filter, reversed, the __getitem__ iterator and the
// polymorphic iterators through which C code defines an iterator by one function.
#include "py/runtime.h"
#include "py/sequence.h"
#include "py/objtuple.h"

// ---- Polymorphic iterators ----

static zn_obj_t polymorph_it_iternext(zn_obj_t self_in) {
    // The cast relies on a shared layout: the object starts with its base, followed at once by the
    // iternext function pointer, and the private state of the concrete iterator comes after. The
    // list iterator in py/objlist.cpp is laid out this way.
    zn_obj_polymorph_iter_t *self = static_cast<zn_obj_polymorph_iter_t *>(ZN_OBJ_TO_PTR(self_in));
    // The whole object is passed on, so the stored function can cast it to its own larger struct
    // and reach its state.
    return self->iternext(self_in);
}

ZN_DEFINE_CONST_OBJ_TYPE(zn_type_polymorph_iter, ZN_QSTR_iterator, ZN_TYPE_FLAG_ITER_NEXT,
                         iternext, polymorph_it_iternext);

// Reached through the __del__ entry of the type's locals dict. It forwards to the function stored
// in the object, so each C iterator can bring its own cleanup.
static zn_obj_t polymorph_it_del(zn_obj_t self_in) {
    zn_obj_polymorph_iter_with_finaliser_t *self =
        static_cast<zn_obj_polymorph_iter_with_finaliser_t *>(ZN_OBJ_TO_PTR(self_in));
    return self->finaliser(self_in);
}
static ZN_DEFINE_CONST_FUN_OBJ_1(polymorph_it_del_obj, polymorph_it_del);

static const zn_rom_map_elem_t polymorph_it_locals_dict_table[] = {
    {ZN_ROM_QSTR(ZN_QSTR___del__), ZN_ROM_PTR(&polymorph_it_del_obj)},
};
static ZN_DEFINE_CONST_DICT(polymorph_it_locals_dict, polymorph_it_locals_dict_table);

// Both polymorphic types share one iternext slot function, which reads the object through the
// plain struct. The iternext field must therefore sit at the same offset in the struct with a
// finaliser.
ZN_DEFINE_CONST_OBJ_TYPE(zn_type_polymorph_iter_with_finaliser, ZN_QSTR_iterator, ZN_TYPE_FLAG_ITER_NEXT,
                         iternext, polymorph_it_iternext,
                         locals_dict, &polymorph_it_locals_dict);

// ---- The iterator of objects that only define __getitem__ ----

typedef struct _zn_obj_getitem_iter_t {
    zn_obj_base_t base;
    zn_obj_t args[3]; // the bound __getitem__ (function, self), then the index as a small int
} zn_obj_getitem_iter_t;

// Yields self[0], self[1] and so on by calling the bound method under an exception handler, and
// turns the exceptions that mean the end into the null word.
static zn_obj_t getitem_iternext(zn_obj_t self_in) {
    zn_obj_getitem_iter_t *self = static_cast<zn_obj_getitem_iter_t *>(ZN_OBJ_TO_PTR(self_in));
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        // One positional argument and no keywords: the call reads function, self and index
        // straight from args, which is why the three are kept side by side in that order.
        zn_obj_t value = zn_call_method_n_kw(1, 0, self->args);
        // The index moves on only after the call has succeeded, so a step that raises leaves it
        // where it was.
        self->args[2] = ZN_OBJ_NEW_SMALL_INT(ZN_OBJ_SMALL_INT_VALUE(self->args[2]) + 1);
        // The handler lives in this frame and must be unlinked before returning, or a later raise
        // would jump into a dead frame.
        nlr_pop();
        return value;
    }
    // StopIteration or IndexError (exactly these classes) end the iteration.
    zn_obj_base_t *exc = static_cast<zn_obj_base_t *>(nlr.ret_val);
    if (exc->type == &zn_type_StopIteration || exc->type == &zn_type_IndexError) {
        return ZN_OBJ_NULL;
    }
    // Everything else, subclasses of those two included, is raised again for the caller with the
    // same exception object.
    nlr_jump(nlr.ret_val);
}

ZN_DEFINE_CONST_OBJ_TYPE(zn_type_getitem_iter, ZN_QSTR_iterator, ZN_TYPE_FLAG_ITER_NEXT,
                         iternext, getitem_iternext);

zn_obj_t zn_obj_new_getitem_iter(zn_obj_t *args, zn_obj_iter_buf_t *iter_buf) {
    zn_obj_getitem_iter_t *o = zn_obj_iter_storage<zn_obj_getitem_iter_t>(iter_buf);
    o->base.type = &zn_type_getitem_iter;
    o->args[0] = args[0];
    o->args[1] = args[1];
    o->args[2] = ZN_OBJ_NEW_SMALL_INT(0);
    return ZN_OBJ_FROM_PTR(o);
}

// ---- enumerate ----

typedef struct _zn_obj_enumerate_t {
    zn_obj_base_t base;
    zn_obj_t iter;
    zn_int_t cur;
} zn_obj_enumerate_t;

static zn_obj_t enumerate_make_new(const zn_obj_type_t *type, size_t n_args, size_t n_kw, const zn_obj_t *args) {
    enum { ARG_iterable, ARG_start };
    static const zn_arg_t allowed_args[] = {
        {ZN_QSTR_iterable, ZN_ARG_REQUIRED | ZN_ARG_OBJ, {.u_obj = ZN_OBJ_NULL}},
        {ZN_QSTR_start, ZN_ARG_INT, {.u_int = 0}},
    };
    zn_arg_val_t vals[ZN_ARRAY_SIZE(allowed_args)];
    zn_arg_parse_all_kw_array(n_args, n_kw, args, ZN_ARRAY_SIZE(allowed_args), allowed_args, vals);
    zn_obj_enumerate_t *o = zn_obj_malloc<zn_obj_enumerate_t>(type);
    // No iterator buffer is passed, because the iterator is kept in the object and outlives this
    // call.
    o->iter = zn_getiter(vals[ARG_iterable].u_obj, nullptr);
    o->cur = vals[ARG_start].u_int;
    return ZN_OBJ_FROM_PTR(o);
}

static zn_obj_t enumerate_iternext(zn_obj_t self_in) {
    zn_obj_enumerate_t *self = static_cast<zn_obj_enumerate_t *>(ZN_OBJ_TO_PTR(self_in));
    zn_obj_t next = zn_iternext(self->iter);
    // The end is passed on before the counter is touched or a tuple is built.
    if (next == ZN_OBJ_NULL) {
        return ZN_OBJ_NULL;
    }
    // The pair carries the count before the increment: with start 5 the first pair holds 5, the
    // second 6.
    zn_obj_t items[] = {zn_obj_new_int(self->cur), next};
    // The addition is done unsigned because signed overflow is undefined in C++.
    self->cur = static_cast<zn_int_t>(static_cast<zn_uint_t>(self->cur) + 1);
    return zn_obj_new_tuple(2, items);
}

ZN_DEFINE_CONST_OBJ_TYPE(zn_type_enumerate, ZN_QSTR_enumerate, ZN_TYPE_FLAG_ITER_NEXT,
                         make_new, enumerate_make_new,
                         iternext, enumerate_iternext);

// ---- zip ----

typedef struct _zn_obj_zip_t {
    zn_obj_base_t base;
    size_t n_iters;
    zn_obj_t iters[];
} zn_obj_zip_t;

static zn_obj_t zip_make_new(const zn_obj_type_t *type, size_t n_args, size_t n_kw, const zn_obj_t *args) {
    zn_arg_check_num(n_args, n_kw, 0, ZN_OBJ_FUN_ARGS_MAX, false);
    // The iterators are stored inline after the header, one slot per argument.
    zn_obj_zip_t *o = zn_obj_malloc_var<zn_obj_zip_t, zn_obj_t>(n_args, type);
    o->n_iters = n_args;
    for (size_t i = 0; i < n_args; i++) {
        o->iters[i] = zn_getiter(args[i], nullptr);
    }
    return ZN_OBJ_FROM_PTR(o);
}

static zn_obj_t zip_iternext(zn_obj_t self_in) {
    zn_obj_zip_t *self = static_cast<zn_obj_zip_t *>(ZN_OBJ_TO_PTR(self_in));
    // Without this test, zip() with no arguments would never meet an exhausted iterator and would
    // yield empty tuples forever.
    if (self->n_iters == 0) {
        return ZN_OBJ_NULL;
    }
    // A new tuple is made for each step and filled in place, so tuples handed out earlier do not
    // change.
    zn_obj_tuple_t *tuple = static_cast<zn_obj_tuple_t *>(ZN_OBJ_TO_PTR(zn_obj_new_tuple(self->n_iters, nullptr)));
    for (size_t i = 0; i < self->n_iters; i++) {
        zn_obj_t next = zn_iternext(self->iters[i]);
        if (next == ZN_OBJ_NULL) {
            // The shortest input ends the iteration, and items already taken from earlier
            // iterators in this step are dropped. For [1, 2, 3] and [4], the first step gives (1,
            // 4); the second takes 2, finds the other input finished and discards it.
            zn_obj_tuple_del(ZN_OBJ_FROM_PTR(tuple));
            return ZN_OBJ_NULL;
        }
        tuple->items[i] = next;
    }
    return ZN_OBJ_FROM_PTR(tuple);
}

ZN_DEFINE_CONST_OBJ_TYPE(zn_type_zip, ZN_QSTR_zip, ZN_TYPE_FLAG_ITER_NEXT,
                         make_new, zip_make_new,
                         iternext, zip_iternext);

// ---- map ----

typedef struct _zn_obj_map_t {
    zn_obj_base_t base;
    size_t n_iters;
    zn_obj_t fun;
    zn_obj_t iters[];
} zn_obj_map_t;

static zn_obj_t map_make_new(const zn_obj_type_t *type, size_t n_args, size_t n_kw, const zn_obj_t *args) {
    // At least a function and one iterable are required, so n_args - 1 below is 1 or more and
    // cannot wrap.
    zn_arg_check_num(n_args, n_kw, 2, ZN_OBJ_FUN_ARGS_MAX, false);
    zn_obj_map_t *o = zn_obj_malloc_var<zn_obj_map_t, zn_obj_t>(n_args - 1, type);
    o->n_iters = n_args - 1;
    o->fun = args[0];
    for (size_t i = 0; i < n_args - 1; i++) {
        o->iters[i] = zn_getiter(args[i + 1], nullptr);
    }
    return ZN_OBJ_FROM_PTR(o);
}

static zn_obj_t map_iternext(zn_obj_t self_in) {
    zn_obj_map_t *self = static_cast<zn_obj_map_t *>(ZN_OBJ_TO_PTR(self_in));
    zn_obj_t *nextses = m_new(zn_obj_t, self->n_iters);
    for (size_t i = 0; i < self->n_iters; i++) {
        zn_obj_t next = zn_iternext(self->iters[i]);
        if (next == ZN_OBJ_NULL) {
            // The function is not called for an incomplete set of arguments; m_del is given the
            // same count as m_new.
            m_del(zn_obj_t, nextses, self->n_iters);
            return ZN_OBJ_NULL;
        }
        nextses[i] = next;
    }
    return zn_call_function_n_kw(self->fun, self->n_iters, 0, nextses);
}

ZN_DEFINE_CONST_OBJ_TYPE(zn_type_map, ZN_QSTR_map, ZN_TYPE_FLAG_ITER_NEXT,
                         make_new, map_make_new,
                         iternext, map_iternext);

// ---- filter ----

typedef struct _zn_obj_filter_t {
    zn_obj_base_t base;
    zn_obj_t fun;
    zn_obj_t iter;
} zn_obj_filter_t;

static zn_obj_t filter_make_new(const zn_obj_type_t *type, size_t n_args, size_t n_kw, const zn_obj_t *args) {
    zn_arg_check_num(n_args, n_kw, 2, 2, false);
    zn_obj_filter_t *o = zn_obj_malloc<zn_obj_filter_t>(type);
    o->fun = args[0];
    o->iter = zn_getiter(args[1], nullptr);
    return ZN_OBJ_FROM_PTR(o);
}

static zn_obj_t filter_iternext(zn_obj_t self_in) {
    zn_obj_filter_t *self = static_cast<zn_obj_filter_t *>(ZN_OBJ_TO_PTR(self_in));
    zn_obj_t next;
    while ((next = zn_iternext(self->iter)) != ZN_OBJ_NULL) {
        // With None as the function, the item's own truth value decides. The item is yielded, not
        // the function's result: filter(None, [0, 3]) skips 0 and yields 3.
        zn_obj_t val = self->fun != zn_const_none ? zn_call_function_n_kw(self->fun, 1, 0, &next) : next;
        if (zn_obj_is_true(val)) {
            return next;
        }
    }
    return ZN_OBJ_NULL;
}

ZN_DEFINE_CONST_OBJ_TYPE(zn_type_filter, ZN_QSTR_filter, ZN_TYPE_FLAG_ITER_NEXT,
                         make_new, filter_make_new,
                         iternext, filter_iternext);

// ---- reversed ----

typedef struct _zn_obj_reversed_t {
    zn_obj_base_t base;
    // Read live at each step, so an item replaced before its turn is seen in its new form.
    zn_obj_t seq;
    zn_uint_t cur_index; // items still to yield
} zn_obj_reversed_t;

static zn_obj_t reversed_make_new(const zn_obj_type_t *type, size_t n_args, size_t n_kw, const zn_obj_t *args) {
    zn_arg_check_num(n_args, n_kw, 1, 1, false);
    // An object with __reversed__ gives its own answer.
    zn_obj_t dest[2];
    zn_load_method_maybe(args[0], ZN_QSTR___reversed__, dest);
    if (dest[0] != ZN_OBJ_NULL) {
        // The result is returned as it is, so reversed() need not produce an object of this type.
        return zn_call_method_n_kw(0, 0, dest);
    }
    zn_obj_reversed_t *o = zn_obj_malloc<zn_obj_reversed_t>(type);
    o->seq = args[0];
    // The length is taken once, here; items appended to the sequence later are not visited.
    o->cur_index = static_cast<zn_uint_t>(zn_obj_get_int(zn_obj_len(args[0])));
    return ZN_OBJ_FROM_PTR(o);
}

static zn_obj_t reversed_iternext(zn_obj_t self_in) {
    zn_obj_reversed_t *self = static_cast<zn_obj_reversed_t *>(ZN_OBJ_TO_PTR(self_in));
    if (self->cur_index == 0) {
        return ZN_OBJ_NULL;
    }
    // Decrementing first turns the count into an index: length 3 gives 2, 1, 0, and then the test
    // above ends the iteration on this and later calls.
    self->cur_index -= 1;
    // The sentinel as value asks the subscript slot for a load, as opposed to a store or a delete.
    return zn_obj_subscr(self->seq, zn_obj_new_int_from_uint(self->cur_index), ZN_OBJ_SENTINEL);
}

ZN_DEFINE_CONST_OBJ_TYPE(zn_type_reversed, ZN_QSTR_reversed, ZN_TYPE_FLAG_ITER_NEXT,
                         make_new, reversed_make_new,
                         iternext, reversed_iternext);
