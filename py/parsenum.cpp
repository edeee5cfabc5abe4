// Number literals and conversions: integers of every base, floats and imaginary numbers.
#include "py/parsenum.h"

#include <math.h>

#include "py/lexer.h"
#include "py/objexcept.h"
#include "py/runtime.h"

// A ValueError from the conversion functions; with a lexer it becomes a SyntaxError at the
// current token's line.
ZN_NORETURN static void raise_exc(zn_obj_t exc, zn_lexer_t *lex) {
    // The object keeps its message and only its type pointer is swapped, so callers can always
    // build a ValueError. The traceback entry must go on before the raise, since nlr_raise does
    // not return.
    if (lex != nullptr) {
        zn_obj_exception_t *e = static_cast<zn_obj_exception_t *>(ZN_OBJ_TO_PTR(exc));
        e->base.type = &zn_type_SyntaxError;
        zn_obj_exception_add_traceback(exc, lex->source_name, lex->tok_line, 0);
    }
    nlr_raise(exc);
}

static inline bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// An explicit base accepts only its own prefix: with base 16, "0x1f" skips two characters, but
// "0b1" skips none and its b is read as a digit, giving 177.
size_t zn_parse_num_base(const char *str, size_t len, int *base) {
    size_t skip = 0;
    if (len >= 2 && str[0] == '0') {
        // Setting bit 0x20 folds ASCII upper case to lower, so 0X, 0O and 0B match too.
        char c = static_cast<char>(str[1] | 0x20);
        if (c == 'x' && (*base == 0 || *base == 16)) {
            *base = 16;
            skip = 2;
        } else if (c == 'o' && (*base == 0 || *base == 8)) {
            *base = 8;
            skip = 2;
        } else if (c == 'b' && (*base == 0 || *base == 2)) {
            *base = 2;
            skip = 2;
        } else if (*base == 0) {
            // After a leading zero only zeros may follow ("0", "00"; "012" is refused).
            *base = 1;
        }
    }
    if (*base == 0) {
        *base = 10;
    }
    return skip;
}

static inline unsigned digit_of(char c) {
    if (c >= '0' && c <= '9') {
        return static_cast<unsigned>(c - '0');
    }
    c = static_cast<char>(c | 0x20);
    if (c >= 'a' && c <= 'z') {
        return static_cast<unsigned>(c - 'a' + 10);
    }
    // Larger than the highest base, 36, so a non-digit fails the caller's d >= ubase test like a
    // digit too large for the base.
    return 99;
}

// Accumulates in a machine word and starts over through the big-int reader once the magnitude
// passes the small-int range. Spaces are allowed around the number, but not between sign and
// digits.
zn_obj_t zn_parse_num_integer(const char *str, size_t len, int base, struct _zn_lexer_t *lex) {
    // Runs before the prefix is read, so a caller cannot pass 1; that value arises only inside,
    // from a leading zero.
    if (base != 0) {
        zn_arg_validate_int_range(base, 2, 36, ZN_QSTR_base);
    }
    const char *top = str + len;
    while (str < top && is_space(*str)) {
        ++str;
    }
    bool neg = false;
    if (str < top && (*str == '+' || *str == '-')) {
        neg = *str == '-';
        ++str;
    }
    str += zn_parse_num_base(str, static_cast<size_t>(top - str), &base);
    const char *digits = str;
    unsigned ubase = static_cast<unsigned>(base);
    zn_obj_t result;
    zn_uint_t value = 0;
    bool big = false;
    for (; str < top; ++str) {
        char c = *str;
        if (c == '_') {
            continue;
        }
        unsigned d = digit_of(c);
        if (d >= ubase) {
            break;
        }
        zn_uint_t nv;
        // The builtins catch wrap-around of the word, the last test a value too wide for a small
        // int. The sign is not considered here, so the limit applies to the magnitude.
        if (__builtin_mul_overflow(value, ubase, &nv) || __builtin_add_overflow(nv, d, &nv) ||
            nv > static_cast<zn_uint_t>(ZN_SMALL_INT_MAX)) {
            big = true;
            break;
        }
        value = nv;
    }
    if (big) {
        // The big-int reader takes plain digits: copy them without the underscores (which may
        // appear anywhere in a literal), then read from the first digit.
        size_t n = 0;
        char *buf = m_new(char, static_cast<size_t>(top - digits));
        // Rescans from the first digit, leaving str after the last digit of the whole literal, as
        // the checks below expect.
        for (str = digits; str < top; ++str) {
            if (*str == '_') {
                continue;
            }
            if (digit_of(*str) >= ubase) {
                break;
            }
            buf[n++] = *str;
        }
        const char *p = buf;
        result = zn_obj_new_int_from_str_len(&p, n, neg, ubase);
        m_free(buf);
    } else {
        zn_int_t v = static_cast<zn_int_t>(value);
        result = ZN_OBJ_NEW_SMALL_INT(neg ? -v : v);
    }
    // False when no character was consumed after the sign and prefix, as in "" or "0x".
    bool ok = str > digits;
    while (str < top && is_space(*str)) {
        ++str;
    }
    // Trailing text is refused here: "012" sets base 1, stops at the 1 and ends up here, reported
    // as base 0.
    if (!ok || str != top) {
        raise_exc(zn_obj_new_exception_msg_varg(&zn_type_ValueError, ZN_ERROR_TEXT("invalid syntax for integer with base %d"),
                                                base == 1 ? 0 : base),
                  lex);
    }
    return result;
}

// The caller must ensure n readable bytes in s, and word must be lower case.
static bool match_ci(const char *s, const char *word, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        if ((s[i] | 0x20) != word[i]) {
            return false;
        }
    }
    return true;
}

// Each pass of the loop reads one signed term; a second pass happens only with force_complex.
// "1+2j" stores 1 in real, then reads 2 with its j and yields complex(1, 2).
zn_obj_t zn_parse_num_decimal(const char *str, size_t len, bool allow_imag, bool force_complex, struct _zn_lexer_t *lex) {
    const char *top = str + len;
    zn_float_t real = 0;
    bool have_real = false;
    bool imag = false;
    zn_float_t val;
    for (;;) {
        while (str < top && is_space(*str)) {
            ++str;
        }
        bool neg = false;
        if (str < top && (*str == '+' || *str == '-')) {
            neg = *str == '-';
            ++str;
        }
        const char *start = str;
        size_t left = static_cast<size_t>(top - str);
        if (left >= 3 && match_ci(str, "inf", 3)) {
            str += 3;
            // left was measured before the first three characters were skipped, so 8 is the full
            // length of "infinity".
            if (left >= 8 && match_ci(str, "inity", 5)) {
                str += 5;
            }
            val = INFINITY;
        } else if (left >= 3 && match_ci(str, "nan", 3)) {
            str += 3;
            uint32_t qnan = 0x7fc00000u;
            memcpy(&val, &qnan, sizeof(val));
        } else {
            const char *end = zn_parse_float_internal(str, left, &val);
            if (end == nullptr) {
                goto fail;
            }
            str = end;
        }
        if (allow_imag && str < top && (*str | 0x20) == 'j') {
            if (str == start) {
                val = 1.0f; // a bare j
            }
            ++str;
            imag = true;
        }
        // Flipping the sign bit directly also gives zero and nan their minus sign.
        if (neg) {
            uint32_t b;
            memcpy(&b, &val, sizeof(b));
            b ^= 0x80000000u;
            memcpy(&val, &b, sizeof(val));
        }
        if (str == start) {
            goto fail;
        }
        while (str < top && is_space(*str)) {
            ++str;
        }
        if (str == top) {
            break;
        }
        // A first term without j becomes the real part. After a j nothing more may follow, so
        // "2j+1" fails.
        if (force_complex && !have_real && !imag) {
            real = val;
            have_real = true;
            continue;
        }
        goto fail;
    }
    // Two terms need the second to be imaginary: "1+2" is refused.
    if (have_real && !imag) {
        goto fail;
    }
    if (imag || have_real) {
        return zn_obj_new_complex(real, imag ? val : 0);
    }
    if (force_complex) {
        return zn_obj_new_complex(val, 0);
    }
    return zn_obj_new_float(val);

fail:
    raise_exc(zn_obj_new_exception_msg(&zn_type_ValueError, ZN_ERROR_TEXT("invalid syntax for number")), lex);
}
