// int: small ints live in the object word; big ints are heap objects holding an mpz.
#pragma once

#include "py/mpz.h"
#include "py/obj.h"

typedef struct _zn_obj_int_t {
    zn_obj_base_t base;
    mpz_t mpz;
} zn_obj_int_t;

// A new big int holding zero.
zn_obj_int_t *zn_obj_int_new_mpz(void);
// A big int from unsigned bytes.
zn_obj_t zn_obj_int_from_bytes_impl(bool big_endian, size_t len, const byte *buf);

int zn_obj_int_sign(zn_obj_t self_in);
// A big int rounded to single precision (declared with the core makers in py/obj.h).
// zn_float_t zn_obj_int_as_float_impl(zn_const_obj_t self_in);

// Writes the digits of an int into *buf (replaced by a larger heap buffer when *buf_size is too
// small; the caller frees it when it differs from its own) and returns the first character, with
// *fmt_size the length. base 2..36; digits above 9 are base_char - 10 + d; prefix (or NULL) goes
// between the sign and the digits; comma (0 for none) separates groups of 3 (base 10) or 4.
char *zn_obj_int_formatted(char **buf, size_t *buf_size, size_t *fmt_size, zn_const_obj_t self_in, int base,
                           const char *prefix, char base_char, char comma);
// The decimal digits of u (at most 10), written so that they end just before end; returns the
// first digit.
char *zn_uint_decimal_digits(uint32_t u, char *end);

// len bytes of two's complement (sign-extended). With overflow_check, a value that does not fit
// raises OverflowError; without it, the low bytes are written. Returns false when it did not fit.
bool zn_obj_int_to_bytes(zn_obj_t self_in, size_t len, byte *buf, bool big_endian, bool is_signed, bool overflow_check);
// The overflow rule for machine integers written into n bytes (raises OverflowError).
void zn_small_int_buffer_overflow_check(zn_int_t val, size_t nbytes, bool is_signed);

// Exact comparison of an int with a float for the comparison operators (op LESS..NOT_EQUAL):
// True or False; NaN compares unequal to everything.
zn_obj_t zn_obj_int_compare_float(zn_binary_op_t op, zn_obj_t int_in, zn_float_t f);
// pow(base, exp, mod) for ints: exp non-negative, mod non-zero (raises otherwise).
zn_obj_t zn_obj_int_pow3(zn_obj_t base, zn_obj_t exponent, zn_obj_t modulus);

void zn_obj_int_print(const zn_print_t *print, zn_obj_t self_in, zn_print_kind_t kind);
zn_obj_t zn_obj_int_make_new(const zn_obj_type_t *type_in, size_t n_args, size_t n_kw, const zn_obj_t *args);
zn_obj_t zn_obj_int_unary_op(zn_unary_op_t op, zn_obj_t o_in);
zn_obj_t zn_obj_int_binary_op(zn_binary_op_t op, zn_obj_t lhs_in, zn_obj_t rhs_in);
