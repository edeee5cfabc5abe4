// collections.deque: a fixed-capacity double-ended queue in a ring buffer of maxlen + 1 slots
// (one slot always stays empty). When full, adding drops an item from the other end, or raises
// when the overflow flag is set.
#include "py/objdeque.h"
#include "py/objlist.h"

#include "py/runtime.h"
#include "py/sequence.h"

// Implements the deque type on a circular array: i_get marks the leftmost item, i_put the free
// slot after the rightmost one, and both wrap to 0 at alloc. Equal indices mean empty, which is
// why even a full ring keeps one slot free. The constructor fills the ring through the same extend
// and append path that Python calls take, so the overflow rule holds there too. Subscripts and the
// iterator work from positions counted from the left end, and slots that give up their item are
// set to ZN_OBJ_NULL.
typedef struct _zn_obj_deque_t {
    zn_obj_base_t base;
    // Slot count, maxlen + 1. Both indices stay between 0 and alloc - 1.
    size_t alloc;
    size_t i_get;
    size_t i_put;
    zn_obj_t *items;
    // Only DEQUE_FLAG_CHECK_OVERFLOW is tested; other bits passed by the caller are kept but have
    // no effect here.
    uint32_t flags;
} zn_obj_deque_t;

#define DEQUE_FLAG_CHECK_OVERFLOW (1)

static zn_obj_deque_t *native_deque(zn_obj_t self_in) {
    // An instance of a Python subclass is not this struct itself, so its native deque is fetched
    // first; an object without one raises TypeError.
    if (!zn_obj_is_type(self_in, &zn_type_deque)) {
        zn_obj_t n = zn_obj_cast_to_native_base(self_in, ZN_OBJ_FROM_PTR(&zn_type_deque));
        if (n == ZN_OBJ_NULL) {
            zn_raise_TypeError(nullptr);
        }
        self_in = n;
    }
    return static_cast<zn_obj_deque_t *>(ZN_OBJ_TO_PTR(self_in));
}

// With alloc 5, i_get 3 and i_put 1 the items sit in slots 3, 4 and 0, and 1 + 5 - 3 gives 3.
static size_t deque_len(const zn_obj_deque_t *self) {
    // (i_put - i_get) mod alloc, without an unsigned wrap.
    return self->i_put >= self->i_get ? self->i_put - self->i_get : self->i_put + self->alloc - self->i_get;
}

static zn_obj_t deque_make_new(const zn_obj_type_t *type, size_t n_args, size_t n_kw, const zn_obj_t *args) {
    zn_arg_check_num(n_args, n_kw, 2, 3, false);
    zn_int_t maxlen = zn_obj_get_int(args[1]);
    if (maxlen < 0) {
        zn_raise_ValueError(nullptr);
    }
    size_t alloc;
    // A wrap to 0 here would give a ring without even the one free slot that the index logic
    // needs.
    if (__builtin_add_overflow(static_cast<size_t>(maxlen), static_cast<size_t>(1), &alloc)) {
        m_malloc_fail(SIZE_MAX);
    }
    // The ring's byte size is checked before it is allocated.
    size_t bytes = zn_seq_checked_bytes(alloc, sizeof(zn_obj_t));
    zn_obj_deque_t *o = zn_obj_malloc<zn_obj_deque_t>(type);
    o->alloc = alloc;
    o->i_get = o->i_put = 0;
    o->items = static_cast<zn_obj_t *>(m_malloc(bytes));
    o->flags = n_args > 2 ? static_cast<uint32_t>(zn_obj_get_int(args[2])) : 0;
    // Every field must be set by now, because append reads alloc, the indices and the flags. From
    // an iterable longer than maxlen the last maxlen items remain, or IndexError is raised if the
    // overflow flag is set.
    zn_obj_deque_extend(ZN_OBJ_FROM_PTR(o), args[0]);
    return ZN_OBJ_FROM_PTR(o);
}

static zn_obj_t deque_unary_op(zn_unary_op_t op, zn_obj_t self_in) {
    zn_obj_deque_t *self = native_deque(self_in);
    switch (op) {
        case ZN_UNARY_OP_BOOL:
            return zn_obj_new_bool(self->i_get != self->i_put);
        case ZN_UNARY_OP_LEN:
            return ZN_OBJ_NEW_SMALL_INT(static_cast<zn_int_t>(deque_len(self)));
        default:
            return ZN_OBJ_NULL;
    }
}

zn_obj_t zn_obj_deque_append(zn_obj_t self_in, zn_obj_t arg) {
    zn_obj_deque_t *self = native_deque(self_in);
    size_t new_i_put = self->i_put + 1;
    if (new_i_put == self->alloc) {
        new_i_put = 0;
    }
    // Tested before anything is written, so a refused append leaves the deque as it was. With
    // alloc 4, i_get 0 and i_put 3, new_i_put wraps to 0 and meets i_get: full.
    if ((self->flags & DEQUE_FLAG_CHECK_OVERFLOW) && new_i_put == self->i_get) {
        zn_raise_IndexError(ZN_ERROR_TEXT("full"));
    }
    self->items[self->i_put] = arg;
    self->i_put = new_i_put;
    // With maxlen 0 the only slot is 0, so the item just stored is itself dropped and both indices
    // end at 0 again.
    if (self->i_get == new_i_put) {
        // Full: the leftmost item is dropped.
        self->items[self->i_get] = ZN_OBJ_NULL;
        if (++self->i_get == self->alloc) {
            self->i_get = 0;
        }
    }
    return zn_const_none;
}
static ZN_DEFINE_CONST_FUN_OBJ_2(deque_append_obj, zn_obj_deque_append);

zn_obj_t zn_obj_deque_appendleft(zn_obj_t self_in, zn_obj_t arg) {
    zn_obj_deque_t *self = native_deque(self_in);
    // Zero is handled apart because an unsigned index cannot step below it.
    size_t new_i_get = self->i_get == 0 ? self->alloc - 1 : self->i_get - 1;
    if ((self->flags & DEQUE_FLAG_CHECK_OVERFLOW) && new_i_get == self->i_put) {
        zn_raise_IndexError(ZN_ERROR_TEXT("full"));
    }
    self->i_get = new_i_get;
    self->items[new_i_get] = arg;
    // The item went into the slot that was free. With alloc 4, i_get 0 and i_put 3, it lands in
    // slot 3, i_put falls back to 2 and the item there is dropped, leaving slots 3, 0 and 1.
    if (self->i_put == new_i_get) {
        // Full: the rightmost item is dropped.
        self->i_put = self->i_put == 0 ? self->alloc - 1 : self->i_put - 1;
        self->items[self->i_put] = ZN_OBJ_NULL;
        if (self->alloc == 1) {
            // maxlen 0: nothing is held.
            self->i_get = self->i_put = 0;
        }
    }
    return zn_const_none;
}
static ZN_DEFINE_CONST_FUN_OBJ_2(deque_appendleft_obj, zn_obj_deque_appendleft);

zn_obj_t zn_obj_deque_extend(zn_obj_t self_in, zn_obj_t arg_in) {
    if (arg_in == self_in) {
        // Extending by itself iterates a copy: the items appended are not met again.
        arg_in = zn_obj_new_list(0, nullptr);
        zn_obj_list_extend(arg_in, self_in);
    }
    zn_obj_iter_buf_t iter_buf;
    zn_obj_t iter = zn_getiter(arg_in, &iter_buf);
    zn_obj_t item;
    // Append reads the deque's state afresh for each item, so an iterator that changes the deque
    // meanwhile does no harm to the indices. If an overflow raises part-way, the items already
    // added stay.
    while ((item = zn_iternext(iter)) != ZN_OBJ_NULL) {
        zn_obj_deque_append(self_in, item);
    }
    return zn_const_none;
}
static ZN_DEFINE_CONST_FUN_OBJ_2(deque_extend_obj, zn_obj_deque_extend);

static zn_obj_t deque_popleft(zn_obj_t self_in) {
    zn_obj_deque_t *self = native_deque(self_in);
    if (self->i_get == self->i_put) {
        zn_raise_IndexError(ZN_ERROR_TEXT("empty"));
    }
    zn_obj_t ret = self->items[self->i_get];
    // Cleared so that the ring no longer refers to an item it does not hold.
    self->items[self->i_get] = ZN_OBJ_NULL;
    if (++self->i_get == self->alloc) {
        self->i_get = 0;
    }
    return ret;
}
static ZN_DEFINE_CONST_FUN_OBJ_1(deque_popleft_obj, deque_popleft);

static zn_obj_t deque_pop(zn_obj_t self_in) {
    zn_obj_deque_t *self = native_deque(self_in);
    if (self->i_get == self->i_put) {
        zn_raise_IndexError(ZN_ERROR_TEXT("empty"));
    }
    // i_put names the free slot, so it steps back first and only then points at the rightmost
    // item.
    self->i_put = self->i_put == 0 ? self->alloc - 1 : self->i_put - 1;
    zn_obj_t ret = self->items[self->i_put];
    self->items[self->i_put] = ZN_OBJ_NULL;
    return ret;
}
static ZN_DEFINE_CONST_FUN_OBJ_1(deque_pop_obj, deque_pop);

static zn_obj_t deque_subscr(zn_obj_t self_in, zn_obj_t index, zn_obj_t value) {
    if (value == ZN_OBJ_NULL) {
        // Deleting items is not supported.
        return ZN_OBJ_NULL;
    }
    zn_obj_deque_t *self = native_deque(self_in);
    zn_int_t i;
    if (zn_obj_is_type(index, &zn_type_slice) || !zn_obj_get_int_maybe(index, &i)) {
        zn_raise_TypeError_varg(ZN_ERROR_TEXT("%q indices must be integers, not %s"), static_cast<qstr>(ZN_QSTR_deque),
                                zn_obj_get_type_str(index));
    }
    // The length is read after the conversion, which may run Python code that changes the deque.
    size_t len = deque_len(self);
    // With 3 items, -1 becomes 2, while -4 becomes -1 and fails the range check below.
    if (i < 0) {
        i += static_cast<zn_int_t>(len);
    }
    if (i < 0 || static_cast<size_t>(i) >= len) {
        zn_raise_IndexError(ZN_ERROR_TEXT("index out of range"));
    }
    // Both terms are below alloc, so one subtraction is enough to wrap: with alloc 5, i_get 3 and
    // i 2, the sum 5 becomes slot 0.
    size_t slot = self->i_get + static_cast<size_t>(i);
    if (slot >= self->alloc) {
        slot -= self->alloc;
    }
    // ZN_OBJ_SENTINEL asks for a read; any other value reaching this point is stored.
    if (value == ZN_OBJ_SENTINEL) {
        return self->items[slot];
    }
    self->items[slot] = value;
    return zn_const_none;
}

// Iteration: a polymorphic iterator from the deque's get index to its current put index.
typedef struct _zn_obj_deque_it_t {
    zn_obj_base_t base;
    zn_fun_1_t iternext;
    zn_obj_deque_t *deque;
    // Slot index of the next item, not its position from the left.
    size_t cur;
} zn_obj_deque_it_t;
// The iterator is built in place inside a caller's zn_obj_iter_buf_t, so it has to fit.
static_assert(sizeof(zn_obj_deque_it_t) <= sizeof(zn_obj_iter_buf_t));

static zn_obj_t deque_it_iternext(zn_obj_t self_in) {
    zn_obj_deque_it_t *self = static_cast<zn_obj_deque_it_t *>(ZN_OBJ_TO_PTR(self_in));
    zn_obj_deque_t *deque = self->deque;
    // The position counted from the left end: a deque changed meanwhile may have left it
    // outside the items held, and the iteration then ends.
    size_t pos = self->cur >= deque->i_get ? self->cur - deque->i_get : self->cur + deque->alloc - deque->i_get;
    // For example, with alloc 5, cur 1 and i_get moved on to 2, pos is 1 + 5 - 2 = 4, and at most
    // 4 items can be held, so the iteration stops.
    if (pos >= deque_len(deque)) {
        return ZN_OBJ_NULL;
    }
    zn_obj_t o = deque->items[self->cur];
    if (++self->cur == deque->alloc) {
        self->cur = 0;
    }
    return o;
}

// The iterator refers to the live deque and takes no copy. When iter_buf is given, that buffer
// must last as long as the iteration; otherwise the storage comes from the heap.
zn_obj_t zn_obj_new_deque_it(zn_obj_t deque, zn_obj_iter_buf_t *iter_buf) {
    zn_obj_deque_t *d = native_deque(deque);
    zn_obj_deque_it_t *o = iter_buf != nullptr ? reinterpret_cast<zn_obj_deque_it_t *>(iter_buf)
                                               : static_cast<zn_obj_deque_it_t *>(m_malloc(sizeof(zn_obj_iter_buf_t)));
    o->base.type = &zn_type_polymorph_iter;
    o->iternext = deque_it_iternext;
    o->deque = d;
    o->cur = d->i_get;
    return ZN_OBJ_FROM_PTR(o);
}

static const zn_rom_map_elem_t deque_locals_dict_table[] = {
    {ZN_ROM_QSTR(ZN_QSTR_append), ZN_ROM_PTR(&deque_append_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_appendleft), ZN_ROM_PTR(&deque_appendleft_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_extend), ZN_ROM_PTR(&deque_extend_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_pop), ZN_ROM_PTR(&deque_pop_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_popleft), ZN_ROM_PTR(&deque_popleft_obj)},
};
static ZN_DEFINE_CONST_DICT(deque_locals_dict, deque_locals_dict_table);

ZN_DEFINE_CONST_OBJ_TYPE(zn_type_deque, ZN_QSTR_deque, ZN_TYPE_FLAG_NONE,
                         make_new, deque_make_new,
                         unary_op, deque_unary_op,
                         subscr, deque_subscr,
                         iter, zn_obj_new_deque_it,
                         locals_dict, &deque_locals_dict);
