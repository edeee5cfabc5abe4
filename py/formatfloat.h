// Single-precision floats to and from decimal text, without double precision: the formatter
// writes the fewest significant digits that read back to the same stored value and checks
// itself by reading its candidates back with the number parser's own arithmetic.
#pragma once

#include "py/misc.h"

// Precision that asks for the repr form: general notation with up to 9 significant digits and
// fixed notation for decimal exponents below 16.
#define ZN_FLOAT_REPR_PREC (99)

// Writes f in the format 'e', 'f', 'g' (or upper case; anything else is 'g') with precision
// prec (negative: 6; ZN_FLOAT_REPR_PREC: repr) and an optional sign character ('+' or ' ') for
// non-negative values; NUL-terminated. Returns the length. buf_size must exceed 18.
int zn_format_float(zn_float_t f, char *buf, size_t buf_size, char fmt, int prec, char sign);

// num * 10^dec_exp in single precision: 2^dec_exp by the binary exponent, 5^dec_exp by powf;
// infinity or zero (never NaN) when the binary exponent leaves the normal range.
zn_float_t zn_decimal_exp(int dec_exp, zn_float_t num);

// Reads a decimal number (digits, '.', exponent, '_' anywhere) at str; returns a pointer to the
// first byte not consumed, or NULL when the text ends right after an exponent marker or its sign.
const char *zn_parse_float_internal(const char *str, size_t len, zn_float_t *result);
