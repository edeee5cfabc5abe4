// Single-precision float text: decimal scaling, the decimal reader and the formatter.
//
// The formatter never uses double precision. It estimates a decimal mantissa of n significant
// digits with single-precision scaling, then searches the neighbouring mantissas by reading each
// candidate back exactly as the number parser would (zn_decimal_exp of the mantissa without its
// trailing zeros); a candidate is exact when it reads back to the same stored float word, i.e.
// the same value once the two lowest mantissa bits are dropped. n grows from 6 (or fewer digits
// when fewer are asked for) to 9, so the text carries only as many digits as the value needs.
#include "py/formatfloat.h"

#include <math.h>

// ---- Scaling and reading ----

static inline uint32_t float_bits(zn_float_t f) {
    uint32_t b;
    memcpy(&b, &f, sizeof(b));
    return b;
}

static inline zn_float_t bits_float(uint32_t b) {
    zn_float_t f;
    memcpy(&f, &b, sizeof(f));
    return f;
}

zn_float_t zn_decimal_exp(int dec_exp, zn_float_t num) {
    if (dec_exp == 0 || num == 0) {
        return num;
    }
    uint32_t bits = float_bits(num);
    int bexp = static_cast<int>((bits >> 23) & 0xff);
    if (bexp == 0xff) {
        return num; // infinity stays itself
    }
    if (bexp == 0) {
        // Subnormal: normalise first (exact).
        num *= 16777216.0f;
        bits = float_bits(num);
        bexp = static_cast<int>((bits >> 23) & 0xff) - 24;
    }
    long long new_exp = static_cast<long long>(bexp) + dec_exp;
    if (new_exp >= 0xff) {
        return (bits >> 31) ? -INFINITY : INFINITY;
    }
    if (new_exp <= 0) {
        return (bits >> 31) ? -0.0f : 0.0f;
    }
    num = bits_float((bits & ~(0xffu << 23)) | (static_cast<uint32_t>(new_exp) << 23));
    if (dec_exp >= -10 && dec_exp <= -1) {
        // Exact powers of five: dividing rounds once.
        return num / powf(5.0f, static_cast<zn_float_t>(-dec_exp));
    }
    return num * powf(5.0f, static_cast<zn_float_t>(dec_exp));
}

#define MANTISSA_ROOM (429496727u) // largest mantissa that still takes another digit

const char *zn_parse_float_internal(const char *str, size_t len, zn_float_t *result) {
    const char *p = str;
    const char *top = str + len;
    enum { PART_INT, PART_FRAC, PART_EXP } part = PART_INT;
    uint32_t mant = 0;
    long long exp_extra = 0;
    size_t pend_int = 0, pend_frac = 0; // zeros not yet applied
    bool exp_neg = false;
    uint32_t exp_val = 0;
    for (; p < top; ++p) {
        char c = *p;
        if (c == '_') {
            continue;
        }
        if (c >= '0' && c <= '9') {
            uint32_t d = static_cast<uint32_t>(c - '0');
            if (part == PART_EXP) {
                if (exp_val <= 107374180u) {
                    exp_val = exp_val * 10 + d;
                }
            } else if (d == 0 || mant > MANTISSA_ROOM) {
                if (part == PART_INT) {
                    ++pend_int;
                } else {
                    ++pend_frac;
                }
            } else {
                for (; pend_int; --pend_int) {
                    if (mant <= MANTISSA_ROOM) {
                        mant *= 10;
                    } else {
                        ++exp_extra;
                    }
                }
                for (; pend_frac; --pend_frac) {
                    if (mant <= MANTISSA_ROOM) {
                        mant *= 10;
                        --exp_extra;
                    }
                }
                if (mant <= MANTISSA_ROOM) {
                    mant = mant * 10 + d;
                    if (part == PART_FRAC) {
                        --exp_extra;
                    }
                } else if (part == PART_INT) {
                    ++exp_extra;
                }
            }
        } else if (c == '.' && part == PART_INT) {
            part = PART_FRAC;
        } else if ((c == 'e' || c == 'E') && part != PART_EXP) {
            part = PART_EXP;
            if (p + 1 < top && (p[1] == '+' || p[1] == '-')) {
                exp_neg = p[1] == '-';
                ++p;
            }
            if (p + 1 >= top) {
                return nullptr;
            }
        } else {
            break;
        }
    }
    long long dec = (exp_neg ? -static_cast<long long>(exp_val) : static_cast<long long>(exp_val)) + exp_extra +
                    static_cast<long long>(pend_int);
    if (dec > 1000000000) {
        dec = 1000000000;
    } else if (dec < -1000000000) {
        dec = -1000000000;
    }
    *result = zn_decimal_exp(static_cast<int>(dec), static_cast<zn_float_t>(mant));
    return p;
}

// ---- Formatting ----

static const uint32_t pow10_u32[] = {1u, 10u, 100u, 1000u, 10000u, 100000u, 1000000u, 10000000u, 100000000u, 1000000000u};

static int count_digits(uint32_t m) {
    int n = 1;
    while (n < 10 && m >= pow10_u32[n]) {
        ++n;
    }
    return n;
}

// Reads M * 10^dec back as the parser does with its text: trailing zeros are not digits to it.
static zn_float_t read_back(uint32_t m, int dec) {
    if (m == 0) {
        return 0.0f;
    }
    while (m % 10 == 0) {
        m /= 10;
        ++dec;
    }
    return zn_decimal_exp(dec, static_cast<zn_float_t>(m));
}

// -1, 0, 1: the candidate reads back below, to, or above the target's stored word.
static int cmp_read_back(uint32_t m, int dec, uint32_t target_key) {
    uint32_t key = float_bits(read_back(m, dec)) >> 2;
    return key < target_key ? -1 : (key > target_key ? 1 : 0);
}

// The n-digit mantissa of af (positive, finite, non-zero) whose text reads back to af's stored
// word, or the closest one when none does. e is af's decimal exponent. Returns true when exact.
static bool find_mantissa(zn_float_t af, int e, int n, uint32_t *m_out) {
    int dec = e - (n - 1); // the mantissa's unit is 10^dec
    uint32_t key = float_bits(af) >> 2;
    zn_float_t x = zn_decimal_exp(-dec, af);
    if (!(x < 4.0e9f)) {
        x = 4.0e9f;
    }
    uint32_t m0 = static_cast<uint32_t>(x + 0.5f);
    if (m0 == 0) {
        m0 = 1;
    }
    int c0 = cmp_read_back(m0, dec, key);
    if (c0 == 0) {
        *m_out = m0;
        return true;
    }
    // Bracket the crossing: lo reads back below the target, hi at or above it (or the reverse
    // search), widening the step each time; the estimate is off by a few hundred units at most.
    uint32_t lo, hi;
    uint32_t step = 1;
    if (c0 < 0) {
        lo = m0;
        hi = m0 + step;
        for (int i = 0; i < 24 && cmp_read_back(hi, dec, key) < 0; ++i) {
            lo = hi;
            step *= 2;
            hi = m0 + step;
        }
    } else {
        hi = m0;
        lo = m0 > step ? m0 - step : 0;
        int c = 1;
        for (int i = 0; i < 24 && lo > 0 && (c = cmp_read_back(lo, dec, key)) > 0; ++i) {
            hi = lo;
            step *= 2;
            lo = m0 > step ? m0 - step : 0;
        }
        if (lo > 0 && c == 0) {
            *m_out = lo;
            return true;
        }
    }
    // Smallest candidate in (lo, hi] that reads back at or above the target.
    while (hi - lo > 1) {
        uint32_t mid = lo + (hi - lo) / 2;
        if (cmp_read_back(mid, dec, key) < 0) {
            lo = mid;
        } else {
            hi = mid;
        }
    }
    if (cmp_read_back(hi, dec, key) == 0) {
        *m_out = hi;
        return true;
    }
    // No exact text with n digits: the closer of the two neighbours (a mantissa ending in 0 on
    // a tie, which keeps the text short).
    if (lo == 0) {
        *m_out = hi;
        return false;
    }
    // Distances on the scaled estimate: a neighbour may read back as infinity.
    zn_float_t dlo = x - static_cast<zn_float_t>(lo);
    zn_float_t dhi = static_cast<zn_float_t>(hi) - x;
    if (dlo < dhi || (dlo == dhi && lo % 10 == 0)) {
        *m_out = lo;
    } else {
        *m_out = hi;
    }
    return false;
}

// Bounded writer: never passes the end of the caller's buffer (one byte kept for the NUL).
typedef struct _fbuf_t {
    char *s;
    char *end;
} fbuf_t;

static inline void put(fbuf_t *b, char c) {
    if (b->s < b->end) {
        *b->s++ = c;
    }
}

static void put_digits(fbuf_t *b, const char *d, int from, int to, int ndig) {
    // Digits from..to-1 of the digit string, zeros past its end.
    for (int i = from; i < to; ++i) {
        put(b, i < ndig ? d[i] : '0');
    }
}

static void put_exponent(fbuf_t *b, char e_char, int e) {
    put(b, e_char);
    put(b, e < 0 ? '-' : '+');
    unsigned u = e < 0 ? static_cast<unsigned>(-e) : static_cast<unsigned>(e);
    if (u >= 100) {
        put(b, static_cast<char>('0' + u / 100));
        u %= 100;
    }
    put(b, static_cast<char>('0' + u / 10));
    put(b, static_cast<char>('0' + u % 10));
}

int zn_format_float(zn_float_t f, char *buf, size_t buf_size, char fmt, int prec, char sign) {
    if (buf_size <= 18) {
        __builtin_trap(); // the callers' buffers are fixed and large enough
    }
    fbuf_t b = {buf, buf + buf_size - 1};
    uint32_t bits = float_bits(f);
    bool is_nan = f != f;
    if ((bits >> 31) && !is_nan) {
        put(&b, '-');
        f = -f;
    } else if (sign) {
        put(&b, sign);
    }
    bool upper = fmt >= 'A' && fmt <= 'Z';
    char lfmt = static_cast<char>(upper ? fmt + ('a' - 'A') : fmt);
    if (is_nan || isinf(f)) {
        const char *t = is_nan ? (upper ? "NAN" : "nan") : (upper ? "INF" : "inf");
        while (*t) {
            put(&b, *t++);
        }
        *b.s = '\0';
        return static_cast<int>(b.s - buf);
    }
    enum { MODE_FIXED, MODE_GENERAL, MODE_EXP } mode =
        lfmt == 'f' ? MODE_FIXED : (lfmt == 'e' ? MODE_EXP : MODE_GENERAL);
    int room = static_cast<int>(buf_size) - 3;
    int fixed_limit; // general mode: fixed notation for exponents below this
    int target;      // significant digits asked for
    if (prec < 0) {
        prec = 6;
    }
    bool repr = prec == ZN_FLOAT_REPR_PREC;
    if (repr) {
        mode = MODE_GENERAL;
        prec = 9;
        fixed_limit = 16;
    } else {
        if (prec > room) {
            prec = room;
        }
        fixed_limit = prec == 0 ? 1 : prec;
    }

    // Decimal exponent: 10^e <= f < 10^(e+1).
    int e = 0;
    if (f != 0) {
        int bexp = static_cast<int>((float_bits(f) >> 23) & 0xff) - 127;
        e = static_cast<int>(floorf(static_cast<zn_float_t>(bexp) * 0.30103f));
        for (int i = 0; i < 4 && e < 38 && f >= zn_decimal_exp(e + 1, 1.0f); ++i) {
            ++e;
        }
        for (int i = 0; i < 4 && f < zn_decimal_exp(e, 1.0f); ++i) {
            --e;
        }
    }

    if (mode == MODE_FIXED && e >= 1 && prec + e + 2 > room) {
        // Too wide for fixed notation: general with one more digit.
        mode = MODE_GENERAL;
        prec = prec + 1;
        fixed_limit = prec;
    }
    switch (mode) {
        case MODE_EXP:
            target = prec + 1;
            break;
        case MODE_GENERAL:
            target = prec == 0 ? 1 : prec;
            break;
        default:
            target = e + 1 + prec;
            break;
    }

    // The significant digits.
    char digits[12];
    int ndig;
    if (f == 0) {
        digits[0] = '0';
        ndig = 1;
        e = 0;
    } else if (target <= 0) {
        // Fixed notation with the value below the last place: 0 or one unit of it.
        bool one = zn_decimal_exp(prec, f) >= 0.5f;
        digits[0] = one ? '1' : '0';
        ndig = 1;
        e = one ? -prec : 0;
    } else {
        int n_max = target < 9 ? target : 9;
        int n = n_max < 6 ? n_max : 6;
        uint32_t m = 0;
        for (; n <= n_max; ++n) {
            if (find_mantissa(f, e, n, &m) || n == n_max) {
                break;
            }
        }
        // Rounding may have carried into a further digit (or the estimate fallen short): the
        // digit string's own length moves the exponent of its first digit.
        int actual = count_digits(m);
        e += actual - n;
        if (actual > n && mode != MODE_FIXED) {
            m = (m + 5) / 10; // the carried value ends in a zero: nothing is lost
            actual = n;
        }
        if (mode == MODE_FIXED) {
            target = e + 1 + prec;
        }
        for (int i = actual; i-- > 0;) {
            digits[i] = static_cast<char>('0' + m % 10);
            m /= 10;
        }
        ndig = actual;
        if (mode == MODE_GENERAL) {
            // Trailing zeros are never shown in general notation.
            while (ndig > 1 && digits[ndig - 1] == '0') {
                --ndig;
            }
        }
    }

    char e_char = upper ? 'E' : 'e';
    if (mode == MODE_FIXED) {
        if (e >= 0) {
            put_digits(&b, digits, 0, e + 1, ndig);
            if (prec > 0) {
                put(&b, '.');
                put_digits(&b, digits, e + 1, e + 1 + prec, ndig);
            }
        } else {
            put(&b, '0');
            if (prec > 0) {
                put(&b, '.');
                int zeros = -e - 1;
                for (int i = 0; i < prec; ++i) {
                    int di = i - zeros;
                    put(&b, di >= 0 && di < ndig ? digits[di] : '0');
                }
            }
        }
    } else if (mode == MODE_GENERAL && e >= -4 && e < fixed_limit) {
        if (e < 0) {
            put(&b, '0');
            put(&b, '.');
            for (int i = 0; i < -e - 1; ++i) {
                put(&b, '0');
            }
            put_digits(&b, digits, 0, ndig, ndig);
        } else {
            put_digits(&b, digits, 0, e + 1, ndig);
            if (ndig > e + 1) {
                put(&b, '.');
                put_digits(&b, digits, e + 1, ndig, ndig);
            }
        }
    } else {
        put(&b, digits[0]);
        int frac = mode == MODE_EXP ? prec : ndig - 1;
        if (frac > 0) {
            put(&b, '.');
            put_digits(&b, digits, 1, 1 + frac, ndig);
        }
        put_exponent(&b, e_char, e);
    }
    *b.s = '\0';
    return static_cast<int>(b.s - buf);
}
