// list: a growable array of object words. Slots past len always hold the null word, so the
// collector never sees stale references.
#include "py/objlist.h"
#include "py/bc.h"
#include "py/objfun.h"
#include "py/objtuple.h"
#include "py/runtime.h"
#include "py/sequence.h"

static zn_obj_list_t *list_new(size_t n);
static zn_obj_t list_extend(zn_obj_t self_in, zn_obj_t arg_in);
static zn_obj_t list_pop(size_t n_args, const zn_obj_t *args);

// Methods and slots work on instances of Python subclasses through their native list.
static zn_obj_list_t *native_list(zn_obj_t self_in) {
    if (!zn_obj_is_type(self_in, &zn_type_list)) {
        self_in = zn_obj_cast_to_native_base(self_in, ZN_OBJ_FROM_PTR(&zn_type_list));
    }
    return static_cast<zn_obj_list_t *>(ZN_OBJ_TO_PTR(self_in));
}

// The list as the sequence routines see it: its items and length, re-read after each call.
static inline zn_seq_ref_t list_ref(const zn_obj_list_t *o) { return {&o->items, &o->len}; }

static zn_obj_t *list_alloc_items(size_t n) {
    return static_cast<zn_obj_t *>(m_malloc(zn_seq_checked_bytes(n, sizeof(zn_obj_t))));
}

static void list_resize(zn_obj_list_t *o, size_t new_alloc) {
    o->items = static_cast<zn_obj_t *>(m_realloc(o->items, zn_seq_checked_bytes(new_alloc, sizeof(zn_obj_t))));
    if (new_alloc > o->alloc) {
        memset(o->items + o->alloc, 0, (new_alloc - o->alloc) * sizeof(zn_obj_t));
    }
    o->alloc = new_alloc;
}

static void list_print(const zn_print_t *print, zn_obj_t o_in, zn_print_kind_t kind) {
    zn_obj_list_t *o = native_list(o_in);
    const char *item_separator = ", ";
    if (kind == PRINT_JSON) {
        item_separator = reinterpret_cast<const zn_print_ext_t *>(print)->item_separator;
    } else {
        kind = PRINT_REPR;
    }
    zn_print_str(print, "[");
    for (size_t i = 0; i < o->len; i++) {
        if (i > 0) {
            zn_print_str(print, item_separator);
        }
        zn_obj_print_helper(print, o->items[i], kind);
    }
    zn_print_str(print, "]");
}

static zn_obj_t list_extend_from_iter(zn_obj_t list, zn_obj_t iterable) {
    zn_obj_t iter = zn_getiter(iterable, nullptr);
    zn_obj_t item;
    while ((item = zn_iternext(iter)) != ZN_OBJ_NULL) {
        zn_obj_list_append(list, item);
    }
    return list;
}

static zn_obj_t list_make_new(const zn_obj_type_t *type_in, size_t n_args, size_t n_kw, const zn_obj_t *args) {
    (void)type_in;
    zn_arg_check_num(n_args, n_kw, 0, 1, false);
    if (n_args == 0) {
        return zn_obj_new_list(0, nullptr);
    }
    zn_obj_t list = zn_obj_new_list(0, nullptr);
    return list_extend_from_iter(list, args[0]);
}

static zn_obj_t list_unary_op(zn_unary_op_t op, zn_obj_t self_in) {
    zn_obj_list_t *self = native_list(self_in);
    switch (op) {
        case ZN_UNARY_OP_BOOL:
            return zn_obj_new_bool(self->len != 0);
        case ZN_UNARY_OP_LEN:
            return ZN_OBJ_NEW_SMALL_INT(static_cast<zn_int_t>(self->len));
        default:
            return ZN_OBJ_NULL;
    }
}

static zn_obj_t list_binary_op(zn_binary_op_t op, zn_obj_t lhs, zn_obj_t rhs) {
    zn_obj_list_t *o = native_list(lhs);
    switch (op) {
        case ZN_BINARY_OP_ADD: {
            if (!zn_obj_is_type(rhs, &zn_type_list)) {
                return ZN_OBJ_NULL;
            }
            zn_obj_list_t *p = static_cast<zn_obj_list_t *>(ZN_OBJ_TO_PTR(rhs));
            size_t n;
            if (__builtin_add_overflow(o->len, p->len, &n)) {
                m_malloc_fail(SIZE_MAX);
            }
            zn_obj_list_t *s = list_new(n);
            memcpy(s->items, o->items, o->len * sizeof(zn_obj_t));
            memcpy(s->items + o->len, p->items, p->len * sizeof(zn_obj_t));
            return ZN_OBJ_FROM_PTR(s);
        }
        case ZN_BINARY_OP_INPLACE_ADD:
            list_extend(lhs, rhs);
            return lhs;
        case ZN_BINARY_OP_MULTIPLY: {
            zn_int_t n;
            if (!zn_obj_get_int_maybe(rhs, &n)) {
                return ZN_OBJ_NULL;
            }
            if (n < 0) {
                n = 0;
            }
            size_t count = zn_seq_multiply_len(o->len, static_cast<size_t>(n));
            zn_seq_checked_bytes(count, sizeof(zn_obj_t));
            zn_obj_list_t *s = list_new(count);
            zn_seq_multiply(o->items, sizeof(zn_obj_t), o->len, static_cast<size_t>(n), s->items);
            return ZN_OBJ_FROM_PTR(s);
        }
        case ZN_BINARY_OP_EQUAL:
        case ZN_BINARY_OP_LESS:
        case ZN_BINARY_OP_LESS_EQUAL:
        case ZN_BINARY_OP_MORE:
        case ZN_BINARY_OP_MORE_EQUAL: {
            if (!zn_obj_is_type(rhs, &zn_type_list)) {
                if (op == ZN_BINARY_OP_EQUAL) {
                    return zn_const_false;
                }
                return ZN_OBJ_NULL;
            }
            zn_obj_list_t *another = static_cast<zn_obj_list_t *>(ZN_OBJ_TO_PTR(rhs));
            zn_seq_ref_t s1 = list_ref(o), s2 = list_ref(another);
            return zn_obj_new_bool(zn_seq_cmp_objs(op, &s1, &s2));
        }
        default:
            return ZN_OBJ_NULL;
    }
}

static zn_obj_t list_subscr(zn_obj_t self_in, zn_obj_t index, zn_obj_t value) {
    zn_obj_list_t *self = native_list(self_in);
    index = zn_seq_plain_index(index);
    if (value == ZN_OBJ_NULL) {
        // Delete.
        if (zn_obj_is_type(index, &zn_type_slice)) {
            zn_bound_slice_t slice;
            if (!zn_seq_get_fast_slice_indexes(self->len, index, &slice)) {
                zn_raise_msg(&zn_type_NotImplementedError, nullptr);
            }
            size_t start = static_cast<size_t>(slice.start), stop = static_cast<size_t>(slice.stop);
            size_t removed = stop - start;
            memmove(self->items + start, self->items + stop, (self->len - stop) * sizeof(zn_obj_t));
            memset(self->items + self->len - removed, 0, removed * sizeof(zn_obj_t));
            self->len -= removed;
            return zn_const_none;
        }
        zn_obj_t args[2] = {self_in, index};
        list_pop(2, args);
        return zn_const_none;
    } else if (value == ZN_OBJ_SENTINEL) {
        // Load.
        if (zn_obj_is_type(index, &zn_type_slice)) {
            zn_bound_slice_t slice;
            if (!zn_seq_get_fast_slice_indexes(self->len, index, &slice)) {
                return zn_seq_extract_slice(self->items, &slice);
            }
            size_t n = static_cast<size_t>(slice.stop - slice.start);
            zn_obj_list_t *res = list_new(n);
            memcpy(res->items, self->items + slice.start, n * sizeof(zn_obj_t));
            return ZN_OBJ_FROM_PTR(res);
        }
        size_t index_val = zn_get_index(self->base.type, self->len, index, false);
        return self->items[index_val];
    } else {
        // Store.
        if (zn_obj_is_type(index, &zn_type_slice)) {
            size_t value_len;
            zn_obj_t *value_items;
            zn_obj_get_array(value, &value_len, &value_items);
            zn_bound_slice_t slice;
            if (!zn_seq_get_fast_slice_indexes(self->len, index, &slice)) {
                zn_raise_msg(&zn_type_NotImplementedError, nullptr);
            }
            // Assigning a list to a slice of itself: copy the source items first, since the
            // storage may move and items shift while the list changes.
            if (value_items == self->items && value_len != 0) {
                zn_obj_t *copy = list_alloc_items(value_len);
                memcpy(copy, value_items, value_len * sizeof(zn_obj_t));
                value_items = copy;
            }
            size_t start = static_cast<size_t>(slice.start), stop = static_cast<size_t>(slice.stop);
            size_t old_count = stop - start;
            if (value_len <= old_count) {
                size_t shrink = old_count - value_len;
                memcpy(self->items + start, value_items, value_len * sizeof(zn_obj_t));
                memmove(self->items + start + value_len, self->items + stop, (self->len - stop) * sizeof(zn_obj_t));
                memset(self->items + self->len - shrink, 0, shrink * sizeof(zn_obj_t));
                self->len -= shrink;
            } else {
                size_t grow = value_len - old_count;
                size_t new_len;
                if (__builtin_add_overflow(self->len, grow, &new_len)) {
                    m_malloc_fail(SIZE_MAX);
                }
                if (new_len > self->alloc) {
                    list_resize(self, new_len);
                }
                memmove(self->items + start + value_len, self->items + stop, (self->len - stop) * sizeof(zn_obj_t));
                memcpy(self->items + start, value_items, value_len * sizeof(zn_obj_t));
                self->len = new_len;
            }
            return zn_const_none;
        }
        zn_obj_list_store(self_in, index, value);
        return zn_const_none;
    }
}

// Iteration over (list, index); the length is read afresh each step, so appended items are visited.
typedef struct _zn_obj_list_it_t {
    zn_obj_base_t base;
    zn_fun_1_t iternext;
    zn_obj_t list;
    size_t cur;
} zn_obj_list_it_t;

static zn_obj_t list_it_iternext(zn_obj_t self_in) {
    zn_obj_list_it_t *self = static_cast<zn_obj_list_it_t *>(ZN_OBJ_TO_PTR(self_in));
    zn_obj_list_t *list = static_cast<zn_obj_list_t *>(ZN_OBJ_TO_PTR(self->list));
    if (self->cur < list->len) {
        return list->items[self->cur++];
    }
    return ZN_OBJ_NULL;
}

static zn_obj_t list_getiter(zn_obj_t o_in, zn_obj_iter_buf_t *iter_buf) {
    zn_obj_list_it_t *o = zn_obj_iter_storage<zn_obj_list_it_t>(iter_buf);
    o->base.type = &zn_type_polymorph_iter;
    o->iternext = list_it_iternext;
    o->list = ZN_OBJ_FROM_PTR(native_list(o_in));
    o->cur = 0;
    return ZN_OBJ_FROM_PTR(o);
}

zn_obj_t zn_obj_list_append(zn_obj_t self_in, zn_obj_t arg) {
    zn_obj_list_t *self = native_list(self_in);
    if (self->len >= self->alloc) {
        size_t new_alloc;
        if (__builtin_mul_overflow(self->alloc, static_cast<size_t>(2), &new_alloc)) {
            m_malloc_fail(SIZE_MAX);
        }
        list_resize(self, new_alloc < 4 ? 4 : new_alloc);
    }
    self->items[self->len++] = arg;
    return zn_const_none;
}

static zn_obj_t list_extend(zn_obj_t self_in, zn_obj_t arg_in) {
    if (zn_obj_is_type(arg_in, &zn_type_list)) {
        zn_obj_list_t *self = native_list(self_in);
        zn_obj_list_t *arg = static_cast<zn_obj_list_t *>(ZN_OBJ_TO_PTR(arg_in));
        size_t arg_len = arg->len; // read before a possible self-extension changes it
        size_t total;
        if (__builtin_add_overflow(self->len, arg_len, &total)) {
            m_malloc_fail(SIZE_MAX);
        }
        if (total > self->alloc) {
            size_t new_alloc;
            if (__builtin_add_overflow(total, static_cast<size_t>(4), &new_alloc)) {
                m_malloc_fail(SIZE_MAX);
            }
            list_resize(self, new_alloc);
        }
        memcpy(self->items + self->len, arg->items, arg_len * sizeof(zn_obj_t));
        self->len = total;
    } else {
        list_extend_from_iter(self_in, arg_in);
    }
    return zn_const_none;
}

zn_obj_t zn_obj_list_extend(zn_obj_t self_in, zn_obj_t arg_in) { return list_extend(self_in, arg_in); }

zn_obj_t zn_obj_list_pop(zn_obj_t self_in, size_t index) {
    zn_obj_list_t *self = native_list(self_in);
    zn_obj_t ret = self->items[index];
    self->len -= 1;
    memmove(self->items + index, self->items + index + 1, (self->len - index) * sizeof(zn_obj_t));
    self->items[self->len] = ZN_OBJ_NULL;
    // Halve the storage once per pop when less than half is used.
    if (self->alloc > 4 && self->len * 2 < self->alloc) {
        self->items = static_cast<zn_obj_t *>(m_realloc(self->items, (self->alloc / 2) * sizeof(zn_obj_t)));
        self->alloc /= 2;
    }
    return ret;
}

static zn_obj_t list_pop(size_t n_args, const zn_obj_t *args) {
    zn_obj_list_t *self = native_list(args[0]);
    if (self->len == 0) {
        zn_raise_IndexError_varg(ZN_ERROR_TEXT("pop from empty %q"), ZN_QSTR_list);
    }
    zn_obj_t at = n_args == 1 ? ZN_OBJ_NEW_SMALL_INT(-1) : zn_seq_plain_index(args[1]);
    if (self->len == 0) {
        // The conversion emptied the list.
        zn_raise_IndexError_varg(ZN_ERROR_TEXT("pop from empty %q"), ZN_QSTR_list);
    }
    size_t index = zn_get_index(self->base.type, self->len, at, false);
    return zn_obj_list_pop(ZN_OBJ_FROM_PTR(self), index);
}
static ZN_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(list_pop_obj, 1, 2, list_pop);

void zn_obj_list_store(zn_obj_t self_in, zn_obj_t index, zn_obj_t value) {
    zn_obj_list_t *self = native_list(self_in);
    index = zn_seq_plain_index(index);
    size_t i = zn_get_index(self->base.type, self->len, index, false);
    self->items[i] = value;
}

// a < b for keys other than two exact tuples: two small ints or two strs by their own
// comparison, the rest by the operator.
ZN_NOINLINE static zn_obj_t sort_less_other(zn_obj_t a, zn_obj_t b) {
    zn_obj_t plain = zn_seq_less_plain(a, b);
    if (plain != ZN_OBJ_NULL) {
        return plain;
    }
    return zn_binary_op(ZN_BINARY_OP_LESS, a, b);
}

// a < b as the operator gives it. Two exact tuples (the usual key of a sort on several fields)
// go straight to the item-by-item comparison the tuple operator makes. Out of line, so that the
// frame of the recursive sort stays as it was.
ZN_NOINLINE static zn_obj_t sort_less(zn_obj_t a, zn_obj_t b) {
    if (zn_obj_is_type(a, &zn_type_tuple) && zn_obj_is_type(b, &zn_type_tuple)) {
        const zn_obj_tuple_t *ta = static_cast<const zn_obj_tuple_t *>(ZN_OBJ_TO_PTR(a));
        const zn_obj_tuple_t *tb = static_cast<const zn_obj_tuple_t *>(ZN_OBJ_TO_PTR(b));
        return zn_obj_new_bool(zn_seq_less_fixed(ta->items, ta->len, tb->items, tb->len));
    }
    return sort_less_other(a, b);
}

// What every pass of one sort uses: the key function (null when the items are their own keys),
// its call decoded once when it is a plain bytecode function, and the wanted result of the
// less-than test.
typedef struct _sort_params_t {
    zn_obj_t key_fn;
    zn_obj_t binop_less_result;
    bool key_exact;
    zn_fun_bc_exact_t key_call;
} sort_params_t;

// The key of the item at slot. The item's own slot is the argument array: only the sort writes
// the array being sorted, and not while a key call runs.
static inline zn_obj_t sort_key(const sort_params_t *params, const zn_obj_t *slot) {
    if (params->key_fn == ZN_OBJ_NULL) {
        return slot[0];
    }
    if (params->key_exact) {
        return zn_fun_bc_exact_call(&params->key_call, slot);
    }
    return zn_call_function_n_kw(params->key_fn, 1, 0, slot);
}

// Keys as objects: the items themselves or what the key function returns.
struct sort_obj_keys {
    typedef zn_obj_t key_t;
    const sort_params_t *params;
    void key(const zn_obj_t *slot, key_t *out) const { *out = sort_key(params, slot); }
    bool less(key_t a, key_t b) const { return sort_less(a, b) == params->binop_less_result; }
};

// A key function that only picks from its argument: items of lists and tuples at constant
// indexes, negated, returned alone or gathered into a tuple (`lambda kv: (-kv[1], kv[0])`). It
// has no effect but its result, so the sort works that result out itself for each comparison,
// from the function's own instructions, with no frame and no tuple on the heap. Whenever a step
// meets anything else (another type, an index out of range, a value negation does not answer
// here) the function is called instead, and its result or exception is the key's.
// The steps: each picked value starts from the argument, then takes items at constant indexes
// and negations in order.
enum : int16_t { SORT_PICK_ARG = INT16_MIN, SORT_PICK_NEGATE, SORT_PICK_INDEX_MIN };
enum { SORT_PICK_MAX_STEPS = 24, SORT_PICK_MAX_VALUES = 8 };

// One key: a tuple of words (picked, or a tuple the function returned) or one object. obj keeps
// a returned object alive while only its items are looked at.
typedef struct _sort_pick_key_t {
    zn_obj_t obj;
    const zn_obj_t *items; // a tuple key's items, else null
    size_t len;
    zn_obj_t values[SORT_PICK_MAX_VALUES];
} sort_pick_key_t;

struct sort_pick_keys {
    typedef sort_pick_key_t key_t;
    const sort_params_t *params;
    size_t n_steps;
    size_t tuple_len; // the length of the tuple built, or SIZE_MAX when one value is returned
    int16_t steps[SORT_PICK_MAX_STEPS];

    // One item of the argument for each value, maybe negated (the usual shape): the argument's
    // items are found once and each value is read from them.
    bool flat;
    size_t n_values;
    struct {
        int16_t index;
        bool negate;
    } flat_values[SORT_PICK_MAX_VALUES];

    bool init(const sort_params_t *p) {
        if (!decode(p)) {
            return false;
        }
        n_values = 0;
        flat = true;
        for (size_t k = 0; k < n_steps && flat;) {
            flat = steps[k] == SORT_PICK_ARG && k + 1 < n_steps && steps[k + 1] >= SORT_PICK_INDEX_MIN;
            if (!flat) {
                break;
            }
            flat_values[n_values].index = steps[k + 1];
            k += 2;
            flat_values[n_values].negate = k < n_steps && steps[k] == SORT_PICK_NEGATE;
            k += flat_values[n_values].negate;
            n_values++;
        }
        return true;
    }

    // Decodes the key function's instructions; false when they do more than pick. A constant
    // must be the index of the subscript that follows it.
    bool decode(const sort_params_t *p) {
        params = p;
        n_steps = 0;
        size_t depth = 0;
        const byte *ip = p->key_call.ip;
        for (;;) {
            byte op = *ip++;
            zn_int_t index;
            bool constant = false;
            if (op == ZN_BC_LOAD_FAST_MULTI || (op == ZN_BC_LOAD_FAST_N && zn_decode_uint(&ip) == 0)) {
                if (depth == SORT_PICK_MAX_VALUES) {
                    return false;
                }
                depth++;
                index = SORT_PICK_ARG;
            } else if (op >= ZN_BC_LOAD_CONST_SMALL_INT_MULTI && op < ZN_BC_LOAD_CONST_SMALL_INT_MULTI + ZN_BC_LOAD_CONST_SMALL_INT_MULTI_COUNT) {
                index = static_cast<zn_int_t>(op) - 0x80;
                constant = true;
            } else if (op == ZN_BC_LOAD_CONST_SMALL_INT) {
                index = zn_decode_small_int(&ip);
                constant = true;
            } else if (op == ZN_BC_UNARY_OP_MULTI + static_cast<int>(ZN_UNARY_OP_NEGATIVE) && depth >= 1) {
                index = SORT_PICK_NEGATE;
            } else if (op == ZN_BC_RETURN_VALUE && depth == 1) {
                tuple_len = SIZE_MAX;
                return true;
            } else if (op == ZN_BC_BUILD_TUPLE) {
                tuple_len = zn_decode_uint(&ip);
                return tuple_len == depth && *ip == ZN_BC_RETURN_VALUE;
            } else {
                return false;
            }
            if (constant) {
                // An index: the next instruction must take the item at it. Indexes beyond what a
                // step holds (no list on the board is that long) leave the key to its function.
                if (depth == 0 || index < SORT_PICK_INDEX_MIN || index > INT16_MAX || *ip++ != ZN_BC_LOAD_SUBSCR) {
                    return false;
                }
            }
            if (n_steps == SORT_PICK_MAX_STEPS) {
                return false;
            }
            steps[n_steps++] = static_cast<int16_t>(index);
        }
    }

    // The picked values in out->values; false when the function must be called.
    bool pick(zn_obj_t arg, sort_pick_key_t *out) const {
        if (flat) {
            const zn_obj_t *items;
            size_t len;
            if (zn_obj_is_type(arg, &zn_type_tuple)) {
                const zn_obj_tuple_t *t = static_cast<const zn_obj_tuple_t *>(ZN_OBJ_TO_PTR(arg));
                items = t->items;
                len = t->len;
            } else if (zn_obj_is_type(arg, &zn_type_list)) {
                const zn_obj_list_t *l = static_cast<const zn_obj_list_t *>(ZN_OBJ_TO_PTR(arg));
                items = l->items;
                len = l->len;
            } else {
                return false;
            }
            for (size_t k = 0; k < n_values; k++) {
                zn_int_t i = flat_values[k].index;
                size_t at = i < 0 ? static_cast<size_t>(i) + len : static_cast<size_t>(i);
                if (at >= len) {
                    return false;
                }
                zn_obj_t x = items[at];
                if (flat_values[k].negate && (x = zn_obj_negative_fast(x)) == ZN_OBJ_NULL) {
                    return false;
                }
                out->values[k] = x;
            }
            return true;
        }
        zn_obj_t *v = out->values - 1;
        for (size_t k = 0; k < n_steps; k++) {
            int16_t step = steps[k];
            if (step == SORT_PICK_ARG) {
                *++v = arg;
                continue;
            }
            zn_obj_t x = step == SORT_PICK_NEGATE ? zn_obj_negative_fast(*v) : zn_seq_item_fast(*v, ZN_OBJ_NEW_SMALL_INT(step));
            if (x == ZN_OBJ_NULL) {
                return false;
            }
            *v = x;
        }
        return true;
    }

    static void set_object(zn_obj_t v, sort_pick_key_t *out) {
        out->obj = v;
        out->items = nullptr;
        if (zn_obj_is_type(v, &zn_type_tuple)) {
            const zn_obj_tuple_t *t = static_cast<const zn_obj_tuple_t *>(ZN_OBJ_TO_PTR(v));
            out->items = t->items;
            out->len = t->len;
        }
    }

    void key(const zn_obj_t *slot, sort_pick_key_t *out) const {
        if (!pick(slot[0], out)) {
            set_object(zn_fun_bc_exact_call(&params->key_call, slot), out);
        } else if (tuple_len == SIZE_MAX) {
            set_object(out->values[0], out);
        } else {
            out->obj = ZN_OBJ_NULL;
            out->items = out->values;
            out->len = tuple_len;
        }
    }

    static zn_obj_t as_object(const sort_pick_key_t &k) {
        return k.obj != ZN_OBJ_NULL ? k.obj : zn_obj_new_tuple(k.len, k.items);
    }

    bool less(const sort_pick_key_t &a, const sort_pick_key_t &b) const {
        if (a.items != nullptr && b.items != nullptr) {
            // Two tuples, as sort_less compares them.
            return zn_seq_less_fixed(a.items, a.len, b.items, b.len) == (params->binop_less_result == zn_const_true);
        }
        return sort_less(as_object(a), as_object(b)) == params->binop_less_result;
    }
};

// One partitioning pass over (head, tail]: the pivot is the key of the last item, and the item
// that ends at the returned slot is in its final place.
template <typename K> static inline zn_obj_t *sort_partition(zn_obj_t *head, zn_obj_t *tail, const K &keys) {
    zn_obj_t *h = head - 1;
    zn_obj_t *t = tail;
    typename K::key_t v;
    typename K::key_t k;
    keys.key(tail, &v);
    for (;;) {
        do {
            ++h;
        } while (h < t && (keys.key(h, &k), keys.less(k, v)));
        do {
            --t;
        } while (h < t && (keys.key(t, &k), keys.less(v, k)));
        if (h >= t) {
            break;
        }
        zn_obj_t x = h[0];
        h[0] = t[0];
        t[0] = x;
    }
    zn_obj_t x = h[0];
    h[0] = tail[0];
    tail[0] = x;
    return h;
}

// The pass with picked keys is out of line, so that the recursion's frames hold no keys.
ZN_NOINLINE static zn_obj_t *sort_partition_picked(zn_obj_t *head, zn_obj_t *tail, const sort_pick_keys &keys) {
    return sort_partition(head, tail, keys);
}
static inline zn_obj_t *sort_pass(zn_obj_t *head, zn_obj_t *tail, const sort_obj_keys &keys) {
    return sort_partition(head, tail, keys);
}
static inline zn_obj_t *sort_pass(zn_obj_t *head, zn_obj_t *tail, const sort_pick_keys &keys) {
    return sort_partition_picked(head, tail, keys);
}

// In-place quicksort over (head, tail]: the smaller partition is sorted by recursion, the larger
// one by the loop, so the depth stays logarithmic.
template <typename K> static void quicksort_range(zn_obj_t *head, zn_obj_t *tail, const K &keys) {
    zn_cstack_check();
    while (head < tail) {
        zn_obj_t *h = sort_pass(head, tail, keys);
        if (h - head < tail - h) {
            quicksort_range(head, h - 1, keys);
            head = h + 1;
        } else {
            quicksort_range(h + 1, tail, keys);
            tail = h - 1;
        }
    }
}

void zn_quicksort(zn_obj_t *head, zn_obj_t *tail, zn_obj_t key_fn, zn_obj_t binop_less_result) {
    sort_params_t params;
    params.key_fn = key_fn;
    params.binop_less_result = binop_less_result;
    params.key_exact = key_fn != ZN_OBJ_NULL && zn_fun_bc_exact_init(&params.key_call, key_fn, 1);
    if (params.key_exact) {
        sort_pick_keys picked;
        if (picked.init(&params)) {
            quicksort_range(head, tail, picked);
            return;
        }
    }
    quicksort_range(head, tail, sort_obj_keys{&params});
}

// While a list is sorted its items are taken out of it and it holds an empty array of its own, so
// a key function or __lt__ that changes the list cannot move the array being sorted. The items
// go back at the end, also when the sort leaves by an exception.
typedef struct _list_sort_ctx_t {
    nlr_jump_callback_node_t callback;
    zn_obj_list_t *list;
    zn_obj_t *items;
    size_t len;
    size_t alloc;
    zn_obj_t *empty;
} list_sort_ctx_t;

static void list_sort_restore(void *ctx_in) {
    list_sort_ctx_t *ctx = static_cast<list_sort_ctx_t *>(ctx_in);
    ctx->list->items = ctx->items;
    ctx->list->len = ctx->len;
    ctx->list->alloc = ctx->alloc;
}

zn_obj_t zn_obj_list_sort(size_t n_args, const zn_obj_t *pos_args, zn_map_t *kw_args) {
    enum { ARG_key, ARG_reverse };
    static const zn_arg_t allowed_args[] = {
        {ZN_QSTR_key, ZN_ARG_KW_ONLY | ZN_ARG_OBJ, {.u_obj = ZN_ROM_NONE}},
        {ZN_QSTR_reverse, ZN_ARG_KW_ONLY | ZN_ARG_BOOL, {.u_bool = false}},
    };
    zn_arg_val_t args[ZN_ARRAY_SIZE(allowed_args)];
    zn_arg_parse_all(n_args - 1, pos_args + 1, kw_args, ZN_ARRAY_SIZE(allowed_args), allowed_args, args);
    zn_obj_list_t *self = native_list(pos_args[0]);
    if (self->len > 1) {
        list_sort_ctx_t ctx = {{}, self, self->items, self->len, self->alloc, list_alloc_items(4)};
        memset(ctx.empty, 0, 4 * sizeof(zn_obj_t));
        self->items = ctx.empty;
        self->len = 0;
        self->alloc = 4;
        nlr_push_jump_callback(&ctx.callback, list_sort_restore);
        zn_quicksort(ctx.items, ctx.items + ctx.len - 1,
                     args[ARG_key].u_obj == zn_const_none ? ZN_OBJ_NULL : args[ARG_key].u_obj,
                     args[ARG_reverse].u_bool ? zn_const_false : zn_const_true);
        bool modified = self->items != ctx.empty || self->len != 0;
        nlr_pop_jump_callback(true);
        if (modified) {
            zn_raise_ValueError(ZN_ERROR_TEXT("list modified during sort"));
        }
    }
    return zn_const_none;
}
static ZN_DEFINE_CONST_FUN_OBJ_KW(list_sort_obj, 1, zn_obj_list_sort);

zn_obj_t zn_obj_list_clear(zn_obj_t self_in) {
    zn_obj_list_t *self = native_list(self_in);
    self->len = 0;
    self->items = static_cast<zn_obj_t *>(m_realloc(self->items, 4 * sizeof(zn_obj_t)));
    self->alloc = 4;
    memset(self->items, 0, 4 * sizeof(zn_obj_t));
    return zn_const_none;
}

static zn_obj_t list_copy(zn_obj_t self_in) {
    zn_obj_list_t *self = native_list(self_in);
    return zn_obj_new_list(self->len, self->items);
}

static zn_obj_t list_count(zn_obj_t self_in, zn_obj_t value) {
    zn_seq_ref_t seq = list_ref(native_list(self_in));
    return zn_seq_count_obj(&seq, value);
}

static zn_obj_t list_index(size_t n_args, const zn_obj_t *args) {
    zn_seq_ref_t seq = list_ref(native_list(args[0]));
    return zn_seq_index_obj(&seq, n_args, args);
}

void zn_obj_list_insert(zn_obj_t self_in, size_t index, zn_obj_t item) {
    zn_obj_list_t *self = native_list(self_in);
    zn_obj_list_append(ZN_OBJ_FROM_PTR(self), zn_const_none);
    for (size_t i = self->len - 1; i > index; i--) {
        self->items[i] = self->items[i - 1];
    }
    self->items[index] = item;
}

static zn_obj_t list_insert(zn_obj_t self_in, zn_obj_t idx, zn_obj_t obj) {
    zn_obj_list_t *self = native_list(self_in);
    // The index must be an int: anything else is a TypeError rather than a garbage position.
    zn_int_t index = zn_obj_get_int(idx);
    zn_int_t len = static_cast<zn_int_t>(self->len);
    if (index < 0) {
        index += len;
        if (index < 0) {
            index = 0;
        }
    }
    if (index > len) {
        index = len;
    }
    zn_obj_list_insert(ZN_OBJ_FROM_PTR(self), static_cast<size_t>(index), obj);
    return zn_const_none;
}

zn_obj_t zn_obj_list_remove(zn_obj_t self_in, zn_obj_t value) {
    zn_obj_list_t *self = native_list(self_in);
    zn_obj_t args[2] = {ZN_OBJ_FROM_PTR(self), value};
    zn_seq_ref_t seq = list_ref(self);
    size_t index = static_cast<size_t>(ZN_OBJ_SMALL_INT_VALUE(zn_seq_index_obj(&seq, 2, args)));
    // The comparison that found the item may have shortened the list.
    if (index < self->len) {
        zn_obj_list_pop(ZN_OBJ_FROM_PTR(self), index);
    }
    return zn_const_none;
}

static zn_obj_t list_reverse(zn_obj_t self_in) {
    zn_obj_list_t *self = native_list(self_in);
    if (self->len > 1) {
        for (size_t i = 0, j = self->len - 1; i < j; i++, j--) {
            zn_obj_t t = self->items[i];
            self->items[i] = self->items[j];
            self->items[j] = t;
        }
    }
    return zn_const_none;
}

static ZN_DEFINE_CONST_FUN_OBJ_2(list_append_obj, zn_obj_list_append);
static ZN_DEFINE_CONST_FUN_OBJ_1(list_clear_obj, zn_obj_list_clear);
static ZN_DEFINE_CONST_FUN_OBJ_1(list_copy_obj, list_copy);
static ZN_DEFINE_CONST_FUN_OBJ_2(list_count_obj, list_count);
static ZN_DEFINE_CONST_FUN_OBJ_2(list_extend_obj, list_extend);
static ZN_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(list_index_obj, 2, 4, list_index);
static ZN_DEFINE_CONST_FUN_OBJ_3(list_insert_obj, list_insert);
static ZN_DEFINE_CONST_FUN_OBJ_2(list_remove_obj, zn_obj_list_remove);
static ZN_DEFINE_CONST_FUN_OBJ_1(list_reverse_obj, list_reverse);

static const zn_rom_map_elem_t list_locals_dict_table[] = {
    {ZN_ROM_QSTR(ZN_QSTR_append), ZN_ROM_PTR(&list_append_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_clear), ZN_ROM_PTR(&list_clear_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_copy), ZN_ROM_PTR(&list_copy_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_count), ZN_ROM_PTR(&list_count_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_extend), ZN_ROM_PTR(&list_extend_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_index), ZN_ROM_PTR(&list_index_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_insert), ZN_ROM_PTR(&list_insert_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_pop), ZN_ROM_PTR(&list_pop_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_remove), ZN_ROM_PTR(&list_remove_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_reverse), ZN_ROM_PTR(&list_reverse_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_sort), ZN_ROM_PTR(&list_sort_obj)},
};
static ZN_DEFINE_CONST_DICT(list_locals_dict, list_locals_dict_table);

ZN_DEFINE_CONST_OBJ_TYPE(zn_type_list, ZN_QSTR_list, ZN_TYPE_FLAG_JSON,
                         make_new, list_make_new,
                         print, list_print,
                         unary_op, list_unary_op,
                         binary_op, list_binary_op,
                         subscr, list_subscr,
                         iter, list_getiter,
                         locals_dict, &list_locals_dict);

void zn_obj_list_init(zn_obj_list_t *o, size_t n) {
    o->base.type = &zn_type_list;
    o->alloc = n < 4 ? 4 : n;
    o->len = n;
    o->items = list_alloc_items(o->alloc);
    memset(o->items + n, 0, (o->alloc - n) * sizeof(zn_obj_t));
}

static zn_obj_list_t *list_new(size_t n) {
    zn_obj_list_t *o = zn_obj_malloc<zn_obj_list_t>(&zn_type_list);
    zn_obj_list_init(o, n);
    return o;
}

zn_obj_t zn_obj_new_list(size_t n, zn_obj_t *items) {
    zn_obj_list_t *o = list_new(n);
    if (items != nullptr) {
        memcpy(o->items, items, n * sizeof(zn_obj_t));
    } else {
        memset(o->items, 0, n * sizeof(zn_obj_t));
    }
    return ZN_OBJ_FROM_PTR(o);
}

void zn_obj_list_get(zn_obj_t self_in, size_t *len, zn_obj_t **items) {
    zn_obj_list_t *self = native_list(self_in);
    *len = self->len;
    *items = self->items;
}

void zn_obj_list_set_len(zn_obj_t self_in, size_t len) {
    // Only for callers that filled the items themselves and keep len <= alloc.
    zn_obj_list_t *self = native_list(self_in);
    self->len = len;
}
