// Stand-ins for the int formatter, the interned-string texts and the console that the print
// engine calls (small ints only; the float formatter is the real one).
#include <stdio.h>

#include <string>

#define ZN_QSTR_DEFINE_POOL_DATA
#include "py/obj.h"
#include "py/qstr.h"

const zn_obj_type_t zn_type_int = {};
std::string fake_console;

// A line feed gains a carriage return, so "a\n" is stored as "a\r\n".
void zn_hal_stdout_tx_strn_cooked(const char *str, size_t len) {
    for (size_t i = 0; i < len; i++) {
        if (str[i] == '\n') {
            fake_console += '\r';
        }
        fake_console += str[i];
    }
}

zn_obj_t zn_obj_new_int(zn_int_t value) {
    return ZN_OBJ_NEW_SMALL_INT(value);
}

// True and False are matched by identity first; anything else is decoded as a small int with no
// type check.
zn_int_t zn_obj_get_int(zn_const_obj_t arg) {
    if (arg == zn_const_true) {
        return 1;
    }
    if (arg == zn_const_false) {
        return 0;
    }
    return ZN_OBJ_SMALL_INT_VALUE(arg);
}

int zn_obj_int_sign(zn_obj_t self_in) {
    zn_int_t v = ZN_OBJ_SMALL_INT_VALUE(self_in);
    return v < 0 ? -1 : v > 0;
}

// Digits come out lowest first and go in at the front, and n counts them without separators. With
// base 10 and a comma, 1234567 gets one once 567 is done and one after 234, giving "1,234,567".
// Other bases group by four.
char *zn_obj_int_formatted(char **buf, size_t *buf_size, size_t *fmt_size, zn_const_obj_t self_in, int base,
                           const char *prefix, char base_char, char comma) {
    zn_int_t v = ZN_OBJ_SMALL_INT_VALUE(self_in);
    // Negating as unsigned keeps the most negative 32-bit value defined: its magnitude is
    // 0x80000000.
    uint32_t mag = v < 0 ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v);
    std::string digits;
    int group = base == 10 ? 3 : 4;
    int n = 0;
    // The body runs once even for zero, which therefore prints as "0".
    do {
        if (comma && n && n % group == 0) {
            digits.insert(digits.begin(), comma);
        }
        unsigned d = mag % static_cast<unsigned>(base);
        digits.insert(digits.begin(), static_cast<char>(d < 10 ? '0' + d : base_char + d - 10));
        mag /= static_cast<unsigned>(base);
        n++;
    } while (mag);
    // The sign goes before the prefix: -255 in base 16 with "0x" and 'a' gives "-0xff".
    std::string out = (v < 0 ? "-" : "") + std::string(prefix ? prefix : "") + digits;
    // The caller's buffer is reused when the text and its terminator fit; otherwise buf and
    // buf_size are replaced. fmt_size leaves the terminator out.
    if (out.size() + 1 > *buf_size) {
        *buf_size = out.size() + 1;
        *buf = static_cast<char *>(m_malloc(*buf_size));
    }
    memcpy(*buf, out.c_str(), out.size() + 1);
    *fmt_size = out.size();
    return *buf;
}

// The build's own interned-string texts (static set, then the main pool).
static const char *const qstr_static_texts[] = {ZN_QSTR_STATIC_POOL_TEXTS};
static const char *const qstr_main_texts[] = {ZN_QSTR_MAIN_POOL_TEXTS};

// Main-pool numbers continue after the static ones, so ns maps to entry 0 of the main table. A
// number beyond both tables gives "?".
const byte *qstr_data(qstr q, size_t *len) {
    const size_t ns = sizeof(qstr_static_texts) / sizeof(qstr_static_texts[0]);
    const size_t nm = sizeof(qstr_main_texts) / sizeof(qstr_main_texts[0]);
    const char *s = q < ns ? qstr_static_texts[q] : q < ns + nm ? qstr_main_texts[q - ns] : "?";
    *len = strlen(s);
    return reinterpret_cast<const byte *>(s);
}
