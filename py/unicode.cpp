// Character classes (ASCII table) and UTF-8 walking.
#include "py/misc.h"

namespace {

// Each class is one bit, so a character can carry several, and a test with two flags or-ed
// together accepts either.
enum : uint8_t {
    FL_PRINT = 0x01,
    FL_SPACE = 0x02,
    FL_DIGIT = 0x04,
    FL_ALPHA = 0x08,
    FL_UPPER = 0x10,
    FL_LOWER = 0x20,
    FL_XDIGIT = 0x40,
};

// Traced for 'A': FL_PRINT, FL_ALPHA, FL_UPPER and FL_XDIGIT give 0x01 | 0x08 | 0x10 | 0x40 =
// 0x59.
constexpr uint8_t attr_of(unsigned c) {
    uint8_t a = 0;
    // The whitespace controls 0x09 to 0x0D count as printable here; the other controls and 0x7F do
    // not.
    if ((c >= 0x09 && c <= 0x0D) || (c >= 0x20 && c <= 0x7E)) {
        a |= FL_PRINT;
    }
    if ((c >= 0x09 && c <= 0x0D) || c == 0x20) {
        a |= FL_SPACE;
    }
    if (c >= '0' && c <= '9') {
        a |= FL_DIGIT | FL_XDIGIT;
    }
    if (c >= 'A' && c <= 'Z') {
        a |= FL_ALPHA | FL_UPPER;
    }
    if (c >= 'a' && c <= 'z') {
        a |= FL_ALPHA | FL_LOWER;
    }
    if ((c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f')) {
        a |= FL_XDIGIT;
    }
    return a;
}

struct attr_table_t {
    uint8_t v[128];
};
constexpr attr_table_t make_attr() {
    attr_table_t t{};
    for (unsigned c = 0; c < 128; c++) {
        t.v[c] = attr_of(c);
    }
    return t;
}
constexpr attr_table_t attr = make_attr();

// The range test must come first: it keeps the index inside the 128 entries and puts non-ASCII
// characters in no class.
inline bool has(unichar c, uint8_t f) {
    return c < 128 && (attr.v[c] & f) != 0;
}

} // namespace

// E2 82 AC decodes as 0x62, stripped to 0x02, then 0x82, then 0x20AC. No length is passed, so the
// byte after the character must be readable and not a continuation byte.
unichar utf8_get_char(const byte *s) {
    unichar ord = *s++;
    if (!UTF8_IS_NONASCII(static_cast<byte>(ord))) {
        return ord;
    }
    // Strip the lead byte's leading 1-bits, then take 6 bits from each continuation byte.
    ord &= 0x7F;
    for (unichar mask = 0x40; ord & mask; mask >>= 1) {
        ord &= ~mask;
    }
    while (UTF8_IS_CONT(*s)) {
        ord = (ord << 6) | (*s++ & 0x3F);
    }
    return ord;
}

const byte *utf8_next_char(const byte *s) {
    ++s;
    while (UTF8_IS_CONT(*s)) {
        ++s;
    }
    return s;
}

// Counts the non-continuation bytes before ptr, so a ptr inside a character already includes that
// character.
size_t utf8_ptr_to_index(const byte *s, const byte *ptr) {
    size_t i = 0;
    for (; s < ptr; s++) {
        if (!UTF8_IS_CONT(*s)) {
            i++;
        }
    }
    return i;
}

// The bytes 41 C3 A9 count as 2. Only len ends the walk, so zero bytes are counted too.
size_t utf8_charlen(const byte *str, size_t len) {
    size_t n = 0;
    for (const byte *end = str + len; str < end; str++) {
        if (!UTF8_IS_CONT(*str)) {
            n++;
        }
    }
    return n;
}

// A nonzero encoding accepts ASCII only; zero checks UTF-8 lead bytes and the continuation bytes
// they call for. Empty input passes.
bool unicode_encoding_check(int encoding, const byte *p, size_t len) {
    const byte *end = p + len;
    if (encoding != 0) {
        for (; p < end; p++) {
            if (*p >= 0x80) {
                return false;
            }
        }
        return true;
    }
    while (p < end) {
        byte c = *p++;
        size_t need;
        if (c < 0x80) {
            continue;
        } else if (c < 0xC0) {
            return false; // stray continuation byte
        } else if (c < 0xE0) {
            need = 1;
        } else if (c < 0xF0) {
            need = 2;
        } else if (c < 0xF8) {
            need = 3;
        } else {
            return false;
        }
        // Checked before the loop below, which reads need bytes without testing end.
        if (static_cast<size_t>(end - p) < need) {
            return false;
        }
        for (; need > 0; need--) {
            if (!UTF8_IS_CONT(*p++)) {
                return false;
            }
        }
    }
    return true;
}

bool unichar_isspace(unichar c) { return has(c, FL_SPACE); }
bool unichar_isalpha(unichar c) { return has(c, FL_ALPHA); }
bool unichar_isprint(unichar c) { return has(c, FL_PRINT); }
bool unichar_isdigit(unichar c) { return has(c, FL_DIGIT); }
bool unichar_isxdigit(unichar c) { return has(c, FL_XDIGIT); }
// Digits pass too, so this alone does not tell whether a name may start with c.
bool unichar_isident(unichar c) { return has(c, FL_ALPHA | FL_DIGIT) || c == '_'; }
bool unichar_isalnum(unichar c) { return has(c, FL_ALPHA | FL_DIGIT); }
bool unichar_isupper(unichar c) { return has(c, FL_UPPER); }
bool unichar_islower(unichar c) { return has(c, FL_LOWER); }

unichar unichar_tolower(unichar c) {
    return has(c, FL_UPPER) ? c + 0x20 : c;
}

unichar unichar_toupper(unichar c) {
    return has(c, FL_LOWER) ? c - 0x20 : c;
}

zn_uint_t unichar_xdigit_value(unichar c) {
    // '0'-'9' -> 0-9; 'A'-'F' and 'a'-'f' -> 10-15 (the caller checked it is a hex digit).
    zn_uint_t n = c - '0';
    if (n > 9) {
        // Clearing bit 0x20 folds the cases together: 'b' gives 50, then 18, and minus 7 is 11;
        // 'B' starts at 18.
        n &= ~('a' - 'A');
        n -= ('A' - ('0' + 10));
    }
    return n;
}
