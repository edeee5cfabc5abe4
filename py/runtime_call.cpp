// Attribute access in method form, calls with positional, keyword, * and ** arguments, bound
// methods, checked functions and the operator method objects of dict and set.
//
// Functions here can be left by an nlr jump at almost any call: their frames hold plain data only.

#include "py/runtime.h"
#include "py/map.h"
#include "py/objexcept.h"
#include "py/objfun.h"
#include "py/objproperty.h"
#include "py/objstr.h"
#include "py/objtype.h"
#include "py/pystack.h"

// ---- Attributes ----

void zn_convert_member_lookup(zn_obj_t self, const zn_obj_type_t *type, zn_obj_t member, zn_obj_t *dest) {
    // dest[0] receives the value or callable; dest[1] is written only when an object must be
    // passed as first argument. The plain branches leave dest[1] alone, so the caller has to null
    // it first, as load_method_maybe does. Otherwise a stale word would be taken for self.
    const zn_obj_type_t *m_type = zn_obj_get_type(member);
    if (m_type->flags & ZN_TYPE_FLAG_BIND_SELF) {
        if (m_type->flags & ZN_TYPE_FLAG_NATIVE_FUN) {
            if (type->flags & ZN_TYPE_FLAG_USER_CLASS) {
                // A built-in function stored in a user class is a plain attribute.
                dest[0] = member;
                return;
            }
            if (self == ZN_OBJ_NULL && type != &zn_type_object) {
                // A native method fetched from its class checks the type of its self argument.
                dest[0] = zn_obj_new_checked_fun(type, member);
                return;
            }
        }
        // With a null self, which means the lookup was made on the class, dest[1] ends up null and
        // the function stays unbound: the caller must then pass self explicitly.
        dest[0] = member;
        dest[1] = self;
    } else if (m_type == &zn_type_staticmethod) {
        dest[0] = static_cast<zn_obj_static_class_method_t *>(ZN_OBJ_TO_PTR(member))->fun;
    } else if (m_type == &zn_type_classmethod) {
        zn_obj_t cls;
        // A class method receives a class: the searched type when there is no self, self when it
        // is itself a type object, and otherwise the type of the instance.
        if (self == ZN_OBJ_NULL) {
            cls = ZN_OBJ_FROM_PTR(type);
        } else if (zn_obj_is_type(self, &zn_type_type)) {
            cls = self;
        } else {
            cls = ZN_OBJ_FROM_PTR(zn_obj_get_type(self));
        }
        dest[0] = static_cast<zn_obj_static_class_method_t *>(ZN_OBJ_TO_PTR(member))->fun;
        dest[1] = cls;
    } else if (m_type == &zn_type_property && self != ZN_OBJ_NULL && !(type->flags & ZN_TYPE_FLAG_USER_CLASS)) {
        // The getter runs right here, so a plain attribute load can execute Python code and raise.
        // Its result goes to dest[0] with dest[1] untouched, because it is a finished value and
        // not a method. A property reached through a null self or a user class falls to the last
        // branch instead, which returns the property object itself.
        size_t n_proxy;
        const zn_obj_t *proxy = zn_obj_property_get(member, &n_proxy);
        if (proxy[0] == zn_const_none) {
            zn_raise_AttributeError(ZN_ERROR_TEXT("unreadable attribute"));
        }
        dest[0] = zn_call_function_1(proxy[0], self);
    } else {
        dest[0] = member;
    }
}

// The method lookup, shared by the variants below so that the raising one costs no extra call.
static inline void load_method_maybe(zn_obj_t obj, qstr attr, zn_obj_t *dest) {
    // Null in dest[0] on return is the signal for "not found", and null in dest[1] means "no
    // self". Both must therefore be set before any path that returns without writing.
    dest[0] = ZN_OBJ_NULL;
    dest[1] = ZN_OBJ_NULL;
    const zn_obj_type_t *type = zn_obj_get_type(obj);

    if (ZN_UNLIKELY(attr == ZN_QSTR___class__)) {
        dest[0] = ZN_OBJ_FROM_PTR(type);
        return;
    }
    // Types with an iterator flag need no __next__ entry of their own: the built-in next function
    // is returned with obj as its self, so obj.__next__() acts as next(obj).
    if (ZN_UNLIKELY(attr == ZN_QSTR___next__) && (type->flags & ZN_TYPE_FLAG_ITER_MASK)) {
        dest[0] = ZN_OBJ_FROM_PTR(&zn_builtin_next_obj);
        dest[1] = obj;
        return;
    }
    if (ZN_OBJ_TYPE_HAS_SLOT(type, attr)) {
        // A handler's answer is final, even when it leaves dest[0] null, unless it puts the
        // sentinel in dest[1]. That asks for the search to go on in locals_dict, and the sentinel
        // must then be cleared or it would be passed on as self.
        ZN_OBJ_TYPE_GET_SLOT(type, attr)(obj, attr, dest);
        if (dest[1] != ZN_OBJ_SENTINEL) {
            return;
        }
        dest[1] = ZN_OBJ_NULL;
    }
    if (ZN_OBJ_TYPE_HAS_SLOT(type, locals_dict)) {
        zn_map_elem_t *elem = zn_map_find_qstr(&ZN_OBJ_TYPE_GET_SLOT(type, locals_dict)->map, attr);
        if (elem != nullptr) {
            zn_obj_t member = elem->value;
            // Without the accessors flag on the type, a property counts as missing: dest stays
            // null, and zn_load_method turns that into an AttributeError.
            if (zn_obj_is_type(member, &zn_type_property) && !(type->flags & ZN_TYPE_FLAG_ACCESSORS)) {
                return;
            }
            zn_convert_member(obj, type, member, dest);
        }
    }
}

void zn_load_method_maybe(zn_obj_t obj, qstr attr, zn_obj_t *dest) { load_method_maybe(obj, attr, dest); }

void zn_load_method(zn_obj_t obj, qstr attr, zn_obj_t *dest) {
    load_method_maybe(obj, attr, dest);
    if (ZN_UNLIKELY(dest[0] == ZN_OBJ_NULL)) {
        if (zn_obj_is_type(obj, &zn_type_type)) {
            zn_raise_msg_varg(&zn_type_AttributeError, ZN_ERROR_TEXT("type object '%q' has no attribute '%q'"),
                              static_cast<qstr>(static_cast<const zn_obj_type_t *>(ZN_OBJ_TO_PTR(obj))->name), attr);
        }
        zn_raise_msg_varg(&zn_type_AttributeError, ZN_ERROR_TEXT("'%s' object has no attribute '%q'"),
                          zn_obj_get_type_str(obj), attr);
    }
}

void zn_load_method_protected(zn_obj_t obj, qstr attr, zn_obj_t *dest, bool catch_all_exc) {
    nlr_buf_t nlr;
    // nlr_push returns zero on first entry and nonzero when a jump lands here. The normal path
    // must pop the buffer before returning, since it lives in this frame.
    if (nlr_push(&nlr) == 0) {
        zn_load_method_maybe(obj, attr, dest);
        nlr_pop();
        return;
    }
    zn_obj_t exc = static_cast<zn_obj_t>(nlr.ret_val);
    if (!catch_all_exc && !zn_obj_exception_match(exc, &zn_type_AttributeError)) {
        nlr_jump(exc);
    }
    // The lookup may have filled part of dest before it raised, so both words are cleared and the
    // caller sees an ordinary "not found".
    dest[0] = ZN_OBJ_NULL;
    dest[1] = ZN_OBJ_NULL;
}

zn_obj_t zn_load_attr(zn_obj_t base, qstr attr) {
    zn_obj_t dest[2];
    zn_load_method(base, attr, dest);
    if (dest[1] == ZN_OBJ_NULL) {
        return dest[0];
    }
    // A method fetched as a value needs a heap object to keep function and self together. Callers
    // that are about to call it can use zn_load_method and avoid this allocation.
    return zn_obj_new_bound_meth(dest[0], dest[1]);
}

void zn_store_attr(zn_obj_t base, qstr attr, zn_obj_t value) {
    const zn_obj_type_t *type = zn_obj_get_type(base);
    if (ZN_OBJ_TYPE_HAS_SLOT(type, attr)) {
        // The sentinel in dest[0] tells the handler that this is a store, or a delete when value
        // is null. The handler reports success by setting dest[0] to null; anything else ends in
        // the AttributeError below.
        zn_obj_t dest[2] = {ZN_OBJ_SENTINEL, value};
        ZN_OBJ_TYPE_GET_SLOT(type, attr)(base, attr, dest);
        if (dest[0] == ZN_OBJ_NULL) {
            return;
        }
    } else if (ZN_OBJ_TYPE_HAS_SLOT(type, locals_dict) && base != ZN_OBJ_NULL) {
        // Only types without an attr handler get here. The property's proxy array holds getter,
        // setter and deleter in that order, and a None entry falls through to the error.
        zn_map_elem_t *elem = zn_map_find_qstr(&ZN_OBJ_TYPE_GET_SLOT(type, locals_dict)->map, attr);
        if (elem != nullptr && zn_obj_is_type(elem->value, &zn_type_property)) {
            size_t n_proxy;
            const zn_obj_t *proxy = zn_obj_property_get(elem->value, &n_proxy);
            if (value == ZN_OBJ_NULL) {
                if (proxy[2] != zn_const_none) {
                    zn_call_function_1(proxy[2], base);
                    return;
                }
            } else if (proxy[1] != zn_const_none) {
                zn_call_function_2(proxy[1], base, value);
                return;
            }
        }
    }
    zn_raise_msg_varg(&zn_type_AttributeError, ZN_ERROR_TEXT("can't set attribute '%q'"), attr);
}

// ---- Calls ----

zn_obj_t zn_call_function_n_kw(zn_obj_t fun_in, size_t n_args, size_t n_kw, const zn_obj_t *args) {
    const zn_obj_type_t *type = zn_obj_get_type(fun_in);
    // Bytecode functions are called directly, without going through the slot. In every call form,
    // args holds n_args positional values followed by n_kw key and value pairs, so it is n_args +
    // 2 * n_kw words long.
    if (type == &zn_type_fun_bc) {
        return fun_bc_call(fun_in, n_args, n_kw, args);
    }
    if (ZN_LIKELY(ZN_OBJ_TYPE_HAS_SLOT(type, call))) {
        return ZN_OBJ_TYPE_GET_SLOT(type, call)(fun_in, n_args, n_kw, args);
    }
    zn_raise_TypeError_varg(ZN_ERROR_TEXT("'%q' object isn't callable"), static_cast<qstr>(type->name));
}

zn_obj_t zn_call_function_0(zn_obj_t fun) { return zn_call_function_n_kw(fun, 0, 0, nullptr); }

zn_obj_t zn_call_function_1(zn_obj_t fun, zn_obj_t arg) { return zn_call_function_n_kw(fun, 1, 0, &arg); }

zn_obj_t zn_call_function_2(zn_obj_t fun, zn_obj_t arg1, zn_obj_t arg2) {
    zn_obj_t args[2] = {arg1, arg2};
    return zn_call_function_n_kw(fun, 2, 0, args);
}

zn_obj_t zn_call_method_n_kw(size_t n_args, size_t n_kw, const zn_obj_t *args) {
    // args is laid out as function, self or null, then arguments. A real self already sits just
    // before the arguments, so it is included by starting one word earlier, with no copy. For two
    // arguments, a self gives three starting at args + 1; a null gives two starting at args + 2.
    size_t adjust = args[1] == ZN_OBJ_NULL ? 0 : 1;
    return zn_call_function_n_kw(args[0], n_args + adjust, n_kw, args + 2 - adjust);
}

zn_obj_t zn_call_method_self_n_kw(zn_obj_t meth, zn_obj_t self, size_t n_args, size_t n_kw, const zn_obj_t *args) {
    size_t n_words = n_args + 2 * n_kw; // counts are bounded by the caller's own array
    zn_obj_t *block = static_cast<zn_obj_t *>(zn_pystack_alloc_inline((1 + n_words) * sizeof(zn_obj_t)));
    block[0] = self;
    // args may be null when there is nothing to copy, as in zn_call_function_0, and memcpy must
    // not be given a null pointer even for zero bytes.
    if (n_words != 0) {
        memcpy(block + 1, args, n_words * sizeof(zn_obj_t));
    }
    zn_obj_t res = zn_call_function_n_kw(meth, n_args + 1, n_kw, block);
    zn_pystack_free_inline(block);
    return res;
}

// The argument block of a star call, on the Python stack. It is always the newest block there,
// so growing it means releasing it and allocating it again, larger, at the same address.
typedef struct _star_block_t {
    zn_obj_t *items;
    size_t alloc;
    size_t len;
} star_block_t;

static void star_block_ensure(star_block_t *b, size_t extra) {
    size_t need;
    if (__builtin_add_overflow(b->len, extra, &need)) {
        m_malloc_fail(SIZE_MAX);
    }
    if (need <= b->alloc) {
        return;
    }
    size_t new_alloc = b->alloc;
    // Doubling can't get away from zero, so the block must start with at least one slot; the size
    // estimate guarantees this by counting one for self even if there is none. With alloc 3, len 3
    // and extra 4, need is 7 and the size goes 3, 6, 12.
    while (new_alloc < need) {
        if (__builtin_mul_overflow(new_alloc, 2, &new_alloc)) {
            m_malloc_fail(SIZE_MAX);
        }
    }
    size_t bytes;
    if (__builtin_mul_overflow(new_alloc, sizeof(zn_obj_t), &bytes)) {
        m_malloc_fail(SIZE_MAX);
    }
    // The items are not copied: they survive because the new block starts at the old address.
    // Nothing may be allocated on the Python stack between these two calls.
    zn_pystack_free(b->items);
    b->items = static_cast<zn_obj_t *>(zn_pystack_alloc(bytes));
    b->alloc = new_alloc;
}

static inline void star_block_push(star_block_t *b, zn_obj_t o) {
    if (b->len == b->alloc) {
        star_block_ensure(b, 1);
    }
    b->items[b->len++] = o;
}

static inline zn_obj_t intern_key(zn_obj_t key) {
    if (zn_obj_is_qstr(key)) {
        return key;
    }
    return ZN_OBJ_NEW_QSTR(zn_obj_str_intern_checked(key));
}

zn_obj_t zn_call_method_n_kw_var(bool have_self, size_t n_args_n_kw, const zn_obj_t *args) {
    zn_obj_t fun = *args++;
    zn_obj_t self = ZN_OBJ_NULL;
    if (have_self) {
        // The method form's self word; null there means the function is called without one.
        self = *args++;
    }
    // The low byte counts positional arguments and the next byte keyword entries: 0x0203 means
    // three positional and two keyword entries. The word after them, here args[3 + 2 * 2], is a
    // small int whose bit i marks args[i] as a * argument. A ** argument is a keyword entry with a
    // null key.
    size_t n_args = n_args_n_kw & 0xff;
    size_t n_kw = (n_args_n_kw >> 8) & 0xff;
    zn_uint_t star_args = static_cast<zn_uint_t>(ZN_OBJ_SMALL_INT_VALUE(args[n_args + 2 * n_kw]));

    // Estimate the size so that the common cases need no growth.
    size_t n_est = 1 + n_args;
    size_t n_kw_est = n_kw;
    for (size_t i = 0; i < n_kw; i++) {
        zn_obj_t kw_value = args[n_args + 2 * i + 1];
        if (args[n_args + 2 * i] == ZN_OBJ_NULL && zn_obj_is_type(kw_value, &zn_type_dict)) {
            // The entry was already counted once, hence the minus one; for an empty dict the
            // unsigned wrap-around correctly takes that count away. For one positional argument
            // and a ** dict of three, n_kw_est is 3 and n_est is 2 + 6 = 8.
            n_kw_est += static_cast<const zn_obj_dict_t *>(ZN_OBJ_TO_PTR(kw_value))->map.used - 1;
        }
    }
    n_est += 2 * n_kw_est;
    for (size_t i = 0; i < n_args && i < 31; i++) {
        if ((star_args >> i) & 1) {
            // An iterable without a known length, such as a generator, keeps its count of one, and
            // the block grows while its items are pushed.
            zn_obj_t len = zn_obj_len_maybe(args[i]);
            if (zn_obj_is_small_int(len)) {
                n_est += static_cast<size_t>(ZN_OBJ_SMALL_INT_VALUE(len)) - 1;
            }
        }
    }

    size_t est_bytes;
    if (__builtin_mul_overflow(n_est, sizeof(zn_obj_t), &est_bytes)) {
        m_malloc_fail(SIZE_MAX);
    }
    star_block_t b;
    b.alloc = n_est;
    b.len = 0;
    b.items = static_cast<zn_obj_t *>(zn_pystack_alloc(est_bytes));

    if (self != ZN_OBJ_NULL) {
        b.items[b.len++] = self;
    }
    for (size_t i = 0; i < n_args; i++) {
        zn_obj_t arg = args[i];
        if (i >= 31 || !((star_args >> i) & 1)) {
            star_block_push(&b, arg);
            continue;
        }
        size_t len;
        zn_obj_t *items;
        if (zn_obj_is_type(arg, &zn_type_tuple) || zn_obj_is_type(arg, &zn_type_list)) {
            zn_obj_get_array(arg, &len, &items);
            star_block_ensure(&b, len);
            if (len != 0) {
                memcpy(b.items + b.len, items, len * sizeof(zn_obj_t));
            }
            b.len += len;
        } else {
            zn_obj_iter_buf_t iter_buf;
            zn_obj_t iterable = zn_getiter(arg, &iter_buf);
            zn_obj_t item;
            while ((item = zn_iternext(iterable)) != ZN_OBJ_NULL) {
                star_block_push(&b, item);
            }
        }
    }

    // The boundary is fixed before any keyword is added, and it includes self. The keyword count
    // follows from it at the end: with pos_count 4 and a final len of 8, there are two pairs.
    size_t pos_count = b.len;
    star_block_ensure(&b, 2 * n_kw_est);
    for (size_t i = 0; i < n_kw; i++) {
        zn_obj_t key = args[n_args + 2 * i];
        zn_obj_t value = args[n_args + 2 * i + 1];
        if (key != ZN_OBJ_NULL) {
            star_block_ensure(&b, 2);
            b.items[b.len++] = key;
            b.items[b.len++] = value;
        } else if (zn_obj_is_type(value, &zn_type_dict)) {
            zn_map_t *map = &static_cast<zn_obj_dict_t *>(ZN_OBJ_TO_PTR(value))->map;
            // Filled slots can be scattered over the table, so the walk covers alloc and not used.
            for (size_t j = 0; j < map->alloc; j++) {
                if (zn_map_slot_is_filled(map, j)) {
                    zn_obj_t k = intern_key(map->table[j].key);
                    star_block_ensure(&b, 2);
                    b.items[b.len++] = k;
                    b.items[b.len++] = map->table[j].value;
                }
            }
        } else {
            // Any other mapping: its keys(), each looked up with __getitem__.
            zn_obj_t getitem[3];
            // getitem is shaped for zn_call_method_n_kw: function, self, then one argument, which
            // is refilled for each key. An object lacking __getitem__ or keys raises
            // AttributeError here.
            zn_load_method(value, ZN_QSTR___getitem__, getitem);
            zn_obj_t keys_meth[2];
            zn_load_method(value, ZN_QSTR_keys, keys_meth);
            zn_obj_t keys = zn_call_method_n_kw(0, 0, keys_meth);
            zn_obj_iter_buf_t iter_buf;
            zn_obj_t iterable = zn_getiter(keys, &iter_buf);
            zn_obj_t k;
            while ((k = zn_iternext(iterable)) != ZN_OBJ_NULL) {
                k = intern_key(k);
                getitem[2] = k;
                zn_obj_t v = zn_call_method_n_kw(1, 0, getitem);
                star_block_ensure(&b, 2);
                b.items[b.len++] = k;
                b.items[b.len++] = v;
            }
        }
    }

    zn_obj_t res = zn_call_function_n_kw(fun, pos_count, (b.len - pos_count) / 2, b.items);
    zn_pystack_free(b.items);
    return res;
}

zn_obj_t zn_call_function_1_protected(zn_obj_t fun, zn_obj_t arg) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        zn_obj_t ret = zn_call_function_1(fun, arg);
        nlr_pop();
        return ret;
    }
    // The exception ends here: it is printed, and null tells the caller that the call failed. A
    // function that returns None gives zn_const_none instead, so the two can be told apart.
    zn_obj_print_exception(&zn_plat_print, static_cast<zn_obj_t>(nlr.ret_val));
    return ZN_OBJ_NULL;
}

// ---- Bound methods ----

static zn_obj_t bound_meth_call(zn_obj_t self_in, size_t n_args, size_t n_kw, const zn_obj_t *args) {
    zn_obj_bound_meth_t *self = static_cast<zn_obj_bound_meth_t *>(ZN_OBJ_TO_PTR(self_in));
    return zn_call_method_self_n_kw(self->meth, self->self, n_args, n_kw, args);
}

static zn_obj_t bound_meth_unary_op(zn_unary_op_t op, zn_obj_t self_in) {
    zn_obj_bound_meth_t *self = static_cast<zn_obj_bound_meth_t *>(ZN_OBJ_TO_PTR(self_in));
    if (op == ZN_UNARY_OP_HASH) {
        // The hash is built from the same two words that the equality below compares, so equal
        // bound methods hash alike. This matters because zn_load_attr creates a new object on each
        // load, yet obj.f == obj.f must hold.
        return ZN_OBJ_NEW_SMALL_INT(static_cast<zn_int_t>(zn_obj_word(self->meth) ^ zn_obj_word(self->self)));
    }
    return ZN_OBJ_NULL;
}

static zn_obj_t bound_meth_binary_op(zn_binary_op_t op, zn_obj_t lhs_in, zn_obj_t rhs_in) {
    if (op != ZN_BINARY_OP_EQUAL || !zn_obj_is_type(rhs_in, &zn_type_bound_meth)) {
        return ZN_OBJ_NULL;
    }
    zn_obj_bound_meth_t *lhs = static_cast<zn_obj_bound_meth_t *>(ZN_OBJ_TO_PTR(lhs_in));
    zn_obj_bound_meth_t *rhs = static_cast<zn_obj_bound_meth_t *>(ZN_OBJ_TO_PTR(rhs_in));
    return zn_obj_new_bool(lhs->meth == rhs->meth && lhs->self == rhs->self);
}

static void bound_meth_attr(zn_obj_t self_in, qstr attr, zn_obj_t *dest) {
    // A non-null dest[0] marks a store or delete. Leaving it unchanged makes zn_store_attr raise.
    // Loads are passed on to the underlying function.
    if (dest[0] != ZN_OBJ_NULL) {
        return; // stores are not supported
    }
    zn_obj_bound_meth_t *self = static_cast<zn_obj_bound_meth_t *>(ZN_OBJ_TO_PTR(self_in));
    zn_load_method_maybe(self->meth, attr, dest);
}

ZN_DEFINE_CONST_OBJ_TYPE(zn_type_bound_meth, ZN_QSTR_bound_method, ZN_TYPE_FLAG_NONE, call, bound_meth_call, unary_op,
                         bound_meth_unary_op, binary_op, bound_meth_binary_op, attr, bound_meth_attr);

zn_obj_t zn_obj_new_bound_meth(zn_obj_t meth, zn_obj_t self) {
    zn_obj_bound_meth_t *o = zn_obj_malloc<zn_obj_bound_meth_t>(&zn_type_bound_meth);
    o->meth = meth;
    o->self = self;
    return ZN_OBJ_FROM_PTR(o);
}

// ---- Checked functions ----

static zn_obj_t checked_fun_call(zn_obj_t self_in, size_t n_args, size_t n_kw, const zn_obj_t *args) {
    zn_obj_checked_fun_t *self = static_cast<zn_obj_checked_fun_t *>(ZN_OBJ_TO_PTR(self_in));
    // The types are compared by identity, so an instance of a subclass is refused too. A call
    // without positional arguments skips the check and leaves the complaint to the wrapped
    // function.
    if (n_args > 0) {
        const zn_obj_type_t *arg0_type = zn_obj_get_type(args[0]);
        if (arg0_type != self->type) {
            zn_raise_TypeError_varg(ZN_ERROR_TEXT("%q must be of type %q, not %q"), static_cast<qstr>(ZN_QSTR_self),
                                    static_cast<qstr>(self->type->name), static_cast<qstr>(arg0_type->name));
        }
    }
    return zn_call_function_n_kw(self->fun, n_args, n_kw, args);
}

// The native-function flag is left out, so zn_convert_member_lookup neither wraps such an object
// again nor treats it as a plain attribute in a user class: it binds self there.
ZN_DEFINE_CONST_OBJ_TYPE(zn_type_checked_fun, ZN_QSTR_function, ZN_TYPE_FLAG_BIND_SELF, call, checked_fun_call);

zn_obj_t zn_obj_new_checked_fun(const zn_obj_type_t *type, zn_obj_t fun) {
    zn_obj_checked_fun_t *o = zn_obj_malloc<zn_obj_checked_fun_t>(&zn_type_checked_fun);
    o->type = type;
    o->fun = fun;
    return ZN_OBJ_FROM_PTR(o);
}

// ---- Operator methods of dict and set ----

static inline zn_subscr_fun_t dict_subscr(void) { return ZN_OBJ_TYPE_GET_SLOT(&zn_type_dict, subscr); }

// The third argument of subscr selects the operation: the sentinel loads, null deletes, and any
// other value is stored. The slot is dict's own, whatever the type of self.
static zn_obj_t op_getitem(zn_obj_t self_in, zn_obj_t key_in) { return dict_subscr()(self_in, key_in, ZN_OBJ_SENTINEL); }

static zn_obj_t op_setitem(zn_obj_t self_in, zn_obj_t key_in, zn_obj_t value_in) {
    dict_subscr()(self_in, key_in, value_in);
    return zn_const_none;
}

static zn_obj_t op_delitem(zn_obj_t self_in, zn_obj_t key_in) {
    dict_subscr()(self_in, key_in, ZN_OBJ_NULL);
    return zn_const_none;
}

static zn_obj_t op_contains(zn_obj_t self_in, zn_obj_t key_in) {
    // Unlike the three functions above, this takes the slot from the type of self, so one function
    // object can serve both dict and set. The container is the left operand and the key the right,
    // the reverse of Python's "key in container".
    const zn_obj_type_t *type = zn_obj_get_type(self_in);
    return ZN_OBJ_TYPE_GET_SLOT(type, binary_op)(ZN_BINARY_OP_CONTAINS, self_in, key_in);
}

ZN_DEFINE_CONST_FUN_OBJ_2(zn_op_getitem_obj, op_getitem);
ZN_DEFINE_CONST_FUN_OBJ_3(zn_op_setitem_obj, op_setitem);
ZN_DEFINE_CONST_FUN_OBJ_2(zn_op_delitem_obj, op_delitem);
ZN_DEFINE_CONST_FUN_OBJ_2(zn_op_contains_obj, op_contains);
