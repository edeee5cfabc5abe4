// dict and OrderedDict: construction, methods, subscripting, views, equality and merging.
#include "py/objdict.h"
#include "py/objlist.h"
#include "py/objtuple.h"
#include "py/runtime.h"

// Implements dict and OrderedDict as one struct around a zn_map_t, with the map's is_ordered flag
// and the object's type telling them apart. Most operations first resolve the object to its native
// dict, which lets instances of Python subclasses share them, and then work through zn_map_lookup,
// whose lookup kind selects find, add or remove. Code that changes an existing map checks first
// that it is not fixed. Walks over the entries share one cursor function, used by printing,
// equality, merging and the iterators. Views hold only a reference to their dict, so they show its
// current contents.
static zn_obj_t dict_update(size_t n_args, const zn_obj_t *args, zn_map_t *kwargs);

const zn_obj_dict_t zn_const_empty_dict_obj = {{&zn_type_dict}, {1, 1, 1, 0, 0, nullptr}};

// Starts from *cur, which the caller sets to 0, and skips unfilled slots. With slots 2 and 5
// filled, the calls return slot 2 (cur becomes 3), slot 5 (cur becomes 6), then nullptr. The
// result points into the live table, so copy the entry before running code that may change the
// dict.
zn_map_elem_t *zn_dict_iter_next(zn_obj_dict_t *dict, size_t *cur) {
    size_t max = dict->map.alloc;
    zn_map_t *map = &dict->map;
    for (size_t i = *cur; i < max; i++) {
        if (zn_map_slot_is_filled(map, i)) {
            *cur = i + 1;
            return &map->table[i];
        }
    }
    return nullptr;
}

// Must run before the map is touched, so that a refused change leaves no trace.
void zn_ensure_not_fixed(const zn_obj_dict_t *dict) {
    if (dict->map.is_fixed) {
        zn_raise_TypeError(nullptr);
    }
}

// Recognises both types by their shared constructor. The null test has to come before
// zn_obj_get_type is asked about the object. An instance of a type with another constructor is not
// matched, even if it derives from dict.
bool zn_obj_is_dict_or_ordereddict(zn_obj_t o) {
    return zn_obj_is_obj(o) && o != ZN_OBJ_NULL && ZN_OBJ_TYPE_HAS_SLOT(zn_obj_get_type(o), make_new) &&
           ZN_OBJ_TYPE_GET_SLOT(zn_obj_get_type(o), make_new) == zn_obj_dict_make_new;
}

static zn_obj_dict_t *native_dict(zn_obj_t self_in) {
    // Fast path: the two built-in types are told by a pointer comparison, without the slot lookups
    // or the cast needed for subclasses.
    if (ZN_LIKELY(zn_obj_is_obj(self_in))) {
        const zn_obj_type_t *type = static_cast<const zn_obj_base_t *>(ZN_OBJ_TO_PTR(self_in))->type;
        if (ZN_LIKELY(type == &zn_type_dict || type == &zn_type_ordereddict)) {
            return static_cast<zn_obj_dict_t *>(ZN_OBJ_TO_PTR(self_in));
        }
    }
    if (!zn_obj_is_dict_or_ordereddict(self_in)) {
        zn_obj_t native = zn_obj_cast_to_native_base(self_in, ZN_OBJ_FROM_PTR(&zn_type_dict));
        if (native != ZN_OBJ_NULL) {
            self_in = native;
        }
    }
    return static_cast<zn_obj_dict_t *>(ZN_OBJ_TO_PTR(self_in));
}

static void dict_print(const zn_print_t *print, zn_obj_t self_in, zn_print_kind_t kind) {
    zn_obj_dict_t *self = native_dict(self_in);
    bool first = true;
    const char *item_separator = ", ";
    const char *key_separator = ": ";
    // For PRINT_JSON the caller must pass a zn_print_ext_t, since the separators are read from
    // beyond the plain zn_print_t. All other kinds become PRINT_REPR, so str() of a dict also
    // shows its contents in repr form.
    if (kind == PRINT_JSON) {
        const zn_print_ext_t *e = reinterpret_cast<const zn_print_ext_t *>(print);
        item_separator = e->item_separator;
        key_separator = e->key_separator;
    } else {
        kind = PRINT_REPR;
    }
    // An OrderedDict prints as OrderedDict({...}); JSON output gets the bare braces, whatever the
    // type.
    bool wrap = kind != PRINT_JSON && self->base.type != &zn_type_dict;
    if (wrap) {
        zn_printf(print, "%q(", static_cast<qstr>(self->base.type->name));
    }
    zn_print_str(print, "{");
    size_t cur = 0;
    zn_map_elem_t *next;
    while ((next = zn_dict_iter_next(self, &cur)) != nullptr) {
        if (!first) {
            zn_print_str(print, item_separator);
        }
        first = false;
        // A key's __repr__ may change the dict: the entry is copied out first.
        zn_map_elem_t elem = *next;
        // JSON object keys must be strings, so a key such as 1 is written as "1". String keys are
        // left to the print helper, which would otherwise be quoted twice.
        bool add_quote = kind == PRINT_JSON && !zn_obj_is_str(elem.key);
        if (add_quote) {
            zn_print_str(print, "\"");
        }
        zn_obj_print_helper(print, elem.key, kind);
        if (add_quote) {
            zn_print_str(print, "\"");
        }
        zn_print_str(print, key_separator);
        zn_obj_print_helper(print, elem.value, kind);
    }
    zn_print_str(print, "}");
    if (wrap) {
        zn_print_str(print, ")");
    }
}

// Starts from an empty plain dict, sets its type and order flag, then lets dict_update do the
// filling, so dict(x, a=1) and d.update(x, a=1) accept the same arguments.
zn_obj_t zn_obj_dict_make_new(const zn_obj_type_t *type, size_t n_args, size_t n_kw, const zn_obj_t *args) {
    zn_obj_t dict_out = zn_obj_new_dict(0);
    zn_obj_dict_t *dict = static_cast<zn_obj_dict_t *>(ZN_OBJ_TO_PTR(dict_out));
    dict->base.type = type;
    if (type == &zn_type_ordereddict) {
        // Must be set before the first entry goes in, because it decides how the map places its
        // entries.
        dict->map.is_ordered = 1;
    }
    if (n_args > 0 || n_kw > 0) {
        zn_arg_check_num(n_args, n_kw, 0, 1, true);
        zn_obj_t args2[2] = {dict_out, n_args > 0 ? args[0] : ZN_OBJ_NULL};
        zn_map_t kwargs;
        // Keyword arguments follow the positional ones as key, value pairs. With n_args 1 and n_kw
        // 2 they occupy args[1] to args[4], and the map uses them in place.
        zn_map_init_fixed_table(&kwargs, n_kw, args + n_args);
        dict_update(n_args + 1, args2, &kwargs);
    }
    return dict_out;
}

// Answers only truth and length, both from the map's used count; other operations return
// ZN_OBJ_NULL in place of a result.
static zn_obj_t dict_unary_op(zn_unary_op_t op, zn_obj_t self_in) {
    zn_obj_dict_t *self = native_dict(self_in);
    switch (op) {
        case ZN_UNARY_OP_BOOL:
            return zn_obj_new_bool(self->map.used != 0);
        case ZN_UNARY_OP_LEN:
            return ZN_OBJ_NEW_SMALL_INT(static_cast<zn_int_t>(self->map.used));
        default:
            return ZN_OBJ_NULL;
    }
}

static zn_obj_t dict_binary_op(zn_binary_op_t op, zn_obj_t lhs_in, zn_obj_t rhs_in) {
    zn_obj_dict_t *o = native_dict(lhs_in);
    switch (op) {
        case ZN_BINARY_OP_CONTAINS: {
            zn_map_elem_t *elem = zn_map_lookup(&o->map, rhs_in, ZN_MAP_LOOKUP);
            return zn_obj_new_bool(elem != nullptr);
        }
        case ZN_BINARY_OP_EQUAL: {
            // Nested dicts recurse through here; an __eq__ may change either dict, so an entry
            // is copied out before each comparison and the walk re-reads the tables.
            zn_cstack_check();
            if (zn_obj_is_type(lhs_in, &zn_type_ordereddict) && zn_obj_is_type(rhs_in, &zn_type_ordereddict)) {
                // Both ordered: walk both in step.
                zn_obj_dict_t *rhs = static_cast<zn_obj_dict_t *>(ZN_OBJ_TO_PTR(rhs_in));
                size_t c1 = 0, c2 = 0;
                zn_map_elem_t *e1, *e2;
                while ((e1 = zn_dict_iter_next(o, &c1)) != nullptr) {
                    e2 = zn_dict_iter_next(rhs, &c2);
                    if (e2 == nullptr) {
                        return zn_const_false;
                    }
                    zn_map_elem_t a = *e1, b = *e2;
                    if (!zn_obj_equal(a.key, b.key) || !zn_obj_equal(a.value, b.value)) {
                        return zn_const_false;
                    }
                }
                // The left side has run out, so the dicts are equal only if the right side has
                // nothing left either: {a, b} against {a, b, c} ends here with false.
                return zn_obj_new_bool(zn_dict_iter_next(rhs, &c2) == nullptr);
            }
            if (zn_obj_is_type(rhs_in, &zn_type_dict)) {
                zn_obj_dict_t *rhs = static_cast<zn_obj_dict_t *>(ZN_OBJ_TO_PTR(rhs_in));
                // The loop below only checks that each left entry exists on the right. Without
                // equal counts, {a: 1} would match {a: 1, b: 2}.
                if (o->map.used != rhs->map.used) {
                    return zn_const_false;
                }
                size_t cur = 0;
                zn_map_elem_t *next;
                while ((next = zn_dict_iter_next(o, &cur)) != nullptr) {
                    zn_map_elem_t a = *next;
                    zn_map_elem_t *elem = zn_map_lookup(&rhs->map, a.key, ZN_MAP_LOOKUP);
                    if (elem == nullptr || !zn_obj_equal(a.value, elem->value)) {
                        return zn_const_false;
                    }
                }
                return zn_const_true;
            }
            return zn_const_false;
        }
        // The left operand is copied and stays unchanged. The right one is merged second, so it
        // wins on shared keys: {a: 1, b: 2} | {b: 3} gives {a: 1, b: 3}.
        case ZN_BINARY_OP_OR: {
            zn_obj_t copy = zn_obj_dict_copy(lhs_in);
            zn_obj_t args[2] = {copy, rhs_in};
            dict_update(2, args, nullptr);
            return copy;
        }
        case ZN_BINARY_OP_INPLACE_OR: {
            zn_obj_t args[2] = {lhs_in, rhs_in};
            dict_update(2, args, nullptr);
            // Returns the object passed in, so that after |= the name still refers to the same
            // dict, or the same subclass instance.
            return lhs_in;
        }
        default:
            return ZN_OBJ_NULL;
    }
}

// Raises KeyError for a missing key, unlike the Python method get, which goes through
// dict_get_helper and falls back to a default.
zn_obj_t zn_obj_dict_get(zn_obj_t self_in, zn_obj_t index) {
    zn_obj_dict_t *self = native_dict(self_in);
    zn_map_elem_t *elem = zn_map_lookup(&self->map, index, ZN_MAP_LOOKUP);
    if (elem == nullptr) {
        zn_raise_type_arg(&zn_type_KeyError, index);
    }
    return elem->value;
}

static zn_obj_t dict_subscr(zn_obj_t self_in, zn_obj_t index, zn_obj_t value) {
    // One handler serves three operations, told apart by value: ZN_OBJ_NULL deletes,
    // ZN_OBJ_SENTINEL loads, and any other object is stored.
    if (value == ZN_OBJ_NULL) {
        zn_obj_dict_delete(self_in, index);
        return zn_const_none;
    } else if (value == ZN_OBJ_SENTINEL) {
        return zn_obj_dict_get(self_in, index);
    } else {
        zn_obj_dict_store(self_in, index, value);
        return zn_const_none;
    }
}

// ---- Iteration over keys (the dict's own iterator) and over views ----

typedef enum { DICT_VIEW_ITEMS, DICT_VIEW_KEYS, DICT_VIEW_VALUES } zn_dict_view_kind_t;

typedef struct _zn_obj_dict_view_it_t {
    zn_obj_base_t base;
    zn_dict_view_kind_t kind;
    // The object as the caller passed it, possibly a subclass instance, so the native dict is
    // resolved again at each step.
    zn_obj_t dict;
    // Table slot at which the next search starts, not a count of entries returned.
    size_t cur;
} zn_obj_dict_view_it_t;

typedef struct _zn_obj_dict_view_t {
    zn_obj_base_t base;
    zn_obj_t dict;
    zn_dict_view_kind_t kind;
} zn_obj_dict_view_t;

// Each step reads the table as it is now, without a snapshot or a check for changes made since the
// last step. Only an items iterator allocates: it builds a new tuple per entry.
static zn_obj_t dict_view_it_iternext(zn_obj_t self_in) {
    zn_obj_dict_view_it_t *self = static_cast<zn_obj_dict_view_it_t *>(ZN_OBJ_TO_PTR(self_in));
    zn_map_elem_t *next = zn_dict_iter_next(native_dict(self->dict), &self->cur);
    if (next == nullptr) {
        return ZN_OBJ_NULL;
    }
    switch (self->kind) {
        case DICT_VIEW_ITEMS: {
            zn_obj_t items[] = {next->key, next->value};
            return zn_obj_new_tuple(2, items);
        }
        case DICT_VIEW_KEYS:
            return next->key;
        default:
            return next->value;
    }
}

ZN_DEFINE_CONST_OBJ_TYPE(zn_type_dict_view_it, ZN_QSTR_iterator, ZN_TYPE_FLAG_ITER_NEXT,
                         iternext, dict_view_it_iternext);

static zn_obj_t dict_new_iter(zn_obj_t dict, zn_dict_view_kind_t kind, zn_obj_iter_buf_t *iter_buf) {
    zn_obj_dict_view_it_t *o = zn_obj_iter_storage<zn_obj_dict_view_it_t>(iter_buf);
    o->base.type = &zn_type_dict_view_it;
    o->kind = kind;
    o->dict = dict;
    o->cur = 0;
    return ZN_OBJ_FROM_PTR(o);
}

// Iterating a dict directly is the same as iterating its keys view.
static zn_obj_t dict_getiter(zn_obj_t self_in, zn_obj_iter_buf_t *iter_buf) {
    return dict_new_iter(self_in, DICT_VIEW_KEYS, iter_buf);
}

// Indexed by zn_dict_view_kind_t, so the order must match that enum: items 0, keys 1, values 2.
static const qstr dict_view_names[] = {ZN_QSTR_dict_items, ZN_QSTR_dict_keys, ZN_QSTR_dict_values};

static void dict_view_print(const zn_print_t *print, zn_obj_t self_in, zn_print_kind_t kind) {
    (void)kind;
    zn_obj_dict_view_t *self = static_cast<zn_obj_dict_view_t *>(ZN_OBJ_TO_PTR(self_in));
    bool first = true;
    zn_printf(print, "%q([", dict_view_names[self->kind]);
    zn_obj_iter_buf_t iter_buf;
    // The iterator is built in the local buffer and stepped by a direct call to its iternext
    // function. An items view of {1: 2} therefore prints as dict_items([(1, 2)]).
    zn_obj_t iter = dict_new_iter(self->dict, self->kind, &iter_buf);
    zn_obj_t next;
    while ((next = dict_view_it_iternext(iter)) != ZN_OBJ_NULL) {
        if (!first) {
            zn_print_str(print, ", ");
        }
        first = false;
        zn_obj_print_helper(print, next, PRINT_REPR);
    }
    zn_print_str(print, "])");
}

static zn_obj_t dict_view_unary_op(zn_unary_op_t op, zn_obj_t o_in) {
    zn_obj_dict_view_t *o = static_cast<zn_obj_dict_view_t *>(ZN_OBJ_TO_PTR(o_in));
    // A values view hashes by identity; everything else goes to the dict.
    if (op == ZN_UNARY_OP_HASH && o->kind == DICT_VIEW_VALUES) {
        return ZN_OBJ_NEW_SMALL_INT(static_cast<zn_int_t>(reinterpret_cast<uintptr_t>(o_in)));
    }
    return dict_unary_op(op, o->dict);
}

static zn_obj_t dict_view_binary_op(zn_binary_op_t op, zn_obj_t lhs_in, zn_obj_t rhs_in) {
    zn_obj_dict_view_t *o = static_cast<zn_obj_dict_view_t *>(ZN_OBJ_TO_PTR(lhs_in));
    // Only "in" on a keys view is answered, by the dict's own lookup; every other combination
    // returns ZN_OBJ_NULL.
    if (o->kind != DICT_VIEW_KEYS || op != ZN_BINARY_OP_CONTAINS) {
        return ZN_OBJ_NULL;
    }
    return dict_binary_op(op, o->dict, rhs_in);
}

static zn_obj_t dict_view_getiter(zn_obj_t self_in, zn_obj_iter_buf_t *iter_buf) {
    zn_obj_dict_view_t *self = static_cast<zn_obj_dict_view_t *>(ZN_OBJ_TO_PTR(self_in));
    return dict_new_iter(self->dict, self->kind, iter_buf);
}

ZN_DEFINE_CONST_OBJ_TYPE(zn_type_dict_view, ZN_QSTR_dict_view, ZN_TYPE_FLAG_NONE,
                         print, dict_view_print,
                         unary_op, dict_view_unary_op,
                         binary_op, dict_view_binary_op,
                         iter, dict_view_getiter);

// Keeps a reference and copies no entries: a key added to the dict later shows up in an existing
// view and in its length.
static zn_obj_t dict_view(zn_obj_t dict, zn_dict_view_kind_t kind) {
    zn_obj_dict_view_t *o = zn_obj_malloc<zn_obj_dict_view_t>(&zn_type_dict_view);
    o->dict = dict;
    o->kind = kind;
    return ZN_OBJ_FROM_PTR(o);
}

static zn_obj_t dict_items(zn_obj_t self_in) { return dict_view(self_in, DICT_VIEW_ITEMS); }
static zn_obj_t dict_keys(zn_obj_t self_in) { return dict_view(self_in, DICT_VIEW_KEYS); }
static zn_obj_t dict_values(zn_obj_t self_in) { return dict_view(self_in, DICT_VIEW_VALUES); }

// ---- Methods ----

static zn_obj_t dict_clear(zn_obj_t self_in) {
    zn_obj_dict_t *self = native_dict(self_in);
    zn_ensure_not_fixed(self);
    zn_map_clear(&self->map);
    return zn_const_none;
}

// A shallow copy: the table is duplicated, while the keys and values are the same objects in both
// dicts.
zn_obj_t zn_obj_dict_copy(zn_obj_t self_in) {
    zn_obj_dict_t *self = native_dict(self_in);
    // Sized by alloc and not by used, because the table is copied slot for slot, gaps included. A
    // dict with 3 entries in 8 slots needs 8 slots here.
    zn_obj_t other_out = zn_obj_new_dict(self->map.alloc);
    zn_obj_dict_t *other = static_cast<zn_obj_dict_t *>(ZN_OBJ_TO_PTR(other_out));
    other->base.type = self->base.type;
    other->map.used = self->map.used;
    other->map.all_keys_are_qstrs = self->map.all_keys_are_qstrs;
    // The copy of a fixed dict can be changed, since it owns its own table.
    other->map.is_fixed = 0;
    other->map.is_ordered = self->map.is_ordered;
    // An empty map may have a null table, which must not be handed to memcpy.
    if (self->map.alloc != 0) {
        memcpy(other->map.table, self->map.table, self->map.alloc * sizeof(zn_map_elem_t));
    }
    return other_out;
}

// args[0] is the class the method was called on, args[1] the iterable of keys and args[2] the
// optional value. All keys get the same value object, so a list given as the value is shared among
// them.
static zn_obj_t dict_fromkeys(size_t n_args, const zn_obj_t *args) {
    zn_obj_t iter = zn_getiter(args[1], nullptr);
    zn_obj_t value = n_args > 2 ? args[2] : zn_const_none;
    // The length only sets the initial size; an iterable without one starts from 0 and the map
    // grows as keys arrive.
    zn_obj_t len = zn_obj_len_maybe(args[1]);
    size_t n = len == ZN_OBJ_NULL ? 0 : static_cast<size_t>(ZN_OBJ_SMALL_INT_VALUE(len));
    zn_obj_t self_out;
    const zn_obj_type_t *type = static_cast<const zn_obj_type_t *>(ZN_OBJ_TO_PTR(args[0]));
    if (type == &zn_type_dict || type == &zn_type_ordereddict) {
        self_out = zn_obj_new_dict(n);
        zn_obj_dict_t *self = static_cast<zn_obj_dict_t *>(ZN_OBJ_TO_PTR(self_out));
        self->base.type = type;
        if (type == &zn_type_ordereddict) {
            self->map.is_ordered = 1;
        }
    } else {
        // A Python subclass: make a proper instance through its constructor.
        self_out = zn_call_function_0(args[0]);
    }
    zn_obj_t next;
    while ((next = zn_iternext(iter)) != ZN_OBJ_NULL) {
        // Stored through the generic subscript call because self_out may be a subclass instance
        // and not a native dict. A repeated key ends up as a single entry.
        zn_obj_subscr(self_out, next, value);
    }
    return self_out;
}
static ZN_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(dict_fromkeys_fun_obj, 2, 3, dict_fromkeys);

// get, pop and setdefault: one routine with a lookup kind.
static zn_obj_t dict_get_helper(size_t n_args, const zn_obj_t *args, zn_map_lookup_kind_t lookup_kind) {
    zn_obj_dict_t *self = native_dict(args[0]);
    // Only a plain lookup is allowed on a fixed dict. pop and setdefault are refused there even
    // when the key's presence would leave setdefault nothing to add.
    if (lookup_kind != ZN_MAP_LOOKUP) {
        zn_ensure_not_fixed(self);
    }
    zn_map_elem_t *elem = zn_map_lookup(&self->map, args[1], lookup_kind);
    zn_obj_t value;
    // Two forms of "not there before": no entry for a find or a remove, or a fresh entry with a
    // null value when the lookup has just added the key.
    if (elem == nullptr || elem->value == ZN_OBJ_NULL) {
        // The count includes self and the key, so 2 means that no default was given. A missing key
        // then raises KeyError for pop, while get returns None and setdefault stores and returns
        // None.
        if (n_args == 2) {
            if (lookup_kind == ZN_MAP_LOOKUP_REMOVE_IF_FOUND) {
                zn_raise_type_arg(&zn_type_KeyError, args[1]);
            } else {
                value = zn_const_none;
            }
        } else {
            value = args[2];
        }
        // The adding lookup returned an entry, so elem is not null here. The value must be filled
        // in before returning, as a null value marks an unfinished entry.
        if (lookup_kind == ZN_MAP_LOOKUP_ADD_IF_NOT_FOUND) {
            elem->value = value;
        }
    } else {
        value = elem->value;
        if (lookup_kind == ZN_MAP_LOOKUP_REMOVE_IF_FOUND) {
            // The lookup has already taken the key out but left the value readable in the returned
            // entry. It is cleared once read, so the table does not go on referring to it.
            elem->value = ZN_OBJ_NULL;
        }
    }
    return value;
}

static zn_obj_t dict_get(size_t n_args, const zn_obj_t *args) { return dict_get_helper(n_args, args, ZN_MAP_LOOKUP); }
static zn_obj_t dict_pop(size_t n_args, const zn_obj_t *args) {
    return dict_get_helper(n_args, args, ZN_MAP_LOOKUP_REMOVE_IF_FOUND);
}
static zn_obj_t dict_setdefault(size_t n_args, const zn_obj_t *args) {
    return dict_get_helper(n_args, args, ZN_MAP_LOOKUP_ADD_IF_NOT_FOUND);
}

static zn_obj_t dict_popitem(zn_obj_t self_in) {
    zn_obj_dict_t *self = native_dict(self_in);
    zn_ensure_not_fixed(self);
    if (self->map.used == 0) {
        zn_raise_msg_varg(&zn_type_KeyError, ZN_ERROR_TEXT("pop from empty %q"), ZN_QSTR_dict);
    }
    size_t cur = 0;
    zn_map_elem_t *next;
    // An ordered map keeps its entries packed from slot 0 in insertion order, so with 3 entries
    // the newest is in slot 2. Otherwise the first filled slot is taken.
    if (self->map.is_ordered) {
        next = &self->map.table[self->map.used - 1];
    } else {
        next = zn_dict_iter_next(self, &cur);
    }
    // Key and value are copied out before the slot is overwritten below; the entry is removed by
    // hand here, without a second lookup.
    zn_obj_t items[] = {next->key, next->value};
    self->map.used--;
    next->key = ZN_OBJ_SENTINEL;
    next->value = ZN_OBJ_NULL;
    return zn_obj_new_tuple(2, items);
}

// args[0] is the dict to change and args[1] an optional source, either a dict or an iterable of
// pairs. kwargs may be nullptr, as it is for the | and |= operators.
static zn_obj_t dict_update(size_t n_args, const zn_obj_t *args, zn_map_t *kwargs) {
    zn_obj_dict_t *self = native_dict(args[0]);
    zn_arg_check_num(n_args, kwargs == nullptr ? 0 : kwargs->used, 1, 2, true);
    zn_ensure_not_fixed(self);
    if (n_args == 2 && args[1] != ZN_OBJ_NULL) {
        zn_obj_t other = args[1];
        if (zn_obj_is_dict_or_ordereddict(other)) {
            // Updating a dict from itself would change nothing, so the walk over its own table is
            // skipped.
            if (other != args[0]) {
                size_t cur = 0;
                zn_map_elem_t *elem;
                while ((elem = zn_dict_iter_next(static_cast<zn_obj_dict_t *>(ZN_OBJ_TO_PTR(other)), &cur)) != nullptr) {
                    zn_map_lookup(&self->map, elem->key, ZN_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = elem->value;
                }
            }
        } else {
            zn_obj_t iter = zn_getiter(other, nullptr);
            zn_obj_t next;
            while ((next = zn_iternext(iter)) != ZN_OBJ_NULL) {
                zn_obj_t inneriter = zn_getiter(next, nullptr);
                zn_obj_t key = zn_iternext(inneriter);
                // Once the inner iterator has ended it is not called again: a null key makes value
                // null, and a null value makes stop null.
                zn_obj_t value = key == ZN_OBJ_NULL ? ZN_OBJ_NULL : zn_iternext(inneriter);
                zn_obj_t stop = value == ZN_OBJ_NULL ? ZN_OBJ_NULL : zn_iternext(inneriter);
                // Each element must yield exactly two items, so (1,) and (1, 2, 3) both raise
                // ValueError. Pairs stored before the bad one remain in the dict.
                if (key == ZN_OBJ_NULL || value == ZN_OBJ_NULL || stop != ZN_OBJ_NULL) {
                    zn_raise_ValueError(ZN_ERROR_TEXT("dict update sequence has wrong length"));
                }
                zn_map_lookup(&self->map, key, ZN_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = value;
            }
        }
    }
    // Keywords go in last and override the source: dict({'a': 1}, a=2) gives {'a': 2}.
    if (kwargs != nullptr) {
        for (size_t i = 0; i < kwargs->alloc; i++) {
            if (zn_map_slot_is_filled(kwargs, i)) {
                zn_map_lookup(&self->map, kwargs->table[i].key, ZN_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value =
                    kwargs->table[i].value;
            }
        }
    }
    return zn_const_none;
}

static zn_obj_t dict_move_to_end(size_t n_args, const zn_obj_t *pos_args, zn_map_t *kw_args) {
    enum { ARG_key, ARG_last };
    static const zn_arg_t allowed_args[] = {
        {ZN_QSTR_key, ZN_ARG_REQUIRED | ZN_ARG_OBJ, {.u_obj = ZN_OBJ_NULL}},
        {ZN_QSTR_last, ZN_ARG_BOOL, {.u_bool = true}},
    };
    // Needed because plain dicts share the method table, while the shifting below relies on the
    // packed, ordered table of an OrderedDict.
    zn_arg_validate_type(pos_args[0], &zn_type_ordereddict, ZN_QSTR_self);
    zn_arg_val_t args[ZN_ARRAY_SIZE(allowed_args)];
    zn_arg_parse_all(n_args - 1, pos_args + 1, kw_args, ZN_ARRAY_SIZE(allowed_args), allowed_args, args);
    zn_obj_dict_t *self = static_cast<zn_obj_dict_t *>(ZN_OBJ_TO_PTR(pos_args[0]));
    zn_ensure_not_fixed(self);
    zn_map_elem_t *elem = zn_map_lookup(&self->map, args[ARG_key].u_obj, ZN_MAP_LOOKUP);
    if (elem == nullptr) {
        zn_raise_type_arg(&zn_type_KeyError, args[ARG_key].u_obj);
    }
    // The entry is copied out because the memmove overwrites its slot.
    zn_map_elem_t moved = *elem;
    size_t pos = static_cast<size_t>(elem - self->map.table);
    size_t last = self->map.used - 1;
    if (args[ARG_last].u_bool) {
        // Closes the gap by moving the later entries down one slot. With 4 entries and pos 1,
        // slots 2 and 3 move to 1 and 2, and the entry goes into slot 3. If it is already last,
        // nothing moves.
        memmove(&self->map.table[pos], &self->map.table[pos + 1], (last - pos) * sizeof(zn_map_elem_t));
        self->map.table[last] = moved;
    } else {
        // Moves the entries before it up one slot to free slot 0. With pos 2, slots 0 and 1 move
        // to 1 and 2. The ranges overlap, which is why memmove is used.
        memmove(&self->map.table[1], &self->map.table[0], pos * sizeof(zn_map_elem_t));
        self->map.table[0] = moved;
    }
    return zn_const_none;
}

static ZN_DEFINE_CONST_FUN_OBJ_1(dict_clear_obj, dict_clear);
static ZN_DEFINE_CONST_FUN_OBJ_1(dict_copy_obj, zn_obj_dict_copy);
// The limits count self, so the Python call takes a key and an optional default.
static ZN_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(dict_get_obj, 2, 3, dict_get);
static ZN_DEFINE_CONST_FUN_OBJ_1(dict_items_obj, dict_items);
static ZN_DEFINE_CONST_FUN_OBJ_1(dict_keys_obj, dict_keys);
static ZN_DEFINE_CONST_FUN_OBJ_KW(dict_move_to_end_obj, 2, dict_move_to_end);
static ZN_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(dict_pop_obj, 2, 3, dict_pop);
static ZN_DEFINE_CONST_FUN_OBJ_1(dict_popitem_obj, dict_popitem);
static ZN_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(dict_setdefault_obj, 2, 3, dict_setdefault);
static ZN_DEFINE_CONST_FUN_OBJ_KW(dict_update_obj, 1, dict_update);
static ZN_DEFINE_CONST_FUN_OBJ_1(dict_values_obj, dict_values);


// fromkeys is a class method: its table entry is a classmethod object wrapping the function.
static const zn_rom_obj_static_class_method_t dict_fromkeys_obj = {{&zn_type_classmethod}, ZN_ROM_PTR(&dict_fromkeys_fun_obj)};

// Shared by both types, so a plain dict also exposes move_to_end, which checks the type of self
// when called.
static const zn_rom_map_elem_t dict_locals_dict_table[] = {
    {ZN_ROM_QSTR(ZN_QSTR_clear), ZN_ROM_PTR(&dict_clear_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_copy), ZN_ROM_PTR(&dict_copy_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_fromkeys), ZN_ROM_PTR(&dict_fromkeys_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_get), ZN_ROM_PTR(&dict_get_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_items), ZN_ROM_PTR(&dict_items_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_keys), ZN_ROM_PTR(&dict_keys_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_move_to_end), ZN_ROM_PTR(&dict_move_to_end_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_pop), ZN_ROM_PTR(&dict_pop_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_popitem), ZN_ROM_PTR(&dict_popitem_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_setdefault), ZN_ROM_PTR(&dict_setdefault_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_update), ZN_ROM_PTR(&dict_update_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_values), ZN_ROM_PTR(&dict_values_obj)},
    {ZN_ROM_QSTR(ZN_QSTR___getitem__), ZN_ROM_PTR(&zn_op_getitem_obj)},
    {ZN_ROM_QSTR(ZN_QSTR___setitem__), ZN_ROM_PTR(&zn_op_setitem_obj)},
    {ZN_ROM_QSTR(ZN_QSTR___delitem__), ZN_ROM_PTR(&zn_op_delitem_obj)},
};
static ZN_DEFINE_CONST_DICT(dict_locals_dict, dict_locals_dict_table);

ZN_DEFINE_CONST_OBJ_TYPE(zn_type_dict, ZN_QSTR_dict, ZN_TYPE_FLAG_JSON,
                         make_new, zn_obj_dict_make_new,
                         print, dict_print,
                         unary_op, dict_unary_op,
                         binary_op, dict_binary_op,
                         subscr, dict_subscr,
                         iter, dict_getiter,
                         locals_dict, &dict_locals_dict);

// Uses the same handlers as dict. Its different behaviour comes from the is_ordered flag set at
// construction and from the type checks in printing and equality.
ZN_DEFINE_CONST_OBJ_TYPE(zn_type_ordereddict, ZN_QSTR_OrderedDict, ZN_TYPE_FLAG_JSON,
                         make_new, zn_obj_dict_make_new,
                         print, dict_print,
                         unary_op, dict_unary_op,
                         binary_op, dict_binary_op,
                         subscr, dict_subscr,
                         iter, dict_getiter,
                         parent, &zn_type_dict,
                         locals_dict, &dict_locals_dict);

// Sets up a dict in storage that the caller provides. The type is always plain dict; the
// constructor, copy and fromkeys change it afterwards where needed.
void zn_obj_dict_init(zn_obj_dict_t *dict, size_t n_args) {
    dict->base.type = &zn_type_dict;
    zn_map_init(&dict->map, n_args);
}

zn_obj_t zn_obj_new_dict(size_t n_args) {
    zn_obj_dict_t *o = zn_obj_malloc<zn_obj_dict_t>(&zn_type_dict);
    zn_obj_dict_init(o, n_args);
    return ZN_OBJ_FROM_PTR(o);
}

size_t zn_obj_dict_len(zn_obj_t self_in) { return native_dict(self_in)->map.used; }

// An existing key has its value replaced. Returns the dict and not the stored value.
zn_obj_t zn_obj_dict_store(zn_obj_t self_in, zn_obj_t key, zn_obj_t value) {
    zn_obj_dict_t *self = native_dict(self_in);
    zn_ensure_not_fixed(self);
    zn_map_lookup(&self->map, key, ZN_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = value;
    return self_in;
}

// Shares the removal path of pop without a default, so a missing key raises KeyError and a fixed
// dict raises TypeError. The removed value is discarded.
zn_obj_t zn_obj_dict_delete(zn_obj_t self_in, zn_obj_t key) {
    zn_obj_t args[2] = {self_in, key};
    dict_get_helper(2, args, ZN_MAP_LOOKUP_REMOVE_IF_FOUND);
    return self_in;
}
