// Number text to Python numbers: integer literals of every base, floats and imaginary numbers.
// With a lexer, errors become SyntaxError at the lexer's token line.
#pragma once

#include "py/obj.h"
#include "py/formatfloat.h"

struct _zn_lexer_t;

// base 0 (from the prefix) or 2..36.
zn_obj_t zn_parse_num_integer(const char *str, size_t len, int base, struct _zn_lexer_t *lex);
// Bytes of prefix to skip (0 or 2); updates *base (0 becomes 10, or 1 after a leading zero).
size_t zn_parse_num_base(const char *str, size_t len, int *base);
zn_obj_t zn_parse_num_decimal(const char *str, size_t len, bool allow_imag, bool force_complex, struct _zn_lexer_t *lex);
