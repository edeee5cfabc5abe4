// int: small ints and a big int held in 64 bits (values beyond print wrong: the real int is needed for those).
#define ZN_FAKE __attribute__((weak))
#include <stdio.h>

#include "py/objexcept.h"
#include "py/runtime.h"

namespace {
// Integers outside the small-int range live here. The base must stay first, because the object
// pointer is also read as a pointer to the type header.
struct big_t {
    zn_obj_base_t base;
    long long v;
};

// Reads either representation. The caller must pass an int: whatever is not a small int is cast to
// big_t without a check.
long long value_of(zn_const_obj_t o) {
    if (zn_obj_is_small_int(o)) {
        return ZN_OBJ_SMALL_INT_VALUE(o);
    }
    return static_cast<const big_t *>(o)->v;
}

// Collects the digits of a 64-bit value backwards in tmp, then copies them in reverse: -120 gives
// 0, 2, 1 and comes out as -120. The longest text is 20 characters plus the terminator, which the
// returned length leaves out.
size_t format128(long long v, char *out) {
    char tmp[48];
    size_t n = 0;
    bool neg = v < 0;
    // Negating as unsigned also works for the lowest long long, whose magnitude does not fit in a
    // signed one.
    unsigned long long u = neg ? -static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
    // The body runs once even for zero, so 0 prints as one digit and not as empty text.
    do {
        tmp[n++] = static_cast<char>('0' + static_cast<int>(u % 10));
        u /= 10;
    } while (u != 0);
    size_t len = 0;
    if (neg) {
        out[len++] = '-';
    }
    while (n > 0) {
        out[len++] = tmp[--n];
    }
    out[len] = 0;
    return len;
}

void int_print(const zn_print_t *print, zn_obj_t o, zn_print_kind_t kind) {
    char buf[48];
    size_t len = format128(value_of(o), buf);
    print->print_strn(print->data, buf, len);
}

// Picks the small-int form whenever the value fits. Results can then be compared as plain words
// with I(n), as the tests do; a big_t holding 3 would be a different word from I(3).
zn_obj_t normalised(long long v) {
    if (v >= ZN_SMALL_INT_MIN && v <= ZN_SMALL_INT_MAX) {
        return ZN_OBJ_NEW_SMALL_INT(static_cast<zn_int_t>(v));
    }
    big_t *b = zn_obj_malloc<big_t>(&zn_type_int);
    b->v = v;
    return ZN_OBJ_FROM_PTR(b);
}

zn_obj_t int_unary_op(zn_unary_op_t op, zn_obj_t o) {
    switch (op) {
        case ZN_UNARY_OP_BOOL:
            return zn_obj_new_bool(value_of(o) != 0);
        // The value is its own hash, cut to the width of zn_int_t.
        case ZN_UNARY_OP_HASH:
            return ZN_OBJ_NEW_SMALL_INT(static_cast<zn_int_t>(value_of(o)));
        // Ints are immutable, so the same object can serve as the answer for both operations.
        case ZN_UNARY_OP_INT_MAYBE:
        case ZN_UNARY_OP_POSITIVE:
            return o;
        case ZN_UNARY_OP_NEGATIVE:
            // Goes through normalised because negation can leave the small range: the negative of
            // ZN_SMALL_INT_MIN may need a big_t.
            return normalised(-value_of(o));
        default:
            return ZN_OBJ_NULL;
    }
}
} // namespace

ZN_FAKE zn_obj_t zn_obj_int_binary_op(zn_binary_op_t op, zn_obj_t lhs, zn_obj_t rhs) {
    // Only the right operand is checked; the left one is an int because this function is the int
    // type's own slot.
    if (!zn_obj_is_int(rhs)) {
        return ZN_OBJ_NULL;
    }
    long long l = value_of(lhs), r = value_of(rhs);
    // Maps an in-place operator to its plain counterpart, so a += b takes the ADD case and yields
    // a new value. This needs both groups of the enum in the same order and 13 apart.
    if (op >= ZN_BINARY_OP_INPLACE_OR && op <= ZN_BINARY_OP_INPLACE_POWER) {
        op = static_cast<zn_binary_op_t>(op + 13);
    }
    switch (op) {
        case ZN_BINARY_OP_LESS: return zn_obj_new_bool(l < r);
        case ZN_BINARY_OP_MORE: return zn_obj_new_bool(l > r);
        case ZN_BINARY_OP_EQUAL: return zn_obj_new_bool(l == r);
        case ZN_BINARY_OP_ADD: return normalised(l + r);
        case ZN_BINARY_OP_SUBTRACT: return normalised(l - r);
        case ZN_BINARY_OP_MULTIPLY: return normalised(l * r);
        case ZN_BINARY_OP_LSHIFT: return normalised(l << static_cast<int>(r));
        // Multiplies r times starting from 1: 2 to the power 5 runs five rounds and gives 32, and
        // an exponent of 0 gives 1.
        case ZN_BINARY_OP_POWER: {
            long long a = 1;
            for (long long i = 0; i < r; i++) {
                a *= l;
            }
            return normalised(a);
        }
        default:
            return ZN_OBJ_NULL;
    }
}

ZN_FAKE extern ZN_DEFINE_CONST_OBJ_TYPE(zn_type_int, ZN_QSTR_int, ZN_TYPE_FLAG_JSON, print, int_print, unary_op, int_unary_op, binary_op,
                         zn_obj_int_binary_op);

ZN_FAKE zn_obj_t zn_obj_new_int(zn_int_t value) { return normalised(value); }
ZN_FAKE zn_obj_t zn_obj_new_int_from_uint(zn_uint_t value) { return normalised(value); }
// Allocates a big_t even for a value in the small range, so compare its result by value and not by
// word.
ZN_FAKE zn_obj_t zn_obj_new_int_from_ll(long long val) {
    big_t *b = zn_obj_malloc<big_t>(&zn_type_int);
    b->v = val;
    return ZN_OBJ_FROM_PTR(b);
}
ZN_FAKE zn_int_t zn_obj_int_get_checked(zn_const_obj_t self_in) { return static_cast<zn_int_t>(value_of(self_in)); }
ZN_FAKE zn_int_t zn_obj_int_get_truncated(zn_const_obj_t self_in) { return static_cast<zn_int_t>(value_of(self_in)); }
ZN_FAKE int zn_obj_int_sign(zn_obj_t self_in) {
    long long v = value_of(self_in);
    // The comparison v > 0 supplies the 1 or 0 for values that are not negative.
    return v < 0 ? -1 : v > 0;
}
ZN_FAKE zn_float_t zn_obj_int_as_float_impl(zn_const_obj_t self_in) { return static_cast<zn_float_t>(value_of(self_in)); }
ZN_FAKE char *zn_obj_int_formatted(char **buf, size_t *buf_size, size_t *fmt_size, zn_const_obj_t self_in, int base,
                           const char *prefix, char base_char, char comma) {
    // 48 bytes match the room format128 is given elsewhere. A smaller buffer is replaced by a heap
    // block and the caller's pointer and size are updated. The base, prefix and comma are ignored:
    // the text is plain decimal.
    if (*buf_size < 48) {
        *buf = static_cast<char *>(m_malloc(48));
        *buf_size = 48;
    }
    *fmt_size = format128(value_of(self_in), *buf);
    return *buf;
}
ZN_FAKE zn_obj_t zn_obj_new_int_from_ull(unsigned long long val) { return zn_obj_new_int_from_ll(static_cast<long long>(val)); }
ZN_FAKE zn_obj_t zn_obj_new_int_from_float(zn_float_t val) { return normalised(static_cast<long long>(val)); }
