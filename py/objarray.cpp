// array.array, bytearray and memoryview. Elements are stored packed in the native layout of
// their struct letter and converted on access.
//
// Storage that grows is never freed here: a memoryview may still point at the old block, so
// growth either extends the block in place or copies into a new one and leaves the old block
// to the collector (which frees it once no view refers to it).
#include "py/objarray.h"

#include "py/binary.h"
#include "py/builtin.h"
#include "py/gc.h"
#include "py/objstr.h"
#include "py/runtime.h"
#include "py/sequence.h"

// The type decides what the free field means: for array and bytearray it counts spare slots behind
// the elements, for a memoryview it is the offset of the first element. Test this before using
// free as room to write into.
static bool is_memoryview(const zn_obj_array_t *o) { return o->base.type == &zn_type_memoryview; }

// A memoryview keeps its writable flag in the same byte as the struct letter. The flag has to be
// masked off before the letter goes to the zn_binary helpers or is compared with another letter.
static char elem_typecode(const zn_obj_array_t *o) {
    return static_cast<char>(o->typecode & ~ZN_OBJ_ARRAY_TYPECODE_FLAG_RW);
}

// Falls back to 1 when the letter has no known size, so callers can divide by the result without a
// zero check.
static size_t elem_size(const zn_obj_array_t *o) {
    size_t sz = zn_binary_get_size_maybe('@', elem_typecode(o), nullptr);
    return sz == 0 ? 1 : sz;
}

// First element of the object's data (a view adds its offset).
static byte *elem_data(const zn_obj_array_t *o) {
    byte *p = static_cast<byte *>(o->items);
    if (is_memoryview(o)) {
        // free counts elements, not bytes: a view of 'H' items (2 bytes each) with free = 3 starts
        // 6 bytes after items.
        p += static_cast<size_t>(o->free) * elem_size(o);
    }
    return p;
}

// Finds the array struct behind self. The three built-in types are used directly; for anything
// else the native base object is looked up, first as bytearray and then as array, and TypeError is
// raised if neither fits. The result can therefore be a different object from self_in.
static zn_obj_array_t *native_array(zn_obj_t self_in) {
    const zn_obj_type_t *t = zn_obj_get_type(self_in);
    if (t == &zn_type_array || t == &zn_type_bytearray || t == &zn_type_memoryview) {
        return static_cast<zn_obj_array_t *>(ZN_OBJ_TO_PTR(self_in));
    }
    zn_obj_t n = zn_obj_cast_to_native_base(self_in, ZN_OBJ_FROM_PTR(&zn_type_bytearray));
    if (n == ZN_OBJ_NULL) {
        n = zn_obj_cast_to_native_base(self_in, ZN_OBJ_FROM_PTR(&zn_type_array));
    }
    if (n == ZN_OBJ_NULL) {
        zn_raise_TypeError(nullptr);
    }
    return static_cast<zn_obj_array_t *>(ZN_OBJ_TO_PTR(n));
}

// ---- Storage ----

// Makes room for new_alloc elements (at least len), keeping the elements. Memory past the
// elements is zero. The old block stays allocated for any view that refers to it.
static void array_set_alloc(zn_obj_array_t *o, size_t new_alloc) {
    size_t sz = elem_size(o);
    // Checks the byte count for overflow before the object is touched, so an impossible size
    // leaves the array unchanged.
    size_t new_bytes = zn_seq_checked_bytes(new_alloc, sz);
    size_t old_bytes = o->len * sz;
    void *old = o->items;
    void *grown = nullptr;
    // Storage handed over by reference may lie outside the collected heap, where the allocator
    // cannot extend it. Such a block skips this attempt and is copied into a heap block below.
    if (old != nullptr && gc_ptr_on_heap(old)) {
        grown = m_realloc_maybe(old, new_bytes, false);
    }
    if (grown == nullptr) {
        // At least one byte is requested, so items points at a real block even when there is no
        // room to hold.
        grown = m_malloc_without_collect(new_bytes == 0 ? 1 : new_bytes);
        // An empty array may have no old block at all, so the copy is skipped rather than given a
        // null source.
        if (old_bytes != 0) {
            memcpy(grown, old, old_bytes);
        }
    }
    // Blocks grown in place or fresh blocks are zeroed by the heap; clear the spare area anyway
    // so stale bytes of a shrunk-then-regrown block never appear as elements.
    if (new_bytes > old_bytes) {
        memset(static_cast<byte *>(grown) + old_bytes, 0, new_bytes - old_bytes);
    }
    o->items = grown;
    // Needs new_alloc >= len, otherwise the subtraction wraps. Callers pass len plus something, or
    // a larger repeat count.
    size_t spare = new_alloc - o->len;
    // Room beyond what free can record is simply not counted. That costs an earlier growth later
    // on, but the elements stay correct.
    o->free = spare > ZN_OBJ_ARRAY_FREE_MAX ? ZN_OBJ_ARRAY_FREE_MAX : spare;
}

// Adds slots given up by a shrink to the spare count, stopping at the largest value the field can
// hold instead of wrapping to a small one.
static void add_free(zn_obj_array_t *o, size_t n) {
    size_t f = static_cast<size_t>(o->free) + n;
    o->free = f > ZN_OBJ_ARRAY_FREE_MAX ? ZN_OBJ_ARRAY_FREE_MAX : f;
}

// Ensures room for extra more elements; grows to exactly len + extra when short.
static void array_reserve(zn_obj_array_t *o, size_t extra) {
    if (extra > o->free) {
        size_t n;
        // A wrapped sum would look like a small request and produce a block too short for the
        // elements, so it is reported as a failed allocation.
        if (__builtin_add_overflow(o->len, extra, &n)) {
            m_malloc_fail(SIZE_MAX);
        }
        array_set_alloc(o, n);
    }
}

// Creates an array or bytearray of n elements with no spare room; the letter alone picks the type.
// The elements are not set here, so callers fill them, or lower len first as array_construct does.
zn_obj_array_t *array_new(char typecode, size_t n) {
    size_t sz = zn_binary_get_size('@', typecode, nullptr);
    // The size is checked before the object is allocated, so an overflowing count fails early.
    size_t bytes = zn_seq_checked_bytes(n, sz);
    zn_obj_array_t *o = zn_obj_malloc<zn_obj_array_t>(typecode == BYTEARRAY_TYPECODE ? &zn_type_bytearray : &zn_type_array);
    o->typecode = static_cast<byte>(typecode);
    o->free = 0;
    o->len = n;
    o->items = m_malloc_without_collect(bytes == 0 ? 1 : bytes);
    return o;
}

// Copies n bytes into storage of its own, so the caller keeps ownership of items. With a null
// items the object still gets length n, and the caller has to fill it.
zn_obj_t zn_obj_new_bytearray(size_t n, const void *items) {
    zn_obj_array_t *o = array_new(BYTEARRAY_TYPECODE, n);
    if (n != 0 && items != nullptr) {
        memcpy(o->items, items, n);
    }
    return ZN_OBJ_FROM_PTR(o);
}

zn_obj_t zn_obj_new_bytearray_of_zeros(size_t n) {
    zn_obj_array_t *o = array_new(BYTEARRAY_TYPECODE, n);
    memset(o->items, 0, n);
    return ZN_OBJ_FROM_PTR(o);
}

// Wraps the caller's memory without copying, so that memory must stay valid for as long as the
// object uses it. With free at 0, the first append goes through array_set_alloc, which moves the
// data to the heap if the block is not already there.
zn_obj_t zn_obj_new_bytearray_by_ref(size_t n, void *items) {
    zn_obj_array_t *o = zn_obj_malloc<zn_obj_array_t>(&zn_type_bytearray);
    o->typecode = BYTEARRAY_TYPECODE;
    o->free = 0;
    o->len = n;
    o->items = items;
    return ZN_OBJ_FROM_PTR(o);
}

zn_obj_t zn_obj_new_bytearray_by_ref_vstr(vstr_t *vstr) {
    // A fixed buffer belongs to whoever supplied it and cannot be taken over, so its contents are
    // copied and the vstr is left as it is.
    if (vstr->fixed_buf) {
        return zn_obj_new_bytearray(vstr->len, vstr->buf);
    }
    zn_obj_array_t *o = zn_obj_malloc<zn_obj_array_t>(&zn_type_bytearray);
    o->typecode = BYTEARRAY_TYPECODE;
    o->len = vstr->len;
    // The unused tail of the string buffer becomes spare room: alloc 32 with len 20 gives free 12,
    // so twelve bytes can be appended before the storage has to grow.
    size_t spare = vstr->alloc > vstr->len ? vstr->alloc - vstr->len : 0;
    o->free = spare > ZN_OBJ_ARRAY_FREE_MAX ? ZN_OBJ_ARRAY_FREE_MAX : spare;
    o->items = vstr->buf != nullptr ? vstr->buf : m_malloc_without_collect(1);
    // Ownership has moved to the bytearray. Emptying the vstr keeps later use of it from writing
    // to or releasing the same block.
    vstr->buf = nullptr;
    vstr->alloc = 0;
    vstr->len = 0;
    return ZN_OBJ_FROM_PTR(o);
}

// The typecode may already carry the writable flag. The offset starts at 0; callers that view part
// of the storage set free afterwards and leave items at the base.
zn_obj_t zn_obj_new_memoryview(byte typecode, size_t nitems, void *items) {
    zn_obj_array_t *o = zn_obj_malloc<zn_obj_array_t>(&zn_type_memoryview);
    o->typecode = typecode;
    o->free = 0;
    o->len = nitems;
    o->items = items;
    return ZN_OBJ_FROM_PTR(o);
}

// ---- Construction ----

static zn_obj_t array_construct(char typecode, zn_obj_t initializer) {
    zn_buffer_info_t bufinfo;
    // Chooses between a raw copy and element-wise conversion. A bytearray takes the bytes of any
    // buffer, while other letters do so only for exact bytes and bytearray objects. An array('H')
    // given to array('B') is thus converted value by value instead of having its memory
    // reinterpreted.
    if ((typecode == BYTEARRAY_TYPECODE || zn_obj_is_exact_type(initializer, &zn_type_bytes) ||
         zn_obj_is_exact_type(initializer, &zn_type_bytearray)) &&
        zn_get_buffer(initializer, &bufinfo, ZN_BUFFER_READ)) {
        size_t sz = zn_binary_get_size('@', typecode, nullptr);
        // For 'H' with 2-byte items, 4 source bytes make 2 elements, while 5 bytes leave a
        // remainder of 1 and are refused.
        if (bufinfo.len % sz != 0) {
            zn_raise_ValueError(ZN_ERROR_TEXT("bytes length not a multiple of item size"));
        }
        zn_obj_array_t *o = array_new(typecode, bufinfo.len / sz);
        if (bufinfo.len != 0) {
            memcpy(o->items, bufinfo.buf, bufinfo.len);
        }
        return ZN_OBJ_FROM_PTR(o);
    }
    // The length is only a hint for sizing the first block. Without one, or with a length of zero,
    // n stays 0 and the storage grows as items arrive.
    zn_obj_t len_in = zn_obj_len_maybe(initializer);
    size_t n = 0;
    if (len_in != ZN_OBJ_NULL && zn_obj_is_small_int(len_in) && ZN_OBJ_SMALL_INT_VALUE(len_in) > 0) {
        n = static_cast<size_t>(ZN_OBJ_SMALL_INT_VALUE(len_in));
    }
    zn_obj_array_t *o = array_new(typecode, n);
    // Fill the slots the length promised; an iterable that yields more is appended to, one
    // that yields fewer leaves the rest as spare room.
    o->len = 0;
    o->free = n > ZN_OBJ_ARRAY_FREE_MAX ? ZN_OBJ_ARRAY_FREE_MAX : n;
    size_t have = n;
    zn_obj_t iterable = zn_getiter(initializer, nullptr);
    zn_obj_t item;
    while ((item = zn_iternext(iterable)) != ZN_OBJ_NULL) {
        if (o->len < have) {
            zn_binary_set_val_array(typecode, o->items, o->len, item);
            o->len++;
            o->free--;
        } else {
            zn_obj_array_append(ZN_OBJ_FROM_PTR(o), item);
            // An append may have enlarged the block, so the slot limit is worked out again.
            // Starting from n = 0, the first append makes room for 8, leaving len 1 and free 7;
            // have becomes 8 and the next seven items are stored directly.
            have = o->len + o->free;
        }
    }
    return ZN_OBJ_FROM_PTR(o);
}

static zn_obj_t array_make_new(const zn_obj_type_t *type_in, size_t n_args, size_t n_kw, const zn_obj_t *args) {
    (void)type_in;
    zn_arg_check_num(n_args, n_kw, 1, 2, false);
    size_t l;
    const char *typecode = zn_obj_str_get_data(args[0], &l);
    char c = l == 0 ? 0 : typecode[0];
    // 'x' is the struct pad byte and carries no value. The bytearray letter is internal: an object
    // carrying it would be created and printed as a bytearray, so it cannot be requested here.
    if (c == 'x' || c == BYTEARRAY_TYPECODE || zn_binary_get_size_maybe('@', c, nullptr) == 0) {
        zn_raise_ValueError(ZN_ERROR_TEXT("bad typecode"));
    }
    if (n_args == 1) {
        return ZN_OBJ_FROM_PTR(array_new(c, 0));
    }
    return array_construct(c, args[1]);
}

static zn_obj_t bytearray_make_new(const zn_obj_type_t *type_in, size_t n_args, size_t n_kw, const zn_obj_t *args) {
    (void)type_in;
    zn_arg_check_num(n_args, n_kw, 0, 3, false);
    if (n_args == 0) {
        return ZN_OBJ_FROM_PTR(array_new(BYTEARRAY_TYPECODE, 0));
    }
    // Integers are handled before the general case because a number means a count here:
    // bytearray(5) is five zero bytes, not a conversion of the value 5.
    if (zn_obj_is_int(args[0])) {
        if (n_args > 1) {
            zn_raise_TypeError(ZN_ERROR_TEXT("wrong number of arguments"));
        }
        zn_int_t len = zn_obj_get_int(args[0]);
        if (len < 0) {
            zn_raise_ValueError(ZN_ERROR_TEXT("negative count"));
        }
        return zn_obj_new_bytearray_of_zeros(static_cast<size_t>(len));
    }
    if (zn_obj_is_str(args[0])) {
        // The second argument only has to be present; its value is not read, and the bytes stored
        // in the string are copied as they are.
        if (n_args < 2) {
            zn_raise_TypeError(ZN_ERROR_TEXT("string argument without an encoding"));
        }
        size_t len;
        const byte *data = zn_obj_str_get_data_no_check(args[0], &len);
        return zn_obj_new_bytearray(len, data);
    }
    if (n_args > 1) {
        zn_raise_TypeError(ZN_ERROR_TEXT("wrong number of arguments"));
    }
    return array_construct(BYTEARRAY_TYPECODE, args[0]);
}

static zn_obj_t memoryview_make_new(const zn_obj_type_t *type_in, size_t n_args, size_t n_kw, const zn_obj_t *args) {
    (void)type_in;
    zn_arg_check_num(n_args, n_kw, 1, 1, false);
    zn_buffer_info_t bufinfo;
    zn_get_buffer_raise(args[0], &bufinfo, ZN_BUFFER_READ);
    // The buffer of a view already points past its offset. Going through the struct instead keeps
    // items at the base and the offset in free, and the copied typecode carries the writable flag
    // along.
    if (zn_obj_is_type(args[0], &zn_type_memoryview)) {
        // Share the base storage and the offset of the viewed view.
        const zn_obj_array_t *src = static_cast<const zn_obj_array_t *>(ZN_OBJ_TO_PTR(args[0]));
        zn_obj_array_t *o = static_cast<zn_obj_array_t *>(
            ZN_OBJ_TO_PTR(zn_obj_new_memoryview(static_cast<byte>(src->typecode), src->len, src->items)));
        o->free = src->free;
        return ZN_OBJ_FROM_PTR(o);
    }
    char tc = static_cast<char>(bufinfo.typecode);
    size_t sz = zn_binary_get_size_maybe('@', tc, nullptr);
    // An object whose letter has no known size is viewed as plain unsigned bytes, which also keeps
    // the division below from dividing by zero.
    if (sz == 0) {
        tc = 'B';
        sz = 1;
    }
    zn_obj_array_t *o = static_cast<zn_obj_array_t *>(
        ZN_OBJ_TO_PTR(zn_obj_new_memoryview(static_cast<byte>(tc), bufinfo.len / sz, bufinfo.buf)));
    zn_buffer_info_t wr;
    // Asks for a writable buffer just to learn whether the object grants one; the contents of wr
    // are not used. The answer is fixed in the flag when the view is made.
    if (zn_get_buffer(args[0], &wr, ZN_BUFFER_WRITE)) {
        o->typecode |= ZN_OBJ_ARRAY_TYPECODE_FLAG_RW;
    }
    return ZN_OBJ_FROM_PTR(o);
}

// ---- Printing ----

static void array_print(const zn_print_t *print, zn_obj_t o_in, zn_print_kind_t kind) {
    (void)kind;
    zn_obj_array_t *o = static_cast<zn_obj_array_t *>(ZN_OBJ_TO_PTR(o_in));
    // The typecode is compared and printed unmasked, which works because memoryview does not
    // register this printer. An array of two 'H' items prints as array('H', [1, 2]), and an empty
    // one as array('H').
    if (o->typecode == BYTEARRAY_TYPECODE) {
        zn_print_str(print, "bytearray(b");
        zn_str_print_quoted(print, static_cast<const byte *>(o->items), o->len, true);
    } else {
        zn_printf(print, "array('%c'", static_cast<int>(o->typecode));
        if (o->len > 0) {
            zn_print_str(print, ", [");
            for (size_t i = 0; i < o->len; i++) {
                if (i > 0) {
                    zn_print_str(print, ", ");
                }
                zn_obj_print_helper(print, zn_binary_get_val_array(static_cast<char>(o->typecode), o->items, i), PRINT_REPR);
            }
            zn_print_str(print, "]");
        }
    }
    zn_print_str(print, ")");
}

// ---- Operators ----

static zn_obj_t array_unary_op(zn_unary_op_t op, zn_obj_t o_in) {
    zn_obj_array_t *o = native_array(o_in);
    switch (op) {
        case ZN_UNARY_OP_BOOL:
            return zn_obj_new_bool(o->len != 0);
        case ZN_UNARY_OP_LEN:
            return ZN_OBJ_NEW_SMALL_INT(static_cast<zn_int_t>(o->len));
        default:
            return ZN_OBJ_NULL;
    }
}

// The comparison kind of a typecode: bytearray counts with 'b', unsigned letters fold to lower
// case. Bytes are unsigned, so a bytearray compares as unsigned.
static char cmp_kind(int tc, bool *is_unsigned) {
    if (tc == BYTEARRAY_TYPECODE) {
        *is_unsigned = true;
        return 'b';
    }
    *is_unsigned = tc >= 'A' && tc <= 'Z';
    return static_cast<char>(*is_unsigned ? tc + ('a' - 'A') : tc);
}

// Builds a new array, or extends this one when in_place is set. A right side that is not an
// integer gives ZN_OBJ_NULL, so the operator counts as unsupported.
static zn_obj_t array_repeat(zn_obj_array_t *o, zn_obj_t rhs_in, bool in_place) {
    zn_int_t n;
    if (!zn_obj_get_int_maybe(rhs_in, &n)) {
        return ZN_OBJ_NULL;
    }
    if (n < 0) {
        m_malloc_fail(SIZE_MAX);
    }
    size_t sz = elem_size(o);
    // Two products can overflow: the element count len * n, and then that count times the item
    // size. Both are checked before storage is allocated or written.
    size_t count = zn_seq_checked_bytes(o->len, static_cast<size_t>(n)); // element count
    zn_seq_checked_bytes(count, sz);
    if (!in_place) {
        zn_obj_array_t *r = array_new(elem_typecode(o), count);
        zn_seq_multiply(o->items, sz, o->len, static_cast<size_t>(n), r->items);
        return ZN_OBJ_FROM_PTR(r);
    }
    size_t len = o->len;
    if (len == 0) {
        // Repeating an empty array is immediate, whatever the count.
        return ZN_OBJ_FROM_PTR(o);
    }
    // With n of 0 or 1 no larger block is needed and the storage stays where it is.
    if (count > len) {
        array_set_alloc(o, count);
    }
    // Copy the first len elements forward n - 1 times.
    byte *base = static_cast<byte *>(o->items);
    // For 3 elements of 2 bytes and n = 3, the first 6 bytes are copied to offset 6 and then to
    // offset 12. With n = 0 the loop does not run and the length below becomes 0.
    for (size_t i = 1; i < static_cast<size_t>(n); i++) {
        memmove(base + i * len * sz, base, len * sz);
    }
    // The length changes only now because array_set_alloc uses the old one to decide how many
    // bytes to keep.
    o->len = count;
    o->free = 0;
    return ZN_OBJ_FROM_PTR(o);
}

// Shared by all three types, so cases that build or resize an array first turn away a memoryview.
// ZN_OBJ_NULL means the operator is not supported for these operands.
static zn_obj_t array_binary_op(zn_binary_op_t op, zn_obj_t lhs_in, zn_obj_t rhs_in) {
    zn_obj_array_t *lhs = native_array(lhs_in);
    switch (op) {
        case ZN_BINARY_OP_ADD: {
            if (is_memoryview(lhs)) {
                return ZN_OBJ_NULL;
            }
            zn_buffer_info_t rhs_bufinfo;
            if (!zn_get_buffer(rhs_in, &rhs_bufinfo, ZN_BUFFER_READ)) {
                return ZN_OBJ_NULL;
            }
            size_t sz = elem_size(lhs);
            // The right side is taken as raw bytes and counted in items of the left side. With
            // 2-byte items, 5 bytes give 2 elements and the odd byte is not copied.
            size_t rhs_n = rhs_bufinfo.len / sz;
            size_t n;
            if (__builtin_add_overflow(lhs->len, rhs_n, &n)) {
                m_malloc_fail(SIZE_MAX);
            }
            zn_obj_array_t *res = array_new(elem_typecode(lhs), n);
            memcpy(res->items, lhs->items, lhs->len * sz);
            memcpy(static_cast<byte *>(res->items) + lhs->len * sz, rhs_bufinfo.buf, rhs_n * sz);
            return ZN_OBJ_FROM_PTR(res);
        }
        case ZN_BINARY_OP_INPLACE_ADD:
            if (is_memoryview(lhs)) {
                return ZN_OBJ_NULL;
            }
            // extend also accepts iterables, so += works with a list of numbers where + needs a
            // buffer.
            zn_obj_array_extend(ZN_OBJ_FROM_PTR(lhs), rhs_in);
            return ZN_OBJ_FROM_PTR(lhs);
        case ZN_BINARY_OP_MULTIPLY:
        case ZN_BINARY_OP_INPLACE_MULTIPLY:
            if (is_memoryview(lhs)) {
                return ZN_OBJ_NULL;
            }
            return array_repeat(lhs, rhs_in, op == ZN_BINARY_OP_INPLACE_MULTIPLY);
        case ZN_BINARY_OP_CONTAINS: {
            zn_buffer_info_t rhs_bufinfo;
            if (zn_get_buffer(rhs_in, &rhs_bufinfo, ZN_BUFFER_READ)) {
                if (lhs->typecode != BYTEARRAY_TYPECODE) {
                    return zn_const_false;
                }
                return zn_obj_new_bool(zn_find_subbytes(static_cast<const byte *>(lhs->items), lhs->len,
                                                        static_cast<const byte *>(rhs_bufinfo.buf), rhs_bufinfo.len,
                                                        1) != nullptr);
            }
            // Searching for a single value is not implemented. Raising keeps a number from getting
            // a false answer although it may well be an element.
            if (zn_obj_is_int(rhs_in) || zn_obj_is_bool(rhs_in) || zn_obj_is_float(rhs_in)) {
                zn_raise_NotImplementedError(nullptr);
            }
            return zn_const_false;
        }
        case ZN_BINARY_OP_EQUAL:
        case ZN_BINARY_OP_LESS:
        case ZN_BINARY_OP_LESS_EQUAL:
        case ZN_BINARY_OP_MORE:
        case ZN_BINARY_OP_MORE_EQUAL: {
            if (zn_obj_is_str(rhs_in)) {
                // Text is not bytes, although it offers its data as a buffer.
                return op == ZN_BINARY_OP_EQUAL ? zn_const_false : ZN_OBJ_NULL;
            }
            zn_buffer_info_t lhs_bufinfo, rhs_bufinfo;
            // Going through the buffer gives a view's bytes from its offset on and a letter
            // without the writable flag.
            array_get_buffer(ZN_OBJ_FROM_PTR(lhs), &lhs_bufinfo, ZN_BUFFER_READ);
            if (!zn_get_buffer(rhs_in, &rhs_bufinfo, ZN_BUFFER_READ)) {
                return zn_const_false;
            }
            bool lu, ru;
            char lk = cmp_kind(lhs_bufinfo.typecode, &lu);
            char rk = cmp_kind(rhs_bufinfo.typecode, &ru);
            // Comparing bytes does not suit every kind. Floats are refused because 0.0 and -0.0
            // are equal with different bytes and a NaN does not equal itself. Ordering two signed
            // operands is refused because -1 is stored as 0xff bytes, which would sort above 1.
            if (lk != rk || lk == 'f' || lk == 'd' || lk == 'e' ||
                (op != ZN_BINARY_OP_EQUAL && !lu && !ru)) {
                zn_raise_NotImplementedError(nullptr);
            }
            return zn_obj_new_bool(zn_seq_cmp_bytes(op, static_cast<const byte *>(lhs_bufinfo.buf), lhs_bufinfo.len,
                                                    static_cast<const byte *>(rhs_bufinfo.buf), rhs_bufinfo.len));
        }
        default:
            return ZN_OBJ_NULL;
    }
}

// ---- append and extend ----

// One element converted from a Python value, before the array is touched: the conversion may run
// Python code (__int__, __index__, __float__) that resizes this very array.
typedef union _array_elem_t {
    // u clears all eight bytes at once and, with d, gives the scratch space suitable alignment;
    // the packed element itself is written to and read from b.
    uint64_t u;
    double d;
    byte b[8];
} array_elem_t;

// Packs the value as element 0 of a scratch slot, in the same layout the array uses. The caller
// then copies elem_size bytes into place without running any more Python code.
static array_elem_t array_convert_elem(const zn_obj_array_t *o, zn_obj_t value) {
    array_elem_t e;
    e.u = 0;
    static_assert(sizeof(e) >= 8);
    zn_binary_set_val_array(elem_typecode(o), e.b, 0, value);
    return e;
}

zn_obj_t zn_obj_array_append(zn_obj_t self_in, zn_obj_t arg) {
    zn_obj_array_t *self = native_array(self_in);
    if (is_memoryview(self)) {
        zn_raise_TypeError(nullptr);
    }
    // Convert first: a failed conversion leaves the array as it was, and the length and the
    // storage are read only after any Python code of the conversion has run.
    array_elem_t e = array_convert_elem(self, arg);
    // Growing by eight elements at a time spares most appends a reallocation: len 20 with free 0
    // becomes room for 28, and after this append free is 7.
    if (self->free == 0) {
        size_t n;
        if (__builtin_add_overflow(self->len, static_cast<size_t>(8), &n)) {
            m_malloc_fail(SIZE_MAX);
        }
        array_set_alloc(self, n);
    }
    size_t sz = elem_size(self);
    memcpy(static_cast<byte *>(self->items) + self->len * sz, e.b, sz);
    self->len++;
    self->free--;
    return zn_const_none;
}
ZN_DEFINE_CONST_FUN_OBJ_2(zn_obj_array_append_obj, zn_obj_array_append);

// Appends a buffer as raw bytes in one copy, or any other iterable item by item with conversion.
// An array of another letter is a buffer too, so its memory is copied and its values are not
// converted.
zn_obj_t zn_obj_array_extend(zn_obj_t self_in, zn_obj_t arg_in) {
    zn_obj_array_t *self = native_array(self_in);
    if (is_memoryview(self)) {
        zn_raise_TypeError(nullptr);
    }
    zn_buffer_info_t arg_bufinfo;
    if (zn_get_buffer(arg_in, &arg_bufinfo, ZN_BUFFER_READ)) {
        size_t sz = elem_size(self);
        // Only whole items are taken: 7 bytes for a 4-byte item give 1 element. The count is fixed
        // before any growth, so extending an array by itself doubles it exactly once.
        size_t n = arg_bufinfo.len / sz;
        if (n > self->free) {
            array_reserve(self, n);
            // The source may be this object: read its buffer again after the growth.
            zn_get_buffer_raise(arg_in, &arg_bufinfo, ZN_BUFFER_READ);
        }
        // memmove is used because the source may be a view whose range reaches into the spare
        // slots being filled.
        memmove(static_cast<byte *>(self->items) + self->len * sz, arg_bufinfo.buf, n * sz);
        self->len += n;
        self->free -= n;
    } else {
        zn_obj_t iterable = zn_getiter(arg_in, nullptr);
        zn_obj_t item;
        while ((item = zn_iternext(iterable)) != ZN_OBJ_NULL) {
            // Each append stands alone: if the iterator or a conversion raises part-way, the items
            // added so far remain.
            zn_obj_array_append(ZN_OBJ_FROM_PTR(self), item);
        }
    }
    return zn_const_none;
}
ZN_DEFINE_CONST_FUN_OBJ_2(zn_obj_array_extend_obj, zn_obj_array_extend);

// ---- Subscript ----

static zn_obj_t array_subscr(zn_obj_t self_in, zn_obj_t index_in, zn_obj_t value) {
    if (value == ZN_OBJ_NULL) {
        // Deleting is not supported.
        return ZN_OBJ_NULL;
    }
    zn_obj_array_t *o = native_array(self_in);
    index_in = zn_seq_plain_index(index_in);
    bool view = is_memoryview(o);
    char tc = elem_typecode(o);
    size_t sz = elem_size(o);
    if (zn_obj_is_type(index_in, &zn_type_slice)) {
        // The slice may live on the machine stack: read it, keep nothing of it.
        zn_bound_slice_t slice;
        if (!zn_seq_get_fast_slice_indexes(o->len, index_in, &slice)) {
            zn_raise_NotImplementedError(ZN_ERROR_TEXT("only slices with step=1 (aka None) are supported"));
        }
        size_t start = static_cast<size_t>(slice.start);
        size_t stop = static_cast<size_t>(slice.stop);
        // Everything below relies on start <= stop <= len; n is the number of elements the slice
        // covers.
        size_t n = stop - start;
        if (value == ZN_OBJ_SENTINEL) {
            if (view) {
                // Slicing a view shares the storage and adds up offsets: slicing [2:5] of a view
                // at offset 4 gives offset 6 and length 3. The whole typecode is passed on, so the
                // new view is writable exactly when this one is.
                size_t off = static_cast<size_t>(o->free) + start;
                // Unlike a spare count, an offset cannot be capped: a smaller value would make the
                // view address other elements.
                if (off > ZN_OBJ_ARRAY_FREE_MAX) {
                    zn_raise_msg(&zn_type_OverflowError, ZN_ERROR_TEXT("memoryview offset too large"));
                }
                zn_obj_array_t *res = static_cast<zn_obj_array_t *>(
                    ZN_OBJ_TO_PTR(zn_obj_new_memoryview(static_cast<byte>(o->typecode), n, o->items)));
                res->free = off;
                return ZN_OBJ_FROM_PTR(res);
            }
            zn_obj_array_t *res = array_new(tc, n);
            memcpy(res->items, static_cast<byte *>(o->items) + start * sz, n * sz);
            return ZN_OBJ_FROM_PTR(res);
        }
        // Slice assignment.
        const byte *src;
        size_t src_len; // elements
        if (zn_obj_is_type(value, &zn_type_array) || zn_obj_is_type(value, &zn_type_bytearray) ||
            zn_obj_is_type(value, &zn_type_memoryview)) {
            zn_obj_array_t *v = static_cast<zn_obj_array_t *>(ZN_OBJ_TO_PTR(value));
            // Only the item size has to match, not the letter. Assigning 'h' items to an 'H' array
            // copies their bit patterns unchanged.
            if (elem_size(v) != sz) {
                zn_raise_ValueError(ZN_ERROR_TEXT("lhs and rhs should be compatible"));
            }
            src = elem_data(v);
            src_len = v->len;
        } else if (zn_obj_is_exact_type(value, &zn_type_bytes) && sz == 1) {
            size_t l;
            src = zn_obj_str_get_data_no_check(value, &l);
            src_len = l;
        } else if (zn_obj_is_exact_type(value, &zn_type_bytes)) {
            zn_raise_ValueError(ZN_ERROR_TEXT("lhs and rhs should be compatible"));
        } else {
            zn_raise_NotImplementedError(ZN_ERROR_TEXT("array/bytes required on right side"));
        }
        // A view cannot resize the storage it looks at, so the source must have exactly as many
        // elements as the slice. memmove allows both to share storage, as in m[1:4] = m[0:3].
        if (view) {
            if (!(o->typecode & ZN_OBJ_ARRAY_TYPECODE_FLAG_RW)) {
                return ZN_OBJ_NULL;
            }
            if (src_len != n) {
                zn_raise_ValueError(ZN_ERROR_TEXT("lhs and rhs should be compatible"));
            }
            memmove(elem_data(o) + start * sz, src, n * sz);
            return zn_const_none;
        }
        if (src_len > n) {
            size_t grow = src_len - n;
            const byte *items_start = static_cast<const byte *>(o->items);
            // The spare slots count as part of the range because a view taken before a shrink may
            // still cover them, and the tail is about to be moved into them.
            const byte *items_end = items_start + (o->len + o->free) * sz;
            if (grow > o->free || (src + src_len * sz > items_start && src < items_end)) {
                // The source may be this object or view its storage: copy it out first.
                size_t src_bytes = src_len * sz;
                byte *tmp = static_cast<byte *>(m_malloc_without_collect(src_bytes == 0 ? 1 : src_bytes));
                memcpy(tmp, src, src_bytes);
                src = tmp;
                array_reserve(o, grow);
            }
            // items is read again here because the reserve above may have replaced the block.
            byte *items = static_cast<byte *>(o->items);
            // The tail has to move before the source is written over its old place. Assigning 4
            // elements to [1:3] of a 5-element array gives grow = 2: the last 2 elements move from
            // index 3 to 5, the source fills 1 to 4, and the length becomes 7.
            memmove(items + (stop + grow) * sz, items + stop * sz, (o->len - stop) * sz);
            memmove(items + start * sz, src, src_len * sz);
            o->len += grow;
            o->free -= grow;
        } else {
            size_t shrink = n - src_len;
            byte *items = static_cast<byte *>(o->items);
            // Here the source goes first. It fits inside the replaced range, so the tail is still
            // intact, and a source lying in this same storage is read before anything else moves.
            // Assigning 1 element to [1:4] of 5 moves the last element from index 4 to 2 and
            // leaves a length of 3.
            memmove(items + start * sz, src, src_len * sz);
            memmove(items + (start + src_len) * sz, items + stop * sz, (o->len - stop) * sz);
            o->len -= shrink;
            // Clear the vacated tail so spare slots stay zero.
            memset(items + o->len * sz, 0, shrink * sz);
            add_free(o, shrink);
        }
        return zn_const_none;
    }
    // The index is resolved against the object's own length, and a view's offset is added only
    // afterwards. In the other order, an index past the end of the view could reach neighbouring
    // elements of the shared storage.
    size_t index = zn_get_index(o->base.type, o->len, index_in, false);
    if (view) {
        index += static_cast<size_t>(o->free);
    }
    if (value == ZN_OBJ_SENTINEL) {
        return zn_binary_get_val_array(tc, o->items, index);
    }
    if (view && !(o->typecode & ZN_OBJ_ARRAY_TYPECODE_FLAG_RW)) {
        return ZN_OBJ_NULL;
    }
    array_elem_t e = array_convert_elem(o, value);
    // The conversion may have shortened the array.
    if (!view) {
        zn_get_index(o->base.type, o->len, ZN_OBJ_NEW_SMALL_INT(static_cast<zn_int_t>(index)), false);
    }
    // items is read after the conversion, which may have made the array grow into another block.
    memcpy(static_cast<byte *>(o->items) + index * sz, e.b, sz);
    return zn_const_none;
}

// ---- Buffer ----

zn_int_t array_get_buffer(zn_obj_t o_in, zn_buffer_info_t *bufinfo, zn_uint_t flags) {
    zn_obj_array_t *o = native_array(o_in);
    if ((flags & ZN_BUFFER_WRITE) && is_memoryview(o) && !(o->typecode & ZN_OBJ_ARRAY_TYPECODE_FLAG_RW)) {
        return 1;
    }
    bufinfo->buf = elem_data(o);
    bufinfo->len = o->len * elem_size(o);
    bufinfo->typecode = elem_typecode(o);
    return 0;
}

// ---- Iteration ----

typedef struct _zn_obj_array_it_t {
    zn_obj_base_t base;
    zn_obj_array_t *array;
    size_t offset;
    size_t cur;
} zn_obj_array_it_t;
// The iterator is built inside a zn_obj_iter_buf_t supplied by the caller, so a field added here
// must not make it outgrow that buffer.
static_assert(sizeof(zn_obj_array_it_t) <= sizeof(zn_obj_iter_buf_t));

static zn_obj_t array_it_iternext(zn_obj_t self_in) {
    zn_obj_array_it_t *self = static_cast<zn_obj_array_it_t *>(ZN_OBJ_TO_PTR(self_in));
    // The length is read at each step: elements appended during the loop are visited, and a shrink
    // ends it early.
    if (self->cur < self->array->len) {
        return zn_binary_get_val_array(elem_typecode(self->array), self->array->items, self->offset + self->cur++);
    }
    return ZN_OBJ_NULL;
}

static ZN_DEFINE_CONST_OBJ_TYPE(zn_type_array_it, ZN_QSTR_iterator, ZN_TYPE_FLAG_ITER_NEXT,
                                iternext, array_it_iternext);

static zn_obj_t array_getiter(zn_obj_t array_in, zn_obj_iter_buf_t *iter_buf) {
    zn_obj_array_t *array = native_array(array_in);
    // Without a caller's buffer the iterator is allocated on the heap, at the full buffer size.
    zn_obj_array_it_t *o = iter_buf != nullptr ? reinterpret_cast<zn_obj_array_it_t *>(iter_buf)
                                               : static_cast<zn_obj_array_it_t *>(m_malloc(sizeof(zn_obj_iter_buf_t)));
    o->base.type = &zn_type_array_it;
    o->array = array;
    // Only a view has an offset. For the other types free is spare room, and using it here would
    // skip elements.
    o->offset = is_memoryview(array) ? static_cast<size_t>(array->free) : 0;
    o->cur = 0;
    return ZN_OBJ_FROM_PTR(o);
}

// ---- memoryview methods ----

static zn_obj_t memoryview_cast(zn_obj_t self_in, zn_obj_t typecode_in) {
    zn_obj_array_t *self = static_cast<zn_obj_array_t *>(ZN_OBJ_TO_PTR(self_in));
    size_t l;
    const char *typecode = zn_obj_str_get_data(typecode_in, &l);
    char c = l == 0 ? 0 : typecode[0];
    if (c == 'x' || c == BYTEARRAY_TYPECODE) {
        zn_raise_ValueError(ZN_ERROR_TEXT("bad typecode"));
    }
    size_t new_sz = zn_binary_get_size('@', c, nullptr);
    size_t old_sz = elem_size(self);
    size_t nbytes = self->len * old_sz;
    // Viewing 6 bytes as 4-byte items leaves a remainder of 2 and is refused, while 8 bytes give 2
    // items.
    if (nbytes % new_sz != 0) {
        zn_raise_TypeError(ZN_ERROR_TEXT("memoryview: length is not a multiple of itemsize"));
    }
    // The offset is counted in elements of the new size: a view that starts part-way into one
    // would address the wrong bytes.
    size_t off_bytes = static_cast<size_t>(self->free) * old_sz;
    // For 2-byte items, a byte view at offset 4 becomes offset 2, while offset 3 has no whole-item
    // equivalent and is refused.
    if (off_bytes % new_sz != 0) {
        zn_raise_TypeError(ZN_ERROR_TEXT("memoryview: offset is not a multiple of itemsize"));
    }
    zn_obj_array_t *res = static_cast<zn_obj_array_t *>(ZN_OBJ_TO_PTR(
        zn_obj_new_memoryview(static_cast<byte>(c | (self->typecode & ZN_OBJ_ARRAY_TYPECODE_FLAG_RW)), nbytes / new_sz,
                              self->items)));
    res->free = off_bytes / new_sz;
    return ZN_OBJ_FROM_PTR(res);
}
static ZN_DEFINE_CONST_FUN_OBJ_2(memoryview_cast_obj, memoryview_cast);

static zn_obj_t memoryview_hex(size_t n_args, const zn_obj_t *args) {
    return zn_obj_bytes_hex(n_args, args, &zn_type_str);
}
static ZN_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(memoryview_hex_obj, 1, 2, memoryview_hex);

static const zn_rom_map_elem_t memoryview_locals_dict_table[] = {
    {ZN_ROM_QSTR(ZN_QSTR_cast), ZN_ROM_PTR(&memoryview_cast_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_hex), ZN_ROM_PTR(&memoryview_hex_obj)},
};
static ZN_DEFINE_CONST_DICT(memoryview_locals_dict, memoryview_locals_dict_table);

// ---- Types ----

ZN_DEFINE_CONST_OBJ_TYPE(zn_type_array, ZN_QSTR_array, ZN_TYPE_FLAG_NONE,
                         make_new, array_make_new,
                         print, array_print,
                         unary_op, array_unary_op,
                         binary_op, array_binary_op,
                         subscr, array_subscr,
                         iter, array_getiter,
                         buffer, array_get_buffer,
                         locals_dict, &zn_obj_array_locals_dict);

// Shares its handlers with array and differs in constructor, flags and method table.
// ZN_TYPE_FLAG_STACK_SLICE goes with array_subscr keeping no reference to the slice; a change that
// stored the slice would leave a dangling pointer.
ZN_DEFINE_CONST_OBJ_TYPE(zn_type_bytearray, ZN_QSTR_bytearray, ZN_TYPE_FLAG_STACK_SLICE | ZN_TYPE_FLAG_EQ_ANY_TYPE,
                         make_new, bytearray_make_new,
                         print, array_print,
                         unary_op, array_unary_op,
                         binary_op, array_binary_op,
                         subscr, array_subscr,
                         iter, array_getiter,
                         buffer, array_get_buffer,
                         locals_dict, &zn_obj_bytearray_locals_dict);

// Has no print handler, and its own method table offers cast and hex but neither append nor
// extend, since a view cannot change the size of its storage.
ZN_DEFINE_CONST_OBJ_TYPE(zn_type_memoryview, ZN_QSTR_memoryview, ZN_TYPE_FLAG_STACK_SLICE | ZN_TYPE_FLAG_EQ_ANY_TYPE,
                         make_new, memoryview_make_new,
                         unary_op, array_unary_op,
                         binary_op, array_binary_op,
                         subscr, array_subscr,
                         iter, array_getiter,
                         buffer, array_get_buffer,
                         locals_dict, &memoryview_locals_dict);

// ---- The array module ----

static const zn_rom_map_elem_t zn_module_array_globals_table[] = {
    {ZN_ROM_QSTR(ZN_QSTR___name__), ZN_ROM_QSTR(ZN_QSTR_array)},
    {ZN_ROM_QSTR(ZN_QSTR_array), ZN_ROM_PTR(&zn_type_array)},
};
static ZN_DEFINE_CONST_DICT(zn_module_array_globals, zn_module_array_globals_table);

// The cast only removes const to fit the module's field; the globals table is constant data and
// must not be written through it.
const zn_obj_module_t zn_module_array = {{&zn_type_module}, const_cast<zn_obj_dict_t *>(&zn_module_array_globals)};
