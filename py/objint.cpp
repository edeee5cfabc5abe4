// int: the makers, readers, constructor, methods and the big-int operator slots.
//
// Small ints are handled by the runtime's fast paths; everything that involves a big int comes
// here. A small operand becomes a fixed two-digit mpz on the machine stack (no allocation).
// Functions here may be left by an nlr jump at any allocation or raise: frames hold plain data.
#include "py/objint.h"

#include <math.h>

#include "py/gc.h"
#include "py/objfloat.h"
#include "py/objstr.h"
#include "py/parsenum.h"
#include "py/runtime.h"

// ---- Makers ----

zn_obj_int_t *zn_obj_int_new_mpz(void) {
    zn_obj_int_t *o = zn_obj_malloc<zn_obj_int_t>(&zn_type_int);
    mpz_init_zero(&o->mpz);
    return o;
}

zn_obj_t zn_obj_new_int(zn_int_t value) {
    if (ZN_SMALL_INT_FITS(value)) {
        return ZN_OBJ_NEW_SMALL_INT(value);
    }
    return zn_obj_new_int_from_ll(value);
}

zn_obj_t zn_obj_new_int_from_uint(zn_uint_t value) {
    if (value < (zn_uint_t(1) << 30)) {
        return ZN_OBJ_NEW_SMALL_INT(static_cast<zn_int_t>(value));
    }
    return zn_obj_new_int_from_ull(value);
}


zn_obj_t zn_obj_new_int_from_float(zn_float_t val) {
    if (val != val) {
        zn_raise_ValueError_varg(ZN_ERROR_TEXT("can't convert %s to int"), "NaN");
    }
    if (isinf(val)) {
        zn_raise_msg_varg(&zn_type_OverflowError, ZN_ERROR_TEXT("can't convert %s to int"), "inf");
    }
    zn_float_t t = truncf(val);
    if (t >= -1073741824.0f && t < 1073741824.0f) {
        return ZN_OBJ_NEW_SMALL_INT(static_cast<zn_int_t>(t));
    }
    zn_obj_int_t *o = zn_obj_int_new_mpz();
    mpz_set_from_float(&o->mpz, val);
    return ZN_OBJ_FROM_PTR(o);
}

zn_obj_t zn_obj_new_int_from_str_len(const char **str, size_t len, bool neg, unsigned int base) {
    zn_obj_int_t *o = zn_obj_int_new_mpz();
    size_t used = mpz_set_from_str(&o->mpz, *str, len, neg, base);
    *str += used;
    return ZN_OBJ_FROM_PTR(o);
}

zn_obj_t zn_obj_int_from_bytes_impl(bool big_endian, size_t len, const byte *buf) {
    zn_obj_int_t *o = zn_obj_int_new_mpz();
    mpz_set_from_bytes(&o->mpz, big_endian, len, buf);
    return ZN_OBJ_FROM_PTR(o);
}

// ---- Readers ----

static inline const mpz_t *big_mpz(zn_const_obj_t o) {
    return &static_cast<const zn_obj_int_t *>(o)->mpz;
}

// The mpz of an int of either kind; a small int is written into the caller's fixed storage.
static const mpz_t *int_mpz(zn_const_obj_t o, mpz_t *tmp, mpz_dig_t *dig) {
    if (zn_obj_is_small_int(o)) {
        mpz_init_fixed_from_int(tmp, dig, MPZ_NUM_DIG_FOR_INT, ZN_OBJ_SMALL_INT_VALUE(o));
        return tmp;
    }
    return big_mpz(o);
}

ZN_NORETURN static void raise_overflow_machine_word(void) {
    zn_raise_msg(&zn_type_OverflowError, ZN_ERROR_TEXT("overflow converting long int to machine word"));
}

zn_int_t zn_obj_int_get_checked(zn_const_obj_t self_in) {
    if (zn_obj_is_small_int(self_in)) {
        return ZN_OBJ_SMALL_INT_VALUE(self_in);
    }
    zn_int_t value;
    if (mpz_as_int_checked(big_mpz(self_in), &value)) {
        return value;
    }
    raise_overflow_machine_word();
}

zn_int_t zn_obj_int_get_truncated(zn_const_obj_t self_in) {
    if (zn_obj_is_small_int(self_in)) {
        return ZN_OBJ_SMALL_INT_VALUE(self_in);
    }
    return mpz_as_int_truncated(big_mpz(self_in));
}

int zn_obj_int_sign(zn_obj_t self_in) {
    if (zn_obj_is_small_int(self_in)) {
        zn_int_t v = ZN_OBJ_SMALL_INT_VALUE(self_in);
        return v < 0 ? -1 : (v > 0 ? 1 : 0);
    }
    const mpz_t *z = big_mpz(self_in);
    return z->len == 0 ? 0 : (z->neg ? -1 : 1);
}

zn_float_t zn_obj_int_as_float_impl(zn_const_obj_t self_in) {
    if (zn_obj_is_small_int(self_in)) {
        return static_cast<zn_float_t>(ZN_OBJ_SMALL_INT_VALUE(self_in));
    }
    return mpz_as_float(big_mpz(self_in));
}

// Big ints made as results hold their digits in their own heap block, right after the object:
// one allocation for both. Such an int is never changed once made, so its digits are held as
// fixed (never grown, nor freed apart from the object). The block points at nothing but itself:
// the collector does not scan it.
static_assert(sizeof(zn_obj_int_t) % alignof(mpz_dig_t) == 0, "digits follow the object");

// The block of an int with room for n digits (2 <= n <= MPZ_MAX_DIGITS); its header is the
// caller's to write.
static inline zn_obj_int_t *int_alloc_with_digits(size_t n) {
    // A failure is reported as the digits that did not fit.
    return static_cast<zn_obj_int_t *>(
        gc_alloc_or_raise(sizeof(zn_obj_int_t) + n * sizeof(mpz_dig_t), GC_ALLOC_FLAG_DO_NOT_SCAN, n * sizeof(mpz_dig_t)));
}

// Writes the header of an int from int_alloc_with_digits, built whole and then stored.
static inline void int_set_header(zn_obj_int_t *o, bool neg, size_t alloc, size_t len) {
    mpz_t z;
    z.neg = neg;
    z.fixed_dig = 1;
    z.alloc = static_cast<uint32_t>(alloc);
    z.len = len;
    z.dig = reinterpret_cast<mpz_dig_t *>(o + 1);
    o->base.type = &zn_type_int;
    o->mpz = z;
}

// A new big int holding zero, with room for n digits (at least two).
static inline zn_obj_int_t *int_new_with_room(size_t n) {
    if (n < MPZ_NUM_DIG_FOR_INT) {
        n = MPZ_NUM_DIG_FOR_INT;
    }
    if (ZN_UNLIKELY(n > MPZ_MAX_DIGITS)) {
        m_malloc_fail(SIZE_MAX);
    }
    zn_obj_int_t *o = int_alloc_with_digits(n);
    int_set_header(o, false, n, 0);
    return o;
}

// A new big int for a result of at most n digits: short ones share the object's block; long
// ones get an array of their own (a long run of free blocks is easier to find without the
// object in front of it).
static zn_obj_int_t *int_new_result(size_t n) {
    constexpr size_t INLINE_DIGITS = 8; // object and digits in two blocks at most
    if (n <= INLINE_DIGITS) {
        return int_new_with_room(n);
    }
    return zn_obj_int_new_mpz();
}

// A big int of the value sign * mag, its digits sized to the value.
static zn_obj_t int_new_from_mag(bool neg, uint64_t mag) {
    uint32_t lo = static_cast<uint32_t>(mag), hi = static_cast<uint32_t>(mag >> 32);
    size_t n = hi == 0 ? 2 : (hi >> 16) == 0 ? 3 : 4;
    zn_obj_int_t *o = int_alloc_with_digits(n);
    mpz_dig_t *d = reinterpret_cast<mpz_dig_t *>(o + 1);
    memcpy(d, &lo, sizeof(lo)); // two digits, low one first (little-endian)
    size_t len = n;
    if (n > 2) {
        d[2] = static_cast<mpz_dig_t>(hi);
        if (n > 3) {
            d[3] = static_cast<mpz_dig_t>(hi >> 16);
        }
    } else {
        len = (lo >> 16) != 0 ? 2 : lo != 0 ? 1 : 0;
    }
    int_set_header(o, neg && len != 0, n, len);
    return ZN_OBJ_FROM_PTR(o);
}

zn_obj_t zn_obj_new_int_from_ll(long long val) {
    return val < 0 ? int_new_from_mag(true, 0ull - static_cast<unsigned long long>(val)) : int_new_from_mag(false, static_cast<unsigned long long>(val));
}

zn_obj_t zn_obj_new_int_from_ull(unsigned long long val) {
    return int_new_from_mag(false, val);
}

// The int of a 64-bit value: a small int when it fits.
static zn_obj_t int_from_i64(int64_t v) {
    if (v >= ZN_SMALL_INT_MIN && v <= ZN_SMALL_INT_MAX) {
        return ZN_OBJ_NEW_SMALL_INT(static_cast<zn_int_t>(v));
    }
    return zn_obj_new_int_from_ll(v);
}

// The value of an int whose magnitude is below 2^63 (false for larger big ints).
static inline bool int_as_i64(zn_const_obj_t o, int64_t *v) {
    if (zn_obj_is_small_int(o)) {
        *v = ZN_OBJ_SMALL_INT_VALUE(o);
        return true;
    }
    const mpz_t *z = big_mpz(o);
    const mpz_dig_t *d = z->dig;
    uint64_t m;
    switch (z->len) {
        case 0:
            m = 0;
            break;
        case 1:
            m = d[0];
            break;
        case 2:
            m = d[0] | static_cast<uint32_t>(d[1]) << 16;
            break;
        case 3:
            m = (d[0] | static_cast<uint32_t>(d[1]) << 16) | static_cast<uint64_t>(d[2]) << 32;
            break;
        case 4:
            if (d[3] & 0x8000u) {
                return false;
            }
            m = (d[0] | static_cast<uint32_t>(d[1]) << 16) | static_cast<uint64_t>(d[2] | static_cast<uint32_t>(d[3]) << 16) << 32;
            break;
        default:
            return false;
    }
    *v = z->neg ? -static_cast<int64_t>(m) : static_cast<int64_t>(m);
    return true;
}

static bool compare_result(zn_binary_op_t op, int c);

// <, >, ==, <=, >=, != (the first operators of the enumeration).
static inline bool is_compare_op(zn_binary_op_t op) {
    static_assert(ZN_BINARY_OP_LESS == 0 && ZN_BINARY_OP_NOT_EQUAL == 5, "comparisons come first");
    return op <= ZN_BINARY_OP_NOT_EQUAL;
}

// Operators on two ints of magnitude below 2^63, in machine arithmetic: no temporary digits, and
// the result's digits allocated once. NULL when the result would leave the 64-bit range, or for
// operators left to the general code (power, true division, divmod, zero divisors, big shifts).
static zn_obj_t int_binary_op_i64(zn_binary_op_t op, int64_t a, int64_t b) {
    if (is_compare_op(op)) {
        return zn_obj_new_bool(compare_result(op, (a > b) - (a < b)));
    }
    int64_t r;
    switch (op) {
        case ZN_BINARY_OP_OR:
            return int_from_i64(a | b);
        case ZN_BINARY_OP_XOR:
            return int_from_i64(a ^ b);
        case ZN_BINARY_OP_AND:
            return int_from_i64(a & b);
        case ZN_BINARY_OP_ADD:
            if (__builtin_add_overflow(a, b, &r)) {
                return ZN_OBJ_NULL;
            }
            return int_from_i64(r);
        case ZN_BINARY_OP_SUBTRACT:
            if (__builtin_sub_overflow(a, b, &r)) {
                return ZN_OBJ_NULL;
            }
            return int_from_i64(r);
        default:
            break;
    }
    bool aneg = a < 0, bneg = b < 0;
    uint64_t ua = aneg ? 0ull - static_cast<uint64_t>(a) : static_cast<uint64_t>(a);
    uint64_t ub = bneg ? 0ull - static_cast<uint64_t>(b) : static_cast<uint64_t>(b);
    switch (op) {
        case ZN_BINARY_OP_MULTIPLY: {
            // Magnitudes of 32 bits multiply in one machine step; larger ones take the general path.
            if ((ua | ub) >> 32) {
                return ZN_OBJ_NULL;
            }
            uint64_t m = static_cast<uint64_t>(static_cast<uint32_t>(ua)) * static_cast<uint32_t>(ub);
            bool neg = aneg != bneg;
            if (m <= static_cast<uint64_t>(ZN_SMALL_INT_MAX) + neg) {
                zn_int_t v = static_cast<zn_int_t>(m);
                return ZN_OBJ_NEW_SMALL_INT(neg ? -v : v);
            }
            return int_new_from_mag(neg, m);
        }
        case ZN_BINARY_OP_FLOOR_DIVIDE:
        case ZN_BINARY_OP_MODULO: {
            if (ub == 0) {
                return ZN_OBJ_NULL;
            }
            uint64_t q, rem;
            if ((ua | ub) >> 32) {
                q = ua / ub;
                rem = ua % ub;
            } else {
                uint32_t a32 = static_cast<uint32_t>(ua), b32 = static_cast<uint32_t>(ub);
                q = a32 / b32;
                rem = a32 % b32;
            }
            // Floor: with unlike signs a non-zero remainder moves the quotient one further from
            // zero and becomes the divisor's complement; the remainder takes the divisor's sign.
            if (aneg != bneg && rem != 0) {
                q += 1;
                rem = ub - rem;
            }
            if (op == ZN_BINARY_OP_FLOOR_DIVIDE) {
                return int_from_i64(aneg != bneg ? -static_cast<int64_t>(q) : static_cast<int64_t>(q));
            }
            return int_from_i64(bneg ? -static_cast<int64_t>(rem) : static_cast<int64_t>(rem));
        }
        case ZN_BINARY_OP_LSHIFT:
            if (b < 0 || b > 62) {
                return ZN_OBJ_NULL;
            }
            r = static_cast<int64_t>(static_cast<uint64_t>(a) << b);
            if ((r >> b) != a) {
                return ZN_OBJ_NULL;
            }
            return int_from_i64(r);
        case ZN_BINARY_OP_RSHIFT:
            if (b < 0 || b > INT32_MAX) {
                return ZN_OBJ_NULL; // the general code raises for these counts
            }
            // Arithmetic shift: rounds toward negative infinity.
            return int_from_i64(a >> (b > 63 ? 63 : b));
        default:
            return ZN_OBJ_NULL;
    }
}

// The value of a non-negative int below 2^32 (false for negative ones and longer big ints).
static inline bool int_as_u32(zn_const_obj_t o, uint32_t *v) {
    if (zn_obj_is_small_int(o)) {
        zn_int_t s = ZN_OBJ_SMALL_INT_VALUE(o);
        *v = static_cast<uint32_t>(s);
        return s >= 0;
    }
    const mpz_t *z = big_mpz(o);
    if (z->neg || z->len > 2) {
        return false;
    }
    const mpz_dig_t *d = z->dig;
    *v = z->len == 0 ? 0u : z->len == 1 ? d[0] : (d[0] | static_cast<uint32_t>(d[1]) << 16);
    return true;
}

// The low 32 bits of an int's infinite two's complement.
static inline uint32_t int_low32(zn_const_obj_t o) {
    if (zn_obj_is_small_int(o)) {
        return static_cast<uint32_t>(ZN_OBJ_SMALL_INT_VALUE(o));
    }
    const mpz_t *z = big_mpz(o);
    const mpz_dig_t *d = z->dig;
    uint32_t m = z->len == 0 ? 0u : z->len == 1 ? d[0] : (d[0] | static_cast<uint32_t>(d[1]) << 16);
    return z->neg ? 0u - m : m;
}

// The int of a non-negative value below 2^32: a small int when it fits, else a big int of two
// digits.
static inline zn_obj_t int_from_u32(uint32_t v) {
    if (v <= static_cast<uint32_t>(ZN_SMALL_INT_MAX)) {
        return ZN_OBJ_NEW_SMALL_INT(static_cast<zn_int_t>(v));
    }
    zn_obj_int_t *o = int_alloc_with_digits(2);
    memcpy(o + 1, &v, sizeof(v)); // two digits, low one first (little-endian); the top one is set
    int_set_header(o, false, 2, 2);
    return ZN_OBJ_FROM_PTR(o);
}

// The int of sign * m for m below 2^32.
static inline zn_obj_t int_from_sign_u32(bool neg, uint32_t m) {
    if (!neg) {
        return int_from_u32(m);
    }
    if (m <= static_cast<uint32_t>(ZN_SMALL_INT_MAX) + 1) {
        return ZN_OBJ_NEW_SMALL_INT(static_cast<zn_int_t>(0u - m));
    }
    return int_new_from_mag(true, m);
}

// Operators on two non-negative ints below 2^32, in 32-bit arithmetic where the result allows
// it (the common case of hashes, masks and generators). NULL for operators left to the 64-bit
// and general code (power, true division, divmod, zero divisors, shift counts from 2^31).
static zn_obj_t int_binary_op_u32(zn_binary_op_t op, uint32_t a, uint32_t b) {
    switch (op) {
        case ZN_BINARY_OP_AND:
            return int_from_u32(a & b);
        case ZN_BINARY_OP_OR:
            return int_from_u32(a | b);
        case ZN_BINARY_OP_XOR:
            return int_from_u32(a ^ b);
        case ZN_BINARY_OP_RSHIFT:
            if (b > static_cast<uint32_t>(INT32_MAX)) {
                return ZN_OBJ_NULL; // the general code raises for these counts
            }
            return int_from_u32(b > 31 ? 0 : a >> b);
        case ZN_BINARY_OP_ADD: {
            uint32_t r = a + b;
            if (r < a) {
                return int_new_from_mag(false, static_cast<uint64_t>(a) + b);
            }
            return int_from_u32(r);
        }
        case ZN_BINARY_OP_SUBTRACT:
            return a >= b ? int_from_u32(a - b) : int_from_sign_u32(true, b - a);
        case ZN_BINARY_OP_MULTIPLY: {
            uint64_t m = static_cast<uint64_t>(a) * b;
            if ((m >> 32) == 0) {
                return int_from_u32(static_cast<uint32_t>(m));
            }
            return int_new_from_mag(false, m);
        }
        case ZN_BINARY_OP_FLOOR_DIVIDE:
            return b == 0 ? ZN_OBJ_NULL : int_from_u32(a / b);
        case ZN_BINARY_OP_MODULO:
            return b == 0 ? ZN_OBJ_NULL : int_from_u32(a % b);
        default:
            if (is_compare_op(op)) {
                return zn_obj_new_bool(compare_result(op, (a > b) - (a < b)));
            }
            return ZN_OBJ_NULL;
    }
}

// A result big int, returned as a small int when its value fits (the object is dropped).
static zn_obj_t int_result(zn_obj_int_t *o) {
    zn_int_t v;
    if (mpz_as_int_checked(&o->mpz, &v) && ZN_SMALL_INT_FITS(v)) {
        mpz_deinit(&o->mpz);
        m_free(o);
        return ZN_OBJ_NEW_SMALL_INT(v);
    }
    return ZN_OBJ_FROM_PTR(o);
}

// Results of at most this many digits are worked out in digits on the machine stack and boxed
// afterwards: one that is a small int again (a quotient digit, a remainder, a masked value)
// then takes no heap block at all.
constexpr size_t STACK_RESULT_DIGITS = 4;

// Where an operator writes a result of at most n digits: the stack mpz st (over st_dig, of
// STACK_RESULT_DIGITS digits) when it is short enough, else a new result object put in *res.
static mpz_t *int_result_dest(size_t n, zn_obj_int_t **res, mpz_t *st, mpz_dig_t *st_dig) {
    if (n <= STACK_RESULT_DIGITS) {
        st->neg = 0;
        st->fixed_dig = 1;
        st->alloc = STACK_RESULT_DIGITS;
        st->len = 0;
        st->dig = st_dig;
        return st;
    }
    *res = int_new_result(n);
    return &(*res)->mpz;
}

// The int of a result written by int_result_dest: the object normalised, or the stack value as a
// small int when it fits, else copied into a big int of its size.
static zn_obj_t int_result_box(zn_obj_int_t *res, const mpz_t *st) {
    if (res != nullptr) {
        return int_result(res);
    }
    zn_int_t v;
    if (mpz_as_int_checked(st, &v) && ZN_SMALL_INT_FITS(v)) {
        return ZN_OBJ_NEW_SMALL_INT(v);
    }
    zn_obj_int_t *o = int_alloc_with_digits(st->len);
    memcpy(o + 1, st->dig, st->len * sizeof(mpz_dig_t));
    int_set_header(o, st->neg, st->len, st->len);
    return ZN_OBJ_FROM_PTR(o);
}

// ---- Text ----

static const uint8_t log_base2_floor[] = {0, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3, 4};

// "00" to "99": two digits per division.
static constexpr char digit_pairs[] = "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
                                      "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
                                      "8081828384858687888990919293949596979899";

char *zn_uint_decimal_digits(uint32_t u, char *end) {
    char *s = end;
    while (u >= 100) {
        uint32_t pair = u % 100u;
        u /= 100u;
        s -= 2;
        s[0] = digit_pairs[2 * pair];
        s[1] = digit_pairs[2 * pair + 1];
    }
    if (u >= 10) {
        s -= 2;
        s[0] = digit_pairs[2 * u];
        s[1] = digit_pairs[2 * u + 1];
    } else {
        *--s = static_cast<char>('0' + u);
    }
    return s;
}

char *zn_obj_int_formatted(char **buf, size_t *buf_size, size_t *fmt_size, zn_const_obj_t self_in, int base,
                           const char *prefix, char base_char, char comma) {
    if (base < 2 || base > 36) {
        __builtin_trap(); // callers pass fixed bases
    }
    size_t pre = prefix ? strlen(prefix) : 0;
    if (zn_obj_is_small_int(self_in)) {
        // Machine-word digits, written from the end of the buffer: no allocation.
        zn_int_t v = ZN_OBJ_SMALL_INT_VALUE(self_in);
        unsigned lg = base <= 16 ? log_base2_floor[base - 1] : 4;
        size_t digits = 32 / lg + 1;
        size_t needed = digits + (comma ? digits / 3 : 0) + pre + 3;
        if (*buf_size < needed) {
            *buf = m_new(char, needed);
            *buf_size = needed;
        }
        char *end = *buf + *buf_size;
        char *s = end;
        *--s = '\0';
        uint32_t u = v < 0 ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v);
        if (base == 10 && !comma) {
            s = zn_uint_decimal_digits(u, s); // divisions by a constant
        } else {
            unsigned group = base == 10 ? 3 : 4;
            unsigned n = 0;
            do {
                if (comma && n && n % group == 0) {
                    *--s = comma;
                }
                unsigned d = u % static_cast<unsigned>(base);
                u /= static_cast<unsigned>(base);
                *--s = d < 10 ? static_cast<char>('0' + d) : static_cast<char>(base_char - 10 + static_cast<char>(d));
                ++n;
            } while (u);
        }
        for (size_t i = pre; i-- > 0;) {
            *--s = prefix[i];
        }
        if (v < 0) {
            *--s = '-';
        }
        *fmt_size = static_cast<size_t>(end - 1 - s);
        return s;
    }
    const mpz_t *z = big_mpz(self_in);
    size_t needed = mpz_as_str_size(z, static_cast<unsigned>(base), prefix, comma);
    if (needed == 0) {
        m_malloc_fail(SIZE_MAX);
    }
    if (*buf_size < needed) {
        *buf = m_new(char, needed);
        *buf_size = needed;
    }
    *fmt_size = mpz_as_str_inpl(z, static_cast<unsigned>(base), prefix, base_char, comma, *buf);
    return *buf;
}

void zn_obj_int_print(const zn_print_t *print, zn_obj_t self_in, zn_print_kind_t kind) {
    (void)kind;
    char stack_buf[16];
    char *buf = stack_buf;
    size_t buf_size = sizeof(stack_buf);
    size_t fmt_size;
    char *str = zn_obj_int_formatted(&buf, &buf_size, &fmt_size, self_in, 10, nullptr, 'a', '\0');
    print->print_strn(print->data, str, fmt_size);
    if (buf != stack_buf) {
        m_free(buf);
    }
}

// ---- Bytes ----

ZN_NORETURN static void raise_negative_unsigned(void) {
    zn_raise_msg(&zn_type_OverflowError, ZN_ERROR_TEXT("can't convert negative int to unsigned"));
}

ZN_NORETURN static void raise_byte_overflow(size_t n) {
    zn_raise_msg_varg(&zn_type_OverflowError, ZN_ERROR_TEXT("value would overflow a %d byte buffer"), static_cast<int>(n));
}

void zn_small_int_buffer_overflow_check(zn_int_t val, size_t nbytes, bool is_signed) {
    if (val == 0) {
        return;
    }
    if (!is_signed && val < 0) {
        raise_negative_unsigned();
    }
    if (nbytes >= 4) {
        return;
    }
    if (nbytes > 0) {
        long long v = val;
        long long lim = 1ll << (8 * nbytes);
        if (is_signed ? (v >= -(lim / 2) && v < lim / 2) : (v < lim)) {
            return;
        }
    }
    raise_byte_overflow(nbytes);
}

bool zn_obj_int_to_bytes(zn_obj_t self_in, size_t len, byte *buf, bool big_endian, bool is_signed, bool overflow_check) {
    if (!zn_obj_is_type(self_in, &zn_type_int)) {
        zn_int_t val = zn_obj_get_int_truncated(self_in);
        if (overflow_check) {
            zn_small_int_buffer_overflow_check(val, len, is_signed);
        }
        uint32_t u = static_cast<uint32_t>(val);
        byte ext = val < 0 ? 0xff : 0x00;
        for (size_t i = 0; i < len; ++i) {
            // i counts from the least significant byte.
            byte b = i < 4 ? static_cast<byte>(u >> (8 * i)) : ext;
            buf[big_endian ? len - 1 - i : i] = b;
        }
        return true;
    }
    const mpz_t *z = big_mpz(self_in);
    if (overflow_check && !is_signed && z->neg) {
        raise_negative_unsigned();
    }
    bool ok = mpz_as_bytes(z, big_endian, is_signed, len, buf);
    if (!ok && overflow_check) {
        raise_byte_overflow(len);
    }
    return ok;
}

// ---- Comparisons with floats (exact) ----

static bool compare_result(zn_binary_op_t op, int c) {
    switch (op) {
        case ZN_BINARY_OP_LESS:
            return c < 0;
        case ZN_BINARY_OP_MORE:
            return c > 0;
        case ZN_BINARY_OP_EQUAL:
            return c == 0;
        case ZN_BINARY_OP_LESS_EQUAL:
            return c <= 0;
        case ZN_BINARY_OP_MORE_EQUAL:
            return c >= 0;
        default:
            return c != 0;
    }
}

zn_obj_t zn_obj_int_compare_float(zn_binary_op_t op, zn_obj_t int_in, zn_float_t f) {
    if (f != f) {
        return zn_obj_new_bool(op == ZN_BINARY_OP_NOT_EQUAL);
    }
    int c;
    if (isinf(f)) {
        c = f > 0 ? -1 : 1;
    } else {
        mpz_t tmp;
        mpz_dig_t dig[MPZ_NUM_DIG_FOR_INT];
        c = mpz_cmp_float(int_mpz(int_in, &tmp, dig), f);
    }
    return zn_obj_new_bool(compare_result(op, c));
}

// ---- Unary operators of big ints ----

zn_obj_t zn_obj_int_unary_op(zn_unary_op_t op, zn_obj_t o_in) {
    mpz_t tmp;
    mpz_dig_t dig[MPZ_NUM_DIG_FOR_INT];
    const mpz_t *z = int_mpz(o_in, &tmp, dig);
    switch (op) {
        case ZN_UNARY_OP_BOOL:
            return zn_obj_new_bool(z->len != 0);
        case ZN_UNARY_OP_HASH:
            // The low 31 bits of the truncated value, as the equal small int hashes.
            return ZN_OBJ_NEW_SMALL_INT(mpz_hash(z));
        case ZN_UNARY_OP_POSITIVE:
        case ZN_UNARY_OP_INT_MAYBE:
            return o_in;
        case ZN_UNARY_OP_NEGATIVE: {
            zn_obj_int_t *o = int_new_result(z->len);
            mpz_neg_inpl(&o->mpz, z);
            return ZN_OBJ_FROM_PTR(o);
        }
        case ZN_UNARY_OP_INVERT: {
            zn_obj_int_t *o = int_new_result(z->len + 1);
            mpz_not_inpl(&o->mpz, z);
            return ZN_OBJ_FROM_PTR(o);
        }
        case ZN_UNARY_OP_ABS: {
            if (!z->neg) {
                return o_in;
            }
            zn_obj_int_t *o = int_new_result(z->len);
            mpz_abs_inpl(&o->mpz, z);
            return ZN_OBJ_FROM_PTR(o);
        }
        default:
            return ZN_OBJ_NULL;
    }
}

// ---- Binary operators with a big operand ----

static bool is_int(zn_const_obj_t o) {
    return zn_obj_is_small_int(o) || zn_obj_is_type(o, &zn_type_int);
}

// The operators on operands that are not both ints of at most 64 bits (or whose result is not).
ZN_NOINLINE static zn_obj_t int_binary_op_general(zn_binary_op_t op, zn_obj_t lhs_in, zn_obj_t rhs_in) {
    mpz_t ltmp, rtmp;
    mpz_dig_t ldig[MPZ_NUM_DIG_FOR_INT], rdig[MPZ_NUM_DIG_FOR_INT];

    if (!is_int(rhs_in)) {
        const mpz_t *zl = int_mpz(lhs_in, &ltmp, ldig);
        if (zn_obj_is_float(rhs_in)) {
            if (is_compare_op(op)) {
                return zn_obj_int_compare_float(op, lhs_in, zn_obj_float_get(rhs_in));
            }
            return zn_obj_float_binary_op(op, mpz_as_float(zl), rhs_in);
        }
        if (zn_obj_is_type(rhs_in, &zn_type_complex)) {
            return zn_obj_complex_binary_op(op, rhs_in, mpz_as_float(zl), 0);
        }
        if (zn_obj_is_bool(rhs_in)) {
            return zn_binary_op(op, lhs_in, ZN_OBJ_NEW_SMALL_INT(rhs_in == zn_const_true ? 1 : 0));
        }
        if ((op == ZN_BINARY_OP_MULTIPLY || op == ZN_BINARY_OP_INPLACE_MULTIPLY) &&
            (zn_obj_is_str_or_bytes(rhs_in) || zn_obj_is_type(rhs_in, &zn_type_tuple) || zn_obj_is_type(rhs_in, &zn_type_list))) {
            // Sequence repetition, with the sequence on the left.
            return zn_binary_op(ZN_BINARY_OP_MULTIPLY, rhs_in, lhs_in);
        }
        return ZN_OBJ_NULL;
    }
    if (op >= ZN_BINARY_OP_INPLACE_OR && op <= ZN_BINARY_OP_INPLACE_POWER) {
        op = static_cast<zn_binary_op_t>(op + (ZN_BINARY_OP_OR - ZN_BINARY_OP_INPLACE_OR));
    }
    const mpz_t *zl = int_mpz(lhs_in, &ltmp, ldig);
    const mpz_t *zr = int_mpz(rhs_in, &rtmp, rdig);

    if (is_compare_op(op)) {
        return zn_obj_new_bool(compare_result(op, mpz_cmp(zl, zr)));
    }
    switch (op) {
        case ZN_BINARY_OP_TRUE_DIVIDE: {
            if (zr->len == 0) {
                zn_raise_ZeroDivisionError();
            }
            return zn_obj_new_float(mpz_as_float(zl) / mpz_as_float(zr));
        }
        default:
            break;
    }

    // Results get their digits in their own block (or on the stack when short), with room for
    // the longest value the operation can write.
    size_t llen = zl->len, rlen = zr->len;
    size_t longer = llen > rlen ? llen : rlen;
    zn_obj_int_t *res = nullptr;
    mpz_t st;
    mpz_dig_t st_dig[STACK_RESULT_DIGITS];
    mpz_t *dest;
    switch (op) {
        case ZN_BINARY_OP_OR:
            dest = int_result_dest(longer + 1, &res, &st, st_dig);
            mpz_or_inpl(dest, zl, zr);
            break;
        case ZN_BINARY_OP_XOR:
            dest = int_result_dest(longer + 1, &res, &st, st_dig);
            mpz_xor_inpl(dest, zl, zr);
            break;
        case ZN_BINARY_OP_AND: {
            // No longer than the shorter operand when that one is not negative.
            bool short_nonneg = llen < rlen ? !zl->neg : !zr->neg;
            dest = int_result_dest((short_nonneg ? (llen < rlen ? llen : rlen) : longer) + 1, &res, &st, st_dig);
            mpz_and_inpl(dest, zl, zr);
            break;
        }
        case ZN_BINARY_OP_LSHIFT:
        case ZN_BINARY_OP_RSHIFT: {
            zn_int_t n = zn_obj_int_get_checked(rhs_in);
            if (n < 0) {
                zn_raise_ValueError(ZN_ERROR_TEXT("negative shift count"));
            }
            size_t n_whole = static_cast<size_t>(n) / MPZ_DIG_SIZE;
            if (op == ZN_BINARY_OP_LSHIFT) {
                // The digits, the whole zero digits below them and one for the bits shifted up.
                dest = int_result_dest(llen == 0 ? 0 : llen + n_whole + 1, &res, &st, st_dig);
                mpz_shl_inpl(dest, zl, static_cast<size_t>(n));
            } else {
                // The digits kept, and one for the rounding of a negative value.
                dest = int_result_dest((n_whole < llen ? llen - n_whole : 0) + zl->neg, &res, &st, st_dig);
                mpz_shr_inpl(dest, zl, static_cast<size_t>(n));
            }
            break;
        }
        case ZN_BINARY_OP_ADD:
            dest = int_result_dest(longer + 1, &res, &st, st_dig);
            mpz_add_inpl(dest, zl, zr);
            break;
        case ZN_BINARY_OP_SUBTRACT:
            dest = int_result_dest(longer + 1, &res, &st, st_dig);
            mpz_sub_inpl(dest, zl, zr);
            break;
        case ZN_BINARY_OP_MULTIPLY:
            dest = int_result_dest(llen + rlen, &res, &st, st_dig);
            mpz_mul_inpl(dest, zl, zr);
            break;
        case ZN_BINARY_OP_FLOOR_DIVIDE:
        case ZN_BINARY_OP_MODULO:
        case ZN_BINARY_OP_DIVMOD: {
            if (rlen == 0) {
                zn_raise_ZeroDivisionError();
            }
            // The quotient needs at most the dividend's digits less the divisor's, one more, and
            // one for the floor rounding (a quotient of zero or one digit: two); the remainder
            // the divisor's digits and one for adding the divisor in that rounding.
            size_t quo_room = llen > rlen ? llen - rlen + 2 : 2;
            if (op == ZN_BINARY_OP_MODULO) {
                // No quotient is made.
                dest = int_result_dest(rlen + 1, &res, &st, st_dig);
                mpz_divmod_inpl(nullptr, dest, zl, zr);
                break;
            }
            if (op == ZN_BINARY_OP_FLOOR_DIVIDE) {
                // No remainder is kept.
                dest = int_result_dest(quo_room, &res, &st, st_dig);
                mpz_divmod_inpl(dest, nullptr, zl, zr);
                break;
            }
            // divmod's results are not normalised: two objects.
            zn_obj_int_t *quo = int_new_result(quo_room);
            zn_obj_int_t *rem = int_new_result(rlen + 1);
            mpz_divmod_inpl(&quo->mpz, &rem->mpz, zl, zr);
            zn_obj_t items[2] = {ZN_OBJ_FROM_PTR(quo), ZN_OBJ_FROM_PTR(rem)};
            return zn_obj_new_tuple(2, items);
        }
        case ZN_BINARY_OP_POWER:
            if (zr->neg) {
                return zn_obj_float_binary_op(op, mpz_as_float(zl), rhs_in);
            }
            // The power grows its digits as it goes.
            res = zn_obj_int_new_mpz();
            mpz_pow_inpl(&res->mpz, zl, zr);
            break;
        default:
            return ZN_OBJ_NULL;
    }
    return int_result_box(res, &st);
}

// Digits of an int's magnitude: 0 for a small int (it fits the machine-word paths).
static inline size_t int_len(zn_const_obj_t o) {
    return zn_obj_is_small_int(o) ? 0 : big_mpz(o)->len;
}

// Two ints, rhs of at most 64 bits, in machine arithmetic: non-negative ones below 2^32 in
// 32-bit arithmetic (and a mask, &: a non-negative operand below 2^32 keeps that many low bits
// of the other), others of at most 64 bits in 64-bit; the rest in the general code.
ZN_NOINLINE static zn_obj_t int_binary_op_word(zn_binary_op_t op, zn_obj_t lhs_in, zn_obj_t rhs_in) {
    zn_binary_op_t plain = op;
    if (plain >= ZN_BINARY_OP_INPLACE_OR && plain <= ZN_BINARY_OP_INPLACE_POWER) {
        plain = static_cast<zn_binary_op_t>(plain + (ZN_BINARY_OP_OR - ZN_BINARY_OP_INPLACE_OR));
    }
    uint32_t ua, ub;
    if (int_as_u32(lhs_in, &ua)) {
        if (int_as_u32(rhs_in, &ub)) {
            zn_obj_t r = int_binary_op_u32(plain, ua, ub);
            if (r != ZN_OBJ_NULL) {
                return r;
            }
        } else if (plain == ZN_BINARY_OP_AND) {
            return int_from_u32(ua & int_low32(rhs_in));
        }
    } else if (plain == ZN_BINARY_OP_AND && int_as_u32(rhs_in, &ub)) {
        return int_from_u32(ub & int_low32(lhs_in));
    }
    int64_t la, rb;
    if (int_as_i64(lhs_in, &la) && int_as_i64(rhs_in, &rb)) {
        zn_obj_t r = int_binary_op_i64(plain, la, rb);
        if (r != ZN_OBJ_NULL) {
            return r;
        }
    }
    return int_binary_op_general(op, lhs_in, rhs_in);
}

zn_obj_t zn_obj_int_binary_op(zn_binary_op_t op, zn_obj_t lhs_in, zn_obj_t rhs_in) {
    // lhs is always an int here. A long lhs is left to the general code unless it may be masked.
    if (ZN_UNLIKELY(op >= ZN_BINARY_OP_REVERSE_OR) && op <= ZN_BINARY_OP_REVERSE_POWER && is_int(rhs_in)) {
        // A reflected operation (an int subclass's native int on the right of an int): the
        // plain one with the operands swapped.
        return zn_obj_int_binary_op(static_cast<zn_binary_op_t>(op - (ZN_BINARY_OP_REVERSE_OR - ZN_BINARY_OP_OR)), rhs_in, lhs_in);
    }
    if ((zn_obj_is_small_int(rhs_in) || zn_obj_is_type(rhs_in, &zn_type_int)) && int_len(rhs_in) <= MPZ_NUM_DIG_FOR_LL &&
        (int_len(lhs_in) <= MPZ_NUM_DIG_FOR_LL || op == ZN_BINARY_OP_AND || op == ZN_BINARY_OP_INPLACE_AND)) {
        return int_binary_op_word(op, lhs_in, rhs_in);
    }
    return int_binary_op_general(op, lhs_in, rhs_in);
}

zn_obj_t zn_obj_int_pow3(zn_obj_t base, zn_obj_t exponent, zn_obj_t modulus) {
    if (!is_int(base) || !is_int(exponent) || !is_int(modulus)) {
        zn_raise_TypeError(ZN_ERROR_TEXT("pow() with 3 arguments requires integers"));
    }
    mpz_t t1, t2, t3;
    mpz_dig_t d1[MPZ_NUM_DIG_FOR_INT], d2[MPZ_NUM_DIG_FOR_INT], d3[MPZ_NUM_DIG_FOR_INT];
    const mpz_t *zb = int_mpz(base, &t1, d1);
    const mpz_t *ze = int_mpz(exponent, &t2, d2);
    const mpz_t *zm = int_mpz(modulus, &t3, d3);
    if (zm->len == 0) {
        zn_raise_ValueError(ZN_ERROR_TEXT("pow() 3rd argument cannot be 0"));
    }
    if (ze->neg) {
        zn_raise_ValueError(ZN_ERROR_TEXT("pow() 2nd argument cannot be negative"));
    }
    zn_obj_int_t *res = zn_obj_int_new_mpz();
    mpz_pow3_inpl(&res->mpz, zb, ze, zm);
    return int_result(res);
}

// ---- Constructor and methods ----

static zn_obj_t int_parse_buffer(const char *data, size_t len, int base) {
    return zn_parse_num_integer(data, len, base, nullptr);
}

zn_obj_t zn_obj_int_make_new(const zn_obj_type_t *type_in, size_t n_args, size_t n_kw, const zn_obj_t *args) {
    (void)type_in;
    zn_arg_check_num(n_args, n_kw, 0, 2, false);
    if (n_args == 0) {
        return ZN_OBJ_NEW_SMALL_INT(0);
    }
    zn_obj_t x = args[0];
    if (n_args == 2) {
        size_t len;
        const char *s = zn_obj_str_get_data(x, &len);
        return int_parse_buffer(s, len, static_cast<int>(zn_obj_get_int(args[1])));
    }
    if (is_int(x)) {
        return x;
    }
    // INT_MAYBE first (bool, and classes with __int__).
    const zn_obj_type_t *type = zn_obj_get_type(x);
    if (ZN_OBJ_TYPE_HAS_SLOT(type, unary_op) && !zn_obj_is_float(x)) {
        zn_obj_t r = ZN_OBJ_TYPE_GET_SLOT(type, unary_op)(ZN_UNARY_OP_INT_MAYBE, x);
        if (r != ZN_OBJ_NULL) {
            return r;
        }
    }
    if (zn_obj_is_str(x)) {
        size_t len;
        const char *s = zn_obj_str_get_data(x, &len);
        return int_parse_buffer(s, len, 10);
    }
    zn_buffer_info_t bufinfo;
    if (zn_get_buffer(x, &bufinfo, ZN_BUFFER_READ)) {
        return int_parse_buffer(static_cast<const char *>(bufinfo.buf), bufinfo.len, 10);
    }
    if (zn_obj_is_float(x)) {
        return zn_obj_new_int_from_float(zn_obj_float_get(x));
    }
    zn_raise_TypeError_varg(ZN_ERROR_TEXT("can't convert %s to int"), zn_obj_get_type_str(x));
}

static zn_obj_t int_bit_length(zn_obj_t self_in) {
    if (zn_obj_is_small_int(self_in)) {
        zn_int_t v = ZN_OBJ_SMALL_INT_VALUE(self_in);
        uint32_t u = v < 0 ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v);
        return ZN_OBJ_NEW_SMALL_INT(u ? 32 - __builtin_clz(u) : 0);
    }
    return zn_obj_new_int_from_uint(mpz_bit_length(big_mpz(self_in)));
}
static ZN_DEFINE_CONST_FUN_OBJ_1(int_bit_length_obj, int_bit_length);

static zn_obj_t int_from_bytes(size_t n_args, const zn_obj_t *pos_args, zn_map_t *kw_args) {
    enum { ARG_bytes, ARG_byteorder, ARG_signed };
    static const zn_arg_t allowed_args[] = {
        {ZN_QSTR_bytes, ZN_ARG_REQUIRED | ZN_ARG_OBJ, {.u_obj = ZN_OBJ_NULL}},
        {ZN_QSTR_byteorder, ZN_ARG_OBJ, {.u_obj = ZN_ROM_QSTR(ZN_QSTR_big)}},
        {ZN_QSTR_signed, ZN_ARG_KW_ONLY | ZN_ARG_BOOL, {.u_bool = false}},
    };
    zn_arg_val_t args[ZN_ARRAY_SIZE(allowed_args)];
    // pos_args[0] is the class, which is ignored: the result is always an int.
    zn_arg_parse_all(n_args - 1, pos_args + 1, kw_args, ZN_ARRAY_SIZE(allowed_args), allowed_args, args);
    if (args[ARG_signed].u_bool) {
        zn_raise_NotImplementedError_varg(ZN_ERROR_TEXT("%q=%q"), static_cast<qstr>(ZN_QSTR_signed), static_cast<qstr>(ZN_QSTR_True));
    }
    zn_buffer_info_t bufinfo;
    zn_get_buffer_raise(args[ARG_bytes].u_obj, &bufinfo, ZN_BUFFER_READ);
    zn_obj_t order = args[ARG_byteorder].u_obj;
    bool big_endian;
    if (order == ZN_OBJ_NEW_QSTR(ZN_QSTR_little)) {
        big_endian = false;
    } else if (order == ZN_OBJ_NEW_QSTR(ZN_QSTR_big)) {
        big_endian = true;
    } else {
        zn_raise_ValueError_varg(ZN_ERROR_TEXT("Invalid %q"), static_cast<qstr>(ZN_QSTR_byteorder));
    }
    const byte *buf = static_cast<const byte *>(bufinfo.buf);
    size_t len = bufinfo.len;
    zn_uint_t value = 0;
    for (size_t i = 0; i < len; ++i) {
        if (value > 0x3fffff) {
            return zn_obj_int_from_bytes_impl(big_endian, len, buf);
        }
        value = (value << 8) | buf[big_endian ? i : len - 1 - i];
    }
    return zn_obj_new_int_from_uint(value);
}
static ZN_DEFINE_CONST_FUN_OBJ_KW(int_from_bytes_fun_obj, 1, int_from_bytes);
static const zn_rom_obj_static_class_method_t int_from_bytes_obj = {{&zn_type_classmethod}, ZN_ROM_PTR(&int_from_bytes_fun_obj)};

static zn_obj_t int_to_bytes(size_t n_args, const zn_obj_t *pos_args, zn_map_t *kw_args) {
    enum { ARG_length, ARG_byteorder, ARG_signed };
    static const zn_arg_t allowed_args[] = {
        {ZN_QSTR_length, ZN_ARG_INT, {.u_int = 1}},
        {ZN_QSTR_byteorder, ZN_ARG_OBJ, {.u_obj = ZN_ROM_QSTR(ZN_QSTR_big)}},
        {ZN_QSTR_signed, ZN_ARG_KW_ONLY | ZN_ARG_BOOL, {.u_bool = false}},
    };
    zn_arg_val_t args[ZN_ARRAY_SIZE(allowed_args)];
    zn_arg_parse_all(n_args - 1, pos_args + 1, kw_args, ZN_ARRAY_SIZE(allowed_args), allowed_args, args);
    zn_int_t len = args[ARG_length].u_int;
    if (len < 0) {
        zn_raise_ValueError(nullptr);
    }
    bool big_endian = args[ARG_byteorder].u_obj != ZN_OBJ_NEW_QSTR(ZN_QSTR_little);
    vstr_t vstr;
    vstr_init_len(&vstr, static_cast<size_t>(len));
    byte *data = reinterpret_cast<byte *>(vstr.buf);
    memset(data, 0, static_cast<size_t>(len));
    zn_obj_int_to_bytes(pos_args[0], static_cast<size_t>(len), data, big_endian, args[ARG_signed].u_bool, true);
    return zn_obj_new_bytes_from_vstr(&vstr);
}
static ZN_DEFINE_CONST_FUN_OBJ_KW(int_to_bytes_obj, 1, int_to_bytes);

static const zn_rom_map_elem_t int_locals_dict_table[] = {
    {ZN_ROM_QSTR(ZN_QSTR_bit_length), ZN_ROM_PTR(&int_bit_length_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_from_bytes), ZN_ROM_PTR(&int_from_bytes_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_to_bytes), ZN_ROM_PTR(&int_to_bytes_obj)},
};
static ZN_DEFINE_CONST_DICT(int_locals_dict, int_locals_dict_table);

ZN_DEFINE_CONST_OBJ_TYPE(zn_type_int, ZN_QSTR_int, ZN_TYPE_FLAG_JSON,
                         make_new, zn_obj_int_make_new,
                         print, zn_obj_int_print,
                         unary_op, zn_obj_int_unary_op,
                         binary_op, zn_obj_int_binary_op,
                         locals_dict, &int_locals_dict);
