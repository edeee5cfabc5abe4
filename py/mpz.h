// Arbitrary-precision integers: sign and magnitude in 16-bit digits, least significant first.
//
// The engine knows nothing of Python objects. Digit arrays live on the collected heap; a fixed
// mpz uses a caller array (two digits on the machine stack for a small int) and is never grown.
// Every operation writes its destination, which may be one of its operands. Allocation failure
// raises MemoryError (m_malloc); nothing else raises here: callers test zero divisors, negative
// shift counts and the like before calling.
#pragma once

#include "py/misc.h"

typedef uint16_t mpz_dig_t;
typedef uint32_t mpz_dbl_dig_t;
typedef int32_t mpz_dbl_dig_signed_t;
#define MPZ_DIG_SIZE (16)
#define MPZ_DIG_MASK (0xffffu)
// Digits an mpz may hold (the width of the alloc field).
#define MPZ_MAX_DIGITS ((size_t(1) << 30) - 1)

typedef struct _mpz_t {
    uint32_t neg : 1;       // the value is negative (never set for zero)
    uint32_t fixed_dig : 1; // dig belongs to someone else: never grown or freed
    uint32_t alloc : 30;    // digits allocated
    size_t len;             // digits in use; the top one is non-zero; 0 means zero
    mpz_dig_t *dig;
} mpz_t;

// Digits needed for any 32-bit value (fixed storage of a small int).
#define MPZ_NUM_DIG_FOR_INT (2)
#define MPZ_NUM_DIG_FOR_LL (4)

// ---- Life cycle ----
void mpz_init_zero(mpz_t *z);
void mpz_init_from_int(mpz_t *z, zn_int_t val);
// Writes a 32-bit magnitude into two digits; returns the digits in use (0 to 2).
static inline size_t mpn_from_u32(mpz_dig_t *dig, uint32_t u) {
    dig[0] = static_cast<mpz_dig_t>(u);
    dig[1] = static_cast<mpz_dig_t>(u >> 16);
    return dig[1] ? 2 : u ? 1 : 0;
}
// A fixed mpz over the caller's digits (dig_alloc of at least MPZ_NUM_DIG_FOR_INT) holding val;
// inline, as every operator with a small operand makes one.
static inline void mpz_init_fixed_from_int(mpz_t *z, mpz_dig_t *dig, size_t dig_alloc, zn_int_t val) {
    z->neg = val < 0;
    z->fixed_dig = 1;
    z->alloc = static_cast<uint32_t>(dig_alloc);
    z->len = mpn_from_u32(dig, val < 0 ? 0u - static_cast<uint32_t>(val) : static_cast<uint32_t>(val));
    z->dig = dig;
}
void mpz_deinit(mpz_t *z);
mpz_t *mpz_clone(const mpz_t *src);
void mpz_free(mpz_t *z);
void mpz_set(mpz_t *dest, const mpz_t *src);

// ---- Setting ----
void mpz_set_from_int(mpz_t *z, zn_int_t val);
void mpz_set_from_ll(mpz_t *z, long long val, bool is_signed);
void mpz_set_from_float(mpz_t *z, zn_float_t src); // src finite; truncated toward zero
// Reads digits of base (2..36) until a byte that is not one; returns the bytes used.
size_t mpz_set_from_str(mpz_t *z, const char *str, size_t len, bool neg, unsigned int base);
void mpz_set_from_bytes(mpz_t *z, bool big_endian, size_t len, const byte *buf);

static inline bool mpz_is_zero(const mpz_t *z) { return z->len == 0; }
static inline bool mpz_is_neg(const mpz_t *z) { return z->neg != 0; }

// ---- Arithmetic (dest may be an operand) ----
void mpz_abs_inpl(mpz_t *dest, const mpz_t *z);
void mpz_neg_inpl(mpz_t *dest, const mpz_t *z);
void mpz_not_inpl(mpz_t *dest, const mpz_t *z);
void mpz_shl_inpl(mpz_t *dest, const mpz_t *lhs, size_t rhs);
void mpz_shr_inpl(mpz_t *dest, const mpz_t *lhs, size_t rhs);
void mpz_add_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs);
void mpz_sub_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs);
void mpz_and_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs);
void mpz_or_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs);
void mpz_xor_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs);
void mpz_mul_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs);
void mpz_pow_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs);
// (lhs ** rhs) % mod with mod non-zero and rhs non-negative; the result has mod's sign.
void mpz_pow3_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs, const mpz_t *mod);
// Floor division: the quotient rounds toward negative infinity, the remainder has rhs's sign.
// rhs must be non-zero; dest_quo and dest_rem must be distinct. Either (not both) may be NULL
// when only the other result is wanted.
void mpz_divmod_inpl(mpz_t *dest_quo, mpz_t *dest_rem, const mpz_t *lhs, const mpz_t *rhs);

// ---- Reading ----
int mpz_cmp(const mpz_t *lhs, const mpz_t *rhs);
zn_int_t mpz_hash(const mpz_t *z);
bool mpz_as_int_checked(const mpz_t *z, zn_int_t *value);
// The magnitude's low 32 bits, negated for a negative value.
zn_int_t mpz_as_int_truncated(const mpz_t *z);
// Fits a signed 64-bit value.
bool mpz_as_ll_checked(const mpz_t *z, long long *value);
zn_float_t mpz_as_float(const mpz_t *z);
bool mpz_as_bytes(const mpz_t *z, bool big_endian, bool as_signed, size_t len, byte *buf);
size_t mpz_bit_length(const mpz_t *z);
// Compares the value with a finite float exactly: -1, 0 or 1.
int mpz_cmp_float(const mpz_t *z, zn_float_t f);
// Characters mpz_as_str_inpl may write for this value (terminator included), or 0 when that
// size does not fit size_t.
size_t mpz_as_str_size(const mpz_t *z, unsigned int base, const char *prefix, char comma);
// Writes the text in base 2..36 into str (sized by mpz_as_str_size), NUL-terminated; returns the
// number of characters.
size_t mpz_as_str_inpl(const mpz_t *z, unsigned int base, const char *prefix, char base_char, char comma, char *str);

// ---- Magnitude routines (digit arrays only); each returns the new digit count ----
int mpn_cmp(const mpz_dig_t *idig, size_t ilen, const mpz_dig_t *jdig, size_t jlen);
size_t mpn_remove_trailing_zeros(mpz_dig_t *oidig, mpz_dig_t *idig);
size_t mpn_add(mpz_dig_t *idig, const mpz_dig_t *jdig, size_t jlen, const mpz_dig_t *kdig, size_t klen);
size_t mpn_sub(mpz_dig_t *idig, const mpz_dig_t *jdig, size_t jlen, const mpz_dig_t *kdig, size_t klen);
size_t mpn_shr(mpz_dig_t *idig, mpz_dig_t *jdig, size_t jlen, size_t n);
