// The class type: classes made by class statements, their instances and the special-method
// handlers that run Python methods through the type slots; super, staticmethod, classmethod and
// the subclass tests.
#include "py/objtype.h"
#include "py/objdict.h"
#include "py/objlist.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/runtime.h"
#include "py/map.h"

// Builds Python classes and runs their instances through the interpreter's type slots.
// zn_obj_new_type makes a class record whose slots point at the instance handlers; calling the
// class goes through type_call to zn_obj_instance_make_new, which allocates, runs __init__ and
// sees to the native object. The handlers look special methods up along the bases and get one of
// three answers in a two-word dest: nothing, ZN_OBJ_SENTINEL for the native object in subobj[0],
// or a callable with its self. ZN_TYPE_FLAG_ACCESSORS, inherited by subclasses, decides whether
// attribute access has to run properties and descriptors.
static zn_obj_t static_class_method_make_new(const zn_obj_type_t *self, size_t n_args, size_t n_kw, const zn_obj_t *args);

// ---- Native bases ----

// object counts 0, a native type 1, a user class the sum over its bases.
static int instance_count_native_bases(const zn_obj_type_t *type, const zn_obj_type_t **last_native_base) {
    int count = 0;
    for (;;) {
        if (type == &zn_type_object) {
            return count;
        }
        if (!zn_obj_is_instance_type(type)) {
            *last_native_base = type;
            return count + 1;
        }
        if (!ZN_OBJ_TYPE_HAS_SLOT(type, parent)) {
            return count;
        }
        const void *parent = ZN_OBJ_TYPE_GET_SLOT(type, parent);
        // The parent slot holds either one class or a tuple of several. Both start with a
        // zn_obj_base_t, so the type word tells which it is before the pointer is cast.
        if (static_cast<const zn_obj_base_t *>(parent)->type == &zn_type_tuple) {
            const zn_obj_tuple_t *parent_tuple = static_cast<const zn_obj_tuple_t *>(parent);
            zn_cstack_check();
            for (size_t i = 0; i < parent_tuple->len; i++) {
                count += instance_count_native_bases(
                    static_cast<const zn_obj_type_t *>(ZN_OBJ_TO_PTR(parent_tuple->items[i])), last_native_base);
            }
            return count;
        }
        type = static_cast<const zn_obj_type_t *>(parent);
    }
}

// super().__init__(...) reaching a native base: build the native object from the arguments after self.
static zn_obj_t native_base_init_wrapper(size_t n_args, const zn_obj_t *args, zn_map_t *kw_args) {
    zn_obj_instance_t *self = static_cast<zn_obj_instance_t *>(ZN_OBJ_TO_PTR(args[0]));
    const zn_obj_type_t *native_base = nullptr;
    instance_count_native_bases(self->base.type, &native_base);
    size_t n_kw = kw_args != nullptr ? kw_args->used : 0;
    // Flatten the keyword map after the positional arguments.
    zn_obj_t *args2 = m_new(zn_obj_t, n_args - 1 + 2 * n_kw);
    if (n_args > 1) {
        // With no arguments there is no block to copy into.
        memcpy(args2, args + 1, (n_args - 1) * sizeof(zn_obj_t));
    }
    // Keyword pairs begin after the positional arguments: for super().__init__(5, k=1), n_args is
    // 2 and n_kw is 1, so three words are allocated, j starts at 1 and the pair fills slots 1 and
    // 2.
    size_t j = n_args - 1;
    if (kw_args != nullptr) {
        for (size_t i = 0; i < kw_args->alloc; i++) {
            if (zn_map_slot_is_filled(kw_args, i)) {
                args2[j++] = kw_args->table[i].key;
                args2[j++] = kw_args->table[i].value;
            }
        }
    }
    self->subobj[0] = ZN_OBJ_TYPE_GET_SLOT(native_base, make_new)(native_base, n_args - 1, n_kw, args2);
    m_del(zn_obj_t, args2, n_args - 1 + 2 * n_kw);
    return zn_const_none;
}
ZN_DEFINE_CONST_FUN_OBJ_KW(zn_native_base_init_wrapper_obj, 1, native_base_init_wrapper);

// ---- Member table sizes ----
// The members of an instance grow one key at a time, mostly in __init__, through the same sizes
// each time. A small direct-mapped table remembers, per class, the size its last instance's
// members had when __init__ returned; a new instance's members start empty as always, with their
// block reserved at that size, so that the growth to it happens inside the block (see
// zn_map_rehash) instead of allocating and freeing a table per size. Only a hint: a class that
// shares a line with another, or a stale entry, costs a reservation of the wrong size.
#define MEMBER_SIZE_HINTS (16)
#define MEMBER_SIZE_HINT_MAX (12) // members tables up to 12 slots (96 bytes) are reserved
typedef struct _member_size_hint_t {
    const zn_obj_type_t *cls;
    // 0 means that nothing is reserved.
    size_t alloc;
} member_size_hint_t;
static member_size_hint_t member_size_hints[MEMBER_SIZE_HINTS];

static inline member_size_hint_t *member_size_hint(const zn_obj_type_t *cls) {
    // Class records are heap blocks of at least 64 bytes.
    return &member_size_hints[(reinterpret_cast<uintptr_t>(cls) >> 6) % MEMBER_SIZE_HINTS];
}

// Replaces whatever the line held, so the latest class wins. A table above the limit is recorded
// as 0, not cut to 12: after one of 16 slots the next instance reserves nothing.
static void member_size_hint_record(const zn_obj_type_t *cls, const zn_map_t *members) {
    member_size_hint_t *h = member_size_hint(cls);
    h->cls = cls;
    h->alloc = members->alloc <= MEMBER_SIZE_HINT_MAX ? members->alloc : 0;
}

// The instance gets one extra word for a native base. Without one, subobj has no storage at all,
// so code may read subobj[0] only once it knows that there is a native base. *native_base is left
// as the caller set it when there is none.
zn_obj_instance_t *zn_obj_new_instance(const zn_obj_type_t *cls, const zn_obj_type_t **native_base) {
    size_t num_native_bases = static_cast<size_t>(instance_count_native_bases(cls, native_base));
    zn_obj_instance_t *o = static_cast<zn_obj_instance_t *>(
        zn_obj_malloc_helper(sizeof(zn_obj_instance_t) + num_native_bases * sizeof(zn_obj_t), cls));
    zn_map_init(&o->members, 0);
    const member_size_hint_t *h = member_size_hint(cls);
    if (h->cls == cls && h->alloc != 0) {
        // Room for the members' usual size. The map starts empty at the first size of its growth
        // (2), as its first key would make it.
        o->members.table = m_new0(zn_map_elem_t, h->alloc);
        // alloc stays below the size of the block: with a hint of 8 the map uses 2 slots while 8
        // zeroed ones exist.
        o->members.alloc = 2;
    }
    // An instance with a native base holds the marker until its native object is built.
    if (num_native_bases != 0) {
        o->subobj[0] = ZN_OBJ_FROM_PTR(&zn_native_base_init_wrapper_obj);
    }
    return o;
}

// ---- Class lookup ----

typedef struct _class_lookup_data_t {
    // The instance to bind methods to; null when there is none, as for __new__. With is_type set
    // it is really a class record, cast to fit, and must not be read as an instance.
    zn_obj_instance_t *obj;
    qstr attr;
    size_t slot_offset; // 0 = none, else the native slot (zn_type_slot_t + 1) that counts as a match
    // Needs two words. The caller presets dest[0] to ZN_OBJ_NULL, because a failed lookup leaves
    // it alone and the recursion over several bases tests it to see whether to go on.
    zn_obj_t *dest;
    // Set for a lookup on a class: nothing is bound to an instance and no native object is asked.
    bool is_type;
} class_lookup_data_t;

static inline bool native_type_has_slot(const zn_obj_type_t *type, size_t slot_offset) {
    zn_type_slot_t slot = static_cast<zn_type_slot_t>(slot_offset - 1);
    if (slot == ZN_SLOT_iter && (type->flags & ZN_TYPE_FLAG_ITER_MASK) != 0) {
        return true;
    }
    return type->slot_index[slot] != 0;
}

// Searches depth first, bases from left to right, and stops at the first answer. For class D(B,
// C), where B and C both derive from A, the order is D, B, A, C, A. On return dest[0] is
// ZN_OBJ_NULL for nothing found, ZN_OBJ_SENTINEL for a native slot, or the member, with its self
// in dest[1] if it was bound.
static void zn_obj_class_lookup(class_lookup_data_t *lookup, const zn_obj_type_t *type) {
    for (;;) {
        // Tested before the dict, so a native type's slot wins over a method of the same name in
        // its dict. The user classes that lead here have already been searched, which lets their
        // methods override the slot.
        if (lookup->slot_offset != 0 && !zn_obj_is_instance_type(type) && native_type_has_slot(type, lookup->slot_offset)) {
            // The native object's slot does the job.
            lookup->dest[0] = ZN_OBJ_SENTINEL;
            return;
        }
        if (ZN_OBJ_TYPE_HAS_SLOT(type, locals_dict)) {
            zn_map_t *locals_map = const_cast<zn_map_t *>(&ZN_OBJ_TYPE_GET_SLOT(type, locals_dict)->map);
            zn_map_elem_t *elem = zn_map_lookup_qstr(locals_map, ZN_OBJ_NEW_QSTR(lookup->attr));
            if (elem != nullptr) {
                if (lookup->is_type) {
                    // A class-level lookup: no self, and the class the lookup started from.
                    const zn_obj_type_t *org_type = reinterpret_cast<const zn_obj_type_t *>(lookup->obj);
                    zn_convert_member_lookup(ZN_OBJ_NULL, org_type, elem->value, lookup->dest);
                } else if (zn_obj_is_type(elem->value, &zn_type_property)) {
                    // The instance handlers call the property themselves.
                    lookup->dest[0] = elem->value;
                } else {
                    zn_convert_member(ZN_OBJ_FROM_PTR(lookup->obj), type, elem->value, lookup->dest);
                }
                return;
            }
        }
        // An instance with a native base: the native object may answer.
        if (lookup->obj != nullptr && !lookup->is_type && !zn_obj_is_instance_type(type) && type != &zn_type_object &&
            zn_obj_is_instance_type(lookup->obj->base.type)) {
            // Reached when the native type's own dict lacks the name, so attributes that the type
            // serves by code rather than by a dict can be found as well. The conditions above keep
            // out lookups without an instance, for which there is no subobj to read.
            zn_load_method_maybe(lookup->obj->subobj[0], lookup->attr, lookup->dest);
            if (lookup->dest[0] != ZN_OBJ_NULL) {
                return;
            }
        }
        if (!ZN_OBJ_TYPE_HAS_SLOT(type, parent)) {
            return;
        }
        const void *parent = ZN_OBJ_TYPE_GET_SLOT(type, parent);
        if (static_cast<const zn_obj_base_t *>(parent)->type == &zn_type_tuple) {
            const zn_obj_tuple_t *parent_tuple = static_cast<const zn_obj_tuple_t *>(parent);
            const zn_obj_t *item = parent_tuple->items;
            // For bases (A, B, C), top points at C: A and B recurse and C continues this loop,
            // which keeps the depth down. This needs a tuple that is not empty; zn_obj_new_type
            // stores one just for two or more bases.
            const zn_obj_t *top = item + parent_tuple->len - 1;
            // Every base but the last is searched by recursion.
            zn_cstack_check();
            for (; item < top; ++item) {
                const zn_obj_type_t *t = static_cast<const zn_obj_type_t *>(ZN_OBJ_TO_PTR(*item));
                if (t == &zn_type_object) {
                    continue;
                }
                zn_obj_class_lookup(lookup, t);
                if (lookup->dest[0] != ZN_OBJ_NULL) {
                    return;
                }
            }
            type = static_cast<const zn_obj_type_t *>(ZN_OBJ_TO_PTR(*item));
        } else {
            type = static_cast<const zn_obj_type_t *>(parent);
        }
        // Standing at the end of the loop, this test does not affect a lookup that starts at
        // object: type_attr and super_attr can still read its dict that way.
        if (type == &zn_type_object) {
            // object itself is never searched along a chain.
            return;
        }
    }
}

static inline size_t slot_offset_of(zn_type_slot_t slot) { return static_cast<size_t>(slot) + 1; }

// The class lookup along a chain of single user-class bases, which searches each class dict and
// nothing else (no native slot or native object can answer): found, with *type the class whose
// dict holds it; not found, the chain ending without a base or at object; or general, when a
// native base or a tuple of bases needs zn_obj_class_lookup.
typedef enum { CHAIN_FOUND, CHAIN_NOT_FOUND, CHAIN_GENERAL } chain_lookup_t;
// Needs a user class to start from: locals_dict is read without a test, which holds because
// zn_obj_new_type fills that slot. *type_in_out and *elem_out are written on CHAIN_FOUND alone.
// CHAIN_GENERAL is no partial answer, so the caller starts the full lookup again from its own
// class.
static inline chain_lookup_t user_chain_lookup(const zn_obj_type_t **type_in_out, qstr attr, zn_map_elem_t **elem_out) {
    const zn_obj_type_t *type = *type_in_out;
    zn_obj_t key = ZN_OBJ_NEW_QSTR(attr);
    for (;;) {
        zn_map_elem_t *elem = zn_map_lookup_qstr(const_cast<zn_map_t *>(&ZN_OBJ_TYPE_GET_SLOT(type, locals_dict)->map), key);
        if (elem != nullptr) {
            *type_in_out = type;
            *elem_out = elem;
            return CHAIN_FOUND;
        }
        if (!ZN_OBJ_TYPE_HAS_SLOT(type, parent)) {
            return CHAIN_NOT_FOUND;
        }
        const zn_obj_type_t *parent = static_cast<const zn_obj_type_t *>(ZN_OBJ_TYPE_GET_SLOT(type, parent));
        if (parent == &zn_type_object) {
            return CHAIN_NOT_FOUND; // object itself is never searched along a chain
        }
        // The type word must be tested first: for several bases parent points at a tuple, which
        // has no class flags to read. Both layouts begin with that word, so it can be read either
        // way.
        if (parent->base.type != &zn_type_type || !zn_obj_is_instance_type(parent)) {
            return CHAIN_GENERAL;
        }
        type = parent;
    }
}

// The class lookup of attr for the instance o (slot_offset any: a chain of user classes has no
// native slot) along such a chain: on a find, dest as zn_obj_class_lookup fills it.
static chain_lookup_t instance_chain_lookup(zn_obj_instance_t *o, qstr attr, zn_obj_t *dest) {
    const zn_obj_type_t *type = o->base.type;
    zn_map_elem_t *elem;
    chain_lookup_t found = user_chain_lookup(&type, attr, &elem);
    if (found == CHAIN_FOUND) {
        if (zn_obj_is_type(elem->value, &zn_type_property)) {
            dest[0] = elem->value; // the instance handlers call the property themselves
        } else {
            zn_convert_member(ZN_OBJ_FROM_PTR(o), type, elem->value, dest);
        }
    }
    return found;
}

// Calls a member found by a lookup (a method pair, or a plain value in member[0]). Arguments
// that follow the pair (args at member + 2, the method form) are passed without a copy.
static zn_obj_t call_member(zn_obj_t *member, size_t n_args, const zn_obj_t *args) {
    if (n_args == 0 || args == member + 2) {
        return zn_call_method_n_kw(n_args, 0, member);
    }
    if (member[1] == ZN_OBJ_NULL) {
        return zn_call_function_n_kw(member[0], n_args, 0, args);
    }
    if (n_args == 0) {
        // self alone: the pair's second word is the whole argument array.
        return zn_call_function_n_kw(member[0], 1, 0, &member[1]);
    }
    return zn_call_method_self_n_kw(member[0], member[1], n_args, 0, args);
}

static bool is_native_exception_instance(zn_obj_t o) {
    return zn_obj_is_obj(o) && zn_obj_is_subclass_fast(ZN_OBJ_FROM_PTR(zn_obj_get_type(o)), ZN_OBJ_FROM_PTR(&zn_type_BaseException));
}

// ---- Instance handlers ----

static void instance_print(const zn_print_t *print, zn_obj_t self_in, zn_print_kind_t kind) {
    zn_obj_instance_t *self = static_cast<zn_obj_instance_t *>(ZN_OBJ_TO_PTR(self_in));
    zn_obj_t member[2] = {ZN_OBJ_NULL, ZN_OBJ_NULL};
    class_lookup_data_t lookup = {self, kind == PRINT_STR ? ZN_QSTR___str__ : ZN_QSTR___repr__,
                                  slot_offset_of(ZN_SLOT_print), member, false};
    zn_obj_class_lookup(&lookup, self->base.type);
    if (member[0] == ZN_OBJ_NULL && kind == PRINT_STR) {
        // __str__ falls back to __repr__, without considering the native print slot.
        lookup.attr = ZN_QSTR___repr__;
        lookup.slot_offset = 0;
        zn_obj_class_lookup(&lookup, self->base.type);
    }
    if (member[0] == ZN_OBJ_SENTINEL) {
        if (kind == PRINT_REPR && is_native_exception_instance(self->subobj[0])) {
            zn_printf(print, "%q", static_cast<qstr>(self->base.type->name));
            zn_obj_print_helper(print, self->subobj[0], static_cast<zn_print_kind_t>(kind | PRINT_EXC_SUBCLASS));
        } else {
            zn_obj_print_helper(print, self->subobj[0], kind);
        }
        return;
    }
    if (member[0] != ZN_OBJ_NULL) {
        zn_obj_t r = call_member(member, 0, nullptr);
        // Printed as PRINT_STR so that the returned text appears without quotes: a __repr__ that
        // returns 'P(1)' prints P(1).
        zn_obj_print_helper(print, r, PRINT_STR);
        return;
    }
    zn_printf(print, "<%q object at %p>", static_cast<qstr>(self->base.type->name), self);
}

// An argument array with one word put in front: small ones live in the caller's frame, larger
// ones on the heap (freed again by args_with_prefix_free).
#define ARGS_WITH_PREFIX_STACK_WORDS (8)
// n_words counts a keyword argument as two words, name and value. Three positional and two keyword
// arguments make 7, and 8 with the prefix, which just fits stack_buf; one more word goes to the
// heap.
static zn_obj_t *args_with_prefix(zn_obj_t *stack_buf, zn_obj_t first, const zn_obj_t *args, size_t n_words) {
    size_t n = 1 + n_words;
    zn_obj_t *a = n <= ARGS_WITH_PREFIX_STACK_WORDS ? stack_buf : m_new(zn_obj_t, n);
    a[0] = first;
    for (size_t i = 0; i < n_words; i++) {
        a[1 + i] = args[i];
    }
    return a;
}
static void args_with_prefix_free(zn_obj_t *stack_buf, zn_obj_t *a, size_t n) {
    if (a != stack_buf) {
        m_del(zn_obj_t, a, n);
    }
}

// Creates an instance in a fixed order: a Python __new__ or else allocation, then __init__, then
// the native object. self must be a user class. The native object comes last so that __init__ can
// build it with arguments of its own choice through super().__init__().
zn_obj_t zn_obj_instance_make_new(const zn_obj_type_t *self, size_t n_args, size_t n_kw, const zn_obj_t *args) {
    zn_obj_t init_fn[2] = {ZN_OBJ_NULL, ZN_OBJ_NULL};
    zn_obj_t stack_buf[ARGS_WITH_PREFIX_STACK_WORDS];
    class_lookup_data_t lookup = {nullptr, ZN_QSTR___new__, slot_offset_of(ZN_SLOT_make_new), init_fn, false};
    // Classes made only of class statements without __new__ (the common case) need no general
    // lookup to know that there is none.
    const zn_obj_type_t *found_in = self;
    zn_map_elem_t *elem;
    // CHAIN_FOUND also goes through the general lookup, which converts the member for the call. A
    // match on a native base's make_new gives ZN_OBJ_SENTINEL and is treated below as having no
    // Python __new__.
    if (user_chain_lookup(&found_in, ZN_QSTR___new__, &elem) != CHAIN_NOT_FOUND) {
        zn_obj_class_lookup(&lookup, self);
    }

    const zn_obj_type_t *native_base = nullptr;
    zn_obj_instance_t *o;
    bool allocated_here = false;
    if (init_fn[0] == ZN_OBJ_NULL || init_fn[0] == ZN_OBJ_SENTINEL) {
        // No Python __new__: allocate the instance here; a native base is built after __init__.
        o = zn_obj_new_instance(self, &native_base);
        // An instance returned by a Python __new__ leaves this false, and is then neither recorded
        // for the size hint nor given a native object here.
        allocated_here = true;
    } else {
        // A Python __new__ gets the class followed by the arguments.
        size_t n_words = n_args + 2 * n_kw;
        zn_obj_t *args2 = args_with_prefix(stack_buf, ZN_OBJ_FROM_PTR(self), args, n_words);
        zn_obj_t new_ret = zn_call_function_n_kw(init_fn[0], n_args + 1, n_kw, args2);
        args_with_prefix_free(stack_buf, args2, 1 + n_words);
        // A result that is not an instance of exactly this class skips __init__.
        if (zn_obj_get_type(new_ret) != self) {
            return new_ret;
        }
        o = static_cast<zn_obj_instance_t *>(ZN_OBJ_TO_PTR(new_ret));
    }

    // Clears what the __new__ lookup left; if no __init__ is found, the old function would
    // otherwise be called in its place.
    init_fn[0] = init_fn[1] = ZN_OBJ_NULL;
    if (instance_chain_lookup(o, ZN_QSTR___init__, init_fn) == CHAIN_GENERAL) {
        lookup.obj = o;
        lookup.attr = ZN_QSTR___init__;
        // With no slot to match, a native constructor does not pass for __init__; it is dealt with
        // after __init__ has run.
        lookup.slot_offset = 0;
        zn_obj_class_lookup(&lookup, self);
    }
    if (init_fn[0] != ZN_OBJ_NULL) {
        zn_obj_t init_ret;
        if (init_fn[1] == ZN_OBJ_NULL) {
            init_ret = zn_call_function_n_kw(init_fn[0], n_args, n_kw, args);
        } else {
            // The bound __init__: self goes in front of the arguments.
            size_t n_words = n_args + 2 * n_kw;
            zn_obj_t *args2 = args_with_prefix(stack_buf, init_fn[1], args, n_words);
            init_ret = zn_call_function_n_kw(init_fn[0], n_args + 1, n_kw, args2);
            args_with_prefix_free(stack_buf, args2, 1 + n_words);
        }
        if (init_ret != zn_const_none) {
            zn_raise_TypeError_varg(ZN_ERROR_TEXT("__init__() should return None, not '%s'"), zn_obj_get_type_str(init_ret));
        }
    }

    if (allocated_here) {
        member_size_hint_record(self, &o->members);
    }
    // A native base that __init__ did not build through super().__init__() is built now.
    if (allocated_here && native_base != nullptr && o->subobj[0] == ZN_OBJ_FROM_PTR(&zn_native_base_init_wrapper_obj)) {
        o->subobj[0] = ZN_OBJ_TYPE_GET_SLOT(native_base, make_new)(native_base, n_args, n_kw, args);
    }
    return ZN_OBJ_FROM_PTR(o);
}

// ZN_OBJ_NULL reports an unsupported operation. An op without a method name skips the lookup, so
// the native slot is not asked either.
static zn_obj_t instance_unary_op(zn_unary_op_t op, zn_obj_t self_in) {
    zn_obj_instance_t *self = static_cast<zn_obj_instance_t *>(ZN_OBJ_TO_PTR(self_in));
    qstr op_name = zn_unary_op_method_name[op];
    zn_obj_t member[2] = {ZN_OBJ_NULL, ZN_OBJ_NULL};
    class_lookup_data_t lookup = {self, op_name, slot_offset_of(ZN_SLOT_unary_op), member, false};
    if (op_name != 0 && instance_chain_lookup(self, op_name, member) == CHAIN_GENERAL) {
        zn_obj_class_lookup(&lookup, self->base.type);
    }
    if (member[0] == ZN_OBJ_SENTINEL) {
        return zn_unary_op(op, self->subobj[0]);
    }
    if (member[0] != ZN_OBJ_NULL) {
        zn_obj_t val = call_member(member, 0, nullptr);
        switch (op) {
            case ZN_UNARY_OP_HASH:
                // Truncated to a machine int.
                val = ZN_OBJ_NEW_SMALL_INT(zn_obj_get_int_truncated(val));
                break;
            case ZN_UNARY_OP_INT_MAYBE:
                if (!zn_obj_is_int(val)) {
                    zn_raise_TypeError(nullptr);
                }
                break;
            default:
                break;
        }
        return val;
    }
    if (op == ZN_UNARY_OP_HASH) {
        // Without __hash__: unhashable when __eq__ is defined, else hashed by identity.
        lookup.attr = ZN_QSTR___eq__;
        lookup.slot_offset = 0;
        zn_obj_class_lookup(&lookup, self->base.type);
        // Objects with their own __eq__ may be equal at different addresses, so an identity hash
        // would break the rule that equal objects hash alike. Without __eq__ an object equals just
        // itself and its address will do.
        if (member[0] == ZN_OBJ_NULL) {
            return ZN_OBJ_NEW_SMALL_INT(static_cast<zn_int_t>(reinterpret_cast<uintptr_t>(self_in)));
        }
    }
    return ZN_OBJ_NULL;
}

// When the native slot matches, the native object stands in for the instance as left operand and
// rhs_in is passed on as it is. dest doubles as the argument block, with the operand right behind
// the method and its self, which gives call_member its copy-free path.
static zn_obj_t instance_binary_op(zn_binary_op_t op, zn_obj_t lhs_in, zn_obj_t rhs_in) {
    zn_obj_instance_t *lhs = static_cast<zn_obj_instance_t *>(ZN_OBJ_TO_PTR(lhs_in));
    qstr op_name = zn_binary_op_method_name[op];
    if (op_name == 0) {
        return ZN_OBJ_NULL;
    }
    // The method, its self and the operand: the method form of the call.
    zn_obj_t dest[3] = {ZN_OBJ_NULL, ZN_OBJ_NULL, rhs_in};
    if (instance_chain_lookup(lhs, op_name, dest) == CHAIN_GENERAL) {
        class_lookup_data_t lookup = {lhs, op_name, slot_offset_of(ZN_SLOT_binary_op), dest, false};
        zn_obj_class_lookup(&lookup, lhs->base.type);
    }
    zn_obj_t res;
    if (dest[0] == ZN_OBJ_SENTINEL) {
        res = zn_binary_op(op, lhs->subobj[0], rhs_in);
    } else if (dest[0] != ZN_OBJ_NULL) {
        res = call_member(dest, 1, dest + 2);
        // Containment yields a bool in Python whatever the method returns: a __contains__ that
        // returns 5 gives True.
        if (op == ZN_BINARY_OP_CONTAINS) {
            res = zn_obj_new_bool(zn_obj_is_true(res));
        }
    } else {
        return ZN_OBJ_NULL;
    }
    // NotImplemented lets the dispatcher try the reflected form.
    if (res == zn_const_notimplemented) {
        return ZN_OBJ_NULL;
    }
    return res;
}

// false means undecided, not missing, and leaves dest unwritten: the caller must take the full
// path. Classes with the accessor flag go that way, because a property or descriptor found here
// would have to be called rather than returned.
static inline bool instance_load_class_attr_fast(zn_obj_t self_in, qstr attr, zn_obj_t *dest) {
    const zn_obj_type_t *type = static_cast<zn_obj_instance_t *>(ZN_OBJ_TO_PTR(self_in))->base.type;
    if ((type->flags & ZN_TYPE_FLAG_ACCESSORS) || attr == ZN_QSTR___class__ || attr == ZN_QSTR___dict__) {
        return false;
    }
    zn_map_elem_t *elem;
    if (user_chain_lookup(&type, attr, &elem) != CHAIN_FOUND) {
        return false;
    }
    // Without attribute hooks a property too is handed over as it is.
    dest[1] = ZN_OBJ_NULL;
    zn_convert_member(self_in, type, elem->value, dest);
    return true;
}

// Members come before the class, as in instance_load_attr. A function found among the members gets
// no self, since Python binds only functions found on the class.
bool zn_obj_instance_load_method_fast(zn_obj_t self_in, qstr attr, zn_obj_t *dest) {
    zn_obj_instance_t *self = static_cast<zn_obj_instance_t *>(ZN_OBJ_TO_PTR(self_in));
    if (attr != ZN_QSTR___class__) {
        zn_map_elem_t *elem = zn_map_lookup_qstr(&self->members, ZN_OBJ_NEW_QSTR(attr));
        if (elem != nullptr) {
            dest[0] = elem->value;
            dest[1] = ZN_OBJ_NULL;
            return true;
        }
    }
    return instance_load_class_attr_fast(self_in, attr, dest);
}

// Leaves the members out, so the caller must have looked there first; a class attribute would
// otherwise hide one of the instance.
bool zn_obj_instance_load_class_attr_fast(zn_obj_t self_in, qstr attr, zn_obj_t *dest) {
    return instance_load_class_attr_fast(self_in, attr, dest);
}

// Looks in the members, then answers __dict__, then searches the classes and finally asks
// __getattr__; the first hit ends the search. dest stays null when nothing answers. Since members
// come first, an entry there hides a property of the same name.
static void instance_load_attr(zn_obj_t self_in, qstr attr, zn_obj_t *dest) {
    zn_obj_instance_t *self = static_cast<zn_obj_instance_t *>(ZN_OBJ_TO_PTR(self_in));
    zn_map_elem_t *elem = zn_map_lookup_qstr(&self->members, ZN_OBJ_NEW_QSTR(attr));
    if (elem != nullptr) {
        dest[0] = elem->value;
        return;
    }
    if (attr == ZN_QSTR___dict__) {
        // A read-only copy of the members.
        zn_obj_t dict = zn_obj_new_dict(0);
        zn_obj_dict_t *d = static_cast<zn_obj_dict_t *>(ZN_OBJ_TO_PTR(dict));
        for (size_t i = 0; i < self->members.alloc; i++) {
            if (zn_map_slot_is_filled(&self->members, i)) {
                zn_map_lookup(&d->map, self->members.table[i].key, ZN_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value =
                    self->members.table[i].value;
            }
        }
        // Fixed after the copy, because a fixed map takes no new entries. Later changes to the
        // instance do not show in the copy.
        d->map.is_fixed = 1;
        dest[0] = dict;
        return;
    }
    class_lookup_data_t lookup = {self, attr, 0, dest, false};
    zn_obj_class_lookup(&lookup, self->base.type);
    zn_obj_t member = dest[0];
    if (member != ZN_OBJ_NULL) {
        // The flag is inherited when a class is made, so testing the instance's own class covers
        // its bases too.
        if (!(self->base.type->flags & ZN_TYPE_FLAG_ACCESSORS)) {
            return;
        }
        if (zn_obj_is_type(member, &zn_type_property)) {
            size_t n;
            const zn_obj_t *proxy = zn_obj_property_get(member, &n);
            // proxy[0] is the getter, proxy[1] the setter and proxy[2] the deleter; None stands
            // for one that was not given.
            if (proxy[0] == zn_const_none) {
                zn_raise_AttributeError(ZN_ERROR_TEXT("unreadable attribute"));
            }
            dest[0] = zn_call_function_n_kw(proxy[0], 1, 0, &self_in);
            dest[1] = ZN_OBJ_NULL;
            return;
        }
        // A descriptor: its __get__ gives the value. Looking __get__ up may meet a descriptor
        // again (a __get__ that is an instance of its own class), so the stack is checked.
        zn_cstack_check();
        zn_obj_t attr_get_method[4];
        zn_load_method_maybe(member, ZN_QSTR___get__, attr_get_method);
        // Without __get__ the member is an ordinary value or a bound method, and dest already
        // holds it.
        if (attr_get_method[0] != ZN_OBJ_NULL) {
            attr_get_method[2] = self_in;
            attr_get_method[3] = ZN_OBJ_FROM_PTR(zn_obj_get_type(self_in));
            dest[0] = zn_call_method_n_kw(2, 0, attr_get_method);
            dest[1] = ZN_OBJ_NULL;
        }
        return;
    }
    // Finally __getattr__, never for the hook names themselves.
    if (attr != ZN_QSTR___getattr__ && attr != ZN_QSTR___get__ && attr != ZN_QSTR___set__ && attr != ZN_QSTR___delete__ &&
        attr != ZN_QSTR___set_name__ && attr != ZN_QSTR___setattr__ && attr != ZN_QSTR___delattr__) {
        zn_obj_t dest2[3];
        // This lookup can come back into instance_load_attr with attr set to __getattr__. The
        // exclusion above ends it there; without it a class that has no __getattr__ would recurse
        // without end.
        zn_load_method_maybe(self_in, ZN_QSTR___getattr__, dest2);
        if (dest2[0] != ZN_OBJ_NULL) {
            dest2[2] = ZN_OBJ_NEW_QSTR(attr);
            dest[0] = zn_call_method_n_kw(1, 0, dest2);
            dest[1] = ZN_OBJ_NULL;
        }
    }
}

// A null value means delete, and true means that the request was carried out. With the accessor
// flag a property or descriptor is tried first, then the class's __setattr__ or __delattr__, and
// the members last; without it the members are changed directly. A store to a property with a
// setter therefore does not pass through __setattr__.
static bool instance_store_attr(zn_obj_t self_in, qstr attr, zn_obj_t value) {
    zn_obj_instance_t *self = static_cast<zn_obj_instance_t *>(ZN_OBJ_TO_PTR(self_in));
    if (self->base.type->flags & ZN_TYPE_FLAG_ACCESSORS) {
        zn_obj_t member[2] = {ZN_OBJ_NULL, ZN_OBJ_NULL};
        class_lookup_data_t lookup = {self, attr, 0, member, false};
        zn_obj_class_lookup(&lookup, self->base.type);
        if (member[0] != ZN_OBJ_NULL) {
            if (zn_obj_is_type(member[0], &zn_type_property)) {
                size_t n;
                const zn_obj_t *proxy = zn_obj_property_get(member[0], &n);
                if (value == ZN_OBJ_NULL) {
                    if (proxy[2] == zn_const_none) {
                        return false;
                    }
                    zn_call_function_1(proxy[2], self_in);
                } else {
                    // None marks a read-only property. Returning false keeps the store from
                    // creating a member that would hide the property on later loads.
                    if (proxy[1] == zn_const_none) {
                        return false;
                    }
                    zn_call_function_2(proxy[1], self_in, value);
                }
                return true;
            }
            if (value == ZN_OBJ_NULL) {
                zn_obj_t attr_delete_method[3];
                zn_load_method_maybe(member[0], ZN_QSTR___delete__, attr_delete_method);
                if (attr_delete_method[0] != ZN_OBJ_NULL) {
                    attr_delete_method[2] = self_in;
                    zn_call_method_n_kw(1, 0, attr_delete_method);
                    return true;
                }
            } else {
                zn_obj_t attr_set_method[4];
                zn_load_method_maybe(member[0], ZN_QSTR___set__, attr_set_method);
                // A descriptor without __set__ falls through: the class's __setattr__ is tried
                // next, then the value goes into the members.
                if (attr_set_method[0] != ZN_OBJ_NULL) {
                    attr_set_method[2] = self_in;
                    attr_set_method[3] = value;
                    zn_call_method_n_kw(2, 0, attr_set_method);
                    return true;
                }
            }
        }
        // The class's own __setattr__ / __delattr__.
        if (value == ZN_OBJ_NULL) {
            zn_obj_t attr_delattr_method[3];
            zn_load_method_maybe(self_in, ZN_QSTR___delattr__, attr_delattr_method);
            if (attr_delattr_method[0] != ZN_OBJ_NULL) {
                attr_delattr_method[2] = ZN_OBJ_NEW_QSTR(attr);
                zn_call_method_n_kw(1, 0, attr_delattr_method);
                return true;
            }
        } else {
            zn_obj_t attr_setattr_method[4];
            zn_load_method_maybe(self_in, ZN_QSTR___setattr__, attr_setattr_method);
            if (attr_setattr_method[0] != ZN_OBJ_NULL) {
                attr_setattr_method[2] = ZN_OBJ_NEW_QSTR(attr);
                attr_setattr_method[3] = value;
                zn_call_method_n_kw(2, 0, attr_setattr_method);
                return true;
            }
        }
    }
    if (value == ZN_OBJ_NULL) {
        zn_map_elem_t *elem = zn_map_lookup(&self->members, ZN_OBJ_NEW_QSTR(attr), ZN_MAP_LOOKUP_REMOVE_IF_FOUND);
        return elem != nullptr;
    }
    zn_map_lookup_qstr_add(&self->members, ZN_OBJ_NEW_QSTR(attr))->value = value;
    return true;
}

// The direction is coded in dest: a null dest[0] asks for a load; otherwise dest[1] is the value
// to store, or null to delete. A store or delete reports success by clearing dest[0]; after a
// failure it stays set.
void zn_obj_instance_attr(zn_obj_t self_in, qstr attr, zn_obj_t *dest) {
    if (dest[0] == ZN_OBJ_NULL) {
        instance_load_attr(self_in, attr, dest);
    } else if (instance_store_attr(self_in, attr, dest[1])) {
        dest[0] = ZN_OBJ_NULL;
    }
}

static zn_obj_t instance_subscr(zn_obj_t self_in, zn_obj_t index, zn_obj_t value) {
    zn_obj_instance_t *self = static_cast<zn_obj_instance_t *>(ZN_OBJ_TO_PTR(self_in));
    // For obj[2] = 7 the array becomes method, self, 2, 7 with two arguments. Loads and deletes
    // pass one argument, so the method does not see the value word.
    zn_obj_t member[4] = {ZN_OBJ_NULL, ZN_OBJ_NULL, index, value};
    class_lookup_data_t lookup = {self, 0, slot_offset_of(ZN_SLOT_subscr), member, false};
    size_t n_meth_args;
    if (value == ZN_OBJ_NULL) {
        lookup.attr = ZN_QSTR___delitem__;
        n_meth_args = 1;
    } else if (value == ZN_OBJ_SENTINEL) {
        lookup.attr = ZN_QSTR___getitem__;
        n_meth_args = 1;
    } else {
        lookup.attr = ZN_QSTR___setitem__;
        n_meth_args = 2;
    }
    zn_obj_class_lookup(&lookup, self->base.type);
    if (member[0] == ZN_OBJ_SENTINEL) {
        // The native slot receives the instance itself and casts it.
        const zn_obj_type_t *native = zn_obj_get_type(self->subobj[0]);
        return ZN_OBJ_TYPE_GET_SLOT(native, subscr)(self_in, index, value);
    }
    if (member[0] != ZN_OBJ_NULL) {
        zn_obj_t ret = call_member(member, n_meth_args, member + 2);
        // What __setitem__ and __delitem__ return is dropped, as Python's statements have no
        // result.
        return value == ZN_OBJ_SENTINEL ? ret : zn_const_none;
    }
    return ZN_OBJ_NULL;
}

// Fills member by the lookup and returns its first word: null for not callable, ZN_OBJ_SENTINEL
// for a callable native object, or the __call__ to use.
static zn_obj_t instance_get_call(zn_obj_t self_in, zn_obj_t *member) {
    zn_obj_instance_t *self = static_cast<zn_obj_instance_t *>(ZN_OBJ_TO_PTR(self_in));
    class_lookup_data_t lookup = {self, ZN_QSTR___call__, slot_offset_of(ZN_SLOT_call), member, false};
    zn_obj_class_lookup(&lookup, self->base.type);
    return member[0];
}

bool zn_obj_instance_is_callable(zn_obj_t self_in) {
    zn_obj_t member[2] = {ZN_OBJ_NULL, ZN_OBJ_NULL};
    return instance_get_call(self_in, member) != ZN_OBJ_NULL;
}

zn_obj_t zn_obj_instance_call(zn_obj_t self_in, size_t n_args, size_t n_kw, const zn_obj_t *args) {
    // A __call__ that is itself an instance calls back here without a Python frame between.
    zn_cstack_check();
    zn_obj_t member[2] = {ZN_OBJ_NULL, ZN_OBJ_NULL};
    zn_obj_t call = instance_get_call(self_in, member);
    if (call == ZN_OBJ_NULL) {
        zn_raise_TypeError_varg(ZN_ERROR_TEXT("'%q' object isn't callable"), static_cast<qstr>(zn_obj_get_type(self_in)->name));
    }
    zn_obj_instance_t *self = static_cast<zn_obj_instance_t *>(ZN_OBJ_TO_PTR(self_in));
    if (call == ZN_OBJ_SENTINEL) {
        return zn_call_function_n_kw(self->subobj[0], n_args, n_kw, args);
    }
    if (member[1] == ZN_OBJ_NULL) {
        return zn_call_function_n_kw(member[0], n_args, n_kw, args);
    }
    return zn_call_method_self_n_kw(member[0], member[1], n_args, n_kw, args);
}

// Tells three cases apart: no __iter__, a native base that can iterate, and a Python __iter__.
// What a Python method returns is passed on without a check that it is an iterator.
zn_obj_t zn_obj_instance_getiter(zn_obj_t self_in, zn_obj_iter_buf_t *iter_buf) {
    zn_obj_instance_t *self = static_cast<zn_obj_instance_t *>(ZN_OBJ_TO_PTR(self_in));
    zn_obj_t member[2] = {ZN_OBJ_NULL, ZN_OBJ_NULL};
    class_lookup_data_t lookup = {self, ZN_QSTR___iter__, slot_offset_of(ZN_SLOT_iter), member, false};
    zn_obj_class_lookup(&lookup, self->base.type);
    if (member[0] == ZN_OBJ_NULL) {
        // zn_getiter then falls back to __getitem__.
        return ZN_OBJ_NULL;
    }
    if (member[0] == ZN_OBJ_SENTINEL) {
        zn_obj_t native = self->subobj[0];
        const zn_obj_type_t *type = zn_obj_get_type(native);
        uint16_t kind = type->flags & ZN_TYPE_FLAG_ITER_MASK;
        // These kinds have no separate iterator: the native object itself yields the items.
        if (kind == ZN_TYPE_FLAG_ITER_NEXT || kind == ZN_TYPE_FLAG_ITER_STREAM) {
            return native;
        }
        // The getters below can keep their iterator state in the buffer, so one is taken from the
        // heap when the caller gave none.
        if (iter_buf == nullptr) {
            iter_buf = m_new_obj(zn_obj_iter_buf_t);
        }
        if (kind == ZN_TYPE_FLAG_ITER_PAIR) {
            return ZN_OBJ_TYPE_GET_SLOT(type, iter_custom)->getiter(native, iter_buf);
        }
        return ZN_OBJ_TYPE_GET_SLOT(type, iter)(native, iter_buf);
    }
    return call_member(member, 0, nullptr);
}

// No Python method is named for this, so attr is 0 and the lookup is made for the native slot. The
// result 1 reports that the object offers no buffer.
static zn_int_t instance_get_buffer(zn_obj_t self_in, zn_buffer_info_t *bufinfo, zn_uint_t flags) {
    zn_obj_instance_t *self = static_cast<zn_obj_instance_t *>(ZN_OBJ_TO_PTR(self_in));
    zn_obj_t member[2] = {ZN_OBJ_NULL, ZN_OBJ_NULL};
    class_lookup_data_t lookup = {self, 0, slot_offset_of(ZN_SLOT_buffer), member, false};
    zn_obj_class_lookup(&lookup, self->base.type);
    if (member[0] == ZN_OBJ_SENTINEL) {
        const zn_obj_type_t *type = zn_obj_get_type(self->subobj[0]);
        return ZN_OBJ_TYPE_GET_SLOT(type, buffer)(self->subobj[0], bufinfo, flags);
    }
    return 1;
}

// ---- The class type ----

static void type_print(const zn_print_t *print, zn_obj_t self_in, zn_print_kind_t kind) {
    (void)kind;
    const zn_obj_type_t *self = static_cast<const zn_obj_type_t *>(ZN_OBJ_TO_PTR(self_in));
    zn_printf(print, "<class '%q'>", static_cast<qstr>(self->name));
}

// True for a class-dict entry that needs the accessor handling of instances.
static bool check_for_special_accessors(zn_obj_t key, zn_obj_t value) {
    if (key == ZN_OBJ_NEW_QSTR(ZN_QSTR___setattr__) || key == ZN_OBJ_NEW_QSTR(ZN_QSTR___delattr__)) {
        return true;
    }
    if (zn_obj_is_type(value, &zn_type_property)) {
        return true;
    }
    static const qstr to_check[] = {ZN_QSTR___get__, ZN_QSTR___set__, ZN_QSTR___delete__};
    for (qstr q : to_check) {
        zn_obj_t dest_temp[2];
        zn_load_method_protected(value, q, dest_temp, true);
        if (dest_temp[0] != ZN_OBJ_NULL) {
            return true;
        }
    }
    return false;
}

// Slot positions count from 1, because 0 in slot_index means that the slot is absent. For print,
// index 2 stores the handler in slots[1].
static void type_set_slot(zn_obj_type_t *t, zn_type_slot_t slot, uint8_t index, zn_type_slot_value_t value) {
    t->slot_index[slot] = index;
    t->slots[index - 1] = value;
}

// Checks the bases, fills a new record whose slots lead to the instance handlers, and then scans
// the class dict. That dict is used directly, not copied, so later changes through type_attr go
// into the same map. The __set_name__ calls come last, when the class is complete and can be
// handed to Python code.
static zn_obj_t zn_obj_new_type(qstr name, zn_obj_t bases_tuple, zn_obj_t locals_dict) {
    if (!zn_obj_is_type(bases_tuple, &zn_type_tuple) || !zn_obj_is_dict_or_ordereddict(locals_dict)) {
        zn_raise_TypeError(nullptr);
    }
    uint16_t base_flags = ZN_TYPE_FLAG_USER_CLASS | ZN_TYPE_FLAG_EQ_OWN_NE | ZN_TYPE_FLAG_EQ_ANY_TYPE | ZN_TYPE_FLAG_EQ_IRREFLEXIVE;
    size_t bases_len;
    zn_obj_t *bases_items;
    zn_obj_tuple_get(bases_tuple, &bases_len, &bases_items);
    for (size_t i = 0; i < bases_len; i++) {
        if (!zn_obj_is_type(bases_items[i], &zn_type_type)) {
            zn_raise_TypeError(nullptr);
        }
        zn_obj_type_t *t = static_cast<zn_obj_type_t *>(ZN_OBJ_TO_PTR(bases_items[i]));
        if (!ZN_OBJ_TYPE_HAS_SLOT(t, make_new)) {
            zn_raise_TypeError_varg(ZN_ERROR_TEXT("type '%q' isn't an acceptable base type"), static_cast<qstr>(t->name));
        }
        if (zn_obj_is_instance_type(t)) {
            // A user class is heap data: it may be marked.
            t->flags |= ZN_TYPE_FLAG_HAS_SUBCLASS;
        }
        // Passed down so that an instance's own class says whether a base has accessors. type_attr
        // depends on this when it refuses to add one to a class with subclasses.
        base_flags |= t->flags & ZN_TYPE_FLAG_ACCESSORS;
    }

    zn_obj_type_t *o = static_cast<zn_obj_type_t *>(m_malloc0(sizeof(zn_obj_type_t)));
    memset(o, 0, sizeof(*o));
    o->base.type = &zn_type_type;
    o->flags = base_flags;
    o->name = static_cast<uint16_t>(name);
    zn_type_slot_value_t v;
    v.make_new = zn_obj_instance_make_new;
    type_set_slot(o, ZN_SLOT_make_new, 1, v);
    v.print = instance_print;
    type_set_slot(o, ZN_SLOT_print, 2, v);
    v.call = zn_obj_instance_call;
    type_set_slot(o, ZN_SLOT_call, 3, v);
    v.unary_op = instance_unary_op;
    type_set_slot(o, ZN_SLOT_unary_op, 4, v);
    v.binary_op = instance_binary_op;
    type_set_slot(o, ZN_SLOT_binary_op, 5, v);
    v.attr = zn_obj_instance_attr;
    type_set_slot(o, ZN_SLOT_attr, 6, v);
    v.subscr = instance_subscr;
    type_set_slot(o, ZN_SLOT_subscr, 7, v);
    v.iter = zn_obj_instance_getiter;
    type_set_slot(o, ZN_SLOT_iter, 8, v);
    v.buffer = instance_get_buffer;
    type_set_slot(o, ZN_SLOT_buffer, 9, v);
    v.locals_dict = static_cast<const zn_obj_dict_t *>(ZN_OBJ_TO_PTR(locals_dict));
    type_set_slot(o, ZN_SLOT_locals_dict, 10, v);
    if (bases_len > 0) {
        // A single base is stored as the class itself, which user_chain_lookup needs to follow it;
        // two or more are stored as the tuple.
        v.parent = bases_len == 1 ? ZN_OBJ_TO_PTR(bases_items[0]) : ZN_OBJ_TO_PTR(bases_tuple);
        type_set_slot(o, ZN_SLOT_parent, 11, v);
        const zn_obj_type_t *first = static_cast<const zn_obj_type_t *>(ZN_OBJ_TO_PTR(bases_items[0]));
        // Only the first base is asked, so the order of the bases decides which protocol the class
        // has.
        if (ZN_OBJ_TYPE_HAS_SLOT(first, protocol)) {
            v.protocol = ZN_OBJ_TYPE_GET_SLOT(first, protocol);
            type_set_slot(o, ZN_SLOT_protocol, 12, v);
        }
    }

    const zn_obj_type_t *native_base;
    // Comes after the parent slot is filled, as the count starts from the new class and follows
    // that slot. class D(list, dict) counts 2 and is refused, since the handlers work with a
    // single native object in subobj[0].
    if (instance_count_native_bases(o, &native_base) > 1) {
        zn_raise_TypeError(ZN_ERROR_TEXT("multiple bases have instance lay-out conflict"));
    }

    // Note which entries need accessor handling, and remember those with __set_name__.
    zn_map_t *locals_map = &static_cast<zn_obj_dict_t *>(ZN_OBJ_TO_PTR(locals_dict))->map;
    zn_obj_t set_names = ZN_OBJ_NULL;
    for (size_t i = 0; i < locals_map->alloc; i++) {
        if (!zn_map_slot_is_filled(locals_map, i)) {
            continue;
        }
        zn_map_elem_t *elem = &locals_map->table[i];
        if (!(o->flags & ZN_TYPE_FLAG_ACCESSORS) && check_for_special_accessors(elem->key, elem->value)) {
            o->flags |= ZN_TYPE_FLAG_ACCESSORS;
        }
        zn_obj_t set_name_method[2];
        zn_load_method_protected(elem->value, ZN_QSTR___set_name__, set_name_method, true);
        if (set_name_method[0] != ZN_OBJ_NULL) {
            // The pairs are collected first and called after the scan, because __set_name__ can
            // run Python code that changes this dict while its table is being walked.
            if (set_names == ZN_OBJ_NULL) {
                set_names = zn_obj_new_list(0, nullptr);
            }
            zn_obj_t pair[2] = {elem->key, elem->value};
            zn_obj_list_append(set_names, zn_obj_new_tuple(2, pair));
        }
    }

    // A plain-function __new__ is a static method.
    zn_map_elem_t *elem = zn_map_lookup(locals_map, ZN_OBJ_NEW_QSTR(ZN_QSTR___new__), ZN_MAP_LOOKUP);
    // zn_obj_instance_make_new passes the class itself as the first argument, so the lookup must
    // not add a self. Wrapping is limited to plain functions, which leaves an explicit
    // staticmethod as it is.
    if (elem != nullptr && zn_obj_get_type_qstr(elem->value) == ZN_QSTR_function) {
        elem->value = static_class_method_make_new(&zn_type_staticmethod, 1, 0, &elem->value);
    }

    if (set_names != ZN_OBJ_NULL) {
        size_t n;
        zn_obj_t *items;
        zn_obj_get_array(set_names, &n, &items);
        for (size_t i = 0; i < n; i++) {
            zn_obj_t *pair;
            zn_obj_get_array_fixed_n(items[i], 2, &pair);
            zn_obj_t meth[4];
            // For x = D() in class C this calls __set_name__ of the D object with C and 'x'.
            zn_load_method(pair[1], ZN_QSTR___set_name__, meth);
            meth[2] = ZN_OBJ_FROM_PTR(o);
            meth[3] = pair[0];
            zn_call_method_n_kw(2, 0, meth);
        }
    }
    return ZN_OBJ_FROM_PTR(o);
}

static zn_obj_t type_make_new(const zn_obj_type_t *type_in, size_t n_args, size_t n_kw, const zn_obj_t *args) {
    (void)type_in;
    zn_arg_check_num(n_args, n_kw, 1, 3, false);
    switch (n_args) {
        case 1:
            return ZN_OBJ_FROM_PTR(zn_obj_get_type(args[0]));
        case 3:
            return zn_obj_new_type(zn_obj_str_get_qstr(args[0]), args[1], args[2]);
        default:
            zn_raise_TypeError(ZN_ERROR_TEXT("type takes 1 or 3 arguments"));
    }
}

// Native and user classes are called alike through their make_new slot; for a class from
// zn_obj_new_type that is zn_obj_instance_make_new.
static zn_obj_t type_call(zn_obj_t self_in, size_t n_args, size_t n_kw, const zn_obj_t *args) {
    const zn_obj_type_t *self = static_cast<const zn_obj_type_t *>(ZN_OBJ_TO_PTR(self_in));
    if (!ZN_OBJ_TYPE_HAS_SLOT(self, make_new)) {
        zn_raise_TypeError_varg(ZN_ERROR_TEXT("can't create '%q' instances"), static_cast<qstr>(self->name));
    }
    return ZN_OBJ_TYPE_GET_SLOT(self, make_new)(self, n_args, n_kw, args);
}

// Uses the dest protocol of zn_obj_instance_attr, but for a class: what the dicts hold comes back
// without being bound to an instance. A refused store or delete leaves dest[0] set.
static void type_attr(zn_obj_t self_in, qstr attr, zn_obj_t *dest) {
    zn_obj_type_t *self = static_cast<zn_obj_type_t *>(ZN_OBJ_TO_PTR(self_in));
    if (dest[0] == ZN_OBJ_NULL) {
        if (attr == ZN_QSTR___name__) {
            dest[0] = ZN_OBJ_NEW_QSTR(self->name);
            return;
        }
        if (attr == ZN_QSTR___dict__) {
            const zn_obj_dict_t *dict = ZN_OBJ_TYPE_HAS_SLOT(self, locals_dict) ? ZN_OBJ_TYPE_GET_SLOT(self, locals_dict)
                                                                             : &zn_const_empty_dict_obj;
            // A fixed dict can be handed out itself. A writable one is copied and the copy fixed,
            // so that Python code cannot change the class through it and skip the accessor check
            // below.
            if (dict->map.is_fixed) {
                dest[0] = ZN_OBJ_FROM_PTR(dict);
            } else {
                dest[0] = zn_obj_dict_copy(ZN_OBJ_FROM_PTR(dict));
                static_cast<zn_obj_dict_t *>(ZN_OBJ_TO_PTR(dest[0]))->map.is_fixed = 1;
            }
            return;
        }
        if (attr == ZN_QSTR___bases__) {
            if (self == &zn_type_object) {
                dest[0] = zn_const_empty_tuple;
                return;
            }
            // A class without bases reports (object,), and a single base is wrapped into a tuple,
            // because the parent slot stores it bare.
            zn_obj_t parent_obj = ZN_OBJ_TYPE_HAS_SLOT(self, parent) ? ZN_OBJ_FROM_PTR(ZN_OBJ_TYPE_GET_SLOT(self, parent))
                                                                     : ZN_OBJ_FROM_PTR(&zn_type_object);
            if (zn_obj_is_type(parent_obj, &zn_type_tuple)) {
                dest[0] = parent_obj;
            } else {
                dest[0] = zn_obj_new_tuple(1, &parent_obj);
            }
            return;
        }
        class_lookup_data_t lookup = {static_cast<zn_obj_instance_t *>(ZN_OBJ_TO_PTR(self_in)), attr, 0, dest, true};
        zn_obj_class_lookup(&lookup, self);
        return;
    }
    // Store or delete: only on a class whose dict is writable.
    if (!ZN_OBJ_TYPE_HAS_SLOT(self, locals_dict)) {
        return;
    }
    zn_map_t *locals_map = const_cast<zn_map_t *>(&ZN_OBJ_TYPE_GET_SLOT(self, locals_dict)->map);
    if (locals_map->is_fixed) {
        return;
    }
    if (dest[1] == ZN_OBJ_NULL) {
        zn_map_elem_t *elem = zn_map_lookup(locals_map, ZN_OBJ_NEW_QSTR(attr), ZN_MAP_LOOKUP_REMOVE_IF_FOUND);
        if (elem != nullptr) {
            dest[0] = ZN_OBJ_NULL;
        }
        return;
    }
    if (!(self->flags & ZN_TYPE_FLAG_ACCESSORS) && check_for_special_accessors(ZN_OBJ_NEW_QSTR(attr), dest[1])) {
        // Subclasses took over the flag's state when they were made, so setting it now would not
        // reach them and their instances would skip the new property or hook.
        if (self->flags & ZN_TYPE_FLAG_HAS_SUBCLASS) {
            zn_raise_AttributeError(ZN_ERROR_TEXT("can't add special method to already-subclassed class"));
        }
        self->flags |= ZN_TYPE_FLAG_ACCESSORS;
    }
    zn_map_lookup(locals_map, ZN_OBJ_NEW_QSTR(attr), ZN_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = dest[1];
    dest[0] = ZN_OBJ_NULL;
}

ZN_DEFINE_CONST_OBJ_TYPE(zn_type_type, ZN_QSTR_type, ZN_TYPE_FLAG_NONE,
                         make_new, type_make_new,
                         print, type_print,
                         call, type_call,
                         attr, type_attr);

// ---- super ----

typedef struct _zn_obj_super_t {
    zn_obj_base_t base;
    // The class whose bases are searched; its own dict is left out.
    const zn_obj_type_t *type;
    // What methods are bound to: an instance, or a class as in a class method.
    zn_obj_t obj;
} zn_obj_super_t;

static void super_print(const zn_print_t *print, zn_obj_t self_in, zn_print_kind_t kind) {
    (void)kind;
    zn_obj_super_t *self = static_cast<zn_obj_super_t *>(ZN_OBJ_TO_PTR(self_in));
    zn_print_str(print, "<super: ");
    zn_obj_print_helper(print, ZN_OBJ_FROM_PTR(self->type), PRINT_STR);
    zn_print_str(print, ", ");
    zn_obj_print_helper(print, self->obj, PRINT_STR);
    zn_print_str(print, ">");
}

static zn_obj_t super_make_new(const zn_obj_type_t *type_in, size_t n_args, size_t n_kw, const zn_obj_t *args) {
    // The compiler supplies both arguments for the argument-less form.
    zn_arg_check_num(n_args, n_kw, 2, 2, false);
    if (!zn_obj_is_type(args[0], &zn_type_type)) {
        zn_raise_TypeError(ZN_ERROR_TEXT("first argument to super() must be type"));
    }
    // The second argument can be a class, as in __new__ or a class method; it is then tested
    // itself rather than through its type.
    zn_obj_t obj_type = zn_obj_is_type(args[1], &zn_type_type) ? args[1] : ZN_OBJ_FROM_PTR(zn_obj_get_type(args[1]));
    if (!zn_obj_is_subclass_fast(obj_type, args[0])) {
        zn_raise_TypeError(nullptr);
    }
    zn_obj_super_t *o = zn_obj_malloc<zn_obj_super_t>(type_in);
    o->type = static_cast<const zn_obj_type_t *>(ZN_OBJ_TO_PTR(args[0]));
    o->obj = args[1];
    return ZN_OBJ_FROM_PTR(o);
}

// Searches the bases of self->type, not those of the object's own class, so it starts one step
// above the class that used super(). Answers are bound to self->obj, not to the super object.
static void super_attr(zn_obj_t self_in, qstr attr, zn_obj_t *dest) {
    if (dest[0] != ZN_OBJ_NULL) {
        // Stores are not supported.
        return;
    }
    zn_obj_super_t *self = static_cast<zn_obj_super_t *>(ZN_OBJ_TO_PTR(self_in));
    const zn_obj_type_t *type = self->type;
    // For __init__ a native base's constructor counts as a match.
    class_lookup_data_t lookup = {static_cast<zn_obj_instance_t *>(ZN_OBJ_TO_PTR(self->obj)), attr,
                                  attr == ZN_QSTR___init__ ? slot_offset_of(ZN_SLOT_make_new) : 0, dest, false};
    if (!zn_obj_is_obj(self->obj)) {
        lookup.obj = nullptr;
    }
    if (ZN_OBJ_TYPE_HAS_SLOT(type, parent)) {
        const void *parent = ZN_OBJ_TYPE_GET_SLOT(type, parent);
        if (static_cast<const zn_obj_base_t *>(parent)->type == &zn_type_tuple) {
            const zn_obj_tuple_t *parent_tuple = static_cast<const zn_obj_tuple_t *>(parent);
            // Bases are tried from left to right until one answers; object waits until after the
            // loop, or it would come before later bases.
            for (size_t i = 0; i < parent_tuple->len; i++) {
                const zn_obj_type_t *t = static_cast<const zn_obj_type_t *>(ZN_OBJ_TO_PTR(parent_tuple->items[i]));
                if (t == &zn_type_object) {
                    continue;
                }
                zn_obj_class_lookup(&lookup, t);
                if (dest[0] != ZN_OBJ_NULL) {
                    break;
                }
            }
        } else if (parent != &zn_type_object) {
            zn_obj_class_lookup(&lookup, static_cast<const zn_obj_type_t *>(parent));
        }
    }
    if (dest[0] == ZN_OBJ_NULL) {
        // Last, object's own dict.
        lookup.slot_offset = 0;
        // The slot match is switched off first, because a make_new slot on object would otherwise
        // answer an __init__ lookup as a native base does.
        zn_obj_class_lookup(&lookup, &zn_type_object);
    }
    // A slot match can arise for __init__ alone. It is answered with the wrapper bound to the
    // instance, so super().__init__(3) runs native_base_init_wrapper with the instance and 3.
    if (dest[0] == ZN_OBJ_SENTINEL) {
        dest[0] = ZN_OBJ_FROM_PTR(&zn_native_base_init_wrapper_obj);
        dest[1] = self->obj;
        return;
    }
    if (dest[0] == ZN_OBJ_NULL) {
        return;
    }
    if (zn_obj_is_type(dest[0], &zn_type_property)) {
        size_t n;
        const zn_obj_t *proxy = zn_obj_property_get(dest[0], &n);
        if (proxy[0] == zn_const_none) {
            zn_raise_AttributeError(ZN_ERROR_TEXT("unreadable attribute"));
        }
        dest[0] = zn_call_function_n_kw(proxy[0], 1, 0, &self->obj);
        dest[1] = ZN_OBJ_NULL;
        return;
    }
    // A null second word means that nothing was bound, so the value may be a descriptor whose
    // __get__ must run; a bound method is complete as it is.
    if (dest[1] == ZN_OBJ_NULL) {
        zn_cstack_check();
        zn_obj_t attr_get_method[4];
        zn_load_method_protected(dest[0], ZN_QSTR___get__, attr_get_method, false);
        if (attr_get_method[0] != ZN_OBJ_NULL) {
            attr_get_method[2] = self->obj;
            attr_get_method[3] = ZN_OBJ_FROM_PTR(zn_obj_get_type(self->obj));
            dest[0] = zn_call_method_n_kw(2, 0, attr_get_method);
        }
    }
}

ZN_DEFINE_CONST_OBJ_TYPE(zn_type_super, ZN_QSTR_super, ZN_TYPE_FLAG_NONE,
                         make_new, super_make_new,
                         print, super_print,
                         attr, super_attr);

// On entry dest[1] is the class and dest[2] the object; on return dest holds the method and its
// self. The super object can live on the C stack, because super_attr binds methods to the object
// taken from dest[2] and not to the super object.
void zn_load_super_method(qstr attr, zn_obj_t *dest) {
    // The compiler passes the class cell's value; a changed .zny file could pass anything.
    if (!zn_obj_is_type(dest[1], &zn_type_type)) {
        zn_raise_TypeError(ZN_ERROR_TEXT("first argument to super() must be type"));
    }
    zn_obj_super_t super = {{&zn_type_super}, static_cast<const zn_obj_type_t *>(ZN_OBJ_TO_PTR(dest[1])), dest[2]};
    zn_load_method(ZN_OBJ_FROM_PTR(&super), attr, dest);
}

// ---- Subclass tests ----

bool zn_obj_is_subclass_fast(zn_const_obj_t object, zn_const_obj_t classinfo) {
    // A class counts as a subclass of itself. The walk follows the parent slot and does not add
    // object for classes without one, so a test against object needs the extra check in
    // zn_obj_is_subclass.
    for (;;) {
        if (object == classinfo) {
            return true;
        }
        if (!zn_obj_is_type(object, &zn_type_type)) {
            return false;
        }
        const zn_obj_type_t *self = static_cast<const zn_obj_type_t *>(object);
        if (!ZN_OBJ_TYPE_HAS_SLOT(self, parent)) {
            return false;
        }
        const void *parent = ZN_OBJ_TYPE_GET_SLOT(self, parent);
        if (static_cast<const zn_obj_base_t *>(parent)->type == &zn_type_tuple) {
            const zn_obj_tuple_t *parent_tuple = static_cast<const zn_obj_tuple_t *>(parent);
            const zn_obj_t *item = parent_tuple->items;
            // As in zn_obj_class_lookup, the last base continues the loop and the others recurse.
            const zn_obj_t *top = item + parent_tuple->len - 1;
            zn_cstack_check();
            for (; item < top; ++item) {
                if (zn_obj_is_subclass_fast(*item, classinfo)) {
                    return true;
                }
            }
            object = *item;
        } else {
            object = parent;
        }
    }
}

// Takes one class or a tuple; one match is enough and an empty tuple gives False. A single class
// is treated as an array of length 1 by pointing items at the parameter.
zn_obj_t zn_obj_is_subclass(zn_obj_t object, zn_obj_t classinfo) {
    size_t len;
    zn_obj_t *items;
    if (zn_obj_is_type(classinfo, &zn_type_type)) {
        len = 1;
        items = &classinfo;
    } else if (zn_obj_is_type(classinfo, &zn_type_tuple)) {
        zn_obj_tuple_get(classinfo, &len, &items);
    } else {
        zn_raise_TypeError(ZN_ERROR_TEXT("issubclass() arg 2 must be a class or a tuple of classes"));
    }
    for (size_t i = 0; i < len; i++) {
        // Every class derives from object without naming it.
        if (items[i] == ZN_OBJ_FROM_PTR(&zn_type_object) || zn_obj_is_subclass_fast(object, items[i])) {
            return zn_const_true;
        }
    }
    return zn_const_false;
}

zn_obj_t zn_builtin_issubclass(zn_obj_t object, zn_obj_t classinfo) {
    if (!zn_obj_is_type(object, &zn_type_type)) {
        zn_raise_TypeError(ZN_ERROR_TEXT("issubclass() arg 1 must be a class"));
    }
    return zn_obj_is_subclass(object, classinfo);
}
ZN_DEFINE_CONST_FUN_OBJ_2(zn_builtin_issubclass_obj, zn_builtin_issubclass);

zn_obj_t zn_builtin_isinstance(zn_obj_t object, zn_obj_t classinfo) {
    return zn_obj_is_subclass(ZN_OBJ_FROM_PTR(zn_obj_get_type(object)), classinfo);
}
ZN_DEFINE_CONST_FUN_OBJ_2(zn_builtin_isinstance_obj, zn_builtin_isinstance);

// There are three outcomes: the object itself if it has the native layout, the native object
// inside a user instance, or ZN_OBJ_NULL if the type is unrelated. The word from a user instance
// can still be the marker while its native object is not built, which zn_obj_assert_native_inited
// detects.
zn_obj_t zn_obj_cast_to_native_base(zn_obj_t self_in, zn_const_obj_t native_type) {
    const zn_obj_type_t *self_type = zn_obj_get_type(self_in);
    if (ZN_OBJ_FROM_PTR(self_type) == native_type) {
        return self_in;
    }
    if (!zn_obj_is_subclass_fast(ZN_OBJ_FROM_PTR(self_type), native_type)) {
        return ZN_OBJ_NULL;
    }
    if (!zn_obj_is_instance_type(self_type)) {
        // A constant subclass (OrderedDict of dict) shares its base's layout.
        return self_in;
    }
    return static_cast<zn_obj_instance_t *>(ZN_OBJ_TO_PTR(self_in))->subobj[0];
}

// Compares with the marker that zn_obj_new_instance stores; without this check the marker function
// could be used as if it were the native data.
void zn_obj_assert_native_inited(zn_obj_t native_object) {
    if (native_object == ZN_OBJ_FROM_PTR(&zn_native_base_init_wrapper_obj)) {
        zn_raise_NotImplementedError(ZN_ERROR_TEXT("Call super().__init__() before accessing native object."));
    }
}

// ---- staticmethod and classmethod ----

static zn_obj_t static_class_method_make_new(const zn_obj_type_t *self, size_t n_args, size_t n_kw, const zn_obj_t *args) {
    zn_arg_check_num(n_args, n_kw, 1, 1, false);
    // Serves both types: self becomes the type of the wrapper, and that word alone tells a
    // staticmethod from a classmethod. zn_obj_new_type also calls this directly to wrap __new__.
    zn_obj_static_class_method_t *o = zn_obj_malloc<zn_obj_static_class_method_t>(self);
    o->fun = args[0];
    return ZN_OBJ_FROM_PTR(o);
}

ZN_DEFINE_CONST_OBJ_TYPE(zn_type_staticmethod, ZN_QSTR_staticmethod, ZN_TYPE_FLAG_NONE,
                         make_new, static_class_method_make_new);

ZN_DEFINE_CONST_OBJ_TYPE(zn_type_classmethod, ZN_QSTR_classmethod, ZN_TYPE_FLAG_NONE,
                         make_new, static_class_method_make_new);
