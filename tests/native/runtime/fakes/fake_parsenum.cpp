// Number literals (their own area): not reached by these tests.
#define ZN_FAKE __attribute__((weak))
#include "py/parsenum.h"
#include "py/runtime.h"

ZN_FAKE zn_obj_t zn_parse_num_integer(const char *str, size_t len, int base, struct _zn_lexer_t *lex) {
    zn_raise_msg(&zn_type_NotImplementedError, nullptr);
}
ZN_FAKE zn_obj_t zn_parse_num_decimal(const char *str, size_t len, bool allow_imag, bool force_complex, struct _zn_lexer_t *lex) {
    zn_raise_msg(&zn_type_NotImplementedError, nullptr);
}
