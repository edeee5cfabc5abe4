// tuple: the immutable sequence, its items stored inline after the header.
#include "py/objtuple.h"
#include "py/objlist.h"
#include "py/runtime.h"
#include "py/sequence.h"

// The one empty tuple: every maker returns it for length 0.
const zn_obj_tuple_t zn_const_empty_tuple_obj = {{&zn_type_tuple}, 0};

// Length 0 returns the shared constant, so a caller that fills the slots itself must check n
// before writing. With items null the n slots are left for the caller, which is how
// zn_obj_tuple_binary_op builds its results without a temporary array.
zn_obj_t zn_obj_new_tuple(size_t n, const zn_obj_t *items) {
    if (n == 0) {
        return zn_const_empty_tuple;
    }
    zn_obj_tuple_t *o = zn_obj_malloc_var<zn_obj_tuple_t, zn_obj_t>(n, &zn_type_tuple);
    o->len = n;
    if (items != nullptr) {
        zn_copy_bytes(o->items, items, n * sizeof(zn_obj_t));
    }
    return ZN_OBJ_FROM_PTR(o);
}

// PRINT_JSON needs print to be the base of a zn_print_ext_t, because the separator is read from
// there. Other kinds use round brackets and switch to PRINT_REPR, so that string items keep their
// quotes: str(('a',)) gives ('a',).
void zn_obj_tuple_print(const zn_print_t *print, zn_obj_t o_in, zn_print_kind_t kind) {
    zn_obj_tuple_t *o = static_cast<zn_obj_tuple_t *>(ZN_OBJ_TO_PTR(o_in));
    const char *item_separator = ", ";
    if (kind == PRINT_JSON) {
        zn_print_str(print, "[");
        item_separator = reinterpret_cast<const zn_print_ext_t *>(print)->item_separator;
    } else {
        zn_print_str(print, "(");
        kind = PRINT_REPR;
    }
    for (size_t i = 0; i < o->len; i++) {
        if (i > 0) {
            zn_print_str(print, item_separator);
        }
        zn_obj_print_helper(print, o->items[i], kind);
    }
    if (kind == PRINT_JSON) {
        zn_print_str(print, "]");
    } else {
        // A single item needs the trailing comma to read back as a tuple: (5,) rather than (5).
        if (o->len == 1) {
            zn_print_str(print, ",");
        }
        zn_print_str(print, ")");
    }
}

// tuple() gives the shared empty tuple, and a plain tuple argument is returned itself, since
// nothing can change it. Other arguments go through the iterator protocol and are copied into a
// new tuple.
zn_obj_t zn_obj_tuple_make_new(const zn_obj_type_t *type_in, size_t n_args, size_t n_kw, const zn_obj_t *args) {
    (void)type_in;
    zn_arg_check_num(n_args, n_kw, 0, 1, false);
    if (n_args == 0) {
        return zn_const_empty_tuple;
    }
    if (zn_obj_is_type(args[0], &zn_type_tuple)) {
        return args[0];
    }
    // Collect the items into a temporary array that doubles when full.
    size_t alloc = 4;
    size_t len = 0;
    zn_obj_t *items = m_new(zn_obj_t, alloc);
    zn_obj_t iterable = zn_getiter(args[0], nullptr);
    zn_obj_t item;
    while ((item = zn_iternext(iterable)) != ZN_OBJ_NULL) {
        // With alloc 4, the fifth item finds len 4 and grows the array to 8 before it is stored.
        // m_renew takes the old size too, so alloc is doubled after the call.
        if (len >= alloc) {
            items = m_renew(zn_obj_t, items, alloc, alloc * 2);
            alloc *= 2;
        }
        items[len++] = item;
    }
    zn_obj_t tuple = zn_obj_new_tuple(len, items);
    m_del(zn_obj_t, items, alloc);
    return tuple;
}

// A right operand counts as a tuple when its type iterates as a tuple (named tuples, attribute
// tuples) or when it is an instance of a Python subclass of tuple.
static zn_obj_tuple_t *tuple_operand(zn_obj_t o) {
    if (!zn_obj_is_obj(o)) {
        return nullptr;
    }
    const zn_obj_type_t *t = zn_obj_get_type(o);
    if (ZN_OBJ_TYPE_HAS_SLOT(t, iter) && (t->flags & ZN_TYPE_FLAG_ITER_MASK) == ZN_TYPE_FLAG_ITER_IS_GETITER &&
        ZN_OBJ_TYPE_GET_SLOT(t, iter) == zn_obj_tuple_getiter) {
        return static_cast<zn_obj_tuple_t *>(ZN_OBJ_TO_PTR(o));
    }
    if (zn_obj_is_subclass_fast(ZN_OBJ_FROM_PTR(t), ZN_OBJ_FROM_PTR(&zn_type_tuple))) {
        // The items of a subclass instance live in its native object, not in the instance, so that
        // object is what gets returned.
        zn_obj_t native = zn_obj_cast_to_native_base(o, ZN_OBJ_FROM_PTR(&zn_type_tuple));
        if (native != ZN_OBJ_NULL) {
            return static_cast<zn_obj_tuple_t *>(ZN_OBJ_TO_PTR(native));
        }
    }
    return nullptr;
}

zn_obj_t zn_obj_tuple_unary_op(zn_unary_op_t op, zn_obj_t self_in) {
    zn_obj_tuple_t *self = static_cast<zn_obj_tuple_t *>(ZN_OBJ_TO_PTR(self_in));
    switch (op) {
        case ZN_UNARY_OP_BOOL:
            return zn_obj_new_bool(self->len != 0);
        case ZN_UNARY_OP_HASH: {
            // The sum of the item hashes from a seed that is constant within one build; nested
            // tuples recurse here.
            zn_cstack_check();
            zn_uint_t hash = reinterpret_cast<zn_uint_t>(&zn_const_empty_tuple_obj);
            for (size_t i = 0; i < self->len; i++) {
                // Addition ignores order, so (1, 2) and (2, 1) hash alike; equality still tells
                // them apart.
                hash += static_cast<zn_uint_t>(ZN_OBJ_SMALL_INT_VALUE(zn_unary_op(ZN_UNARY_OP_HASH, self->items[i])));
            }
            // The small int keeps the low 31 bits of the sum.
            return ZN_OBJ_NEW_SMALL_INT(static_cast<zn_int_t>(hash));
        }
        case ZN_UNARY_OP_LEN:
            return ZN_OBJ_NEW_SMALL_INT(static_cast<zn_int_t>(self->len));
        default:
            return ZN_OBJ_NULL;
    }
}

// ZN_OBJ_NULL reports an unsupported operation or operand. lhs must already have the tuple layout,
// while rhs is checked by tuple_operand. Lengths exclude the field pointer of an attribute tuple,
// so adding or multiplying one gives a plain tuple.
zn_obj_t zn_obj_tuple_binary_op(zn_binary_op_t op, zn_obj_t lhs, zn_obj_t rhs) {
    zn_obj_tuple_t *o = static_cast<zn_obj_tuple_t *>(ZN_OBJ_TO_PTR(lhs));
    switch (op) {
        case ZN_BINARY_OP_ADD:
        case ZN_BINARY_OP_INPLACE_ADD: {
            zn_obj_tuple_t *p = tuple_operand(rhs);
            if (p == nullptr) {
                return ZN_OBJ_NULL;
            }
            size_t n;
            // The sum is checked before allocation: a wrapped length would give a block too small
            // for the two copies below.
            if (__builtin_add_overflow(o->len, p->len, &n)) {
                m_malloc_fail(SIZE_MAX);
            }
            zn_obj_t res = zn_obj_new_tuple(n, nullptr);
            // n is 0 just when both operands are empty; the result is then the shared constant,
            // which must not be written.
            if (n == 0) {
                return res;
            }
            zn_obj_tuple_t *s = static_cast<zn_obj_tuple_t *>(ZN_OBJ_TO_PTR(res));
            memcpy(s->items, o->items, o->len * sizeof(zn_obj_t));
            // For (1, 2) + (3,), n is 3 and the right items start at slot 2.
            memcpy(s->items + o->len, p->items, p->len * sizeof(zn_obj_t));
            return res;
        }
        case ZN_BINARY_OP_MULTIPLY:
        case ZN_BINARY_OP_INPLACE_MULTIPLY: {
            zn_int_t n;
            if (!zn_obj_get_int_maybe(rhs, &n)) {
                return ZN_OBJ_NULL;
            }
            // Python treats a negative count as zero, so (1, 2) * -3 is ().
            if (n <= 0) {
                return zn_const_empty_tuple;
            }
            // (1, 2) * 3 gives count 6. An empty tuple gives 0 whatever n is, and the copy below
            // is then skipped because the result is the shared constant.
            size_t count = zn_seq_multiply_len(o->len, static_cast<size_t>(n));
            zn_seq_checked_bytes(count, sizeof(zn_obj_t));
            zn_obj_t res = zn_obj_new_tuple(count, nullptr);
            if (count != 0) {
                zn_obj_tuple_t *s = static_cast<zn_obj_tuple_t *>(ZN_OBJ_TO_PTR(res));
                zn_seq_multiply(o->items, sizeof(zn_obj_t), o->len, static_cast<size_t>(n), s->items);
            }
            return res;
        }
        case ZN_BINARY_OP_EQUAL:
        case ZN_BINARY_OP_LESS:
        case ZN_BINARY_OP_LESS_EQUAL:
        case ZN_BINARY_OP_MORE:
        case ZN_BINARY_OP_MORE_EQUAL: {
            zn_obj_tuple_t *p = tuple_operand(rhs);
            if (p == nullptr) {
                return ZN_OBJ_NULL;
            }
            // The references hold addresses of these locals and of the len fields, so they are
            // valid just for this call.
            zn_obj_t *items1 = o->items, *items2 = p->items;
            zn_seq_ref_t s1 = {&items1, &o->len}, s2 = {&items2, &p->len};
            return zn_obj_new_bool(zn_seq_cmp_objs(op, &s1, &s2));
        }
        default:
            return ZN_OBJ_NULL;
    }
}

// Takes native tuples and instances of user subclasses, since instance_subscr passes the instance
// itself. A type whose subscr slot is another function is unwrapped to its native tuple first.
zn_obj_t zn_obj_tuple_subscr(zn_obj_t self_in, zn_obj_t index, zn_obj_t value) {
    if (value != ZN_OBJ_SENTINEL) {
        // Stores and deletes are not supported.
        return ZN_OBJ_NULL;
    }
    const zn_obj_type_t *t = zn_obj_get_type(self_in);
    if (!ZN_OBJ_TYPE_HAS_SLOT(t, subscr) || ZN_OBJ_TYPE_GET_SLOT(t, subscr) != zn_obj_tuple_subscr) {
        self_in = zn_obj_cast_to_native_base(self_in, ZN_OBJ_FROM_PTR(&zn_type_tuple));
    }
    zn_obj_tuple_t *self = static_cast<zn_obj_tuple_t *>(ZN_OBJ_TO_PTR(self_in));
    if (zn_obj_is_type(index, &zn_type_slice)) {
        zn_bound_slice_t slice;
        if (!zn_seq_get_fast_slice_indexes(self->len, index, &slice)) {
            zn_raise_NotImplementedError(ZN_ERROR_TEXT("only slices with step=1 (aka None) are supported"));
        }
        // For (1, 2, 3, 4)[1:3], start is 1 and stop is 3, so two items are copied from slot 1. An
        // empty range gives the shared empty tuple.
        return zn_obj_new_tuple(static_cast<size_t>(slice.stop - slice.start), self->items + slice.start);
    }
    size_t index_value = zn_get_index(self->base.type, self->len, index, false);
    return self->items[index_value];
}

static zn_obj_t tuple_count(zn_obj_t self_in, zn_obj_t value) {
    zn_obj_tuple_t *self = static_cast<zn_obj_tuple_t *>(ZN_OBJ_TO_PTR(self_in));
    zn_obj_t *items = self->items;
    zn_seq_ref_t seq = {&items, &self->len};
    return zn_seq_count_obj(&seq, value);
}
ZN_DEFINE_CONST_FUN_OBJ_2(zn_obj_tuple_count_obj, tuple_count);

static zn_obj_t tuple_index(size_t n_args, const zn_obj_t *args) {
    zn_obj_tuple_t *self = static_cast<zn_obj_tuple_t *>(ZN_OBJ_TO_PTR(args[0]));
    zn_obj_t *items = self->items;
    zn_seq_ref_t seq = {&items, &self->len};
    return zn_seq_index_obj(&seq, n_args, args);
}
ZN_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(zn_obj_tuple_index_obj, 2, 4, tuple_index);

static const zn_rom_map_elem_t tuple_locals_dict_table[] = {
    {ZN_ROM_QSTR(ZN_QSTR_count), ZN_ROM_PTR(&zn_obj_tuple_count_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_index), ZN_ROM_PTR(&zn_obj_tuple_index_obj)},
};
static ZN_DEFINE_CONST_DICT(tuple_locals_dict, tuple_locals_dict_table);

ZN_DEFINE_CONST_OBJ_TYPE(zn_type_tuple, ZN_QSTR_tuple, ZN_TYPE_FLAG_JSON,
                         make_new, zn_obj_tuple_make_new,
                         print, zn_obj_tuple_print,
                         unary_op, zn_obj_tuple_unary_op,
                         binary_op, zn_obj_tuple_binary_op,
                         subscr, zn_obj_tuple_subscr,
                         iter, zn_obj_tuple_getiter,
                         locals_dict, &tuple_locals_dict);

// Iteration over (tuple, index) in the caller's buffer.
typedef struct _zn_obj_tuple_it_t {
    zn_obj_base_t base;
    zn_fun_1_t iternext;
    zn_obj_tuple_t *tuple;
    size_t cur;
} zn_obj_tuple_it_t;

// ZN_OBJ_NULL marks the end. cur is not advanced then, so further calls keep reporting the end.
static zn_obj_t tuple_it_iternext(zn_obj_t self_in) {
    zn_obj_tuple_it_t *self = static_cast<zn_obj_tuple_it_t *>(ZN_OBJ_TO_PTR(self_in));
    if (self->cur < self->tuple->len) {
        return self->tuple->items[self->cur++];
    }
    return ZN_OBJ_NULL;
}

// o_in must have the tuple layout; zn_obj_instance_getiter passes the native object for
// subclasses. The address of this function is also the mark by which tuple_operand recognises
// tuple-like types, so a type that puts it in its iter slot must share that layout.
zn_obj_t zn_obj_tuple_getiter(zn_obj_t o_in, zn_obj_iter_buf_t *iter_buf) {
    zn_obj_tuple_it_t *o = zn_obj_iter_storage<zn_obj_tuple_it_t>(iter_buf);
    o->base.type = &zn_type_polymorph_iter;
    o->iternext = tuple_it_iternext;
    o->tuple = static_cast<zn_obj_tuple_t *>(ZN_OBJ_TO_PTR(o_in));
    o->cur = 0;
    return ZN_OBJ_FROM_PTR(o);
}

// Hands out a pointer into the tuple itself, not a copy, so it holds as long as the tuple does.
void zn_obj_tuple_get(zn_obj_t self_in, size_t *len, zn_obj_t **items) {
    zn_obj_tuple_t *self = static_cast<zn_obj_tuple_t *>(ZN_OBJ_TO_PTR(self_in));
    *len = self->len;
    *items = &self->items[0];
}

void zn_obj_tuple_del(zn_obj_t self_in) {
    zn_obj_tuple_t *self = static_cast<zn_obj_tuple_t *>(ZN_OBJ_TO_PTR(self_in));
    m_free(self);
}

// ---- Attribute tuples ----

void zn_obj_attrtuple_print_helper(const zn_print_t *print, const qstr *fields, zn_obj_tuple_t *o) {
    zn_print_str(print, "(");
    for (size_t i = 0; i < o->len; i++) {
        if (i > 0) {
            zn_print_str(print, ", ");
        }
        zn_printf(print, "%q=", fields[i]);
        zn_obj_print_helper(print, o->items[i], PRINT_REPR);
    }
    zn_print_str(print, ")");
}

void zn_obj_attrtuple_print(const zn_print_t *print, zn_obj_t o_in, zn_print_kind_t kind) {
    (void)kind;
    zn_obj_tuple_t *o = static_cast<zn_obj_tuple_t *>(ZN_OBJ_TO_PTR(o_in));
    // The field names sit one slot past the last item, where zn_obj_new_attrtuple put them; len
    // does not count that slot.
    const qstr *fields = static_cast<const qstr *>(ZN_OBJ_TO_PTR(o->items[o->len]));
    zn_obj_attrtuple_print_helper(print, fields, o);
}

// Serves loads alone. An unknown name or a store leaves dest as it was, which tells the caller
// that nothing was done.
void zn_obj_attrtuple_attr(zn_obj_t self_in, qstr attr, zn_obj_t *dest) {
    if (dest[0] == ZN_OBJ_NULL) {
        zn_obj_tuple_t *self = static_cast<zn_obj_tuple_t *>(ZN_OBJ_TO_PTR(self_in));
        size_t len = self->len;
        const qstr *fields = static_cast<const qstr *>(ZN_OBJ_TO_PTR(self->items[len]));
        for (size_t i = 0; i < len; i++) {
            if (fields[i] == attr) {
                dest[0] = self->items[i];
                return;
            }
        }
    }
}

zn_obj_t zn_obj_new_attrtuple(const qstr *fields, size_t n, const zn_obj_t *items) {
    // One extra slot holds the fields pointer: with two names, three slots are allocated and len
    // is 2. The names are not copied, so their array must outlive the tuple.
    zn_obj_tuple_t *o = zn_obj_malloc_var<zn_obj_tuple_t, zn_obj_t>(n + 1, &zn_type_attrtuple);
    o->len = n;
    for (size_t i = 0; i < n; i++) {
        o->items[i] = items[i];
    }
    o->items[n] = ZN_OBJ_FROM_PTR(fields);
    return ZN_OBJ_FROM_PTR(o);
}

// Without make_new the type cannot be called or used as a base class, and it has no locals dict to
// offer count or index. Sharing the tuple slots makes it compare with plain tuples by items alone.
ZN_DEFINE_CONST_OBJ_TYPE(zn_type_attrtuple, ZN_QSTR_tuple, ZN_TYPE_FLAG_NONE,
                         print, zn_obj_attrtuple_print,
                         unary_op, zn_obj_tuple_unary_op,
                         binary_op, zn_obj_tuple_binary_op,
                         attr, zn_obj_attrtuple_attr,
                         subscr, zn_obj_tuple_subscr,
                         iter, zn_obj_tuple_getiter);
