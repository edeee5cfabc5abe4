// Sequence routines shared by str, bytes, list, tuple and array.
#include "py/sequence.h"
#include "py/objlist.h"
#include "py/objstr.h"
#include "py/runtime.h"

size_t zn_seq_multiply_len(size_t item_count, size_t times) {
    int32_t product;
    if (item_count > static_cast<size_t>(INT32_MAX) || times > static_cast<size_t>(INT32_MAX) ||
        __builtin_mul_overflow(static_cast<int32_t>(item_count), static_cast<int32_t>(times), &product)) {
        zn_raise_msg(&zn_type_OverflowError, ZN_ERROR_TEXT("small int overflow"));
    }
    return static_cast<size_t>(product);
}

size_t zn_seq_checked_bytes(size_t count, size_t item_size) {
    size_t bytes;
    if (__builtin_mul_overflow(count, item_size, &bytes)) {
        m_malloc_fail(SIZE_MAX);
    }
    return bytes;
}

void zn_seq_multiply(const void *items, size_t item_sz, size_t len, size_t times, void *dest) {
    size_t bytes = zn_seq_checked_bytes(item_sz, len);
    if (bytes == 0) {
        // Repeating an empty sequence is immediate, whatever the count.
        return;
    }
    for (size_t i = 0; i < times; i++) {
        memcpy(dest, items, bytes);
        dest = static_cast<char *>(dest) + bytes;
    }
}

// Whether converting o to an int runs no Python code.
static inline bool index_part_is_plain(zn_obj_t o) {
    return zn_obj_is_small_int(o) || o == zn_const_none || zn_obj_is_bool(o) || zn_obj_is_type(o, &zn_type_int);
}

static zn_obj_t index_part_plain(zn_obj_t o) {
    zn_int_t v;
    if (index_part_is_plain(o) || !zn_obj_get_int_maybe(o, &v)) {
        // What does not convert is refused later with the caller's own message.
        return o;
    }
    return zn_obj_new_int(v);
}

zn_obj_t zn_seq_plain_index(zn_obj_t index) {
    if (ZN_LIKELY(zn_obj_is_small_int(index))) {
        return index;
    }
    if (!zn_obj_is_type(index, &zn_type_slice)) {
        return index_part_plain(index);
    }
    zn_obj_t start, stop, step;
    zn_obj_slice_get(index, &start, &stop, &step);
    if (index_part_is_plain(start) && index_part_is_plain(stop) && index_part_is_plain(step)) {
        return index;
    }
    start = index_part_plain(start);
    stop = index_part_plain(stop);
    return zn_obj_new_slice(start, stop, index_part_plain(step));
}

bool zn_seq_get_fast_slice_indexes(zn_uint_t len, zn_obj_t slice, zn_bound_slice_t *indexes) {
    zn_obj_slice_indices(slice, static_cast<zn_int_t>(len), indexes);
    // Prepare for copying: a stop on the wrong side of the start selects nothing.
    if (indexes->step > 0 && indexes->stop < indexes->start) {
        indexes->stop = indexes->start;
    } else if (indexes->step < 0) {
        indexes->stop += 1;
        if (indexes->stop > indexes->start + 1) {
            indexes->stop = indexes->start + 1;
        }
    }
    return indexes->step == 1;
}

zn_obj_t zn_seq_extract_slice(const zn_obj_t *seq, zn_bound_slice_t *indexes) {
    // Stepping is done in a wider type: a step near the int limit passes the end in one step.
    int64_t start = indexes->start, stop = indexes->stop, step = indexes->step;
    zn_obj_t res = zn_obj_new_list(0, nullptr);
    if (step < 0) {
        while (start >= stop) {
            zn_obj_list_append(res, seq[start]);
            start += step;
        }
    } else {
        while (start < stop) {
            zn_obj_list_append(res, seq[start]);
            start += step;
        }
    }
    return res;
}

// < and <= are > and >= with the operands exchanged.
template <typename T>
static void normalise_order(zn_uint_t *op, const T **d1, size_t *l1, const T **d2, size_t *l2) {
    if (*op == ZN_BINARY_OP_LESS || *op == ZN_BINARY_OP_LESS_EQUAL) {
        const T *t = *d1;
        *d1 = *d2;
        *d2 = t;
        size_t tl = *l1;
        *l1 = *l2;
        *l2 = tl;
        *op = *op == ZN_BINARY_OP_LESS ? ZN_BINARY_OP_MORE : ZN_BINARY_OP_MORE_EQUAL;
    }
}

// All compared items are equal: the lengths decide.
static bool cmp_by_length(zn_uint_t op, size_t len1, size_t len2) {
    switch (op) {
        case ZN_BINARY_OP_LESS:
            return len1 < len2;
        case ZN_BINARY_OP_LESS_EQUAL:
            return len1 <= len2;
        case ZN_BINARY_OP_MORE:
            return len1 > len2;
        case ZN_BINARY_OP_MORE_EQUAL:
            return len1 >= len2;
        default:
            return len1 == len2;
    }
}

bool zn_seq_cmp_bytes(zn_uint_t op, const byte *data1, size_t len1, const byte *data2, size_t len2) {
    if (op == ZN_BINARY_OP_EQUAL && len1 != len2) {
        return false;
    }
    normalise_order(&op, &data1, &len1, &data2, &len2);
    size_t min_len = len1 < len2 ? len1 : len2;
    int res = memcmp(data1, data2, min_len);
    if (res != 0) {
        return op != ZN_BINARY_OP_EQUAL && res > 0;
    }
    return cmp_by_length(op, len1, len2);
}

// The next 4 bytes at p as a number that orders as the bytes do.
static inline uint32_t load_be32(const byte *p) {
    uint32_t w;
    memcpy(&w, p, sizeof(w));
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    w = __builtin_bswap32(w);
#endif
    return w;
}

// Two strs (interned or exact heap strs) in the order of their bytes, as the operators give it:
// negative, 0 or positive.
__attribute__((always_inline)) static inline int str_order(zn_obj_t a, zn_obj_t b) {
    size_t la, lb;
    const byte *da = zn_obj_str_get_data_no_check(a, &la);
    const byte *db = zn_obj_str_get_data_no_check(b, &lb);
    size_t n = la < lb ? la : lb;
    // Texts that differ mostly do so in their first bytes: up to 16 are compared 4 at a time.
    size_t i = 0;
    for (; i + 4 <= n && i < 16; i += 4) {
        uint32_t x = load_be32(da + i), y = load_be32(db + i);
        if (x != y) {
            return x < y ? -1 : 1;
        }
    }
    if (i < 16) {
        // Fewer than 4 bytes are left.
        for (; i < n; i++) {
            if (da[i] != db[i]) {
                return da[i] < db[i] ? -1 : 1;
            }
        }
    } else if (i < n) {
        int res = memcmp(da + i, db + i, n - i);
        if (res != 0) {
            return res;
        }
    }
    return la < lb ? -1 : la > lb;
}

// Out of line, so that the frame of the recursive comparison below stays as small as it was.
ZN_NOINLINE static int str_items_order(zn_obj_t a, zn_obj_t b) {
    return str_order(a, b);
}

// Items that compare without a call into the operators: two small ints by value, two strs by
// their bytes. Gives false for any other pair, else sets *order (negative, 0 or positive). The
// strs are compared in line when inline_str is set.
template <bool inline_str = false>
__attribute__((always_inline)) static inline bool plain_items_order(zn_obj_t a, zn_obj_t b, int *order) {
    if (zn_obj_is_small_int(a) && zn_obj_is_small_int(b)) {
        zn_int_t x = ZN_OBJ_SMALL_INT_VALUE(a), y = ZN_OBJ_SMALL_INT_VALUE(b);
        *order = x < y ? -1 : x > y;
        return true;
    }
    if (!zn_obj_is_str(a) || !zn_obj_is_str(b)) {
        return false;
    }
    *order = a == b ? 0 : inline_str ? str_order(a, b) : str_items_order(a, b);
    return true;
}

// The item array and the length are read afresh after every comparison: an __eq__ or __lt__
// may change a list while it is compared.
bool zn_seq_cmp_objs(zn_uint_t op, const zn_seq_ref_t *s1, const zn_seq_ref_t *s2) {
    // Nested sequences recurse through here.
    zn_cstack_check();
    if (op == ZN_BINARY_OP_EQUAL && *s1->len != *s2->len) {
        return false;
    }
    for (size_t i = 0; i < *s1->len && i < *s2->len; i++) {
        zn_obj_t a = (*s1->items)[i];
        zn_obj_t b = (*s2->items)[i];
        int order;
        if (plain_items_order(a, b, &order)) {
            if (order == 0) {
                continue;
            }
            if (op == ZN_BINARY_OP_EQUAL) {
                return false;
            }
            return order < 0 ? op == ZN_BINARY_OP_LESS || op == ZN_BINARY_OP_LESS_EQUAL
                             : op == ZN_BINARY_OP_MORE || op == ZN_BINARY_OP_MORE_EQUAL;
        }
        if (!zn_obj_equal(a, b)) {
            if (i >= *s1->len || i >= *s2->len) {
                // The comparison shortened a list past this item.
                break;
            }
            if (op == ZN_BINARY_OP_EQUAL) {
                return false;
            }
            // The first unequal pair decides through the operator, in the order written.
            return zn_binary_op(static_cast<zn_binary_op_t>(op), a, b) == zn_const_true;
        }
    }
    return cmp_by_length(op, *s1->len, *s2->len);
}

bool zn_seq_less_fixed(const zn_obj_t *items1, size_t len1, const zn_obj_t *items2, size_t len2) {
    size_t n = len1 < len2 ? len1 : len2;
    for (size_t i = 0; i < n; i++) {
        int order;
        if (!plain_items_order<true>(items1[i], items2[i], &order)) {
            // Items that compare through the operators: the general comparison from this pair on.
            zn_obj_t *rest1 = const_cast<zn_obj_t *>(items1 + i), *rest2 = const_cast<zn_obj_t *>(items2 + i);
            size_t rest_len1 = len1 - i, rest_len2 = len2 - i;
            zn_seq_ref_t s1 = {&rest1, &rest_len1}, s2 = {&rest2, &rest_len2};
            return zn_seq_cmp_objs(ZN_BINARY_OP_LESS, &s1, &s2);
        }
        if (order != 0) {
            return order < 0;
        }
    }
    return len1 < len2;
}

zn_obj_t zn_seq_less_plain(zn_obj_t a, zn_obj_t b) {
    int order;
    if (plain_items_order<true>(a, b, &order)) {
        return zn_obj_new_bool(order < 0);
    }
    return ZN_OBJ_NULL;
}

zn_obj_t zn_seq_index_obj(const zn_seq_ref_t *seq, size_t n_args, const zn_obj_t *args) {
    const zn_obj_type_t *type = zn_obj_get_type(args[0]);
    zn_obj_t value = args[1];
    size_t start = 0;
    size_t stop = *seq->len;
    if (n_args >= 3) {
        start = zn_get_index(type, *seq->len, args[2], true);
        if (n_args >= 4) {
            stop = zn_get_index(type, *seq->len, args[3], true);
        }
    }
    for (size_t i = start; i < stop && i < *seq->len; i++) {
        if (zn_obj_equal((*seq->items)[i], value)) {
            return ZN_OBJ_NEW_SMALL_INT(static_cast<zn_int_t>(i));
        }
    }
    zn_raise_ValueError(ZN_ERROR_TEXT("object not in sequence"));
}

zn_obj_t zn_seq_count_obj(const zn_seq_ref_t *seq, zn_obj_t value) {
    size_t count = 0;
    for (size_t i = 0; i < *seq->len; i++) {
        if (zn_obj_equal((*seq->items)[i], value)) {
            count++;
        }
    }
    return ZN_OBJ_NEW_SMALL_INT(static_cast<zn_int_t>(count));
}
