// complex: a heap pair of full single-precision floats.
#include <math.h>

#include "py/formatfloat.h"
#include "py/objfloat.h"
#include "py/objstr.h"
#include "py/parsenum.h"
#include "py/runtime.h"

zn_obj_t zn_obj_new_complex(zn_float_t real, zn_float_t imag) {
    zn_obj_complex_t *o = zn_obj_malloc<zn_obj_complex_t>(&zn_type_complex);
    o->real = real;
    o->imag = imag;
    return ZN_OBJ_FROM_PTR(o);
}

void zn_obj_complex_get(zn_obj_t self_in, zn_float_t *real, zn_float_t *imag) {
    const zn_obj_complex_t *o = static_cast<const zn_obj_complex_t *>(ZN_OBJ_TO_PTR(self_in));
    *real = o->real;
    *imag = o->imag;
}

// A zero real part, including -0.0, is dropped together with the parentheses: complex(0, 2) prints
// as 2j and complex(1, 2) as (1+2j).
static void complex_print(const zn_print_t *print, zn_obj_t o_in, zn_print_kind_t kind) {
    (void)kind;
    const zn_obj_complex_t *o = static_cast<const zn_obj_complex_t *>(ZN_OBJ_TO_PTR(o_in));
    char buf[34];
    if (o->real == 0) {
        // One byte less is offered to the formatter so that the j appended below always has room.
        // The text is printed by length, so overwriting the terminator does no harm.
        int len = zn_format_float(o->imag, buf, sizeof(buf) - 1, 'g', ZN_FLOAT_REPR_PREC, '\0');
        buf[len++] = 'j';
        print->print_strn(print->data, buf, static_cast<size_t>(len));
        return;
    }
    print->print_strn(print->data, "(", 1);
    int len = zn_format_float(o->real, buf, sizeof(buf), 'g', ZN_FLOAT_REPR_PREC, '\0');
    print->print_strn(print->data, buf, static_cast<size_t>(len));
    // The '+' asks for an explicit sign on non-negative values, which doubles as the separator
    // between the two parts.
    len = zn_format_float(o->imag, buf, sizeof(buf), 'g', ZN_FLOAT_REPR_PREC, '+');
    print->print_strn(print->data, buf, static_cast<size_t>(len));
    print->print_strn(print->data, "j)", 2);
}

static void complex_parts(zn_obj_t x, zn_float_t *re, zn_float_t *im) {
    if (zn_obj_is_type(x, &zn_type_complex)) {
        zn_obj_complex_get(x, re, im);
    } else {
        *re = zn_obj_get_float(x);
        *im = 0;
    }
}

static zn_obj_t complex_make_new(const zn_obj_type_t *type_in, size_t n_args, size_t n_kw, const zn_obj_t *args) {
    (void)type_in;
    zn_arg_check_num(n_args, n_kw, 0, 2, false);
    if (n_args == 0) {
        return zn_obj_new_complex(0, 0);
    }
    if (n_args == 1) {
        zn_obj_t x = args[0];
        if (zn_obj_is_str(x)) {
            size_t len;
            const char *s = zn_obj_str_get_data(x, &len);
            return zn_parse_num_decimal(s, len, true, true, nullptr);
        }
        // Sharing the argument is fine because nothing here changes a complex after creation, and
        // attribute stores are refused.
        if (zn_obj_is_type(x, &zn_type_complex)) {
            return x;
        }
        zn_float_t re, im;
        zn_obj_get_complex(x, &re, &im);
        return zn_obj_new_complex(re, im);
    }
    // Two arguments mean first + second * j, and either may itself be complex. A second argument c
    // + dj contributes -d + cj, so complex(1, 2+3j) gives re = 1 - 3 = -2 and im = 0 + 2 = 2.
    zn_float_t re, im;
    complex_parts(args[0], &re, &im);
    if (zn_obj_is_type(args[1], &zn_type_complex)) {
        zn_float_t c, d;
        zn_obj_complex_get(args[1], &c, &d);
        re -= d;
        im += c;
    } else {
        im += zn_obj_get_float(args[1]);
    }
    return zn_obj_new_complex(re, im);
}

// Truncation to a machine word, saturating (hashing only).
static zn_int_t trunc_sat(zn_float_t f) {
    // Only NaN differs from itself. It needs its own result because converting it to an integer is
    // undefined in C++.
    if (f != f) {
        return 0;
    }
    // The bound is 2 to the 31st, which a float holds exactly, unlike INT32_MAX. Values from there
    // up would overflow the cast below.
    if (f >= 2147483648.0f) {
        return INT32_MAX;
    }
    if (f <= -2147483648.0f) {
        return INT32_MIN;
    }
    return static_cast<zn_int_t>(f);
}

static zn_obj_t complex_unary_op(zn_unary_op_t op, zn_obj_t o_in) {
    const zn_obj_complex_t *o = static_cast<const zn_obj_complex_t *>(ZN_OBJ_TO_PTR(o_in));
    switch (op) {
        case ZN_UNARY_OP_BOOL:
            return zn_obj_new_bool(o->real != 0 || o->imag != 0);
        case ZN_UNARY_OP_HASH:
            // Parts are truncated before being combined, so 3+5j hashes to 3 ^ 5 = 6, and 1+2j
            // collides with 2+1j. Both signed zeros truncate to 0, which keeps equal values on
            // equal hashes.
            return ZN_OBJ_NEW_SMALL_INT(trunc_sat(o->real) ^ trunc_sat(o->imag));
        case ZN_UNARY_OP_POSITIVE:
            return o_in;
        case ZN_UNARY_OP_NEGATIVE:
            return zn_obj_new_complex(-o->real, -o->imag);
        case ZN_UNARY_OP_ABS:
            return zn_obj_new_float(sqrtf(o->real * o->real + o->imag * o->imag));
        default:
            return ZN_OBJ_NULL;
    }
}

// The left operand arrives already split into a + bj, so it need not be a complex object. A null
// result means that the right operand is not numeric or the operator is not supported, as with
// ordering comparisons.
zn_obj_t zn_obj_complex_binary_op(zn_binary_op_t op, zn_obj_t rhs_in, zn_float_t a, zn_float_t b) {
    zn_float_t c, d;
    if (zn_obj_is_type(rhs_in, &zn_type_complex)) {
        zn_obj_complex_get(rhs_in, &c, &d);
    } else if (zn_obj_get_float_maybe(rhs_in, &c)) {
        d = 0;
    } else {
        return ZN_OBJ_NULL;
    }
    // In-place operators are shifted onto their plain counterparts, since the result is a new
    // object anyway. This relies on both enum ranges listing the operators in the same order.
    if (op >= ZN_BINARY_OP_INPLACE_OR && op <= ZN_BINARY_OP_INPLACE_POWER) {
        op = static_cast<zn_binary_op_t>(op + (ZN_BINARY_OP_OR - ZN_BINARY_OP_INPLACE_OR));
    }
    switch (op) {
        case ZN_BINARY_OP_EQUAL:
            return zn_obj_new_bool(a == c && b == d);
        case ZN_BINARY_OP_NOT_EQUAL:
            // Negating the whole equality test makes a value with a NaN part unequal to
            // everything, itself included.
            return zn_obj_new_bool(!(a == c && b == d));
        case ZN_BINARY_OP_ADD:
            return zn_obj_new_complex(a + c, b + d);
        case ZN_BINARY_OP_SUBTRACT:
            return zn_obj_new_complex(a - c, b - d);
        case ZN_BINARY_OP_MULTIPLY:
            // For (1+2j) * (3+4j) this gives 3 - 8 = -5 and 4 + 6 = 10.
            return zn_obj_new_complex(a * c - b * d, a * d + b * c);
        case ZN_BINARY_OP_FLOOR_DIVIDE:
            zn_raise_TypeError(ZN_ERROR_TEXT("can't truncate-divide a complex number"));
        case ZN_BINARY_OP_TRUE_DIVIDE: {
            if (d == 0) {
                if (c == 0) {
                    zn_raise_msg(&zn_type_ZeroDivisionError, ZN_ERROR_TEXT("complex divide by zero"));
                }
                return zn_obj_new_complex(a / c, b / c);
            }
            // Dividing by dj swaps the parts and negates the new imaginary one: (4+6j) / 2j is
            // 3-2j.
            if (c == 0) {
                return zn_obj_new_complex(b / d, -a / d);
            }
            // The general case multiplies by the reciprocal (c - dj) / den. For (1+2j) / (1+1j),
            // den is 2, rc is 0.5 and rd is -0.5, giving 1.5+0.5j.
            zn_float_t den = c * c + d * d;
            zn_float_t rc = c / den, rd = -d / den;
            return zn_obj_new_complex(a * rc - b * rd, a * rd + b * rc);
        }
        case ZN_BINARY_OP_POWER: {
            // Zero has no logarithm, so it is settled before the polar formula: 0 ** 0 is 1, a
            // positive real exponent gives 0, and a negative or non-real exponent raises.
            if (a == 0 && b == 0) {
                if (d == 0 && c >= 0) {
                    return zn_obj_new_complex(c == 0 ? 1.0f : 0.0f, 0);
                }
                zn_raise_msg(&zn_type_ZeroDivisionError, ZN_ERROR_TEXT("0.0 to a complex power"));
            }
            // The power is exp((c + dj) * (ln + ang j)), with x3 as the result's magnitude and y3
            // as its angle. For 1j ** 2, ln is 0 and ang is pi/2, so x3 is 1 and y3 is pi, giving
            // -1 with a tiny imaginary rounding residue.
            zn_float_t ln = logf(sqrtf(a * a + b * b));
            zn_float_t ang = atan2f(b, a);
            zn_float_t x3 = expf(c * ln - d * ang);
            zn_float_t y3 = c * ang + d * ln;
            return zn_obj_new_complex(x3 * cosf(y3), x3 * sinf(y3));
        }
        default:
            return ZN_OBJ_NULL;
    }
}

static zn_obj_t complex_binary_op_slot(zn_binary_op_t op, zn_obj_t lhs_in, zn_obj_t rhs_in) {
    const zn_obj_complex_t *o = static_cast<const zn_obj_complex_t *>(ZN_OBJ_TO_PTR(lhs_in));
    return zn_obj_complex_binary_op(op, rhs_in, o->real, o->imag);
}

static void complex_attr(zn_obj_t self_in, qstr attr, zn_obj_t *dest) {
    if (dest[0] != ZN_OBJ_NULL) {
        return; // read-only
    }
    const zn_obj_complex_t *o = static_cast<const zn_obj_complex_t *>(ZN_OBJ_TO_PTR(self_in));
    // Any other name leaves dest untouched, so the caller still finds it null.
    if (attr == ZN_QSTR_real) {
        dest[0] = zn_obj_new_float(o->real);
    } else if (attr == ZN_QSTR_imag) {
        dest[0] = zn_obj_new_float(o->imag);
    }
}

// The irreflexive flag matches the NaN behaviour of the equality operators: a complex cannot be
// assumed equal to itself just because both operands are the same object.
ZN_DEFINE_CONST_OBJ_TYPE(zn_type_complex, ZN_QSTR_complex, ZN_TYPE_FLAG_EQ_IRREFLEXIVE | ZN_TYPE_FLAG_EQ_ANY_TYPE,
                         make_new, complex_make_new,
                         print, complex_print,
                         unary_op, complex_unary_op,
                         binary_op, complex_binary_op_slot,
                         attr, complex_attr);
