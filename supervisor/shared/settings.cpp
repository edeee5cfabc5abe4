// settings.toml reader: `key = value` lines before the first table header, values as quoted
// strings with escapes, integers, booleans or floats. Each call re-reads the file from its start,
// one byte at a time through the FAT kit, so the typed getters need no heap.
#include "supervisor/shared/settings.h"

#include <errno.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "extmod/vfs_fat.h"
#include "py/misc.h"
#include "py/nlr.h"
#include "py/parsenum.h"
#include "py/print.h"
#include "py/runtime.h"
#include "supervisor/shared/filesystem.h"

namespace {

struct settings_file {
    FIL fp;
    bool eof;
};

// One byte of the file; 0 at the end or after a read error (which then stays the end).
uint8_t get_next_byte(settings_file *f) {
    if (f->eof) {
        return 0;
    }
    uint8_t c = 0;
    UINT got = 0;
    if (f_read(&f->fp, &c, 1, &got) != FR_OK || got != 1) {
        f->eof = true;
        return 0;
    }
    return c;
}

// Skips spaces, tabs and carriage returns; returns the newline, 0 (end) or the first other byte.
uint8_t consume_whitespace(settings_file *f) {
    for (;;) {
        uint8_t c = get_next_byte(f);
        if (c != ' ' && c != '\t' && c != '\r') {
            return c;
        }
    }
}

// Skips to just after the next newline (or to the end).
void next_line(settings_file *f) {
    for (;;) {
        uint8_t c = get_next_byte(f);
        if (c == '\n' || c == 0) {
            return;
        }
    }
}

// On a full fixed buffer only the length grows, so that an overlong value shows in the length.
void vstr_add_byte_nonstd(vstr_t *vstr, uint8_t b) {
    if (vstr->fixed_buf && vstr->len >= vstr->alloc) {
        vstr->len++;
        return;
    }
    vstr_add_byte(vstr, b);
}

void add_utf8(vstr_t *vstr, uint32_t cp) {
    if (cp < 0x80) {
        vstr_add_byte_nonstd(vstr, static_cast<uint8_t>(cp));
    } else if (cp < 0x800) {
        vstr_add_byte_nonstd(vstr, static_cast<uint8_t>(0xC0 | (cp >> 6)));
        vstr_add_byte_nonstd(vstr, static_cast<uint8_t>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        vstr_add_byte_nonstd(vstr, static_cast<uint8_t>(0xE0 | (cp >> 12)));
        vstr_add_byte_nonstd(vstr, static_cast<uint8_t>(0x80 | ((cp >> 6) & 0x3F)));
        vstr_add_byte_nonstd(vstr, static_cast<uint8_t>(0x80 | (cp & 0x3F)));
    } else {
        vstr_add_byte_nonstd(vstr, static_cast<uint8_t>(0xF0 | (cp >> 18)));
        vstr_add_byte_nonstd(vstr, static_cast<uint8_t>(0x80 | ((cp >> 12) & 0x3F)));
        vstr_add_byte_nonstd(vstr, static_cast<uint8_t>(0x80 | ((cp >> 6) & 0x3F)));
        vstr_add_byte_nonstd(vstr, static_cast<uint8_t>(0x80 | (cp & 0x3F)));
    }
}

// A \u or \U escape: exactly n bytes read as a hexadecimal number by the C library's rules.
settings_err_t read_unicode_escape(settings_file *f, int n, vstr_t *out) {
    char hex[9];
    for (int i = 0; i < n; i++) {
        uint8_t c = get_next_byte(f);
        if (c == 0 || c == '\n') {
            return SETTINGS_ERR_BAD_VALUE;
        }
        hex[i] = static_cast<char>(c);
    }
    hex[n] = 0;
    char *end = nullptr;
    errno = 0;
    unsigned long cp = strtoul(hex, &end, 16);
    if (end != hex + n) {
        return SETTINGS_ERR_BAD_VALUE;
    }
    // Surrogates are no characters: their UTF-8 form would be invalid text.
    if (errno == ERANGE || cp >= 0x110000 || (cp >= 0xd800 && cp <= 0xdfff)) {
        return SETTINGS_ERR_UNICODE;
    }
    add_utf8(out, static_cast<uint32_t>(cp));
    return SETTINGS_OK;
}

settings_err_t read_quoted(settings_file *f, vstr_t *out) {
    for (;;) {
        uint8_t c = get_next_byte(f);
        if (c == 0 || c == '\n') {
            return SETTINGS_ERR_BAD_VALUE;
        }
        if (c == '"') {
            break;
        }
        if (c == '\\') {
            c = get_next_byte(f);
            settings_err_t e;
            switch (c) {
                case 0:
                case '\n':
                    return SETTINGS_ERR_BAD_VALUE;
                case 'b': vstr_add_byte_nonstd(out, 0x08); break;
                case 'f': vstr_add_byte_nonstd(out, 0x0C); break;
                case 'n': vstr_add_byte_nonstd(out, '\n'); break;
                case 'r': vstr_add_byte_nonstd(out, '\r'); break;
                case 't': vstr_add_byte_nonstd(out, '\t'); break;
                case 'v': vstr_add_byte_nonstd(out, 0x0B); break;
                case 'u':
                case 'U':
                    e = read_unicode_escape(f, c == 'u' ? 4 : 8, out);
                    if (e != SETTINGS_OK) {
                        return e;
                    }
                    break;
                default: vstr_add_byte_nonstd(out, c); break;
            }
            continue;
        }
        vstr_add_byte_nonstd(out, c);
    }
    // After the closing quote: white space, then the end of the line or file, or a comment.
    uint8_t c = consume_whitespace(f);
    if (c == 0 || c == '\n' || c == '#') {
        return SETTINGS_OK;
    }
    return SETTINGS_ERR_BAD_VALUE;
}

settings_err_t read_unquoted(uint8_t first, settings_file *f, vstr_t *out) {
    // Trailing spaces, tabs and carriage returns are dropped: the length is cut back to the end
    // of the last other byte (also right when a full fixed buffer only counted them).
    size_t keep = out->len;
    for (uint8_t c = first; c != 0 && c != '\n' && c != '#'; c = get_next_byte(f)) {
        vstr_add_byte_nonstd(out, c);
        if (c != ' ' && c != '\t' && c != '\r') {
            keep = out->len;
        }
    }
    out->len = keep;
    return SETTINGS_OK;
}

// The scanner: the value of key, appended to out; *quoted tells whether it was a quoted string.
settings_err_t settings_get_vstr(const char *key, vstr_t *out, bool *quoted) {
    *quoted = false;
    fs_user_mount_t *vfs = filesystem_velvaneio();
    if (vfs == nullptr) {
        return SETTINGS_ERR_OPEN;
    }
    settings_file f = {};
    if (f_open(&vfs->fatfs, &f.fp, "/settings.toml", FA_READ) != FR_OK) {
        return SETTINGS_ERR_OPEN;
    }
    settings_err_t result = SETTINGS_ERR_NOT_FOUND;
    size_t key_len = strlen(key);
    for (;;) {
        uint8_t c = consume_whitespace(&f);
        if (c == 0 || c == '[') {
            // End of the file, or a table header: later keys don't count.
            break;
        }
        if (c == '\n') {
            continue;
        }
        // Compare the key byte by byte.
        size_t i = 0;
        while (i < key_len && c == static_cast<uint8_t>(key[i])) {
            i++;
            c = get_next_byte(&f);
        }
        if (i < key_len) {
            if (c != '\n') {
                next_line(&f);
            }
            continue;
        }
        if (c == ' ' || c == '\t' || c == '\r') {
            c = consume_whitespace(&f);
        }
        if (c != '=') {
            if (c != '\n' && c != 0) {
                next_line(&f);
            }
            continue;
        }
        c = consume_whitespace(&f);
        if (c == 0 || c == '\n') {
            result = SETTINGS_ERR_BAD_VALUE;
        } else if (c == '"') {
            *quoted = true;
            result = read_quoted(&f, out);
        } else {
            result = read_unquoted(c, &f, out);
        }
        break;
    }
    f_close(&f.fp);
    return result;
}

// The value into a fixed buffer of the caller, NUL-terminated.
settings_err_t settings_get_buf_terminated(const char *key, char *value, size_t value_len, bool *quoted) {
    if (value_len == 0) {
        return SETTINGS_ERR_LENGTH;
    }
    vstr_t vstr;
    vstr_init_fixed_buf(&vstr, value_len, value);
    settings_err_t result = settings_get_vstr(key, &vstr, quoted);
    if (result != SETTINGS_OK) {
        return result;
    }
    if (vstr.len >= value_len) {
        return SETTINGS_ERR_LENGTH;
    }
    value[vstr.len] = 0;
    return SETTINGS_OK;
}

void print_error(const char *key, settings_err_t err) {
    const char *text;
    switch (err) {
        case SETTINGS_ERR_UNICODE: text = "Invalid unicode escape"; break;
        case SETTINGS_ERR_BAD_VALUE: text = "Invalid format"; break;
        case SETTINGS_ERR_LENGTH: text = "Internal error"; break;
        default: return;
    }
    zn_printf(&zn_plat_print, "An error occurred while retrieving '%s':\r\n", key);
    zn_print_str(&zn_plat_print, text);
    zn_print_str(&zn_plat_print, "\n");
}

// A value written without quotes (numbers and booleans); a quoted one is a bad value.
settings_err_t get_bare(const char *key, char *buf, size_t len) {
    bool quoted;
    settings_err_t result = settings_get_buf_terminated(key, buf, len, &quoted);
    return result == SETTINGS_OK && quoted ? SETTINGS_ERR_BAD_VALUE : result;
}

settings_err_t get_bool(const char *key, bool *value) {
    char buf[16];
    settings_err_t result = get_bare(key, buf, sizeof buf);
    if (result != SETTINGS_OK) {
        return result;
    }
    if (strcmp(buf, "true") == 0) {
        *value = true;
    } else if (strcmp(buf, "false") == 0) {
        *value = false;
    } else {
        return SETTINGS_ERR_BAD_VALUE;
    }
    return SETTINGS_OK;
}

settings_err_t get_int(const char *key, int32_t *value) {
    char buf[16];
    settings_err_t result = get_bare(key, buf, sizeof buf);
    if (result != SETTINGS_OK) {
        return result;
    }
    char *end = nullptr;
    errno = 0;
    long v = strtol(buf, &end, 0);
    if (end == buf) {
        return SETTINGS_ERR_BAD_VALUE;
    }
    // A value out of range is refused rather than clamped.
    if (errno == ERANGE || v > INT32_MAX || v < INT32_MIN) {
        return SETTINGS_ERR_BAD_VALUE;
    }
    while (*end == ' ' || *end == '\t' || *end == '\r' || *end == '\n' || *end == '\v' || *end == '\f') {
        end++;
    }
    if (*end != 0) {
        return SETTINGS_ERR_BAD_VALUE;
    }
    *value = static_cast<int32_t>(v);
    return SETTINGS_OK;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// True when text (after an optional sign) is a plain decimal number: digits with an optional
// fraction and exponent. The interpreter's parser raises on anything else, which needs the
// collected heap, so only texts it accepts are handed to it.
bool decimal_text_ok(const char *s) {
    bool mantissa = false;
    while (is_digit(*s)) {
        s++;
        mantissa = true;
    }
    if (*s == '.') {
        s++;
        while (is_digit(*s)) {
            s++;
            mantissa = true;
        }
    }
    if (!mantissa) {
        return false;
    }
    if (*s == 'e' || *s == 'E') {
        s++;
        if (*s == '+' || *s == '-') {
            s++;
        }
        if (!is_digit(*s)) {
            return false;
        }
        while (is_digit(*s)) {
            s++;
        }
    }
    return *s == 0;
}

settings_err_t get_float(const char *key, zn_float_t *value) {
    char buf[48];
    settings_err_t result = get_bare(key, buf, sizeof buf);
    if (result != SETTINGS_OK) {
        return result;
    }
    const char *s = buf;
    bool negative = false;
    if (*s == '+' || *s == '-') {
        negative = *s == '-';
        s++;
    }
    if (strcmp(s, "inf") == 0) {
        *value = negative ? -INFINITY : INFINITY;
        return SETTINGS_OK;
    }
    if (strcmp(s, "nan") == 0) {
        uint32_t bits = 0x7FC00000u | (negative ? 0x80000000u : 0);
        zn_float_t f;
        memcpy(&f, &bits, sizeof f);
        *value = f;
        return SETTINGS_OK;
    }
    if (!decimal_text_ok(s)) {
        return SETTINGS_ERR_BAD_VALUE;
    }
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        zn_obj_t f = zn_parse_num_decimal(buf, strlen(buf), false, false, nullptr);
        nlr_pop();
        if (!zn_obj_is_float(f)) {
            return SETTINGS_ERR_BAD_VALUE;
        }
        *value = zn_obj_float_get(f);
        return SETTINGS_OK;
    }
    return SETTINGS_ERR_BAD_VALUE;
}

settings_err_t report(const char *key, settings_err_t err) {
    print_error(key, err);
    return err;
}

} // namespace

settings_err_t settings_get_str(const char *key, char *value, size_t value_len) {
    bool quoted;
    settings_err_t result = settings_get_buf_terminated(key, value, value_len, &quoted);
    if (result == SETTINGS_OK && !quoted) {
        result = SETTINGS_ERR_BAD_VALUE;
    }
    return report(key, result);
}

settings_err_t settings_get_int(const char *key, int32_t *value) { return report(key, get_int(key, value)); }

settings_err_t settings_get_bool(const char *key, bool *value) { return report(key, get_bool(key, value)); }

settings_err_t settings_get_float(const char *key, zn_float_t *value) { return report(key, get_float(key, value)); }

settings_err_t settings_get_obj(const char *key, zn_obj_t *value) {
    vstr_t vstr;
    vstr_init(&vstr, 32);
    bool quoted;
    settings_err_t result = settings_get_vstr(key, &vstr, &quoted);
    if (result != SETTINGS_OK) {
        vstr_clear(&vstr);
        return result;
    }
    if (quoted) {
        *value = zn_obj_new_str_from_vstr(&vstr);
        return SETTINGS_OK;
    }
    vstr_clear(&vstr);
    bool b;
    if (get_bool(key, &b) == SETTINGS_OK) {
        *value = zn_obj_new_bool(b);
        return SETTINGS_OK;
    }
    int32_t i;
    if (get_int(key, &i) == SETTINGS_OK) {
        *value = zn_obj_new_int(i);
        return SETTINGS_OK;
    }
    zn_float_t f;
    if (get_float(key, &f) == SETTINGS_OK) {
        *value = zn_obj_new_float(f);
        return SETTINGS_OK;
    }
    return SETTINGS_ERR_BAD_VALUE;
}

settings_err_t settings_get_raw_vstr(const char *key, vstr_t *vstr) {
    bool quoted;
    return settings_get_vstr(key, vstr, &quoted);
}
