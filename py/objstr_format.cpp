// The two text-formatting languages of str and bytes: str.format (replacement fields with
// automatic, numbered and keyword selection, conversions and nested specifications) and the %
// operator (C-style conversions with flags, width, precision and mapping keys). Each value goes
// to the print engine, which produces the digits and the fill.
//
// For str results, widths and precisions count code points, so that padding lines up and a cut
// never splits a UTF-8 sequence.
#include "py/objdict.h"
#include "py/objint.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/runtime.h"

// Turns a template and its values into a new str or bytes object by two separate routes that share
// the helpers for numbers, text padding and UTF-8. str.format scans the template in
// zn_obj_str_format_helper, which picks a value per field through select_arg and calls itself for
// a field's format text, with one field counter passed down by pointer. The % operator first tries
// modulo_simple on a small stack buffer; when that declines, modulo_general starts again from the
// beginning of the template and raises any errors. Both routes collect their output in a growable
// buffer that becomes the result object.
static bool is_numeric(zn_obj_t o) { return zn_obj_is_int(o) || zn_obj_is_bool(o) || zn_obj_is_float(o); }

// Reads decimal digits at *s (stopping at top); saturates instead of overflowing.
static int read_decimal(const char **s, const char *top) {
    // With no digit at *s the result is 0 and *s does not move, so a bare "." in a template reads
    // as precision 0.
    int v = 0;
    const char *p = *s;
    while (p < top && *p >= '0' && *p <= '9') {
        int d = *p - '0';
        // The test runs before the multiplication, so the sum cannot overflow. With v = 214748364,
        // a next digit 7 gives exactly INT32_MAX, while 8 lowers the limit to 214748363 and
        // saturates. Later digits keep the value at INT32_MAX but are still consumed.
        v = v > (INT32_MAX - d) / 10 ? INT32_MAX : v * 10 + d;
        p++;
    }
    *s = p;
    return v;
}

// Byte length of the first prec code points of a UTF-8 text (prec >= 0).
static size_t utf8_prefix_bytes(const byte *s, size_t len, int prec) {
    // Each round takes one lead byte and the continuation bytes behind it, so the cut lands on a
    // character boundary. For "é!" (3 bytes) and prec 1 the result is 2. A text shorter than prec
    // gives its whole length.
    const byte *p = s, *top = s + len;
    while (p < top && prec > 0) {
        p++;
        while (p < top && UTF8_IS_CONT(*p)) {
            p++;
        }
        prec--;
    }
    return static_cast<size_t>(p - s);
}

// Pads a text: widths count code points for a str result, bytes otherwise.
static void print_text(const zn_print_t *print, bool is_str, const char *s, size_t len, unsigned flags, char fill, int width,
                       int prec) {
    // A negative precision means no limit. The cut comes before the width correction below,
    // because only the bytes that remain may count towards it.
    if (prec >= 0) {
        size_t cut = is_str ? utf8_prefix_bytes(reinterpret_cast<const byte *>(s), len, prec) : static_cast<size_t>(prec);
        if (cut < len) {
            len = cut;
        }
    }
    if (is_str && width > 0) {
        // zn_print_strn gets its width in bytes, so the width grows by the bytes that add no
        // character. "é" with width 5 has 2 bytes and 1 code point: extra is 1, the width passed
        // is 6, and 4 fill characters are left. The sum saturates at INT32_MAX.
        size_t extra = len - utf8_charlen(reinterpret_cast<const byte *>(s), len);
        width = extra > static_cast<size_t>(INT32_MAX - width) ? INT32_MAX : width + static_cast<int>(extra);
    }
    zn_print_strn(print, s, len, flags, fill, width);
}

// UTF-8 bytes of a code point below 0x110000; returns the length.
static size_t encode_utf8(unichar c, char *buf) {
    // The caller checks the range first and supplies at least 4 bytes. The lead byte carries the
    // top bits and each following byte carries 6 more: 0x20ac takes the three-byte branch and
    // becomes e2 82 ac.
    if (c < 0x80) {
        buf[0] = static_cast<char>(c);
        return 1;
    }
    if (c < 0x800) {
        buf[0] = static_cast<char>(0xc0 | (c >> 6));
        buf[1] = static_cast<char>(0x80 | (c & 0x3f));
        return 2;
    }
    if (c < 0x10000) {
        buf[0] = static_cast<char>(0xe0 | (c >> 12));
        buf[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3f));
        buf[2] = static_cast<char>(0x80 | (c & 0x3f));
        return 3;
    }
    buf[0] = static_cast<char>(0xf0 | (c >> 18));
    buf[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3f));
    buf[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3f));
    buf[3] = static_cast<char>(0x80 | (c & 0x3f));
    return 4;
}

// ---- str.format ----

ZN_NORETURN static void terse_str_format_value_error(char c) {
    zn_raise_ValueError_varg(ZN_ERROR_TEXT("unmatched '%c' in format"), c);
}

// Does not return, which the default cases of the switches below rely on: no break follows the
// call there.
ZN_NORETURN static void unknown_format_code(char type, zn_obj_t arg) {
    zn_raise_ValueError_varg(ZN_ERROR_TEXT("unknown format code '%c' for object of type '%q'"), type,
                             zn_obj_get_type_qstr(arg));
}

static bool is_align(char c) { return c == '<' || c == '>' || c == '=' || c == '^'; }

vstr_t zn_obj_str_format_helper(const char *str, const char *top, int *arg_i, size_t n_args, const zn_obj_t *args,
                                zn_map_t *kwargs, bool is_str);

// Finds the value for one field name. *arg_i holds the numbering mode as well as the position:
// zero or more is the next automatic index, and -1 means that a numbered field has been used.
// Keyword fields leave it alone, so they mix with either mode.
static zn_obj_t select_arg(const char *field_name, const char *field_name_top, int *arg_i, size_t n_args,
                           const zn_obj_t *args, zn_map_t *kwargs) {
    if (field_name == field_name_top) {
        if (*arg_i < 0) {
            zn_raise_ValueError(ZN_ERROR_TEXT("can't switch from manual field specification to automatic field numbering"));
        }
        // args[0] is the template, so value i sits at args[1 + i] and n_args is one more than the
        // number of values. With one value n_args is 2: index 0 passes (1 < 2) and index 1 raises.
        if (static_cast<size_t>(*arg_i) + 1 >= n_args) {
            zn_raise_IndexError_varg(ZN_ERROR_TEXT("%q index out of range"), ZN_QSTR_tuple);
        }
        zn_obj_t arg = args[1 + *arg_i];
        (*arg_i)++;
        return arg;
    }
    zn_obj_t arg;
    const char *p = field_name;
    // The empty name was handled above, so there is at least one character to read here.
    if (*p >= '0' && *p <= '9') {
        // Only a positive counter shows that an automatic field came first; 0 is the untouched
        // start and -1 an earlier numbered field, and both may go on.
        if (*arg_i > 0) {
            zn_raise_ValueError(ZN_ERROR_TEXT("can't switch from automatic field numbering to manual field specification"));
        }
        int index = read_decimal(&p, field_name_top);
        // Whatever follows the digits, such as the ".x" of "0.x", would be an attribute or item
        // lookup, which is refused and not ignored.
        if (p < field_name_top) {
            zn_raise_NotImplementedError(ZN_ERROR_TEXT("attributes not supported"));
        }
        if (static_cast<size_t>(index) + 1 >= n_args) {
            zn_raise_IndexError_varg(ZN_ERROR_TEXT("%q index out of range"), ZN_QSTR_tuple);
        }
        arg = args[1 + index];
        *arg_i = -1;
        return arg;
    }
    // The name ends at the first '.' or '['. The lookup comes before the check for leftovers, so
    // an unknown name raises KeyError even when an attribute follows it.
    while (p < field_name_top && *p != '.' && *p != '[') {
        p++;
    }
    zn_obj_t key = ZN_OBJ_NEW_QSTR(qstr_from_strn(field_name, static_cast<size_t>(p - field_name)));
    zn_map_elem_t *key_elem = kwargs == nullptr ? nullptr : zn_map_lookup(kwargs, key, ZN_MAP_LOOKUP);
    if (key_elem == nullptr) {
        zn_raise_type_arg(&zn_type_KeyError, key);
    }
    if (p < field_name_top) {
        zn_raise_NotImplementedError(ZN_ERROR_TEXT("attributes not supported"));
    }
    return key_elem->value;
}

vstr_t zn_obj_str_format_helper(const char *str, const char *top, int *arg_i, size_t n_args, const zn_obj_t *args,
                                zn_map_t *kwargs, bool is_str) {
    // A format text can hold fields with format texts of their own, so the depth of recursion
    // depends on the template. This check must stay ahead of the recursive call.
    zn_cstack_check();
    vstr_t vstr;
    zn_print_t print;
    vstr_init_print(&vstr, 16, &print);

    // The loop header steps past the current character, so each branch must continue with str on
    // the last character it used: the second brace of a doubled pair, or the closing brace of a
    // field.
    for (; str < top; str++) {
        if (*str == '}') {
            str++;
            if (str < top && *str == '}') {
                vstr_add_byte(&vstr, '}');
                continue;
            }
            terse_str_format_value_error('}');
        }
        if (*str != '{') {
            vstr_add_byte(&vstr, static_cast<byte>(*str));
            continue;
        }
        str++;
        if (str < top && *str == '{') {
            vstr_add_byte(&vstr, '{');
            continue;
        }

        // {name[!conversion][:format]}
        const char *field_name = str;
        // The name is only delimited here. If the template ends first, str reaches top, the steps
        // below do nothing and the unmatched '{' error is raised before a value is selected.
        while (str < top && *str != '!' && *str != ':' && *str != '}') {
            str++;
        }
        const char *field_name_top = str;

        char conversion = '\0';
        if (str < top && *str == '!') {
            str++;
            if (str < top && (*str == 'r' || *str == 's')) {
                conversion = *str++;
            } else {
                zn_raise_ValueError(ZN_ERROR_TEXT("bad conversion specifier"));
            }
            if (str < top && *str != ':' && *str != '}') {
                zn_raise_ValueError(ZN_ERROR_TEXT("expected ':' after format specifier"));
            }
        }

        const char *format_spec = nullptr;
        const char *format_spec_top = nullptr;
        if (str < top && *str == ':') {
            str++;
            // An empty format text, as in "{:}", leaves format_spec null and is treated exactly
            // like "{}".
            if (str < top && *str != '}') {
                format_spec = str;
                // The count starts at 1 for the brace that opened this field. In "{:{}}" it goes
                // to 2 and back to 1 at the inner pair, and the last brace brings it to 0, so the
                // format text is "{}".
                int nest = 1;
                while (str < top) {
                    if (*str == '{') {
                        nest++;
                    } else if (*str == '}') {
                        if (--nest == 0) {
                            break;
                        }
                    }
                    str++;
                }
                format_spec_top = str;
            }
        }
        if (str >= top) {
            terse_str_format_value_error('{');
        }

        // The field's own value must be taken before the format text is expanded, since both
        // advance the same counter. "{:{}}" with 7 and 5 takes 7 as the value, then 5 as the
        // width, and gives 7 after four spaces.
        zn_obj_t arg = select_arg(field_name, field_name_top, arg_i, n_args, args, kwargs);

        // Without a format text the value is printed straight into the result. With a conversion
        // and a format text it is first printed to a temporary str, so the rules for text apply
        // below even when the original value was a number.
        if (format_spec == nullptr || conversion != '\0') {
            zn_print_kind_t kind = conversion == 'r' ? PRINT_REPR : PRINT_STR;
            if (format_spec == nullptr) {
                zn_obj_print_helper(&print, arg, kind);
                continue;
            }
            vstr_t arg_vstr;
            zn_print_t arg_print;
            vstr_init_print(&arg_vstr, 16, &arg_print);
            zn_obj_print_helper(&arg_print, arg, kind);
            arg = zn_obj_new_str_from_utf8_vstr(&arg_vstr);
        }

        // The format text may itself hold fields.
        vstr_t spec_vstr = zn_obj_str_format_helper(format_spec, format_spec_top, arg_i, n_args, args, kwargs, true);
        // s and stop point into the expanded text, so the parsing has to be finished before
        // spec_vstr is cleared.
        const char *s = spec_vstr.buf;
        const char *stop = spec_vstr.buf + spec_vstr.len;

        // Zero characters and -1 stand for "not given". The defaults are chosen after parsing,
        // because they depend on the value's type and on which other parts were present.
        char fill = '\0', align = '\0', type = '\0';
        unsigned flags = 0;
        int width = -1, precision = -1;
        if (s < stop) {
            // An alignment character in second place makes the first one the fill: "*^7" gives
            // fill '*', align '^' and width 7.
            if (is_align(*s)) {
                align = *s++;
            } else if (s + 1 < stop && is_align(s[1])) {
                fill = *s;
                align = s[1];
                s += 2;
            }
        }
        if (s < stop) {
            if (*s == '+') {
                flags |= ZN_PRINT_FLAG_SHOW_SIGN;
                s++;
            } else if (*s == ' ') {
                flags |= ZN_PRINT_FLAG_SPACE_SIGN;
                s++;
            } else if (*s == '-') {
                // '-' is accepted and sets no flag, the same as giving no sign option.
                s++;
            }
        }
        if (s < stop && *s == '#') {
            flags |= ZN_PRINT_FLAG_SHOW_PREFIX;
            s++;
        }
        // The zero is looked at but not consumed; read_decimal below takes it as a leading zero of
        // the width. "05" on 42 gives '=' alignment, fill '0' and width 5, so 00042. For a text
        // only the fill changes, and "ab" becomes ab000.
        if (s < stop && *s == '0') {
            if (align == '\0' && is_numeric(arg)) {
                align = '=';
            }
            if (fill == '\0') {
                fill = '0';
            }
        }
        if (s < stop && *s >= '0' && *s <= '9') {
            width = read_decimal(&s, stop);
        }
        if (s < stop && (*s == ',' || *s == '_')) {
            // The separator character itself travels in the upper bits of flags, from where the
            // number printer can read it.
            flags |= static_cast<unsigned>(static_cast<byte>(*s)) << ZN_PRINT_FLAG_SEP_SHIFT;
            s++;
        }
        if (s < stop && *s == '.') {
            s++;
            precision = read_decimal(&s, stop);
        }
        if (s < stop && strchr("bcdeEfFgGnosxX%", *s) != nullptr) {
            type = *s++;
        }
        // The parts are accepted only in the fixed order above, so anything left over is misplaced
        // or unknown.
        if (s < stop) {
            zn_raise_ValueError(ZN_ERROR_TEXT("invalid format specifier"));
        }
        vstr_clear(&spec_vstr);

        if (align == '\0') {
            align = is_numeric(arg) ? '>' : '<';
        }
        switch (align) {
            case '<':
                flags |= ZN_PRINT_FLAG_LEFT_ADJUST;
                break;
            case '=':
                flags |= ZN_PRINT_FLAG_PAD_AFTER_SIGN;
                break;
            case '^':
                flags |= ZN_PRINT_FLAG_CENTER_ADJUST;
                break;
            // '>' needs no flag: right alignment is what the printer does when no alignment flag
            // is set.
            default:
                break;
        }
        if (flags & (ZN_PRINT_FLAG_SHOW_SIGN | ZN_PRINT_FLAG_SPACE_SIGN)) {
            if (type == 's') {
                zn_raise_ValueError(ZN_ERROR_TEXT("sign not allowed in string format specifier"));
            }
            if (type == 'c') {
                zn_raise_ValueError(ZN_ERROR_TEXT("sign not allowed with integer format specifier 'c'"));
            }
        }
        char pad = fill == '\0' ? ' ' : fill;

        // Handles integers completely unless a float type was asked for. In that case control
        // leaves this block with as_float set and goes on to the float block below.
        if (zn_obj_is_int(arg) || zn_obj_is_bool(arg)) {
            unsigned base = 10;
            char base_char = 'a';
            bool as_float = false;
            switch (type) {
                case '\0':
                case 'd':
                case 'n':
                    break;
                case 'x':
                    base = 16;
                    break;
                case 'X':
                    base = 16;
                    base_char = 'A';
                    break;
                case 'b':
                    base = 2;
                    break;
                case 'o':
                    base = 8;
                    // Octal needs a second flag for its letter, where the other bases need only
                    // the prefix flag.
                    if (flags & ZN_PRINT_FLAG_SHOW_PREFIX) {
                        flags |= ZN_PRINT_FLAG_SHOW_OCTAL_LETTER;
                    }
                    break;
                case 'c': {
                    zn_int_t c = zn_obj_get_int(arg);
                    // This test also keeps encode_utf8 within its range; a bytes result is then
                    // limited further, to one byte.
                    if (c < 0 || c > 0x10ffff) {
                        zn_raise_msg(&zn_type_OverflowError, ZN_ERROR_TEXT("char not in range(0x110000)"));
                    }
                    char buf[4];
                    size_t n;
                    if (is_str) {
                        n = encode_utf8(static_cast<unichar>(c), buf);
                    } else {
                        if (c > 255) {
                            zn_raise_msg(&zn_type_OverflowError, ZN_ERROR_TEXT("char not in range(256)"));
                        }
                        buf[0] = static_cast<char>(c);
                        n = 1;
                    }
                    // The character is laid out as text, so a wide one still fills one column of a
                    // str result. Precision -1 prevents it from being cut.
                    print_text(&print, is_str, buf, n, flags, pad, width, -1);
                    continue;
                }
                case 'e':
                case 'E':
                case 'f':
                case 'F':
                case 'g':
                case 'G':
                case '%':
                    as_float = true;
                    break;
                default:
                    unknown_format_code(type, arg);
            }
            if (!as_float) {
                zn_print_zn_int(&print, arg, base, base_char, flags, pad, width, 0);
                continue;
            }
        }

        // Reached by floats, and by integers and bools with a float type such as "f" or "%".
        if (is_numeric(arg)) {
            zn_float_t f = zn_obj_get_float(arg);
            switch (type) {
                case '\0':
                case 'n':
                    type = 'g';
                    break;
                case 'e':
                case 'E':
                case 'f':
                case 'F':
                case 'g':
                case 'G':
                    break;
                case '%':
                    // A percentage is printed as a fixed-point number of hundredths with the sign
                    // added by the printer: 0.25 with ".1%" is passed on as 25 and gives 25.0%.
                    type = 'f';
                    f *= 100.0f;
                    flags |= ZN_PRINT_FLAG_ADD_PERCENT;
                    break;
                default:
                    unknown_format_code(type, arg);
            }
            zn_print_float(&print, f, type, flags, pad, width, precision);
            continue;
        }

        // Anything else is formatted as text.
        if (align == '=') {
            // Only an explicit '=' gets here, because the '0' shortcut chooses that alignment for
            // numbers alone.
            zn_raise_ValueError(ZN_ERROR_TEXT("'=' alignment not allowed in string format specifier"));
        }
        if (type != '\0' && type != 's') {
            unknown_format_code(type, arg);
        }
        size_t slen;
        const char *sdata = zn_obj_str_get_data(arg, &slen);
        // Code points are counted only when both the result and the value are str. The bytes of
        // another value need not be UTF-8, so they are measured one by one.
        print_text(&print, is_str && zn_obj_is_str(arg), sdata, slen, flags, pad, width, precision);
    }
    // The buffer passes to the caller, which must clear it or turn it into an object.
    return vstr;
}

zn_obj_t zn_obj_str_format(size_t n_args, const zn_obj_t *args, zn_map_t *kwargs) {
    zn_obj_t self = args[0];
    // An instance of a Python subclass is replaced by the native str or bytes inside it. The
    // result is then made with that native type, not with the subclass.
    if (!zn_obj_is_str_or_bytes(self)) {
        zn_obj_t n = zn_obj_cast_to_native_base(self, ZN_OBJ_FROM_PTR(&zn_type_str));
        if (n == ZN_OBJ_NULL) {
            n = zn_obj_cast_to_native_base(self, ZN_OBJ_FROM_PTR(&zn_type_bytes));
        }
        if (n == ZN_OBJ_NULL) {
            zn_raise_TypeError(nullptr);
        }
        self = n;
    }
    const zn_obj_type_t *type = zn_obj_get_type(self);
    size_t len;
    const char *str = reinterpret_cast<const char *>(zn_obj_str_get_data_no_check(self, &len));
    int arg_i = 0;
    // args goes on unshifted with the template still at index 0, because select_arg adds 1 to
    // every index.
    vstr_t vstr = zn_obj_str_format_helper(str, str + len, &arg_i, n_args, args, kwargs, type == &zn_type_str);
    return zn_obj_new_str_type_from_vstr(type, &vstr);
}

// ---- The % operator ----

// The common case of a str template, formatted straight into out: literal text, %% and plain
// %d, %i, %u of small ints and %s of str values, no flags, width, precision or keys, and a short
// result. Returns false, having done nothing visible, for anything else: the general formatter
// then handles it, errors included.
static bool modulo_simple(const char *str, const char *top, const zn_obj_t *items, size_t n_args, char *out,
                          size_t out_size, size_t *out_len) {
    // Invariant: the rest of the template fits in the rest of out, so literal bytes are copied
    // without checks; each conversion checks its own text against it.
    if (static_cast<size_t>(top - str) > out_size) {
        return false;
    }
    char *o = out;
    char *o_end = out + out_size;
    size_t arg_i = 0;
    for (;;) {
        while (str < top && *str != '%') {
            *o++ = *str++;
        }
        if (str == top) {
            break;
        }
        // A lone '%' at the end is left to modulo_general, which raises the error for it.
        if (++str == top) {
            return false;
        }
        char c = *str++;
        const char *text;
        size_t n;
        // The longest text is that of the smallest 32-bit value, -2147483648, with 11 characters.
        char digits[12];
        if (c == '%') {
            text = "%";
            n = 1;
        } else {
            if (arg_i >= n_args) {
                return false;
            }
            zn_obj_t arg = items[arg_i++];
            if ((c == 'd' || c == 'i' || c == 'u') && zn_obj_is_small_int(arg)) {
                zn_int_t v = ZN_OBJ_SMALL_INT_VALUE(arg);
                char *end = digits + sizeof(digits);
                // The digits are written backwards from end, which leaves room in front for the
                // sign. Negating as unsigned keeps the smallest value from overflowing: for -5, 0u
                // - 0xfffffffb is 5.
                char *d = zn_uint_decimal_digits(v < 0 ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v), end);
                if (v < 0) {
                    *--d = '-';
                }
                text = d;
                n = static_cast<size_t>(end - d);
            } else if (c == 's' && zn_obj_is_str(arg)) {
                text = reinterpret_cast<const char *>(zn_obj_str_get_data_no_check(arg, &n));
            } else {
                return false;
            }
        }
        size_t room = static_cast<size_t>(o_end - o);
        // The first test must come first, since room - n would wrap around otherwise. The second
        // keeps the invariant: with room 10, a text of 8 and 3 template bytes to go, 3 > 2 and the
        // attempt is given up.
        if (n > room || static_cast<size_t>(top - str) > room - n) {
            return false;
        }
        if (n > 12) {
            memcpy(o, text, n);
        } else {
            for (size_t i = 0; i < n; i++) { // digits and short texts
                o[i] = text[i];
            }
        }
        o += n;
    }
    // Values left over are an error, which the general formatter reports.
    if (arg_i != n_args) {
        return false;
    }
    *out_len = static_cast<size_t>(o - out);
    return true;
}

static zn_obj_t modulo_general(const zn_obj_type_t *type, const char *start, const char *top, zn_obj_t args);

zn_obj_t zn_obj_str_modulo(zn_obj_t pattern, zn_obj_t args) {
    const zn_obj_type_t *type = zn_obj_is_qstr(pattern) ? &zn_type_str : zn_obj_get_type(pattern);
    size_t len;
    const char *start = reinterpret_cast<const char *>(zn_obj_str_get_data_no_check(pattern, &len));
    const char *top = start + len;
    if (type == &zn_type_str && (zn_obj_is_small_int(args) || zn_obj_is_str(args) || zn_obj_is_type(args, &zn_type_tuple))) {
        // A str template and a small int, a str or a tuple of values: the result is valid UTF-8
        // when it is made by the simple formatter.
        size_t n_vals = 1;
        // A single value is read through the address of the parameter, so the formatter sees an
        // array of one.
        zn_obj_t *vals = &args;
        if (zn_obj_is_type(args, &zn_type_tuple)) {
            zn_obj_tuple_get(args, &n_vals, &vals);
        }
        char out[96];
        size_t out_len;
        if (modulo_simple(start, top, vals, n_vals, out, sizeof(out), &out_len)) {
            // The check can be skipped because the pieces are whole str texts, ASCII digits and
            // the template's own text, cut only around ASCII conversions.
            return zn_obj_new_str_unchecked(out, out_len);
        }
    }
    // Text already written to out by a failed attempt is dropped; only start and top are passed
    // on.
    return modulo_general(type, start, top, args);
}

// Every conversion, flag, width, precision and mapping key.
static zn_obj_t modulo_general(const zn_obj_type_t *type, const char *start, const char *top, zn_obj_t args) {
    bool is_bytes = type != &zn_type_str;
    size_t n_args = 1;
    zn_obj_t *items = &args;
    zn_obj_t dict = ZN_OBJ_NULL;
    const zn_obj_type_t *args_type = zn_obj_get_type(args);
    // Besides tuple itself, a type that uses the tuple iterator is unpacked as a list of values.
    // Any other object counts as one value.
    if (args_type == &zn_type_tuple ||
        (ZN_OBJ_TYPE_HAS_SLOT(args_type, iter) && ZN_OBJ_TYPE_GET_SLOT(args_type, iter) == zn_obj_tuple_getiter)) {
        zn_obj_tuple_get(args, &n_args, &items);
    } else if (zn_obj_is_dict_or_ordereddict(args)) {
        // The dict also stays the single positional value, so a plain %s can print it whole, while
        // %(key)s looks inside it.
        dict = args;
    }
    size_t arg_i = 0;

    vstr_t vstr;
    zn_print_t print;
    vstr_init_print(&vstr, 16, &print);

    for (const char *str = start; str < top; str++) {
        if (*str != '%') {
            // The literal run up to the next conversion, in one piece.
            const char *pct = static_cast<const char *>(memchr(str, '%', static_cast<size_t>(top - str)));
            const char *run_end = pct != nullptr ? pct : top;
            vstr_add_strn(&vstr, str, static_cast<size_t>(run_end - str));
            // The run has at least one byte, so this never moves back past str. The loop's
            // increment then lands on the '%' or on top.
            str = run_end - 1;
            continue;
        }
        if (++str >= top) {
            goto incomplete_format;
        }
        if (*str == '%') {
            vstr_add_byte(&vstr, '%');
            continue;
        }

        {
            zn_obj_t arg = ZN_OBJ_NULL;
            if (*str == '(') {
                if (dict == ZN_OBJ_NULL) {
                    zn_raise_TypeError(ZN_ERROR_TEXT("format needs a dict"));
                }
                const char *key = ++str;
                // The key ends at the first ')', so a key cannot contain one.
                while (str < top && *str != ')') {
                    str++;
                }
                if (str >= top) {
                    zn_raise_ValueError(ZN_ERROR_TEXT("incomplete format key"));
                }
                zn_obj_t k = ZN_OBJ_NEW_QSTR(qstr_from_strn(key, static_cast<size_t>(str - key)));
                arg = zn_obj_subscr(dict, k, ZN_OBJ_SENTINEL);
                str++;
                // A named conversion counts as having used the single positional value.
                arg_i = 1;
            }

            unsigned flags = 0;
            char fill = ' ';
            bool alt = false;
            // Flags may come in any order and be repeated. The loop must run before the width is
            // read, as it claims the leading '0' of "%05d" as a flag and leaves 5 as the width.
            for (; str < top; str++) {
                if (*str == '-') {
                    flags |= ZN_PRINT_FLAG_LEFT_ADJUST;
                } else if (*str == '+') {
                    flags |= ZN_PRINT_FLAG_SHOW_SIGN;
                } else if (*str == ' ') {
                    flags |= ZN_PRINT_FLAG_SPACE_SIGN;
                } else if (*str == '#') {
                    alt = true;
                } else if (*str == '0') {
                    flags |= ZN_PRINT_FLAG_PAD_AFTER_SIGN;
                    fill = '0';
                } else {
                    break;
                }
            }
            if (str >= top) {
                goto incomplete_format;
            }
            int width = 0;
            if (*str == '*') {
                if (arg_i >= n_args) {
                    goto not_enough_args;
                }
                // Values given through '*' are used up before the one to be formatted: "%*d" with
                // (5, 42) takes 5 as the width, then 42. After a mapping key no positional value
                // is left, so '*' raises.
                zn_int_t w = zn_obj_get_int(items[arg_i++]);
                if (w < 0) {
                    // A negative width from the values left-adjusts.
                    flags |= ZN_PRINT_FLAG_LEFT_ADJUST;
                    // The limit is tested first because negating the smallest integer would
                    // overflow. A width of -5 becomes 5 with left adjustment.
                    w = w < -INT32_MAX ? INT32_MAX : -w;
                }
                width = static_cast<int>(w);
                str++;
            } else {
                width = read_decimal(&str, top);
            }
            if (str >= top) {
                goto incomplete_format;
            }
            int prec = -1;
            if (*str == '.') {
                if (++str >= top) {
                    goto incomplete_format;
                }
                if (*str == '*') {
                    if (arg_i >= n_args) {
                        goto not_enough_args;
                    }
                    // A negative precision from the values means no limit for %s and %r, since
                    // print_text cuts only at zero or more.
                    prec = static_cast<int>(zn_obj_get_int(items[arg_i++]));
                    str++;
                } else {
                    prec = read_decimal(&str, top);
                }
            }
            if (str >= top) {
                goto incomplete_format;
            }
            // Only now is it known how many values '*' has used. A value found by key is already
            // set and skips this.
            if (arg == ZN_OBJ_NULL) {
                if (arg_i >= n_args) {
                    goto not_enough_args;
                }
                arg = items[arg_i++];
            }

            switch (*str) {
                case 'c': {
                    char buf[4];
                    size_t n = 0;
                    // A character of the template's own kind (a byte string in a bytes template).
                    if (zn_obj_is_str_or_bytes(arg) && zn_obj_is_str(arg) == !is_bytes) {
                        size_t slen;
                        const byte *s = zn_obj_str_get_data_no_check(arg, &slen);
                        // One character: one code point of a str, or one byte.
                        bool one = zn_obj_is_str(arg) ? utf8_charlen(s, slen) == 1 && slen <= 4 : slen == 1;
                        if (!one) {
                            zn_raise_TypeError_varg(ZN_ERROR_TEXT("%%c needs int or char"));
                        }
                        // Either test above limits slen to the 4 bytes of buf.
                        memcpy(buf, s, slen);
                        n = slen;
                    } else if (zn_obj_is_int(arg) || zn_obj_is_bool(arg)) {
                        zn_int_t c = zn_obj_get_int(arg);
                        if (is_bytes) {
                            if (c < 0 || c > 255) {
                                zn_raise_msg(&zn_type_OverflowError, ZN_ERROR_TEXT("%%c arg not in range(256)"));
                            }
                            buf[0] = static_cast<char>(c);
                            n = 1;
                        } else {
                            if (c < 0 || c > 0x10ffff) {
                                zn_raise_msg(&zn_type_OverflowError, ZN_ERROR_TEXT("%%c arg not in range(0x110000)"));
                            }
                            n = encode_utf8(static_cast<unichar>(c), buf);
                        }
                    } else {
                        zn_raise_TypeError_varg(ZN_ERROR_TEXT("%%c needs int or char"));
                    }
                    // The fill is a space even after a '0' flag, which zero-fills only the number
                    // conversions.
                    print_text(&print, !is_bytes, buf, n, flags, ' ', width, -1);
                    break;
                }
                case 'd':
                case 'i':
                case 'u': {
                    zn_obj_t v = arg;
                    // The integer printer needs an int object, so a float is converted first. The
                    // o and x conversions pass the value on unchanged.
                    if (zn_obj_is_float(v)) {
                        v = zn_obj_new_int_from_float(zn_obj_float_get(v));
                    }
                    zn_print_zn_int(&print, v, 10, 'a', flags, fill, width, prec);
                    break;
                }
                case 'o':
                    if (alt) {
                        flags |= ZN_PRINT_FLAG_SHOW_PREFIX | ZN_PRINT_FLAG_SHOW_OCTAL_LETTER;
                    }
                    zn_print_zn_int(&print, arg, 8, 'a', flags, fill, width, prec);
                    break;
                case 'x':
                case 'X':
                    if (alt) {
                        flags |= ZN_PRINT_FLAG_SHOW_PREFIX;
                    }
                    zn_print_zn_int(&print, arg, 16, *str == 'x' ? 'a' : 'A', flags, fill, width, prec);
                    break;
                case 'e':
                case 'E':
                case 'f':
                case 'F':
                case 'g':
                case 'G':
                    zn_print_float(&print, zn_obj_get_float(arg), *str, flags, fill, width, prec);
                    break;
                case 'r':
                case 's': {
                    vstr_t arg_vstr;
                    zn_print_t arg_print;
                    // The value is rendered in full into its own buffer, because the precision cut
                    // and the padding both need the finished text and its length.
                    vstr_init_print(&arg_vstr, 16, &arg_print);
                    if (*str == 's' && is_bytes &&
                        (zn_obj_is_type(arg, &zn_type_bytes) || zn_obj_is_type(arg, &zn_type_bytearray))) {
                        // A byte string in a bytes template: its bytes as they are.
                        size_t blen;
                        const byte *bdata = zn_obj_str_get_data_no_check(arg, &blen);
                        vstr_add_strn(&arg_vstr, reinterpret_cast<const char *>(bdata), blen);
                    } else {
                        zn_obj_print_helper(&arg_print, arg, *str == 'r' ? PRINT_REPR : PRINT_STR);
                    }
                    print_text(&print, !is_bytes, arg_vstr.buf, arg_vstr.len, flags, ' ', width, prec);
                    vstr_clear(&arg_vstr);
                    break;
                }
                default:
                    // The index is the byte offset of the conversion letter in the template, not
                    // of its '%': "ab%y" reports 3.
                    zn_raise_ValueError_varg(ZN_ERROR_TEXT("unsupported format character '%c' (0x%x) at index %d"), *str,
                                             static_cast<unsigned>(static_cast<byte>(*str)), static_cast<int>(str - start));
            }
        }
    }

    // With a dict the count is not checked, so a template may use some of its keys or none.
    if (dict == ZN_OBJ_NULL && arg_i != n_args) {
        zn_raise_TypeError(ZN_ERROR_TEXT("format string didn't convert all arguments"));
    }
    return zn_obj_new_str_type_from_vstr(type, &vstr);

// Reached only by goto, as the return above ends the normal path. A variable with an initializer
// declared at function level between the loop and these labels would make the jumps invalid C++.
incomplete_format:
    zn_raise_ValueError(ZN_ERROR_TEXT("incomplete format"));
not_enough_args:
    zn_raise_TypeError(ZN_ERROR_TEXT("format string needs more arguments"));
}
