// float: single precision inside the object word (two mantissa bits lost, refilled on reading
// from bits 2 and 3; see zn_obj_float_get). Floats never touch the heap.
#include "py/objfloat.h"

#include <math.h>

#include "py/formatfloat.h"
#include "py/objint.h"
#include "py/objstr.h"
#include "py/parsenum.h"
#include "py/runtime.h"

// Gives the float type its printing, construction, hashing and arithmetic, which the type
// definition at the end ties together as slots. Values arrive packed in an object word, are
// unpacked to zn_float_t, computed on and packed again. For a binary operator the slot unpacks the
// left operand, and zn_obj_float_binary_op picks the path by the right one: complex operands go to
// the complex code, comparisons with an int to an exact integer comparison, and the rest is
// computed in single precision. An operator without a case yields ZN_OBJ_NULL.
zn_float_t uint64_to_float(uint64_t v) {
    return static_cast<zn_float_t>(static_cast<uint32_t>(v)) +
           static_cast<zn_float_t>(static_cast<uint32_t>(v >> 32)) * 4294967296.0f;
}

// ---- Printing ----

void zn_obj_float_print(const zn_print_t *print, zn_obj_t o_in, zn_print_kind_t kind) {
    (void)kind;
    char buf[32];
    int len = zn_format_float(zn_obj_float_get(o_in), buf, sizeof(buf), 'g', ZN_FLOAT_REPR_PREC, '\0');
    // Text that would read back as an int gets ".0", so 3 prints as 3.0. Exponent forms, inf and
    // nan already contain an 'e' or 'n' and stay as they are.
    if (strpbrk(buf, ".en") == nullptr) {
        buf[len++] = '.';
        buf[len++] = '0';
        buf[len] = '\0';
    }
    print->print_strn(print->data, buf, static_cast<size_t>(len));
}

// ---- Constructor ----

zn_obj_t zn_obj_float_make_new(const zn_obj_type_t *type_in, size_t n_args, size_t n_kw, const zn_obj_t *args) {
    (void)type_in;
    zn_arg_check_num(n_args, n_kw, 0, 1, false);
    if (n_args == 0) {
        return zn_obj_new_float(0);
    }
    zn_obj_t x = args[0];
    if (zn_obj_is_str(x)) {
        size_t len;
        const char *s = zn_obj_str_get_data(x, &len);
        return zn_parse_num_decimal(s, len, false, false, nullptr);
    }
    zn_buffer_info_t bufinfo;
    // Ints and floats are ruled out before the buffer query; a buffer's bytes are then parsed as
    // decimal text, like a string.
    if (!zn_obj_is_int(x) && !zn_obj_is_float(x) && zn_get_buffer(x, &bufinfo, ZN_BUFFER_READ)) {
        return zn_parse_num_decimal(static_cast<const char *>(bufinfo.buf), bufinfo.len, false, false, nullptr);
    }
    if (zn_obj_is_float(x)) {
        return x;
    }
    return zn_obj_new_float(zn_obj_get_float(x));
}

// ---- Unary operators ----

// Integral floats hash as the equal int does (the low 32 bits of the integer, negated for a
// negative value, kept to 31 bits by the small int); others by truncation toward zero.
static zn_int_t float_hash(zn_float_t f) {
    if (f != f) {
        return 0;
    }
    if (isinf(f)) {
        return f > 0 ? INT32_MAX : INT32_MIN;
    }
    uint32_t bits;
    memcpy(&bits, &f, sizeof(bits));
    // The exponent bias 127 plus 23 fraction bits makes 150, so the magnitude is sig * 2^exp. For
    // 1.0 the field is 127 and exp is -23.
    int exp = static_cast<int>((bits >> 23) & 0xff) - 150; // scale of the significand's low bit
    // Zeros and subnormals wrongly gain the implicit bit too, but their exp of -150 sends them to
    // the last branch, which gives 0.
    uint32_t sig = (bits & 0x7fffff) | 0x800000u;
    uint32_t low;
    // From 2^55 up the low 32 bits are all zero, and a 32-bit shift by 32 or more would be
    // undefined.
    if (exp >= 32) {
        low = 0;
    } else if (exp >= 0) {
        low = sig << exp;
    } else if (exp > -24) {
        // Drops the fraction: 2.5 has sig 0xA00000 and exp -22, giving 2.
        low = sig >> -exp;
    } else {
        low = 0;
    }
    if (bits >> 31) {
        // Unsigned negation wraps, so -2.5 gives 0xFFFFFFFE, which is -2 as a signed word; -0.0
        // stays 0 and hashes like 0.0.
        low = 0u - low;
    }
    return static_cast<zn_int_t>(low);
}

zn_obj_t zn_obj_float_unary_op(zn_unary_op_t op, zn_obj_t o_in) {
    zn_float_t val = zn_obj_float_get(o_in);
    switch (op) {
        case ZN_UNARY_OP_BOOL:
            return zn_obj_new_bool(val != 0);
        case ZN_UNARY_OP_HASH:
            return ZN_OBJ_NEW_SMALL_INT(float_hash(val));
        case ZN_UNARY_OP_POSITIVE:
            return o_in;
        case ZN_UNARY_OP_NEGATIVE:
            return zn_obj_new_float(-val);
        case ZN_UNARY_OP_ABS:
            // signbit also catches -0.0, which a test for val < 0 would miss.
            return signbit(val) ? zn_obj_new_float(-val) : o_in;
        default:
            return ZN_OBJ_NULL;
    }
}

// ---- Binary operators ----

void zn_obj_float_divmod(zn_float_t *x, zn_float_t *y) {
    // Both inputs are copied first because the results overwrite them.
    zn_float_t a = *x, b = *y;
    zn_float_t mod = fmodf(a, b);
    zn_float_t div = (a - mod) / b;
    if (mod == 0) {
        mod = copysignf(0.0f, b);
    } else if ((mod < 0) != (b < 0)) {
        // fmodf takes the dividend's sign, while the remainder here must take the divisor's. For
        // -7 and 3, mod is -1 and div -2; they become 2 and -3.
        mod += b;
        div -= 1.0f;
    }
    zn_float_t floordiv;
    if (div == 0) {
        // A zero quotient keeps the sign of a / b, so -0.0 divided by 3.0 gives -0.0.
        floordiv = copysignf(0.0f, a / b);
    } else {
        floordiv = floorf(div);
        // Rounding can leave div just under a whole number; the floor is then one too low and is
        // raised again.
        if (div - floordiv > 0.5f) {
            floordiv += 1.0f;
        }
    }
    *x = floordiv;
    *y = mod;
}

static inline bool is_compare(zn_binary_op_t op) {
    // Relies on the comparison operators coming first in the enum.
    return op <= ZN_BINARY_OP_NOT_EQUAL;
}

// The operator indexes the table directly, so it must be a comparison and the table must follow
// the enum's order. 2.5 < n is asked as n > 2.5.
zn_obj_t zn_obj_float_compare_int(zn_binary_op_t op, zn_float_t lhs, zn_obj_t int_in) {
    // lhs OP int is int (reversed OP) lhs.
    static const uint8_t reversed[] = {ZN_BINARY_OP_MORE, ZN_BINARY_OP_LESS, ZN_BINARY_OP_EQUAL,
                                       ZN_BINARY_OP_MORE_EQUAL, ZN_BINARY_OP_LESS_EQUAL, ZN_BINARY_OP_NOT_EQUAL};
    return zn_obj_int_compare_float(static_cast<zn_binary_op_t>(reversed[op]), int_in, lhs);
}

zn_obj_t zn_obj_float_binary_op(zn_binary_op_t op, zn_float_t lhs_val, zn_obj_t rhs_in) {
    if (zn_obj_is_type(rhs_in, &zn_type_complex)) {
        return zn_obj_complex_binary_op(op, rhs_in, lhs_val, 0);
    }
    if (is_compare(op) && zn_obj_is_int(rhs_in)) {
        // Exact: an int is not first rounded to single precision.
        return zn_obj_float_compare_int(op, lhs_val, rhs_in);
    }
    zn_float_t rhs_val;
    if (!zn_obj_get_float_maybe(rhs_in, &rhs_val)) {
        return ZN_OBJ_NULL;
    }
    // In-place operators map to the plain ones by a constant offset, which needs both groups in
    // the same order.
    if (op >= ZN_BINARY_OP_INPLACE_OR && op <= ZN_BINARY_OP_INPLACE_POWER) {
        op = static_cast<zn_binary_op_t>(op + (ZN_BINARY_OP_OR - ZN_BINARY_OP_INPLACE_OR));
    }
    switch (op) {
        case ZN_BINARY_OP_LESS:
            return zn_obj_new_bool(lhs_val < rhs_val);
        case ZN_BINARY_OP_MORE:
            return zn_obj_new_bool(lhs_val > rhs_val);
        case ZN_BINARY_OP_EQUAL:
            return zn_obj_new_bool(lhs_val == rhs_val);
        case ZN_BINARY_OP_NOT_EQUAL:
            return zn_obj_new_bool(lhs_val != rhs_val);
        case ZN_BINARY_OP_LESS_EQUAL:
            return zn_obj_new_bool(lhs_val <= rhs_val);
        case ZN_BINARY_OP_MORE_EQUAL:
            return zn_obj_new_bool(lhs_val >= rhs_val);
        case ZN_BINARY_OP_ADD:
            return zn_obj_new_float(lhs_val + rhs_val);
        case ZN_BINARY_OP_SUBTRACT:
            return zn_obj_new_float(lhs_val - rhs_val);
        case ZN_BINARY_OP_MULTIPLY:
            return zn_obj_new_float(lhs_val * rhs_val);
        case ZN_BINARY_OP_TRUE_DIVIDE:
            if (rhs_val == 0) {
                zn_raise_ZeroDivisionError();
            }
            return zn_obj_new_float(lhs_val / rhs_val);
        case ZN_BINARY_OP_MODULO: {
            if (rhs_val == 0) {
                zn_raise_ZeroDivisionError();
            }
            // Same sign adjustment as zn_obj_float_divmod, without the quotient.
            zn_float_t mod = fmodf(lhs_val, rhs_val);
            if (mod == 0) {
                mod = copysignf(0.0f, rhs_val);
            } else if ((mod < 0) != (rhs_val < 0)) {
                mod += rhs_val;
            }
            return zn_obj_new_float(mod);
        }
        case ZN_BINARY_OP_FLOOR_DIVIDE:
        case ZN_BINARY_OP_DIVMOD: {
            if (rhs_val == 0) {
                zn_raise_ZeroDivisionError();
            }
            zn_float_t q = lhs_val, r = rhs_val;
            zn_obj_float_divmod(&q, &r);
            if (op == ZN_BINARY_OP_FLOOR_DIVIDE) {
                return zn_obj_new_float(q);
            }
            zn_obj_t items[2] = {zn_obj_new_float(q), zn_obj_new_float(r)};
            return zn_obj_new_tuple(2, items);
        }
        case ZN_BINARY_OP_POWER:
            // Two cases fail this test: 0.0 ** -1.0 raises, while -8.0 ** 0.5, with -8.0 as the
            // base, goes to the complex code.
            if (!zn_float_power_is_real(lhs_val, rhs_val)) {
                if (lhs_val == 0) {
                    zn_raise_ZeroDivisionError();
                }
                // A negative base with a fractional exponent: the complex power.
                return zn_obj_complex_binary_op(op, rhs_in, lhs_val, 0);
            }
            return zn_obj_new_float(powf(lhs_val, rhs_val));
        default:
            return ZN_OBJ_NULL;
    }
}

zn_obj_t zn_obj_float_binary_op_slot(zn_binary_op_t op, zn_obj_t lhs_in, zn_obj_t rhs_in) {
    return zn_obj_float_binary_op(op, zn_obj_float_get(lhs_in), rhs_in);
}

ZN_DEFINE_CONST_OBJ_TYPE(zn_type_float, ZN_QSTR_float,
                         ZN_TYPE_FLAG_JSON | ZN_TYPE_FLAG_EQ_IRREFLEXIVE | ZN_TYPE_FLAG_EQ_ANY_TYPE,
                         make_new, zn_obj_float_make_new,
                         print, zn_obj_float_print,
                         unary_op, zn_obj_float_unary_op,
                         binary_op, zn_obj_float_binary_op_slot);
