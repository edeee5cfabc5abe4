// set and frozenset over the key-only hash table.
#include "py/runtime.h"
#include "py/sequence.h"

// Both set types share one layout and nearly all their code, and the type of the native object
// decides whether it may be changed. Most functions first resolve their operand to the native set,
// so instances of Python subclasses work too, and the mutating methods check the type before they
// touch anything. The named methods accept any iterable as the other operand, while the binary
// operators other than containment require a set or frozenset. Elements sit in a slot table: alloc
// counts slots, used counts elements, and walks must skip unfilled slots.
typedef struct _zn_obj_set_t {
    zn_obj_base_t base;
    zn_set_t set;
} zn_obj_set_t;

// The iternext pointer is kept in the object because the shared polymorphic iterator type calls
// the function it finds there. The field cur is the next slot to examine, not the number of items
// returned.
typedef struct _zn_obj_set_it_t {
    zn_obj_base_t base;
    zn_fun_1_t iternext;
    zn_obj_set_t *set;
    size_t cur;
} zn_obj_set_it_t;

static bool is_set_or_frozenset(zn_obj_t o) {
    // These tests match the exact types, so an instance of a Python subclass answers false.
    return zn_obj_is_type(o, &zn_type_set) || zn_obj_is_type(o, &zn_type_frozenset);
}

// Python subclasses of set and frozenset work through their native set.
static zn_obj_set_t *native_set(zn_obj_t o) {
    if (!is_set_or_frozenset(o)) {
        zn_obj_t native = zn_obj_cast_to_native_base(o, ZN_OBJ_FROM_PTR(&zn_type_set));
        if (native == ZN_OBJ_NULL) {
            // The frozenset cast is tried only after the set cast has failed, since a subclass
            // instance holds one or the other.
            native = zn_obj_cast_to_native_base(o, ZN_OBJ_FROM_PTR(&zn_type_frozenset));
        }
        if (native != ZN_OBJ_NULL) {
            o = native;
        }
    }
    return static_cast<zn_obj_set_t *>(ZN_OBJ_TO_PTR(o));
}

static void check_set(zn_obj_t o) {
    // The mutating methods apply to sets only, never to a frozenset passed in directly.
    if (native_set(o)->base.type != &zn_type_set) {
        zn_raise_TypeError(nullptr);
    }
}

static void set_print(const zn_print_t *print, zn_obj_t self_in, zn_print_kind_t kind) {
    (void)kind;
    zn_obj_set_t *self = native_set(self_in);
    bool is_frozen = self->base.type == &zn_type_frozenset;
    // Braces with nothing between them would read as an empty dict, so an empty set prints as
    // set() and an empty frozenset as frozen plus set().
    if (self->set.used == 0) {
        if (is_frozen) {
            zn_print_str(print, "frozen");
        }
        zn_print_str(print, "set()");
        return;
    }
    bool first = true;
    if (is_frozen) {
        zn_print_str(print, "frozenset(");
    }
    zn_print_str(print, "{");
    // Elements appear in slot order, which need not be the order in which they were added.
    for (size_t i = 0; i < self->set.alloc; i++) {
        if (zn_set_slot_is_filled(&self->set, i)) {
            if (!first) {
                zn_print_str(print, ", ");
            }
            first = false;
            zn_obj_print_helper(print, self->set.table[i], PRINT_REPR);
        }
    }
    zn_print_str(print, "}");
    if (is_frozen) {
        zn_print_str(print, ")");
    }
}

static zn_obj_set_t *set_new_empty(const zn_obj_type_t *type, size_t n) {
    zn_obj_set_t *o = zn_obj_malloc<zn_obj_set_t>(type);
    zn_set_init(&o->set, n);
    return o;
}

// There is no check for a frozenset here, so the caller must know that the target may change;
// set_add makes that check first.
void zn_obj_set_store(zn_obj_t self_in, zn_obj_t item) {
    zn_obj_set_t *self = native_set(self_in);
    zn_set_lookup(&self->set, item, ZN_MAP_LOOKUP_ADD_IF_NOT_FOUND);
}

static zn_obj_t set_make_new(const zn_obj_type_t *type, size_t n_args, size_t n_kw, const zn_obj_t *args) {
    zn_arg_check_num(n_args, n_kw, 0, 1, false);
    zn_obj_set_t *set = set_new_empty(&zn_type_set, 0);
    if (n_args == 1) {
        zn_obj_t iterable = zn_getiter(args[0], nullptr);
        zn_obj_t item;
        // Adding an element already present changes nothing, so duplicates collapse: the list [1,
        // 2, 2] leaves two elements.
        while ((item = zn_iternext(iterable)) != ZN_OBJ_NULL) {
            zn_set_lookup(&set->set, item, ZN_MAP_LOOKUP_ADD_IF_NOT_FOUND);
        }
    }
    // The object is filled as a plain set and takes the requested type, which may be frozenset,
    // once its contents are complete.
    set->base.type = type;
    return ZN_OBJ_FROM_PTR(set);
}

static zn_obj_t set_it_iternext(zn_obj_t self_in) {
    zn_obj_set_it_t *self = static_cast<zn_obj_set_it_t *>(ZN_OBJ_TO_PTR(self_in));
    // The slot count and table are read afresh on each call, so a set resized between two steps is
    // not read beyond its current table.
    size_t max = self->set->set.alloc;
    zn_set_t *set = &self->set->set;
    for (size_t i = self->cur; i < max; i++) {
        if (zn_set_slot_is_filled(set, i)) {
            // The next call resumes after this slot. With slots 1 and 4 filled, the first call
            // returns slot 1 and sets cur to 2, and the second returns slot 4 and sets it to 5.
            self->cur = i + 1;
            return set->table[i];
        }
    }
    return ZN_OBJ_NULL;
}

static zn_obj_t set_getiter(zn_obj_t set_in, zn_obj_iter_buf_t *iter_buf) {
    zn_obj_set_it_t *o = zn_obj_iter_storage<zn_obj_set_it_t>(iter_buf);
    o->base.type = &zn_type_polymorph_iter;
    o->iternext = set_it_iternext;
    // The iterator refers to the native set rather than a snapshot, so later changes to the set
    // are visible to it.
    o->set = native_set(set_in);
    o->cur = 0;
    return ZN_OBJ_FROM_PTR(o);
}

// ---- Methods ----

static zn_obj_t set_add(zn_obj_t self_in, zn_obj_t item) {
    check_set(self_in);
    zn_obj_set_store(self_in, item);
    return zn_const_none;
}

static zn_obj_t set_clear(zn_obj_t self_in) {
    check_set(self_in);
    zn_set_clear(&native_set(self_in)->set);
    return zn_const_none;
}

static zn_obj_t set_copy(zn_obj_t self_in) {
    zn_obj_set_t *self = native_set(self_in);
    // The copy has the native set's type: a frozenset gives a frozenset, and an instance of a
    // Python subclass gives its built-in base type.
    zn_obj_set_t *other = zn_obj_malloc<zn_obj_set_t>(self->base.type);
    zn_set_init(&other->set, self->set.alloc);
    other->set.used = self->set.used;
    if (self->set.alloc != 0) {
        // Slots are copied in place without hashing again. That is valid only because both tables
        // have the same number of slots, so each element stays where a lookup expects it.
        memcpy(other->set.table, self->set.table, self->set.alloc * sizeof(zn_obj_t));
    }
    return ZN_OBJ_FROM_PTR(other);
}

static zn_obj_t set_discard(zn_obj_t self_in, zn_obj_t item) {
    check_set(self_in);
    // The result is ignored, so discarding an absent item is no error, unlike in set_remove.
    zn_set_lookup(&native_set(self_in)->set, item, ZN_MAP_LOOKUP_REMOVE_IF_FOUND);
    return zn_const_none;
}

// With update set, the first argument itself is reduced; otherwise a copy is, and the original
// stays intact. Each further argument is subtracted in turn, so with no further arguments the
// result equals the first.
static zn_obj_t set_diff_int(size_t n_args, const zn_obj_t *args, bool update) {
    zn_obj_t self;
    if (update) {
        check_set(args[0]);
        self = args[0];
    } else {
        self = set_copy(args[0]);
    }
    for (size_t i = 1; i < n_args; i++) {
        zn_obj_t other = args[i];
        // Subtracting a set from itself would remove elements from the very table being walked, so
        // it is emptied directly. A fresh copy needs no such care, because the walk is then over
        // the original.
        if (self == other || (update && other == args[0])) {
            set_clear(self);
        } else {
            zn_set_t *self_set = &native_set(self)->set;
            zn_obj_t iter = zn_getiter(other, nullptr);
            zn_obj_t next;
            while ((next = zn_iternext(iter)) != ZN_OBJ_NULL) {
                zn_set_lookup(self_set, next, ZN_MAP_LOOKUP_REMOVE_IF_FOUND);
            }
        }
    }
    return self;
}

static zn_obj_t set_diff(size_t n_args, const zn_obj_t *args) { return set_diff_int(n_args, args, false); }

static zn_obj_t set_diff_update(size_t n_args, const zn_obj_t *args) {
    set_diff_int(n_args, args, true);
    return zn_const_none;
}

static zn_obj_t set_intersect_int(zn_obj_t self_in, zn_obj_t other, bool update) {
    if (update) {
        check_set(self_in);
    }
    // A set intersected with itself is unchanged, so the in-place form has nothing to do and the
    // other form returns a copy.
    if (self_in == other) {
        return update ? zn_const_none : set_copy(self_in);
    }
    zn_obj_set_t *self = native_set(self_in);
    zn_obj_set_t *out = set_new_empty(&zn_type_set, 0);
    zn_obj_t iter = zn_getiter(other, nullptr);
    zn_obj_t next;
    while ((next = zn_iternext(iter)) != ZN_OBJ_NULL) {
        // The walk is over the other operand, with lookups in self, so other can be any iterable.
        // For {1, 2, 3} and [2, 3, 3, 4], the elements 2 and 3 are kept, once each.
        if (zn_set_lookup(&self->set, next, ZN_MAP_LOOKUP)) {
            zn_obj_set_store(ZN_OBJ_FROM_PTR(out), next);
        }
    }
    if (update) {
        // The result was collected separately, so self stays whole while other is being read. Now
        // its old table is released and it takes over the new one; out shares that table from here
        // on and must not be used again.
        m_del(zn_obj_t, self->set.table, self->set.alloc);
        self->set.alloc = out->set.alloc;
        self->set.used = out->set.used;
        self->set.table = out->set.table;
        return zn_const_none;
    }
    return ZN_OBJ_FROM_PTR(out);
}

static zn_obj_t set_intersect(zn_obj_t self_in, zn_obj_t other) { return set_intersect_int(self_in, other, false); }
static zn_obj_t set_intersect_update(zn_obj_t self_in, zn_obj_t other) {
    return set_intersect_int(self_in, other, true);
}

static zn_obj_t set_isdisjoint(zn_obj_t self_in, zn_obj_t other) {
    zn_obj_set_t *self = native_set(self_in);
    // The iterator may live in this stack buffer, so it must not outlast the call.
    zn_obj_iter_buf_t iter_buf;
    zn_obj_t iter = zn_getiter(other, &iter_buf);
    zn_obj_t next;
    while ((next = zn_iternext(iter)) != ZN_OBJ_NULL) {
        if (zn_set_lookup(&self->set, next, ZN_MAP_LOOKUP)) {
            // One common element settles the answer, so the rest of the iterable is not read. An
            // empty iterable reaches the end and counts as disjoint.
            return zn_const_false;
        }
    }
    return zn_const_true;
}

static zn_obj_t set_issubset_internal(zn_obj_t self_in, zn_obj_t other_in, bool proper) {
    // Equality of nested frozensets recurses through here.
    zn_cstack_check();
    zn_obj_set_t *self;
    bool cleanup_self = false;
    if (is_set_or_frozenset(self_in)) {
        self = static_cast<zn_obj_set_t *>(ZN_OBJ_TO_PTR(self_in));
    } else {
        // Membership tests need a hash table, so any other iterable is first gathered into a
        // temporary set. Instances of Python subclasses take this path as well, since the test
        // above is for the exact types.
        self = static_cast<zn_obj_set_t *>(ZN_OBJ_TO_PTR(set_make_new(&zn_type_set, 1, 0, &self_in)));
        cleanup_self = true;
    }
    zn_obj_set_t *other;
    bool cleanup_other = false;
    if (is_set_or_frozenset(other_in)) {
        other = static_cast<zn_obj_set_t *>(ZN_OBJ_TO_PTR(other_in));
    } else {
        other = static_cast<zn_obj_set_t *>(ZN_OBJ_TO_PTR(set_make_new(&zn_type_set, 1, 0, &other_in)));
        cleanup_other = true;
    }
    bool out = true;
    // A proper subset must be smaller, so equal counts answer at once. A larger self needs no test
    // of its own, because the walk is bound to meet an element that other lacks.
    if (proper && self->set.used == other->set.used) {
        out = false;
    } else {
        zn_obj_iter_buf_t iter_buf;
        zn_obj_t iter = set_getiter(ZN_OBJ_FROM_PTR(self), &iter_buf);
        zn_obj_t next;
        while ((next = set_it_iternext(iter)) != ZN_OBJ_NULL) {
            if (!zn_set_lookup(&other->set, next, ZN_MAP_LOOKUP)) {
                out = false;
                break;
            }
        }
    }
    // Temporary sets are cleared at once so their tables can be reclaimed.
    if (cleanup_self) {
        // Only a temporary may be cleared; without the flag this would empty the caller's own set.
        zn_set_clear(&self->set);
    }
    if (cleanup_other) {
        zn_set_clear(&other->set);
    }
    return zn_obj_new_bool(out);
}

static zn_obj_t set_issubset(zn_obj_t self_in, zn_obj_t other_in) {
    return set_issubset_internal(self_in, other_in, false);
}
static zn_obj_t set_issuperset(zn_obj_t self_in, zn_obj_t other_in) {
    // The operands are swapped: self is a superset exactly when other is a subset of it.
    return set_issubset_internal(other_in, self_in, false);
}

static zn_obj_t set_equal(zn_obj_t self_in, zn_obj_t other_in) {
    zn_obj_set_t *self = native_set(self_in);
    // The direct cast requires other to be a set or frozenset, which set_binary_op has checked
    // before calling.
    zn_obj_set_t *other = static_cast<zn_obj_set_t *>(ZN_OBJ_TO_PTR(other_in));
    if (self->set.used != other->set.used) {
        return zn_const_false;
    }
    // With equal counts, being a subset is the same as being equal. For {1, 2} and {1, 3} the
    // counts match, but 2 is not found, so the answer is false.
    return set_issubset(self_in, other_in);
}

static zn_obj_t set_pop(zn_obj_t self_in) {
    check_set(self_in);
    zn_obj_set_t *self = native_set(self_in);
    // The table decides which element goes, so callers cannot rely on an order. A null result
    // means the set was empty.
    zn_obj_t obj = zn_set_remove_first(&self->set);
    if (obj == ZN_OBJ_NULL) {
        zn_raise_msg_varg(&zn_type_KeyError, ZN_ERROR_TEXT("pop from empty %q"), ZN_QSTR_set);
    }
    return obj;
}

static zn_obj_t set_remove(zn_obj_t self_in, zn_obj_t item) {
    check_set(self_in);
    zn_obj_set_t *self = native_set(self_in);
    // A null result means the item was absent, and the KeyError then carries that item.
    if (zn_set_lookup(&self->set, item, ZN_MAP_LOOKUP_REMOVE_IF_FOUND) == ZN_OBJ_NULL) {
        zn_raise_type_arg(&zn_type_KeyError, item);
    }
    return zn_const_none;
}

static zn_obj_t set_symmetric_difference_update_int(zn_obj_t self_in, zn_obj_t other_in) {
    // No check for a frozenset is made here, because set_symmetric_difference passes a new copy
    // that may be one. The public in-place method checks before calling.
    zn_obj_set_t *self = native_set(self_in);
    zn_obj_t iter = zn_getiter(other_in, nullptr);
    zn_obj_t next;
    while ((next = zn_iternext(iter)) != ZN_OBJ_NULL) {
        zn_set_lookup(&self->set, next, ZN_MAP_LOOKUP_ADD_IF_NOT_FOUND_OR_REMOVE_IF_FOUND);
    }
    return zn_const_none;
}

static zn_obj_t set_symmetric_difference_update(zn_obj_t self_in, zn_obj_t other_in) {
    check_set(self_in);
    return set_symmetric_difference_update_int(self_in, other_in);
}

static zn_obj_t set_symmetric_difference(zn_obj_t self_in, zn_obj_t other_in) {
    // Working on a copy protects the left operand and gives the result its type. For {1, 2} and
    // {2, 3}, the 2 is removed and the 3 added, leaving {1, 3}.
    zn_obj_t self_out = set_copy(self_in);
    set_symmetric_difference_update_int(self_out, other_in);
    return self_out;
}

// The target must already be a native set. It may be a frozenset only while still private to its
// creator, as in set_union.
static void set_update_int(zn_obj_set_t *self, zn_obj_t other_in) {
    zn_obj_t iter = zn_getiter(other_in, nullptr);
    zn_obj_t next;
    while ((next = zn_iternext(iter)) != ZN_OBJ_NULL) {
        zn_set_lookup(&self->set, next, ZN_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    }
}

static zn_obj_t set_update(size_t n_args, const zn_obj_t *args) {
    check_set(args[0]);
    // args[0] is the set itself, so the iterables start at 1; with none given nothing changes.
    for (size_t i = 1; i < n_args; i++) {
        set_update_int(native_set(args[0]), args[i]);
    }
    return zn_const_none;
}

static zn_obj_t set_union(zn_obj_t self_in, zn_obj_t other_in) {
    // The result takes its type from the left operand, so a frozenset united with a set is a
    // frozenset.
    zn_obj_t self = set_copy(self_in);
    set_update_int(static_cast<zn_obj_set_t *>(ZN_OBJ_TO_PTR(self)), other_in);
    return self;
}

static zn_obj_t set_unary_op(zn_unary_op_t op, zn_obj_t self_in) {
    zn_obj_set_t *self = native_set(self_in);
    switch (op) {
        case ZN_UNARY_OP_BOOL:
            return zn_obj_new_bool(self->set.used != 0);
        case ZN_UNARY_OP_LEN:
            return ZN_OBJ_NEW_SMALL_INT(static_cast<zn_int_t>(self->set.used));
        case ZN_UNARY_OP_HASH:
            if (self->base.type == &zn_type_frozenset) {
                // A constant seed plus the element hashes: equal frozensets hash equally. Nested
                // frozensets recurse here.
                zn_cstack_check();
                zn_uint_t hash = reinterpret_cast<zn_uint_t>(&zn_type_frozenset);
                for (size_t i = 0; i < self->set.alloc; i++) {
                    if (zn_set_slot_is_filled(&self->set, i)) {
                        // Addition gives the same total in any order, which matters because equal
                        // frozensets may hold their elements in different slots. The sum is
                        // unsigned, so overflow simply wraps.
                        hash += static_cast<zn_uint_t>(ZN_OBJ_SMALL_INT_VALUE(zn_unary_op(ZN_UNARY_OP_HASH, self->set.table[i])));
                    }
                }
                return ZN_OBJ_NEW_SMALL_INT(static_cast<zn_int_t>(hash));
            }
            // A mutable set has no hash, since its value could change while it served as a key.
            return ZN_OBJ_NULL;
        default:
            return ZN_OBJ_NULL;
    }
}

static zn_obj_t set_binary_op(zn_binary_op_t op, zn_obj_t lhs, zn_obj_t rhs) {
    // Containment is handled first because its right operand is an element of any type, which the
    // test below would reject.
    if (op == ZN_BINARY_OP_CONTAINS) {
        zn_obj_set_t *o = native_set(lhs);
        return zn_obj_new_bool(zn_set_lookup(&o->set, rhs, ZN_MAP_LOOKUP) != ZN_OBJ_NULL);
    }
    if (!is_set_or_frozenset(rhs)) {
        return ZN_OBJ_NULL;
    }
    // Only a set is changed in place. For a frozenset the in-place operators fall back to the
    // ordinary ones and return a new object, leaving the old value intact for other holders.
    bool update = zn_obj_is_type(lhs, &zn_type_set);
    zn_obj_t args[] = {lhs, rhs};
    switch (op) {
        case ZN_BINARY_OP_OR:
            return set_union(lhs, rhs);
        case ZN_BINARY_OP_XOR:
            return set_symmetric_difference(lhs, rhs);
        case ZN_BINARY_OP_AND:
            return set_intersect(lhs, rhs);
        case ZN_BINARY_OP_SUBTRACT:
            return set_diff(2, args);
        case ZN_BINARY_OP_INPLACE_OR:
            if (update) {
                set_update(2, args);
                // The method returns None, so the operator must return the left operand itself;
                // otherwise s |= t would leave s bound to None.
                return lhs;
            }
            return set_union(lhs, rhs);
        case ZN_BINARY_OP_INPLACE_XOR:
            if (update) {
                set_symmetric_difference_update(lhs, rhs);
                return lhs;
            }
            return set_symmetric_difference(lhs, rhs);
        case ZN_BINARY_OP_INPLACE_AND:
            if (update) {
                set_intersect_update(lhs, rhs);
                return lhs;
            }
            return set_intersect(lhs, rhs);
        case ZN_BINARY_OP_INPLACE_SUBTRACT:
            if (update) {
                set_diff_update(2, args);
                return lhs;
            }
            return set_diff(2, args);
        case ZN_BINARY_OP_LESS:
            return set_issubset_internal(lhs, rhs, true);
        case ZN_BINARY_OP_MORE:
            // Greater-than is the proper subset test with the operands exchanged.
            return set_issubset_internal(rhs, lhs, true);
        case ZN_BINARY_OP_EQUAL:
            return set_equal(lhs, rhs);
        case ZN_BINARY_OP_LESS_EQUAL:
            return set_issubset_internal(lhs, rhs, false);
        case ZN_BINARY_OP_MORE_EQUAL:
            return set_issubset_internal(rhs, lhs, false);
        default:
            return ZN_OBJ_NULL;
    }
}

static ZN_DEFINE_CONST_FUN_OBJ_2(set_add_obj, set_add);
static ZN_DEFINE_CONST_FUN_OBJ_1(set_clear_obj, set_clear);
static ZN_DEFINE_CONST_FUN_OBJ_1(set_copy_obj, set_copy);
static ZN_DEFINE_CONST_FUN_OBJ_2(set_discard_obj, set_discard);
// The minimum of one argument is self, so difference() with nothing to subtract is allowed and
// returns a copy.
static ZN_DEFINE_CONST_FUN_OBJ_VAR(set_diff_obj, 1, set_diff);
static ZN_DEFINE_CONST_FUN_OBJ_VAR(set_diff_update_obj, 1, set_diff_update);
static ZN_DEFINE_CONST_FUN_OBJ_2(set_intersect_obj, set_intersect);
static ZN_DEFINE_CONST_FUN_OBJ_2(set_intersect_update_obj, set_intersect_update);
static ZN_DEFINE_CONST_FUN_OBJ_2(set_isdisjoint_obj, set_isdisjoint);
static ZN_DEFINE_CONST_FUN_OBJ_2(set_issubset_obj, set_issubset);
static ZN_DEFINE_CONST_FUN_OBJ_2(set_issuperset_obj, set_issuperset);
static ZN_DEFINE_CONST_FUN_OBJ_1(set_pop_obj, set_pop);
static ZN_DEFINE_CONST_FUN_OBJ_2(set_remove_obj, set_remove);
static ZN_DEFINE_CONST_FUN_OBJ_2(set_symmetric_difference_obj, set_symmetric_difference);
static ZN_DEFINE_CONST_FUN_OBJ_2(set_symmetric_difference_update_obj, set_symmetric_difference_update);
static ZN_DEFINE_CONST_FUN_OBJ_2(set_union_obj, set_union);
static ZN_DEFINE_CONST_FUN_OBJ_VAR(set_update_obj, 1, set_update);

static const zn_rom_map_elem_t set_locals_dict_table[] = {
    {ZN_ROM_QSTR(ZN_QSTR_add), ZN_ROM_PTR(&set_add_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_clear), ZN_ROM_PTR(&set_clear_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_copy), ZN_ROM_PTR(&set_copy_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_discard), ZN_ROM_PTR(&set_discard_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_difference), ZN_ROM_PTR(&set_diff_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_difference_update), ZN_ROM_PTR(&set_diff_update_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_intersection), ZN_ROM_PTR(&set_intersect_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_intersection_update), ZN_ROM_PTR(&set_intersect_update_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_isdisjoint), ZN_ROM_PTR(&set_isdisjoint_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_issubset), ZN_ROM_PTR(&set_issubset_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_issuperset), ZN_ROM_PTR(&set_issuperset_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_pop), ZN_ROM_PTR(&set_pop_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_remove), ZN_ROM_PTR(&set_remove_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_symmetric_difference), ZN_ROM_PTR(&set_symmetric_difference_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_symmetric_difference_update), ZN_ROM_PTR(&set_symmetric_difference_update_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_union), ZN_ROM_PTR(&set_union_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_update), ZN_ROM_PTR(&set_update_obj)},
    {ZN_ROM_QSTR(ZN_QSTR___contains__), ZN_ROM_PTR(&zn_op_contains_obj)},
};
static ZN_DEFINE_CONST_DICT(set_locals_dict, set_locals_dict_table);

ZN_DEFINE_CONST_OBJ_TYPE(zn_type_set, ZN_QSTR_set, ZN_TYPE_FLAG_NONE,
                         make_new, set_make_new,
                         print, set_print,
                         unary_op, set_unary_op,
                         binary_op, set_binary_op,
                         iter, set_getiter,
                         locals_dict, &set_locals_dict);

// Only methods that leave the object unchanged are listed, so looking up add or pop on a frozenset
// finds nothing here. The function objects are the same ones that set uses.
static const zn_rom_map_elem_t frozenset_locals_dict_table[] = {
    {ZN_ROM_QSTR(ZN_QSTR_copy), ZN_ROM_PTR(&set_copy_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_difference), ZN_ROM_PTR(&set_diff_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_intersection), ZN_ROM_PTR(&set_intersect_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_isdisjoint), ZN_ROM_PTR(&set_isdisjoint_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_issubset), ZN_ROM_PTR(&set_issubset_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_issuperset), ZN_ROM_PTR(&set_issuperset_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_symmetric_difference), ZN_ROM_PTR(&set_symmetric_difference_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_union), ZN_ROM_PTR(&set_union_obj)},
    {ZN_ROM_QSTR(ZN_QSTR___contains__), ZN_ROM_PTR(&zn_op_contains_obj)},
};
static ZN_DEFINE_CONST_DICT(frozenset_locals_dict, frozenset_locals_dict_table);

// The slot functions are those of set; they tell the two types apart at run time through the
// native object's type pointer.
ZN_DEFINE_CONST_OBJ_TYPE(zn_type_frozenset, ZN_QSTR_frozenset, ZN_TYPE_FLAG_EQ_ANY_TYPE,
                         make_new, set_make_new,
                         print, set_print,
                         unary_op, set_unary_op,
                         binary_op, set_binary_op,
                         iter, set_getiter,
                         locals_dict, &frozenset_locals_dict);

zn_obj_t zn_obj_new_set(size_t n_args, zn_obj_t *items) {
    // The item count serves as the initial table size. Duplicates are merged as they are added, so
    // the items 1, 1, 2 give a set of two elements.
    zn_obj_set_t *o = set_new_empty(&zn_type_set, n_args);
    for (size_t i = 0; i < n_args; i++) {
        zn_set_lookup(&o->set, items[i], ZN_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    }
    return ZN_OBJ_FROM_PTR(o);
}
