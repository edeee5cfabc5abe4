// Arbitrary-precision integer engine (see mpz.h).
//
// No function here holds an object with a destructor: an allocation may raise MemoryError by an
// nlr jump out of any of them (temporaries are then left to the collector).
#include "py/mpz.h"

#include <math.h>

#include "supervisor/shared/background_callback.h"

// ---- Storage ----

ZN_NORETURN static void mpz_size_fail(void) {
    m_malloc_fail(SIZE_MAX);
}

// Checked a + b for digit counts.
static inline size_t dig_add(size_t a, size_t b) {
    size_t r;
    if (__builtin_add_overflow(a, b, &r) || r > MPZ_MAX_DIGITS) {
        mpz_size_fail();
    }
    return r;
}

// Digit arrays hold no pointers: the collector does not scan them.
static mpz_dig_t *mpz_alloc_dig(size_t n) {
    if (n > MPZ_MAX_DIGITS) {
        mpz_size_fail();
    }
    return static_cast<mpz_dig_t *>(m_malloc_without_collect(n * sizeof(mpz_dig_t)));
}

// Makes room for at least need digits (exactly that many, minimum 2), keeping the contents.
static void mpz_need_dig(mpz_t *z, size_t need) {
    if (need < MPZ_NUM_DIG_FOR_INT) {
        need = MPZ_NUM_DIG_FOR_INT;
    }
    if (need > MPZ_MAX_DIGITS) {
        mpz_size_fail();
    }
    if (z->dig == nullptr || z->alloc < need) {
        // A fixed mpz is sized by its owner for every value it may take.
        if (z->fixed_dig) {
            __builtin_trap();
        }
        // A first array is a plain allocation (what reallocating nothing amounts to).
        z->dig = z->dig == nullptr ? mpz_alloc_dig(need) : m_renew_n<mpz_dig_t>(z->dig, need);
        z->alloc = static_cast<uint32_t>(need);
    }
}

void mpz_init_zero(mpz_t *z) {
    z->neg = 0;
    z->fixed_dig = 0;
    z->alloc = 0;
    z->len = 0;
    z->dig = nullptr;
}

void mpz_init_from_int(mpz_t *z, zn_int_t val) {
    mpz_init_zero(z);
    mpz_set_from_int(z, val);
}

void mpz_deinit(mpz_t *z) {
    if (z != nullptr && !z->fixed_dig) {
        m_free(z->dig);
        z->dig = nullptr;
        z->alloc = 0;
    }
}

mpz_t *mpz_clone(const mpz_t *src) {
    mpz_t *z = m_new_obj(mpz_t);
    mpz_init_zero(z);
    size_t n = src->len < MPZ_NUM_DIG_FOR_INT ? MPZ_NUM_DIG_FOR_INT : src->len;
    z->dig = mpz_alloc_dig(n);
    z->alloc = static_cast<uint32_t>(n);
    z->neg = src->neg;
    z->len = src->len;
    if (src->len) {
        memcpy(z->dig, src->dig, src->len * sizeof(mpz_dig_t));
    }
    return z;
}

void mpz_free(mpz_t *z) {
    if (z != nullptr) {
        mpz_deinit(z);
        m_free(z);
    }
}

void mpz_set(mpz_t *dest, const mpz_t *src) {
    if (dest == src) {
        return;
    }
    mpz_need_dig(dest, src->len);
    dest->len = src->len;
    dest->neg = src->neg;
    if (src->len) {
        memmove(dest->dig, src->dig, src->len * sizeof(mpz_dig_t));
    }
}

// ---- 32-bit limbs ----
// The inner loops of multiplication, short division and decimal conversion work on pairs of
// digits (digit 2k low, 2k + 1 high): a quarter of the steps of digit-by-digit loops.

// Both targets are little-endian: a limb is the two digits' bytes read as one word (digit arrays
// are only 2-aligned, and the copy compiles to one unaligned load or store).
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "limbs are read as little-endian words");
static inline uint32_t limb_get(const mpz_dig_t *p) {
    uint32_t v;
    memcpy(&v, p, sizeof(v));
    return v;
}
static inline void limb_put(mpz_dig_t *p, uint32_t v) { memcpy(p, &v, sizeof(v)); }

// ---- Magnitude routines ----

int mpn_cmp(const mpz_dig_t *idig, size_t ilen, const mpz_dig_t *jdig, size_t jlen) {
    if (ilen != jlen) {
        return ilen < jlen ? -1 : 1;
    }
    while (ilen-- > 0) {
        if (idig[ilen] != jdig[ilen]) {
            return idig[ilen] < jdig[ilen] ? -1 : 1;
        }
    }
    return 0;
}

// oidig: start of the array, idig: one past the last digit in use.
size_t mpn_remove_trailing_zeros(mpz_dig_t *oidig, mpz_dig_t *idig) {
    while (idig > oidig && idig[-1] == 0) {
        --idig;
    }
    return static_cast<size_t>(idig - oidig);
}

// The add and subtract loops go two digits (one limb) a step; each position is read before it
// is written, so i may be j or k.

#if defined(__i386__)
// The processor's carry flag runs through the loop (inc leaves it alone), two limbs a step,
// indexed from the end of the arrays: a third of the instructions of the 64-bit sums the
// compiler makes of the portable form. INSN is adcl or sbbl; x counts the limbs up to 0.
#define LIMBS_CARRY_LOOP(INSN)                                                                     \
    __asm__ volatile("addl $-1, %[c]\n\t" /* carry flag = carry in */                                \
                     "1:\n\t"                                                                       \
                     "movl (%[j],%[x],4), %[t]\n\t" INSN " (%[k],%[x],4), %[t]\n\t"                  \
                     "movl %[t], (%[i],%[x],4)\n\t"                                                 \
                     "movl 4(%[j],%[x],4), %[t]\n\t" INSN " 4(%[k],%[x],4), %[t]\n\t"                \
                     "movl %[t], 4(%[i],%[x],4)\n\t"                                                \
                     "incl %[x]\n\t"                                                                \
                     "incl %[x]\n\t"                                                                \
                     "jnz 1b\n\t"                                                                   \
                     "sbbl %[c], %[c]\n\t"                                                          \
                     "negl %[c]"                                                                    \
                     : [t] "=&r"(t), [c] "+r"(carry), [x] "+r"(x)                                   \
                     : [i] "r"(i), [j] "r"(j), [k] "r"(k)                                           \
                     : "cc", "memory")
#endif

// i = j + k (SUB: j - k) over n limbs with a carry (borrow) of 0 or 1 coming in; returns the one
// going out.
template <bool SUB>
static inline uint32_t limbs_add_sub_n(mpz_dig_t *i, const mpz_dig_t *j, const mpz_dig_t *k, size_t n, uint32_t carry) {
#if defined(__i386__)
    if (n & 1) {
        // An odd limb first; then pairs.
        uint64_t a = limb_get(j), b = limb_get(k);
        uint64_t t = SUB ? a - b - carry : a + b + carry;
        limb_put(i, static_cast<uint32_t>(t));
        carry = static_cast<uint32_t>(t >> 32) & 1u;
        i += 2;
        j += 2;
        k += 2;
    }
    if (n >= 2) {
        uint32_t t;
        int32_t x = -static_cast<int32_t>(n & ~size_t(1));
        i += 2 * (n & ~size_t(1));
        j += 2 * (n & ~size_t(1));
        k += 2 * (n & ~size_t(1));
        if (SUB) {
            LIMBS_CARRY_LOOP("sbbl");
        } else {
            LIMBS_CARRY_LOOP("adcl");
        }
    }
#else
    for (size_t p = 0; p < 2 * n; p += 2) {
        uint64_t a = limb_get(j + p), b = limb_get(k + p);
        uint64_t t = SUB ? a - b - carry : a + b + carry;
        limb_put(i + p, static_cast<uint32_t>(t));
        carry = static_cast<uint32_t>(t >> 32) & 1u;
    }
#endif
    return carry;
}

// i = j + k with jlen >= klen; i has room for jlen + 1 digits.
size_t mpn_add(mpz_dig_t *idig, const mpz_dig_t *jdig, size_t jlen, const mpz_dig_t *kdig, size_t klen) {
    size_t p = klen & ~size_t(1);
    uint32_t carry = limbs_add_sub_n<false>(idig, jdig, kdig, klen / 2, 0);
    if (p < klen) {
        uint32_t t = static_cast<uint32_t>(jdig[p]) + kdig[p] + carry;
        idig[p++] = static_cast<mpz_dig_t>(t);
        carry = t >> MPZ_DIG_SIZE;
    }
    // The rest of j with the carry, which soon stops (then a plain copy, unless i is j).
    for (; carry != 0 && p < jlen; ++p) {
        uint32_t t = static_cast<uint32_t>(jdig[p]) + 1;
        idig[p] = static_cast<mpz_dig_t>(t);
        carry = t >> MPZ_DIG_SIZE;
    }
    if (p < jlen) {
        if (idig != jdig) {
            memcpy(idig + p, jdig + p, (jlen - p) * sizeof(mpz_dig_t));
        }
        p = jlen;
    }
    if (carry) {
        idig[p++] = static_cast<mpz_dig_t>(carry);
    }
    return p;
}

// i = j - k with j >= k in magnitude.
size_t mpn_sub(mpz_dig_t *idig, const mpz_dig_t *jdig, size_t jlen, const mpz_dig_t *kdig, size_t klen) {
    size_t p = klen & ~size_t(1);
    uint32_t borrow = limbs_add_sub_n<true>(idig, jdig, kdig, klen / 2, 0);
    if (p < klen) {
        uint32_t t = static_cast<uint32_t>(jdig[p]) - kdig[p] - borrow;
        idig[p++] = static_cast<mpz_dig_t>(t);
        borrow = t >> 31;
    }
    // The rest of j less the borrow, which soon stops (then a plain copy, unless i is j).
    for (; borrow != 0 && p < jlen; ++p) {
        uint32_t t = static_cast<uint32_t>(jdig[p]) - 1;
        idig[p] = static_cast<mpz_dig_t>(t);
        borrow = t >> 31;
    }
    if (p < jlen && idig != jdig) {
        memcpy(idig + p, jdig + p, (jlen - p) * sizeof(mpz_dig_t));
    }
    return mpn_remove_trailing_zeros(idig, idig + jlen);
}

// i = j >> n (magnitude, truncated); i may be j. Returns the new length.
size_t mpn_shr(mpz_dig_t *idig, mpz_dig_t *jdig, size_t jlen, size_t n) {
    size_t n_whole = n / MPZ_DIG_SIZE;
    unsigned n_part = n % MPZ_DIG_SIZE;
    if (n_whole >= jlen) {
        return 0;
    }
    size_t out = jlen - n_whole;
    const mpz_dig_t *src = jdig + n_whole;
    // Two digits a step, from the limb of them and the digit above (each read before it is
    // written, as i never passes the source position), then the last one or two alone.
    size_t i = 0;
    if (n_part == 0) {
        memmove(idig, src, out * sizeof(mpz_dig_t));
    } else {
        for (; i + 2 < out; i += 2) {
            uint32_t w = (limb_get(src + i) >> n_part) | (static_cast<uint32_t>(src[i + 2]) << (32 - n_part));
            limb_put(idig + i, w);
        }
        for (; i + 1 < out; ++i) {
            idig[i] = static_cast<mpz_dig_t>(limb_get(src + i) >> n_part);
        }
        idig[out - 1] = static_cast<mpz_dig_t>(src[out - 1] >> n_part);
    }
    return mpn_remove_trailing_zeros(idig, idig + out);
}

// (hi * 2^32 + lo) / d with hi < d, so that the quotient fits 32 bits; *rem gets the remainder.
static inline uint32_t div_limb(uint32_t hi, uint32_t lo, uint32_t d, uint32_t *rem) {
#if defined(__i386__) || defined(__x86_64__)
    // The processor divides 64 by 32 bits in one instruction; the library call is far slower.
    uint32_t q, r;
    __asm__("divl %4" : "=a"(q), "=d"(r) : "a"(lo), "d"(hi), "rm"(d));
    *rem = r;
    return q;
#else
    uint64_t v = (static_cast<uint64_t>(hi) << 32) | lo;
    *rem = static_cast<uint32_t>(v % d);
    return static_cast<uint32_t>(v / d);
#endif
}

// Inner loops of multiplication over n limbs: d * limb + limb + carry < 2^64, so the carry
// between limbs is one word. Each returns the carry out of the top.
// dd = ld * d.
__attribute__((noinline)) static uint32_t mpn_mul_limbs(mpz_dig_t *dd, const mpz_dig_t *ld, size_t n, uint32_t d) {
    uint32_t carry = 0;
#if defined(__i386__)
    // The first n % 4 limbs one at a time, then four a step with the carry in a register and
    // the arrays indexed from their end (x counts the limbs up to 0).
    for (size_t j = n & 3; j > 0; --j, ld += 2, dd += 2) {
        uint64_t t = static_cast<uint64_t>(d) * limb_get(ld) + carry;
        limb_put(dd, static_cast<uint32_t>(t));
        carry = static_cast<uint32_t>(t >> 32);
    }
    if (n >= 4) {
        int32_t x = -static_cast<int32_t>(n & ~size_t(3));
        const mpz_dig_t *s = ld + 2 * (n & ~size_t(3));
        mpz_dig_t *o = dd + 2 * (n & ~size_t(3));
#define MUL_LIMB_STEP(OFF)                                                                         \
    "movl %[d], %%eax\n\t"                                                                          \
    "mull " OFF "(%[s],%[x],4)\n\t"                                                                 \
    "addl %[c], %%eax\n\t"                                                                          \
    "adcl $0, %%edx\n\t"                                                                            \
    "movl %%eax, " OFF "(%[o],%[x],4)\n\t"                                                          \
    "movl %%edx, %[c]\n\t"
        __asm__ volatile("1:\n\t" MUL_LIMB_STEP("0") MUL_LIMB_STEP("4") MUL_LIMB_STEP("8") MUL_LIMB_STEP("12")
                         "addl $4, %[x]\n\t"
                         "jnz 1b"
                         : [c] "+r"(carry), [x] "+r"(x)
                         : [s] "r"(s), [o] "r"(o), [d] "rm"(d)
                         : "eax", "edx", "cc", "memory");
#undef MUL_LIMB_STEP
    }
#else
    // Four limbs a step, then the rest one at a time.
    for (const mpz_dig_t *end = ld + 2 * (n & ~size_t(3)); ld < end; ld += 8, dd += 8) {
        uint64_t t = static_cast<uint64_t>(d) * limb_get(ld) + carry;
        limb_put(dd, static_cast<uint32_t>(t));
        t = static_cast<uint64_t>(d) * limb_get(ld + 2) + static_cast<uint32_t>(t >> 32);
        limb_put(dd + 2, static_cast<uint32_t>(t));
        t = static_cast<uint64_t>(d) * limb_get(ld + 4) + static_cast<uint32_t>(t >> 32);
        limb_put(dd + 4, static_cast<uint32_t>(t));
        t = static_cast<uint64_t>(d) * limb_get(ld + 6) + static_cast<uint32_t>(t >> 32);
        limb_put(dd + 6, static_cast<uint32_t>(t));
        carry = static_cast<uint32_t>(t >> 32);
    }
    for (size_t j = n & 3; j > 0; --j, ld += 2, dd += 2) {
        uint64_t t = static_cast<uint64_t>(d) * limb_get(ld) + carry;
        limb_put(dd, static_cast<uint32_t>(t));
        carry = static_cast<uint32_t>(t >> 32);
    }
#endif
    return carry;
}

// dd += ld * d.
__attribute__((noinline)) static uint32_t mpn_addmul_limbs(mpz_dig_t *dd, const mpz_dig_t *ld, size_t n, uint32_t d) {
    uint32_t carry = 0;
    // Two limbs a step, then the last one alone.
    for (const mpz_dig_t *end = ld + 2 * (n & ~size_t(1)); ld < end; ld += 4, dd += 4) {
        uint64_t t = static_cast<uint64_t>(d) * limb_get(ld) + limb_get(dd) + carry;
        limb_put(dd, static_cast<uint32_t>(t));
        t = static_cast<uint64_t>(d) * limb_get(ld + 2) + limb_get(dd + 2) + static_cast<uint32_t>(t >> 32);
        limb_put(dd + 2, static_cast<uint32_t>(t));
        carry = static_cast<uint32_t>(t >> 32);
    }
    if (n & 1) {
        uint64_t t = static_cast<uint64_t>(d) * limb_get(ld) + limb_get(dd) + carry;
        limb_put(dd, static_cast<uint32_t>(t));
        carry = static_cast<uint32_t>(t >> 32);
    }
    return carry;
}

// dd (n = llen + rlen digits) = ld * rd, both non-empty, dd apart from both operands:
// schoolbook over 32-bit limbs. The first row is written (no zeroing beforehand); later rows
// add into it. The background callbacks run between rows so that very long products keep the
// console and displays alive.
static void mpn_mul(mpz_dig_t *dd, const mpz_dig_t *ld, size_t llen, const mpz_dig_t *rd, size_t rlen) {
    // The longer operand runs in the inner loop: a big number times a small one is one row.
    if (rlen > llen) {
        const mpz_dig_t *t = ld;
        ld = rd;
        rd = t;
        size_t tl = llen;
        llen = rlen;
        rlen = tl;
    }
    size_t n = llen + rlen;
    size_t lfull = llen / 2;
    for (size_t i = 0; i < rlen; i += 2) {
        uint32_t d = rd[i];
        if (i + 1 < rlen) {
            d |= static_cast<uint32_t>(rd[i + 1]) << MPZ_DIG_SIZE;
        }
        mpz_dig_t *row = dd + i;
        size_t p = 2 * lfull;
        if (i == 0) {
            // The row fills llen + 2 digits (or all n, when rhs is one digit: the product then
            // fits them); the digits above it start at zero.
            uint64_t carry = mpn_mul_limbs(row, ld, lfull, d);
            if (llen & 1) {
                carry += static_cast<uint64_t>(d) * ld[p];
                row[p] = static_cast<mpz_dig_t>(carry);
                carry >>= MPZ_DIG_SIZE;
                ++p;
            }
            size_t top = llen + 2 < n ? llen + 2 : n;
            for (; p < top; ++p) {
                row[p] = static_cast<mpz_dig_t>(carry);
                carry >>= MPZ_DIG_SIZE;
            }
            if (top < n) {
                memset(row + top, 0, (n - top) * sizeof(mpz_dig_t));
            }
        } else if (d != 0) {
            // Row i adds d * ld at digit i.
            uint64_t carry = mpn_addmul_limbs(row, ld, lfull, d);
            if (llen & 1) {
                carry += static_cast<uint64_t>(d) * ld[p] + row[p];
                row[p] = static_cast<mpz_dig_t>(carry);
                carry >>= MPZ_DIG_SIZE;
                ++p;
            }
            // The positions above the row are still zero (rows advance two digits at a time);
            // the carry never reaches past the product's n digits.
            for (; carry != 0 && i + p < n; ++p) {
                row[p] = static_cast<mpz_dig_t>(carry);
                carry >>= MPZ_DIG_SIZE;
            }
        }
        // Served once per digit of rhs, two digits to a row.
        background_callback_run_all();
        if (i + 1 < rlen) {
            background_callback_run_all();
        }
    }
}

static void limbs_from_digits(uint32_t *out, const mpz_dig_t *dig, size_t len);

// dd (2 * alen digits) = ad squared: each cross product once, doubled, plus the squares of the
// limbs; about half the limb products of a general multiplication. Works on a limb copy of the
// operand. The background callbacks run once per digit, as in a multiplication.
static void mpn_sqr(mpz_dig_t *dd, const mpz_dig_t *ad, size_t alen) {
    size_t nl = (alen + 1) / 2;
    size_t words = dig_add(dig_add(nl, nl), nl);
    uint32_t *a = static_cast<uint32_t *>(m_malloc_without_collect(words * sizeof(uint32_t)));
    uint32_t *r = a + nl;
    limbs_from_digits(a, ad, alen);
    // Row i adds a[i] * a[i + 1 ..] at limb 2i + 1; the limb above each row is still free.
    r[0] = 0;
    r[2 * nl - 1] = 0;
    for (size_t i = 0; i < nl; ++i) {
        if (i + 1 < nl) {
            mpz_dig_t *row = reinterpret_cast<mpz_dig_t *>(r + 2 * i + 1);
            const mpz_dig_t *src = reinterpret_cast<const mpz_dig_t *>(a + i + 1);
            r[i + nl] = i == 0 ? mpn_mul_limbs(row, src, nl - 1, a[0]) : mpn_addmul_limbs(row, src, nl - i - 1, a[i]);
        }
        background_callback_run_all();
        if (2 * i + 1 < alen) {
            background_callback_run_all();
        }
    }
    // Double the cross products and add the squares.
    uint32_t bit = 0;
    uint64_t c = 0;
    for (size_t i = 0; i < nl; ++i) {
        uint64_t sq = static_cast<uint64_t>(a[i]) * a[i];
        uint32_t lo = r[2 * i], hi = r[2 * i + 1];
        uint32_t dlo = (lo << 1) | bit;
        uint32_t dhi = (hi << 1) | (lo >> 31);
        bit = hi >> 31;
        c += static_cast<uint64_t>(dlo) + static_cast<uint32_t>(sq);
        r[2 * i] = static_cast<uint32_t>(c);
        c >>= 32;
        c += static_cast<uint64_t>(dhi) + static_cast<uint32_t>(sq >> 32);
        r[2 * i + 1] = static_cast<uint32_t>(c);
        c >>= 32;
    }
    // The square fits 2 * alen digits (the limbs above are zero).
    memcpy(dd, r, 2 * alen * sizeof(mpz_dig_t));
    m_free(a);
}

// dd = ld * rd (see mpn_mul), squaring when both are the same digits and long enough to pay.
static void mpn_mul_or_sqr(mpz_dig_t *dd, const mpz_dig_t *ld, size_t llen, const mpz_dig_t *rd, size_t rlen) {
    if (ld == rd && llen == rlen && llen >= 8) {
        mpn_sqr(dd, ld, llen);
    } else {
        mpn_mul(dd, ld, llen, rd, rlen);
    }
}

// ---- Setting ----

void mpz_set_from_int(mpz_t *z, zn_int_t val) {
    if (val == 0) {
        z->neg = 0;
        z->len = 0;
        return;
    }
    mpz_need_dig(z, MPZ_NUM_DIG_FOR_INT);
    uint32_t uval;
    if (val < 0) {
        z->neg = 1;
        uval = 0u - static_cast<uint32_t>(val);
    } else {
        z->neg = 0;
        uval = static_cast<uint32_t>(val);
    }
    z->len = mpn_from_u32(z->dig, uval);
}

void mpz_set_from_ll(mpz_t *z, long long val, bool is_signed) {
    unsigned long long uval;
    if (is_signed && val < 0) {
        uval = 0ull - static_cast<unsigned long long>(val);
        z->neg = 1;
    } else {
        uval = static_cast<unsigned long long>(val);
        z->neg = 0;
    }
    if (uval == 0) {
        z->neg = 0;
        z->len = 0;
        return;
    }
    // Exactly the digits the value needs.
    size_t n = (64 - static_cast<size_t>(__builtin_clzll(uval)) + (MPZ_DIG_SIZE - 1)) / MPZ_DIG_SIZE;
    mpz_need_dig(z, n);
    for (size_t i = 0; i < n; ++i) {
        z->dig[i] = static_cast<mpz_dig_t>(uval);
        uval >>= 16;
    }
    z->len = n;
}

void mpz_set_from_float(mpz_t *z, zn_float_t src) {
    uint32_t bits;
    memcpy(&bits, &src, sizeof(bits));
    bool neg = (bits >> 31) != 0;
    int exp = static_cast<int>((bits >> 23) & 0xff);
    uint32_t frc = bits & 0x7fffff;
    if (exp < 127 || exp == 255) {
        // Magnitude below 1 (infinity and NaN are refused by the callers).
        z->neg = 0;
        z->len = 0;
        return;
    }
    if (exp == 127) {
        mpz_set_from_int(z, neg ? -1 : 1);
        return;
    }
    uint32_t sig = frc | 0x800000u;
    int pos = exp - 150; // bit position of the significand's lowest bit
    if (pos <= 0) {
        mpz_set_from_int(z, 0);
        uint32_t v = sig >> (-pos);
        mpz_set_from_ll(z, static_cast<long long>(v), false);
    } else {
        size_t ndig = static_cast<size_t>(exp - 111) / 16;
        mpz_need_dig(z, ndig);
        for (size_t i = 0; i < ndig; ++i) {
            z->dig[i] = 0;
        }
        size_t whole = static_cast<size_t>(pos) / 16;
        unsigned part = static_cast<unsigned>(pos) % 16;
        unsigned long long v = static_cast<unsigned long long>(sig) << part; // at most 39 bits
        for (size_t i = whole; i < ndig && v; ++i) {
            z->dig[i] = static_cast<mpz_dig_t>(v);
            v >>= 16;
        }
        z->len = mpn_remove_trailing_zeros(z->dig, z->dig + ndig);
    }
    z->neg = (neg && z->len) ? 1 : 0;
}

static inline unsigned digit_value(byte c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    c |= 0x20;
    if (c >= 'a' && c <= 'z') {
        return c - 'a' + 10;
    }
    return 99;
}

size_t mpz_set_from_str(mpz_t *z, const char *str, size_t len, bool neg, unsigned int base) {
    // Each character adds at most 6 bits: len / 2 + 1 digits always suffice.
    size_t need = dig_add(len / 2, 1);
    mpz_need_dig(z, need);
    z->len = 0;
    const byte *p = reinterpret_cast<const byte *>(str);
    const byte *top = p + len;
    // Characters are gathered in chunks whose value stays below 2^32: value = value * base^k + chunk,
    // a limb at a time.
    while (p < top) {
        uint32_t mult = 1;
        uint32_t chunk = 0;
        while (p < top && mult <= 0xffffffffu / base) {
            unsigned v = digit_value(*p);
            if (v >= base) {
                break;
            }
            chunk = chunk * base + v;
            mult *= base;
            ++p;
        }
        if (mult == 1) {
            break;
        }
        mpz_dig_t *d = z->dig;
        size_t len = z->len;
        uint64_t carry = chunk;
        size_t i = 0;
        for (; i + 2 <= len; i += 2) {
            carry += static_cast<uint64_t>(mult) * limb_get(d + i);
            limb_put(d + i, static_cast<uint32_t>(carry));
            carry >>= 32;
        }
        if (i < len) {
            carry += static_cast<uint64_t>(mult) * d[i];
            d[i] = static_cast<mpz_dig_t>(carry);
            carry >>= MPZ_DIG_SIZE;
        }
        while (carry) {
            d[len++] = static_cast<mpz_dig_t>(carry);
            carry >>= MPZ_DIG_SIZE;
        }
        z->len = len;
        if (p < top && digit_value(*p) >= base) {
            break;
        }
    }
    z->neg = (neg && z->len) ? 1 : 0;
    return static_cast<size_t>(p - reinterpret_cast<const byte *>(str));
}

void mpz_set_from_bytes(mpz_t *z, bool big_endian, size_t len, const byte *buf) {
    size_t ndig = len / 2 + (len & 1);
    mpz_need_dig(z, ndig);
    for (size_t i = 0; i < ndig; ++i) {
        z->dig[i] = 0;
    }
    for (size_t i = 0; i < len; ++i) {
        // i counts bytes from the least significant end.
        byte b = big_endian ? buf[len - 1 - i] : buf[i];
        z->dig[i / 2] |= static_cast<mpz_dig_t>(b << (8 * (i & 1)));
    }
    z->len = mpn_remove_trailing_zeros(z->dig, z->dig + ndig);
    z->neg = 0;
}

// ---- Sign and simple arithmetic ----

void mpz_abs_inpl(mpz_t *dest, const mpz_t *z) {
    mpz_set(dest, z);
    dest->neg = 0;
}

void mpz_neg_inpl(mpz_t *dest, const mpz_t *z) {
    mpz_set(dest, z);
    if (dest->len) {
        dest->neg ^= 1;
    }
}

// Magnitude plus one, in place (dest has room for one more digit).
static void mpn_inc(mpz_t *dest) {
    for (size_t i = 0; i < dest->len; ++i) {
        if (++dest->dig[i] != 0) {
            return;
        }
    }
    dest->dig[dest->len++] = 1;
}

// Magnitude minus one, in place (magnitude non-zero).
static void mpn_dec(mpz_t *dest) {
    for (size_t i = 0; i < dest->len; ++i) {
        if (dest->dig[i]-- != 0) {
            break;
        }
    }
    dest->len = mpn_remove_trailing_zeros(dest->dig, dest->dig + dest->len);
}

void mpz_not_inpl(mpz_t *dest, const mpz_t *z) {
    // ~x == -x - 1
    if (z->len == 0) {
        mpz_set_from_int(dest, -1);
        return;
    }
    size_t n = dig_add(z->len, 1);
    mpz_need_dig(dest, n);
    mpz_set(dest, z);
    if (dest->neg) {
        mpn_dec(dest);
        dest->neg = 0;
    } else {
        mpn_inc(dest);
        dest->neg = 1;
    }
}

void mpz_shl_inpl(mpz_t *dest, const mpz_t *lhs, size_t rhs) {
    if (lhs->len == 0 || rhs == 0) {
        mpz_set(dest, lhs);
        return;
    }
    size_t n_whole = rhs / MPZ_DIG_SIZE;
    unsigned n_part = rhs % MPZ_DIG_SIZE;
    size_t out = dig_add(dig_add(lhs->len, n_whole), 1);
    mpz_need_dig(dest, out);
    bool neg = lhs->neg;
    size_t ilen = lhs->len;
    // From the top down, so dest may be lhs.
    mpz_dig_t *d = dest->dig;
    const mpz_dig_t *s = lhs->dig;
    mpz_dig_t top = 0;
    for (size_t i = ilen; i-- > 0;) {
        mpz_dbl_dig_t v = (static_cast<mpz_dbl_dig_t>(top) << MPZ_DIG_SIZE) | s[i];
        d[i + n_whole + 1] = static_cast<mpz_dig_t>(v >> (MPZ_DIG_SIZE - n_part));
        top = s[i];
    }
    d[n_whole] = static_cast<mpz_dig_t>(static_cast<mpz_dbl_dig_t>(top) << n_part);
    for (size_t i = 0; i < n_whole; ++i) {
        d[i] = 0;
    }
    dest->len = mpn_remove_trailing_zeros(d, d + out);
    dest->neg = neg;
}

void mpz_shr_inpl(mpz_t *dest, const mpz_t *lhs, size_t rhs) {
    if (lhs->len == 0 || rhs == 0) {
        mpz_set(dest, lhs);
        return;
    }
    bool neg = lhs->neg;
    bool lost = false;
    size_t n_whole = rhs / MPZ_DIG_SIZE;
    if (neg) {
        // Any 1 bit shifted out makes the (negative) result one further from zero.
        size_t scan = n_whole < lhs->len ? n_whole : lhs->len;
        for (size_t i = 0; i < scan && !lost; ++i) {
            lost = lhs->dig[i] != 0;
        }
        if (!lost && n_whole < lhs->len) {
            unsigned n_part = rhs % MPZ_DIG_SIZE;
            lost = (lhs->dig[n_whole] & ((1u << n_part) - 1u)) != 0;
        }
    }
    // The digits kept, and one more for the rounding of a negative value.
    mpz_need_dig(dest, (n_whole < lhs->len ? lhs->len - n_whole : 0) + neg);
    dest->len = mpn_shr(dest->dig, lhs->dig, lhs->len, rhs);
    if (neg) {
        if (lost || dest->len == 0) {
            mpn_inc(dest);
        }
        dest->neg = 1;
    } else {
        dest->neg = 0;
    }
}

// dest = |lhs| + |rhs| or |lhs| - |rhs| with the sign rules of signed addition.
static void mpz_add_sub(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs, bool rhs_neg) {
    bool lneg = lhs->neg;
    if (mpn_cmp(lhs->dig, lhs->len, rhs->dig, rhs->len) < 0) {
        const mpz_t *t = lhs;
        lhs = rhs;
        rhs = t;
        bool tn = lneg;
        lneg = rhs_neg;
        rhs_neg = tn;
    }
    size_t llen = lhs->len;
    mpz_need_dig(dest, dig_add(llen, 1));
    // dest may alias lhs or rhs: mpn_add / mpn_sub read each position before writing it.
    if (lneg == rhs_neg) {
        dest->len = mpn_add(dest->dig, lhs->dig, llen, rhs->dig, rhs->len);
    } else {
        dest->len = mpn_sub(dest->dig, lhs->dig, llen, rhs->dig, rhs->len);
    }
    dest->neg = (lneg && dest->len) ? 1 : 0;
}

void mpz_add_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs) {
    mpz_add_sub(dest, lhs, rhs, rhs->neg);
}

void mpz_sub_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs) {
    mpz_add_sub(dest, lhs, rhs, !rhs->neg);
}

// ---- Bitwise operations in infinite two's complement ----

enum bitop_t { BITOP_AND, BITOP_OR, BITOP_XOR };

static void mpz_bitop(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs, bitop_t op) {
    if (lhs->len < rhs->len) {
        const mpz_t *t = lhs;
        lhs = rhs;
        rhs = t;
    }
    bool lneg = lhs->neg;
    bool rneg = rhs->neg;
    bool res_neg;
    switch (op) {
        case BITOP_AND:
            res_neg = lneg && rneg;
            break;
        case BITOP_OR:
            res_neg = lneg || rneg;
            break;
        default:
            res_neg = lneg != rneg;
            break;
    }
    size_t n = lhs->len;
    size_t rlen = rhs->len;
    if (op == BITOP_AND && !rneg) {
        // And with a non-negative value has no bits above that value's.
        n = rlen;
    }
    mpz_need_dig(dest, dig_add(n, 1)); // may move dest's digits, which lhs or rhs may share
    const mpz_dig_t *ld = lhs->dig;
    const mpz_dig_t *rd = rhs->dig;
    mpz_dig_t *dd = dest->dig; // may alias ld or rd: each position is read before it is written
    mpz_dbl_dig_t lmask = lneg ? MPZ_DIG_MASK : 0, rmask = rneg ? MPZ_DIG_MASK : 0, dmask = res_neg ? MPZ_DIG_MASK : 0;
    mpz_dbl_dig_t lcarry = lneg, rcarry = rneg, dcarry = res_neg;
    for (size_t i = 0; i < n; ++i) {
        mpz_dbl_dig_t a = (ld[i] ^ lmask) + lcarry;
        lcarry = a >> MPZ_DIG_SIZE;
        mpz_dbl_dig_t b = ((i < rlen ? rd[i] : 0u) ^ rmask) + rcarry;
        rcarry = b >> MPZ_DIG_SIZE;
        mpz_dbl_dig_t r;
        switch (op) {
            case BITOP_AND:
                r = a & b;
                break;
            case BITOP_OR:
                r = a | b;
                break;
            default:
                r = a ^ b;
                break;
        }
        r = ((r & MPZ_DIG_MASK) ^ dmask) + dcarry;
        dcarry = r >> MPZ_DIG_SIZE;
        dd[i] = static_cast<mpz_dig_t>(r);
    }
    if (dcarry && res_neg) {
        dd[n++] = 1;
    }
    dest->len = mpn_remove_trailing_zeros(dd, dd + n);
    dest->neg = (res_neg && dest->len) ? 1 : 0;
}

void mpz_and_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs) { mpz_bitop(dest, lhs, rhs, BITOP_AND); }
void mpz_or_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs) { mpz_bitop(dest, lhs, rhs, BITOP_OR); }
void mpz_xor_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs) { mpz_bitop(dest, lhs, rhs, BITOP_XOR); }

// ---- Multiplication, power ----

void mpz_mul_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs) {
    if (lhs->len == 0 || rhs->len == 0) {
        mpz_set_from_int(dest, 0);
        return;
    }
    size_t n = dig_add(lhs->len, rhs->len);
    bool neg = lhs->neg != rhs->neg;
    if (lhs == dest || rhs == dest) {
        // The product goes to a new array, which then replaces dest's (an operand is read to the
        // end).
        mpz_dig_t *prod = mpz_alloc_dig(n < MPZ_NUM_DIG_FOR_INT ? MPZ_NUM_DIG_FOR_INT : n);
        mpn_mul_or_sqr(prod, lhs->dig, lhs->len, rhs->dig, rhs->len);
        size_t len = mpn_remove_trailing_zeros(prod, prod + n);
        if (dest->fixed_dig) {
            mpz_need_dig(dest, len);
            memcpy(dest->dig, prod, len * sizeof(mpz_dig_t));
            m_free(prod);
        } else {
            m_free(dest->dig);
            dest->dig = prod;
            dest->alloc = static_cast<uint32_t>(n < MPZ_NUM_DIG_FOR_INT ? MPZ_NUM_DIG_FOR_INT : n);
        }
        dest->len = len;
        dest->neg = neg;
        return;
    }
    mpz_need_dig(dest, n);
    mpz_dig_t *dd = dest->dig;
    mpn_mul_or_sqr(dd, lhs->dig, lhs->len, rhs->dig, rhs->len);
    dest->len = mpn_remove_trailing_zeros(dd, dd + n);
    dest->neg = neg;
}

void mpz_pow_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs) {
    if (rhs->neg) {
        mpz_set_from_int(dest, 0);
        return;
    }
    if (rhs->len == 0) {
        mpz_set_from_int(dest, 1);
        return;
    }
    if (lhs->len == 0) {
        mpz_set_from_int(dest, 0);
        return;
    }
    mpz_t *x = mpz_clone(lhs);
    mpz_t *n = mpz_clone(rhs);
    mpz_set_from_int(dest, 1);
    while (n->len > 0) {
        if (n->dig[0] & 1) {
            mpz_mul_inpl(dest, dest, x);
        }
        n->len = mpn_shr(n->dig, n->dig, n->len, 1);
        if (n->len == 0) {
            break;
        }
        mpz_mul_inpl(x, x, x);
    }
    mpz_free(x);
    mpz_free(n);
}

void mpz_pow3_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs, const mpz_t *mod) {
    mpz_t *x = mpz_clone(lhs);
    mpz_t *n = mpz_clone(rhs);
    mpz_t *m = mpz_clone(mod);
    mpz_t *acc = m_new_obj(mpz_t);
    mpz_init_from_int(acc, 1);
    mpz_divmod_inpl(nullptr, acc, acc, m);
    mpz_divmod_inpl(nullptr, x, x, m);
    while (n->len > 0) {
        if (n->dig[0] & 1) {
            mpz_mul_inpl(acc, acc, x);
            mpz_divmod_inpl(nullptr, acc, acc, m);
        }
        n->len = mpn_shr(n->dig, n->dig, n->len, 1);
        if (n->len == 0) {
            break;
        }
        mpz_mul_inpl(x, x, x);
        mpz_divmod_inpl(nullptr, x, x, m);
    }
    mpz_set(dest, acc);
    mpz_free(acc);
    mpz_free(x);
    mpz_free(n);
    mpz_free(m);
}

// ---- Division ----

// ---- Long division over 32-bit limbs ----

// len digits as (len + 1) / 2 limbs.
static void limbs_from_digits(uint32_t *out, const mpz_dig_t *dig, size_t len) {
    for (size_t i = 0; i < len / 2; ++i) {
        out[i] = limb_get(dig + 2 * i);
    }
    if (len & 1) {
        out[len / 2] = dig[len - 1];
    }
}

// Writes n limbs into z as digits, without leading zeros (z grows to what they need).
static void digits_from_limbs(mpz_t *z, const uint32_t *in, size_t n) {
    while (n > 0 && in[n - 1] == 0) {
        --n;
    }
    size_t len = n == 0 ? 0 : 2 * n - ((in[n - 1] >> MPZ_DIG_SIZE) == 0 ? 1 : 0);
    mpz_need_dig(z, len);
    for (size_t i = 0; i < len / 2; ++i) {
        limb_put(z->dig + 2 * i, in[i]);
    }
    if (len & 1) {
        z->dig[len - 1] = static_cast<mpz_dig_t>(in[len / 2]);
    }
    z->len = len;
}

// u -= v * q over n limbs; returns what is still to be taken from the limb above. The borrow
// of each limb is folded into the product's carry (their sum always fits a word).
ZN_NOINLINE static uint32_t mpn_submul_limbs(uint32_t *u, const uint32_t *v, size_t n, uint32_t q) {
    uint32_t carry = 0;
    for (size_t i = 0; i < n; ++i) {
        uint64_t p = static_cast<uint64_t>(q) * v[i] + carry;
        uint32_t lo = static_cast<uint32_t>(p);
        uint32_t ui = u[i];
        carry = static_cast<uint32_t>(p >> 32) + (ui < lo ? 1u : 0u);
        u[i] = ui - lo;
    }
    return carry;
}

// Normalised long division (the divisor's top bit set): u (m + n + 1 limbs) by v (n >= 2 limbs).
// q receives m + 1 limbs; u is replaced by the remainder in its low n limbs.
static void mpn_div_limbs(uint32_t *u, size_t m, const uint32_t *v, size_t n, uint32_t *q) {
    const uint32_t vtop = v[n - 1], vnext = v[n - 2];
    for (size_t j = m + 1; j-- > 0;) {
        // Estimate from the window's top two limbs, refined with the next one: it is then at
        // most one too large.
        uint32_t uhi = u[j + n], ulo = u[j + n - 1];
        uint64_t qhat, rhat;
        if (uhi >= vtop) {
            qhat = 0xffffffffu;
            rhat = ((static_cast<uint64_t>(uhi) << 32) | ulo) - qhat * vtop;
        } else {
            uint32_t r;
            qhat = div_limb(uhi, ulo, vtop, &r);
            rhat = r;
        }
        while (rhat <= 0xffffffffu && qhat * vnext > ((rhat << 32) | u[j + n - 2])) {
            --qhat;
            rhat += vtop;
        }
        // Subtract qhat * v from the window.
        uint32_t carry = mpn_submul_limbs(u + j, v, n, static_cast<uint32_t>(qhat));
        uint32_t top = u[j + n];
        u[j + n] = top - carry;
        if (top < carry) {
            // The window went negative: one too large; adding the divisor back carries out of
            // the top and cancels the borrow.
            --qhat;
            uint64_t c = 0;
            for (size_t i = 0; i < n; ++i) {
                c += static_cast<uint64_t>(u[j + i]) + v[i];
                u[j + i] = static_cast<uint32_t>(c);
                c >>= 32;
            }
            u[j + n] += static_cast<uint32_t>(c);
        }
        q[j] = static_cast<uint32_t>(qhat);
    }
}

// Magnitudes |lhs| / |rhs| with |lhs| > |rhs| and rhs of more than one limb: the quotient into
// dest_quo (unless NULL), the remainder into dest_rem (unless NULL); signs are the caller's.
// Returns whether the remainder is non-zero. Both operands are read into scratch limbs first,
// so the destinations may be either of them.
static bool mpz_divmod_long(mpz_t *dest_quo, mpz_t *dest_rem, const mpz_t *lhs, const mpz_t *rhs) {
    size_t nl = (lhs->len + 1) / 2, n = (rhs->len + 1) / 2, m = nl - n;
    // One block for the dividend (one limb more), the divisor and the quotient.
    size_t words = dig_add(dig_add(nl, n), m + 2);
    uint32_t *u = static_cast<uint32_t *>(m_malloc_without_collect(words * sizeof(uint32_t)));
    uint32_t *v = u + nl + 1;
    uint32_t *q = v + n;
    limbs_from_digits(u, lhs->dig, lhs->len);
    u[nl] = 0;
    limbs_from_digits(v, rhs->dig, rhs->len);
    // Shift both so that the divisor's top bit is set.
    unsigned s = static_cast<unsigned>(__builtin_clz(v[n - 1]));
    if (s) {
        for (size_t i = n; i-- > 1;) {
            v[i] = (v[i] << s) | (v[i - 1] >> (32 - s));
        }
        v[0] <<= s;
        u[nl] = u[nl - 1] >> (32 - s);
        for (size_t i = nl; i-- > 1;) {
            u[i] = (u[i] << s) | (u[i - 1] >> (32 - s));
        }
        u[0] <<= s;
    }
    mpn_div_limbs(u, m, v, n, q);
    if (s) {
        for (size_t i = 0; i + 1 < n; ++i) {
            u[i] = (u[i] >> s) | (u[i + 1] << (32 - s));
        }
        u[n - 1] >>= s;
    }
    if (dest_quo != nullptr) {
        digits_from_limbs(dest_quo, q, m + 1);
    }
    bool rem_nonzero = false;
    for (size_t i = 0; i < n && !rem_nonzero; ++i) {
        rem_nonzero = u[i] != 0;
    }
    if (dest_rem != nullptr) {
        digits_from_limbs(dest_rem, u, n);
    }
    m_free(u);
    return rem_nonzero;
}

// quo (len digits of room) = num / d for a divisor of at most 32 bits, by 32-bit limbs from the
// top; returns the remainder. quo may be num.
static uint32_t mpn_div_limb(mpz_dig_t *quo, const mpz_dig_t *num, size_t len, uint32_t d) {
    uint32_t rem = 0;
    size_t i = len;
    if (i & 1) {
        // The top digit on its own.
        --i;
        quo[i] = static_cast<mpz_dig_t>(div_limb(0, num[i], d, &rem));
    }
    while (i > 0) {
        i -= 2;
        limb_put(quo + i, div_limb(rem, limb_get(num + i), d, &rem));
    }
    return rem;
}

// The remainder of num / d for a divisor of at most 32 bits (the quotient is not kept).
static uint32_t mpn_mod_limb(const mpz_dig_t *num, size_t len, uint32_t d) {
    uint32_t rem = 0;
    size_t i = len;
    if (i & 1) {
        --i;
        rem = num[i] % d;
    }
    while (i > 0) {
        i -= 2;
        div_limb(rem, limb_get(num + i), d, &rem);
    }
    return rem;
}

// ---- Division with a short quotient ----
// Operands of nearly the same length (the spigots and digit extractions of number programs)
// have a quotient of a few bits, decided by their top 64 bits alone: no scratch copies, no
// normalising shifts, and the remainder, when wanted, in one pass over the divisor's digits.

// The bits of a non-zero magnitude.
static inline size_t mpn_bits(const mpz_dig_t *d, size_t len) {
    return len * MPZ_DIG_SIZE - static_cast<size_t>(__builtin_clz(static_cast<unsigned>(d[len - 1])) - 16);
}

// floor(magnitude / 2^s), for an s below the magnitude's bits that leaves at most 64 of them.
static uint64_t mpn_bits_from(const mpz_dig_t *d, size_t len, size_t s) {
    size_t i = s / MPZ_DIG_SIZE;
    unsigned sh = static_cast<unsigned>(s % MPZ_DIG_SIZE);
    size_t top = len < i + 5 ? len : i + 5;
    uint64_t hi = 0; // digits i + 1 to i + 4; the bits shifted out of it are zero
    for (size_t k = top; k-- > i + 1;) {
        hi = (hi << MPZ_DIG_SIZE) | d[k];
    }
    return (hi << (MPZ_DIG_SIZE - sh)) | (d[i] >> sh);
}

// The quotient |l| / |r| (|l| > |r|, r of three digits or more) when it is below 2^31 and the
// operands' top 64 bits decide it: with lt and rt their values from the same bit up, it lies
// in [lt / (rt + 1), lt / rt], one value when hi = lt / rt also has hi * (rt + 1) <= lt. False
// when the quotient may be larger or the bracket holds two values: the long division decides.
static bool mpn_short_quotient(const mpz_dig_t *ld, size_t llen, const mpz_dig_t *rd, size_t rlen, uint32_t *q) {
    size_t lb = mpn_bits(ld, llen), rb = mpn_bits(rd, rlen);
    if (lb - rb > 30) {
        return false;
    }
    size_t s = lb > 64 ? lb - 64 : 0;
    uint64_t lt = mpn_bits_from(ld, llen, s), rt = mpn_bits_from(rd, rlen, s); // rt: 34 bits or more
    uint64_t hi = lt / rt;
    uint64_t top;
    if (s != 0 && (__builtin_add_overflow(hi * rt, hi, &top) || top > lt)) {
        return false;
    }
    *q = static_cast<uint32_t>(hi);
    return true;
}

// out = (ld - rd * q) modulo 2^(16 n): the remainder of a quotient q known exact, which is
// below the divisor of n digits. out may be ld or rd (each position is read before it is
// written).
static void mpn_submul_low(mpz_dig_t *out, const mpz_dig_t *ld, const mpz_dig_t *rd, size_t n, uint32_t q) {
    uint32_t carry = 0; // still to be taken from the next position: product carry and borrow
    size_t p = 0;
    for (; p + 2 <= n; p += 2) {
        uint64_t prod = static_cast<uint64_t>(q) * limb_get(rd + p) + carry;
        uint32_t lo = static_cast<uint32_t>(prod), l = limb_get(ld + p);
        carry = static_cast<uint32_t>(prod >> 32) + (l < lo ? 1u : 0u);
        limb_put(out + p, l - lo);
    }
    if (p < n) {
        out[p] = static_cast<mpz_dig_t>(ld[p] - static_cast<uint32_t>(static_cast<uint64_t>(q) * rd[p] + carry));
    }
}

// Whether ld == rd * q modulo 2^(16 n): for a quotient q known exact, whether the remainder is
// zero. Most remainders differ in their first limb.
static bool mpn_mul_equals_low(const mpz_dig_t *ld, const mpz_dig_t *rd, size_t n, uint32_t q) {
    uint32_t carry = 0;
    size_t p = 0;
    for (; p + 2 <= n; p += 2) {
        uint64_t prod = static_cast<uint64_t>(q) * limb_get(rd + p) + carry;
        if (static_cast<uint32_t>(prod) != limb_get(ld + p)) {
            return false;
        }
        carry = static_cast<uint32_t>(prod >> 32);
    }
    return p == n || static_cast<mpz_dig_t>(static_cast<uint64_t>(q) * rd[p] + carry) == ld[p];
}

void mpz_divmod_inpl(mpz_t *dest_quo, mpz_t *dest_rem, const mpz_t *lhs, const mpz_t *rhs) {
    bool lneg = lhs->neg, rneg = rhs->neg;
    int c = mpn_cmp(lhs->dig, lhs->len, rhs->dig, rhs->len);
    // The divisor is needed after the remainder is written (the sign fix-up), and dest_quo or
    // dest_rem may be rhs: keep it aside, in a fixed mpz when it is one limb.
    mpz_t den_fixed;
    mpz_dig_t den_fixed_dig[MPZ_NUM_DIG_FOR_INT];
    const mpz_t *den = &den_fixed;
    mpz_t *den_copy = nullptr;
    bool rem_nonzero;
    uint32_t q;
    if (c > 0 && rhs->len != 0 && rhs->len <= 2) {
        // A divisor of one limb: short division, without scratch copies.
        uint32_t d = rhs->dig[0];
        if (rhs->len == 2) {
            d |= static_cast<uint32_t>(rhs->dig[1]) << MPZ_DIG_SIZE;
        }
        den_fixed.neg = rneg;
        den_fixed.fixed_dig = 1;
        den_fixed.alloc = MPZ_NUM_DIG_FOR_INT;
        den_fixed.len = rhs->len;
        den_fixed.dig = den_fixed_dig;
        limb_put(den_fixed_dig, d);
        size_t numlen = lhs->len;
        uint32_t r;
        if (dest_quo == nullptr) {
            r = mpn_mod_limb(lhs->dig, numlen, d);
        } else {
            // dest_quo may be lhs: growing keeps the digits, and the division works in place.
            mpz_need_dig(dest_quo, numlen);
            r = mpn_div_limb(dest_quo->dig, lhs->dig, numlen, d);
            dest_quo->len = mpn_remove_trailing_zeros(dest_quo->dig, dest_quo->dig + numlen);
        }
        rem_nonzero = r != 0;
        if (dest_rem != nullptr) {
            mpz_need_dig(dest_rem, 2);
            limb_put(dest_rem->dig, r);
            dest_rem->len = r == 0 ? 0 : (r >> MPZ_DIG_SIZE) != 0 ? 2 : 1;
        }
    } else {
        // The divisor is needed after the results are written (the sign fix-up of the
        // remainder): a copy when one of them is rhs.
        if (dest_rem != nullptr && (dest_quo == rhs || dest_rem == rhs)) {
            den = den_copy = mpz_clone(rhs);
        } else {
            den = rhs;
        }
        if (c < 0) {
            rem_nonzero = lhs->len != 0;
            if (dest_rem != nullptr) {
                mpz_set(dest_rem, lhs);
            }
            if (dest_quo != nullptr) {
                mpz_set_from_int(dest_quo, 0);
            }
        } else if (c == 0) {
            rem_nonzero = false;
            if (dest_quo != nullptr) {
                mpz_set_from_int(dest_quo, 1);
            }
            if (dest_rem != nullptr) {
                mpz_set_from_int(dest_rem, 0);
            }
        } else if (mpn_short_quotient(lhs->dig, lhs->len, rhs->dig, rhs->len, &q)) {
            // The remainder (below the divisor) is worked out from both operands before
            // either result is written, so the results may be the operands.
            size_t n = rhs->len;
            if (dest_rem != nullptr) {
                mpz_need_dig(dest_rem, n); // keeps the digits of dest_rem when it is an operand
                mpn_submul_low(dest_rem->dig, lhs->dig, rhs->dig, n, q);
                dest_rem->len = mpn_remove_trailing_zeros(dest_rem->dig, dest_rem->dig + n);
                rem_nonzero = dest_rem->len != 0;
            } else {
                rem_nonzero = !mpn_mul_equals_low(lhs->dig, rhs->dig, n, q);
            }
            if (dest_quo != nullptr) {
                mpz_set_from_int(dest_quo, static_cast<zn_int_t>(q));
            }
        } else {
            rem_nonzero = mpz_divmod_long(dest_quo, dest_rem, lhs, rhs);
        }
    }
    if (dest_quo != nullptr) {
        dest_quo->neg = 0;
    }
    if (dest_rem != nullptr) {
        dest_rem->neg = (lneg && dest_rem->len) ? 1 : 0;
    }
    if (lneg != rneg) {
        if (dest_quo != nullptr) {
            dest_quo->neg = dest_quo->len ? 1 : 0;
        }
        if (rem_nonzero) {
            // Floor: one further from zero, and the remainder takes the divisor's sign.
            if (dest_quo != nullptr) {
                mpz_need_dig(dest_quo, dig_add(dest_quo->len, 1));
                mpn_inc(dest_quo);
                dest_quo->neg = 1;
            }
            if (dest_rem != nullptr) {
                mpz_add_inpl(dest_rem, dest_rem, den);
            }
        }
    }
    mpz_free(den_copy);
}

// ---- Reading ----

int mpz_cmp(const mpz_t *lhs, const mpz_t *rhs) {
    if (lhs->neg != rhs->neg) {
        return lhs->neg ? -1 : 1;
    }
    int c = mpn_cmp(lhs->dig, lhs->len, rhs->dig, rhs->len);
    return lhs->neg ? -c : c;
}

zn_int_t mpz_hash(const mpz_t *z) {
    uint32_t v = 0;
    for (size_t i = z->len; i-- > 0;) {
        v = (v << MPZ_DIG_SIZE) | z->dig[i];
    }
    if (z->neg) {
        v = 0u - v;
    }
    return static_cast<zn_int_t>(v);
}

zn_int_t mpz_as_int_truncated(const mpz_t *z) {
    return mpz_hash(z);
}

bool mpz_as_int_checked(const mpz_t *z, zn_int_t *value) {
    // At most 32 bits of magnitude: 2^31 - 1 for a positive value, 2^31 for a negative one.
    if (z->len > 2) {
        return false;
    }
    uint64_t v = 0;
    for (size_t i = z->len; i-- > 0;) {
        v = (v << MPZ_DIG_SIZE) | z->dig[i];
    }
    if (v > (z->neg ? 0x80000000u : 0x7fffffffu)) {
        return false;
    }
    *value = z->neg ? static_cast<zn_int_t>(-static_cast<int64_t>(v)) : static_cast<zn_int_t>(v);
    return true;
}

bool mpz_as_ll_checked(const mpz_t *z, long long *value) {
    if (z->len > 4) {
        return false;
    }
    unsigned long long v = 0;
    for (size_t i = z->len; i-- > 0;) {
        v = (v << MPZ_DIG_SIZE) | z->dig[i];
    }
    if (z->neg) {
        if (v > (1ull << 63)) {
            return false;
        }
        *value = static_cast<long long>(0ull - v);
    } else {
        if (v > 0x7fffffffffffffffull) {
            return false;
        }
        *value = static_cast<long long>(v);
    }
    return true;
}

zn_float_t mpz_as_float(const mpz_t *z) {
    zn_float_t val = 0;
    for (size_t i = z->len; i-- > 0;) {
        val = static_cast<zn_float_t>(z->dig[i]) + val * 65536.0f;
    }
    return z->neg ? -val : val;
}

size_t mpz_bit_length(const mpz_t *z) {
    if (z->len == 0) {
        return 0;
    }
    return z->len * MPZ_DIG_SIZE - static_cast<size_t>(__builtin_clz(static_cast<unsigned>(z->dig[z->len - 1])) - 16);
}

int mpz_cmp_float(const mpz_t *z, zn_float_t f) {
    // Against the float's integer part first; equal integer parts are decided by the fraction.
    bool fneg = f < 0;
    if (z->len && z->neg != fneg) {
        return z->neg ? -1 : 1;
    }
    if (!z->len) {
        return f > 0 ? -1 : (f < 0 ? 1 : 0);
    }
    mpz_dig_t dig[9];
    mpz_t fi;
    fi.neg = 0;
    fi.fixed_dig = 1;
    fi.alloc = 9;
    fi.len = 0;
    fi.dig = dig;
    mpz_set_from_float(&fi, f);
    int c = mpn_cmp(z->dig, z->len, fi.dig, fi.len);
    if (c == 0) {
        zn_float_t fa = fneg ? -f : f;
        zn_float_t frac = fa - truncf(fa);
        c = frac > 0 ? -1 : 0;
    }
    return z->neg ? -c : c;
}

bool mpz_as_bytes(const mpz_t *z, bool big_endian, bool as_signed, size_t len, byte *buf) {
    byte *b = big_endian ? buf + len : buf;
    size_t written = 0;
    bool ok = true;
    byte ext = z->neg ? 0xff : 0x00;
    mpz_dbl_dig_t carry = z->neg ? 1 : 0;
    mpz_dbl_dig_t mask = z->neg ? 0xff : 0;
    for (size_t i = 0; i < z->len; ++i) {
        mpz_dig_t d = z->dig[i];
        for (int k = 0; k < 2; ++k) {
            mpz_dbl_dig_t v = ((d >> (8 * k)) & 0xffu) ^ mask;
            v += carry;
            carry = v >> 8;
            byte out = static_cast<byte>(v);
            if (written < len) {
                if (big_endian) {
                    *--b = out;
                } else {
                    *b++ = out;
                }
                ++written;
            } else if (out != ext) {
                ok = false;
            }
        }
    }
    if (written < len) {
        if (big_endian) {
            memset(buf, ext, len - written);
        } else {
            memset(b, ext, len - written);
        }
    } else if (ok && as_signed && len > 0) {
        byte top = big_endian ? buf[0] : buf[len - 1];
        if (((top & 0x80) != 0) != (z->neg != 0)) {
            ok = false;
        }
    }
    return ok;
}

// ---- Text ----

static unsigned floor_log2(unsigned base) {
    return 31u - static_cast<unsigned>(__builtin_clz(base));
}

size_t mpz_as_str_size(const mpz_t *z, unsigned int base, const char *prefix, char comma) {
    if (base < 2 || base > 36) {
        return 0;
    }
    size_t bits;
    if (__builtin_mul_overflow(z->len < 1 ? size_t(1) : z->len, size_t(MPZ_DIG_SIZE), &bits)) {
        return 0;
    }
    size_t digits = bits / floor_log2(base) + 1;
    size_t seps = comma ? digits / 3 : 0;
    size_t pre = prefix ? strlen(prefix) : 0;
    size_t total;
    if (__builtin_add_overflow(digits, seps, &total) || __builtin_add_overflow(total, pre + 3, &total)) {
        return 0;
    }
    return total;
}

// Emits characters from the least significant end, inserting the separator every group digits.
typedef struct _str_out_t {
    char *s;
    unsigned count;
    unsigned group;
    char comma;
} str_out_t;

static inline void str_put(str_out_t *o, char c) {
    if (o->comma && o->count && o->count % o->group == 0) {
        *o->s++ = o->comma;
    }
    *o->s++ = c;
    o->count++;
}

static inline char digit_char(unsigned d, char base_char) {
    return d < 10 ? static_cast<char>('0' + d) : static_cast<char>(base_char - 10 + static_cast<char>(d));
}

// Repeated short division by chunk = base^k (below 2^16), each remainder giving k characters;
// a constant chunk lets the compiler divide by multiplication.
template <mpz_dbl_dig_t CHUNK>
static void str_divide_loop(mpz_dig_t *dig, size_t len, unsigned base, unsigned k, mpz_dbl_dig_t chunk_rt,
                            char base_char, str_out_t *o) {
    const mpz_dbl_dig_t chunk = CHUNK ? CHUNK : chunk_rt;
    while (len > 0) {
        mpz_dbl_dig_t rem = 0;
        for (size_t i = len; i-- > 0;) {
            mpz_dbl_dig_t v = (rem << MPZ_DIG_SIZE) | dig[i];
            dig[i] = static_cast<mpz_dig_t>(v / chunk);
            rem = v % chunk;
        }
        while (len > 0 && dig[len - 1] == 0) {
            --len;
        }
        // k characters of this chunk; the last chunk drops its leading zeros.
        for (unsigned i = 0; i < k; ++i) {
            if (len == 0 && rem == 0) {
                break;
            }
            str_put(o, digit_char(rem % base, base_char));
            rem /= base;
        }
    }
}

// Decimal: repeated short division by 10^9 over 32-bit limbs, four divisions fused into one
// sweep over the limbs (each consumes the quotient limbs of the one before as they appear), so
// every sweep yields 36 characters and the four dependency chains overlap in the processor.
// One sweep of the decimal conversion: dig (len digits) becomes dig / 10^36, by four chained
// divisions by 10^9 as each limb is reached; rems gets the four remainders, lowest first. The
// remainders stay in registers.
ZN_NOINLINE static void str_decimal_sweep(mpz_dig_t *dig, size_t len, uint32_t *rems) {
    constexpr uint32_t CHUNK = 1000000000u;
    uint32_t r0 = 0, r1 = 0, r2 = 0, r3 = 0;
    mpz_dig_t *p = dig + len;
    if (len & 1) {
        // The top digit on its own.
        --p;
        uint32_t q = *p;
        q = div_limb(r0, q, CHUNK, &r0);
        q = div_limb(r1, q, CHUNK, &r1);
        q = div_limb(r2, q, CHUNK, &r2);
        q = div_limb(r3, q, CHUNK, &r3);
        *p = static_cast<mpz_dig_t>(q);
    }
    while (p > dig) {
        p -= 2;
        uint32_t q = limb_get(p);
        q = div_limb(r0, q, CHUNK, &r0);
        q = div_limb(r1, q, CHUNK, &r1);
        q = div_limb(r2, q, CHUNK, &r2);
        q = div_limb(r3, q, CHUNK, &r3);
        limb_put(p, q);
    }
    rems[0] = r0;
    rems[1] = r1;
    rems[2] = r2;
    rems[3] = r3;
}

static void str_divide_decimal(mpz_dig_t *dig, size_t len, str_out_t *o) {
    while (len > 0) {
        uint32_t rems[4];
        str_decimal_sweep(dig, len, rems);
        while (len > 0 && dig[len - 1] == 0) {
            --len;
        }
        int top = 3;
        if (len == 0) {
            // The number's last chunks: nothing above the highest non-zero one, which drops its
            // leading zeros.
            while (top > 0 && rems[top] == 0) {
                --top;
            }
        }
        for (int c = 0; c <= top; ++c) {
            uint32_t r = rems[c];
            // Nine characters a chunk, but the number's last one without its leading zeros.
            bool last = len == 0 && c == top;
            if (o->comma == 0) {
                char *out = o->s;
                if (last) {
                    do {
                        *out++ = static_cast<char>('0' + r % 10);
                        r /= 10;
                    } while (r != 0);
                } else {
                    for (int k = 0; k < 9; ++k) {
                        *out++ = static_cast<char>('0' + r % 10);
                        r /= 10;
                    }
                }
                o->count += static_cast<unsigned>(out - o->s);
                o->s = out;
                continue;
            }
            for (int k = 0; k < 9; ++k) {
                if (last && r == 0 && k > 0) {
                    break;
                }
                str_put(o, static_cast<char>('0' + r % 10));
                r /= 10;
            }
        }
    }
}

size_t mpz_as_str_inpl(const mpz_t *z, unsigned int base, const char *prefix, char base_char, char comma, char *str) {
    char *s = str;
    if (z->len == 0) {
        if (prefix) {
            while (*prefix) {
                *s++ = *prefix++;
            }
        }
        *s++ = '0';
        *s = '\0';
        return static_cast<size_t>(s - str);
    }
    str_out_t o = {s, 0, base == 10 ? 3u : 4u, comma};
    if ((base & (base - 1)) == 0) {
        // Power-of-two bases: the bits are read directly.
        unsigned bpc = floor_log2(base);
        size_t nbits = mpz_bit_length(z);
        for (size_t pos = 0; pos < nbits; pos += bpc) {
            size_t di = pos / MPZ_DIG_SIZE;
            unsigned sh = static_cast<unsigned>(pos % MPZ_DIG_SIZE);
            mpz_dbl_dig_t v = z->dig[di];
            if (di + 1 < z->len) {
                v |= static_cast<mpz_dbl_dig_t>(z->dig[di + 1]) << MPZ_DIG_SIZE;
            }
            str_put(&o, digit_char((v >> sh) & (base - 1), base_char));
        }
    } else {
        // A scratch copy of the digits: on the stack when short (printing small big ints
        // allocates nothing more).
        mpz_dig_t stack_dig[8];
        mpz_dig_t *dig = z->len <= 8 ? stack_dig : mpz_alloc_dig(z->len);
        memcpy(dig, z->dig, z->len * sizeof(mpz_dig_t));
        unsigned k = 0;
        mpz_dbl_dig_t chunk = 1;
        while (chunk * base <= MPZ_DIG_MASK) {
            chunk *= base;
            ++k;
        }
        if (base == 10) {
            str_divide_decimal(dig, z->len, &o);
        } else {
            str_divide_loop<0>(dig, z->len, base, k, chunk, base_char, &o);
        }
        if (dig != stack_dig) {
            m_free(dig);
        }
    }
    s = o.s;
    if (prefix) {
        size_t pl = strlen(prefix);
        while (pl > 0) {
            *s++ = prefix[--pl];
        }
    }
    if (z->neg) {
        *s++ = '-';
    }
    // Reverse in place.
    for (char *a = str, *b = s - 1; a < b; ++a, --b) {
        char t = *a;
        *a = *b;
        *b = t;
    }
    *s = '\0';
    return static_cast<size_t>(s - str);
}
