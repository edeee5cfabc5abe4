// The print engine: padded output to a print target and the runtime's printf.
#include "py/print.h"

#include "py/formatfloat.h"
#include "py/messages.h"
#include "py/obj.h"
#include "py/objint.h"
#include "py/qstr.h"

// Console output with LF turned into CR LF (the port's standard output).
void zn_hal_stdout_tx_strn_cooked(const char *str, size_t len);


// Turns strings, integers, floats and format strings into runs of bytes handed to the print_strn
// callback of a zn_print_t, so the same code serves whatever target the caller passes in.
// zn_vprintf walks the format and sends each conversion to a helper, and apart from literal text
// and %% these end in zn_print_strn, which works out the padding for one field. Sign and prefix
// handling sits above that layer: callers emit those characters first and shrink the width when
// padding must follow them. Return values count characters including padding, and the callers add
// them up. No state is kept between calls.
static void plat_print_strn(void *env, const char *str, size_t len) {
    (void)env;
    zn_hal_stdout_tx_strn_cooked(str, len);
}

// The data pointer is null because plat_print_strn ignores its first argument.
const zn_print_t zn_plat_print = {nullptr, plat_print_strn};

static const char pad_spaces[] = "                ";
// One table serves three zero paddings by offset: 16 plain zeros from index 0, "0000_" from index
// 12 and "000," from index 17. Any change to the text must keep the offsets used in print_pad in
// step.
static const char pad_common[] = "0000000000000000_000,00";
#define PAD_SIZE 16
static_assert(sizeof(pad_spaces) - 1 == PAD_SIZE && sizeof(pad_common) - 1 == 23, "pad tables");

// An empty string makes no call to the target at all. The result is the byte count.
int zn_print_str(const zn_print_t *print, const char *str) {
    size_t len = strlen(str);
    if (len != 0) {
        print->print_strn(print->data, str, len);
    }
    return static_cast<int>(len);
}

// Writes n pad characters of a cyclic pattern (period bytes at pat); the first one written is
// at phase start within the pattern.
static void print_pattern(const zn_print_t *print, const char *pat, int period, int start, int n) {
    while (n > 0) {
        // Only the first chunk can start inside the pattern; later ones start at 0. With period 4,
        // start 2 and n 6 the target gets 2 bytes, then 4.
        int chunk = period - start;
        if (chunk > n) {
            chunk = n;
        }
        print->print_strn(print->data, pat + start, static_cast<size_t>(chunk));
        n -= chunk;
        start = 0;
    }
}

// Writes n padding characters that occupy the field positions r_hi down to r_hi - n + 1,
// counted from the field's right end (1 = last byte).
static void print_pad(const zn_print_t *print, char fill, char sep, int n, int r_hi) {
    // Callers pass both sides of the field without testing them, so a side with no padding arrives
    // here as 0.
    if (n <= 0) {
        return;
    }
    // A fill of 0 means spaces, so callers with no fill of their own can pass 0.
    if (fill == 0 || fill == ' ') {
        print_pattern(print, pad_spaces, PAD_SIZE, 0, n);
    } else if (fill == '0' && (sep == ',' || sep == '_')) {
        // "000," (separator every 4th byte) or "0000_" (every 5th), from the right end.
        int period = sep == ',' ? 4 : 5;
        const char *pat = sep == ',' ? pad_common + 17 : pad_common + 12;
        // Position r holds the separator when r % period == 0, i.e. pattern index period - 1.
        int phase = (period - 1 - (r_hi % period) + period) % period;
        print_pattern(print, pat, period, phase, n);
    } else if (fill == '0') {
        print_pattern(print, pad_common, PAD_SIZE, 0, n);
    } else {
        // Other fill characters have no table to slice, so they cost one target call per byte.
        for (int i = 0; i < n; i++) {
            print->print_strn(print->data, &fill, 1);
        }
    }
}

int zn_print_strn(const zn_print_t *print, const char *str, size_t len, unsigned int flags, char fill, int width) {
    // The separator matters here only for zero padding; the text itself must already contain its
    // own separators.
    char sep = static_cast<char>((flags >> ZN_PRINT_FLAG_SEP_SHIFT) & 0xff);
    // The length is clamped so that the subtraction below works on an int. The text is still
    // written with its full len.
    int ilen = len > INT32_MAX ? INT32_MAX : static_cast<int>(len);
    int pad = width - ilen;
    int left = 0;
    int right = 0;
    if (pad > 0) {
        if (fill == '0' && (sep == ',' || sep == '_')) {
            int period = sep == ',' ? 4 : 5;
            // A width of 8 with commas would put a separator at position 8, the leftmost byte. The
            // field grows to 9, so "1,234" becomes "0,001,234" and the returned count is one more
            // than the width asked for.
            if (width % period == 0) {
                // Never start the field with a separator.
                width++;
                pad++;
            }
        }
        // Centring gives the odd pad character to the right side: a pad of 5 splits into 2 and 3.
        // The centre flag wins if left adjustment is set as well.
        if (flags & ZN_PRINT_FLAG_CENTER_ADJUST) {
            left = pad / 2;
            right = pad - left;
        } else if (flags & ZN_PRINT_FLAG_LEFT_ADJUST) {
            right = pad;
        } else {
            left = pad;
        }
    } else {
        // Text longer than the width is never cut; the field simply grows to fit it.
        pad = 0;
    }
    // Left padding begins at the field's leftmost position, which is width counted from the right
    // end, while right padding begins at position right. The separator phase depends on these
    // numbers.
    print_pad(print, fill, sep, left, width);
    if (len != 0) {
        print->print_strn(print->data, str, len);
    }
    print_pad(print, fill, sep, right, right);
    return ilen + pad;
}

int zn_print_zn_int(const zn_print_t *print, void *x_in, unsigned int base, int base_char, unsigned int flags, char fill,
                    int width, int prec) {
    // An unsupported base prints nothing and returns 0, before the object is looked at.
    if (base != 2 && base != 8 && base != 10 && base != 16) {
        return 0;
    }
    zn_obj_t x = static_cast<zn_obj_t>(x_in);
    // The sign test and the formatter below work on an int object, so another object is first
    // reduced to its integer value and boxed again.
    if (!zn_obj_is_int(x)) {
        x = zn_obj_new_int(zn_obj_get_int(x));
    }
    // Zeros fill a right-adjusted zero-filled field anyway, so the larger of width and precision
    // becomes the width. Clearing prec keeps the separate precision branch below from running.
    if (!(flags & (ZN_PRINT_FLAG_LEFT_ADJUST | ZN_PRINT_FLAG_CENTER_ADJUST)) && fill == '0') {
        if (prec > width) {
            width = prec;
        }
        prec = 0;
    }
    // Four bytes are exactly enough for the longest case: a sign character, '0', a base letter and
    // the terminator.
    char prefix_buf[4];
    char *prefix = prefix_buf;
    // Only non-negative values get a sign character here. The minus of a negative value comes from
    // the formatter together with the digits.
    if (zn_obj_int_sign(x) >= 0) {
        if (flags & ZN_PRINT_FLAG_SHOW_SIGN) {
            *prefix++ = '+';
        } else if (flags & ZN_PRINT_FLAG_SPACE_SIGN) {
            *prefix++ = ' ';
        }
    }
    // The letters are offsets from base_char, so they follow its case: with 'a', adding 1, 14 and
    // 23 gives 'b', 'o' and 'x'; with 'A' the capitals.
    if (flags & ZN_PRINT_FLAG_SHOW_PREFIX) {
        if (base == 2) {
            *prefix++ = '0';
            *prefix++ = static_cast<char>(base_char + 1);
        } else if (base == 8) {
            *prefix++ = '0';
            if (flags & ZN_PRINT_FLAG_SHOW_OCTAL_LETTER) {
                *prefix++ = static_cast<char>(base_char + 14);
            }
        } else if (base == 16) {
            *prefix++ = '0';
            *prefix++ = static_cast<char>(base_char + 23);
        }
    }
    *prefix = '\0';
    int prefix_len = static_cast<int>(prefix - prefix_buf);
    prefix = prefix_buf;

    // Precision zeros belong between the sign or prefix and the digits, so both must be held
    // apart. A precision of 1 or less is treated as none.
    if (prec > 1) {
        flags |= ZN_PRINT_FLAG_PAD_AFTER_SIGN;
    }
    // Keeps the separator but drops the adjustment flags, so the precision zeros are placed to the
    // left of the digits even in a left-adjusted field.
    unsigned int sep_flags = flags & (0xffu << ZN_PRINT_FLAG_SEP_SHIFT);
    bool apart = (flags & ZN_PRINT_FLAG_PAD_AFTER_SIGN) != 0;

    // The digits (with the prefix unless it is held apart) from the int formatter; a larger
    // buffer from the heap when the stack one is too small. Should a print target raise, this
    // frame is abandoned by the jump: it holds plain data only, and the collector reclaims the
    // heap buffer.
    char stack_buf[48];
    char *buf = stack_buf;
    size_t buf_size = sizeof(stack_buf);
    size_t fmt_size = 0;
    // The formatter may swap buf for a larger buffer, and the returned str need not equal buf. The
    // two must stay separate: str is advanced for printing, buf is what gets freed.
    char *str = zn_obj_int_formatted(&buf, &buf_size, &fmt_size, x, static_cast<int>(base), apart ? nullptr : prefix,
                                     static_cast<char>(base_char),
                                     static_cast<char>((flags >> ZN_PRINT_FLAG_SEP_SHIFT) & 0xff));
    int len = static_cast<int>(fmt_size);
    char sign = 0;
    if (apart) {
        // The minus is taken off the digits so that padding can go between them. Without this, -42
        // padded with zeros to width 6 would read "000-42".
        if (len > 0 && *str == '-') {
            sign = '-';
            str++;
            len--;
        }
    }

    int chrs = 0;
    // The field is built as spaces, sign, prefix, then digits zero-padded to prec. For -42 with
    // precision 5 and width 8, num_len is 6, so two spaces, '-' and "00042" are written, 8
    // characters in all.
    if (prec > 1) {
        // A precision near the int limit: the sum is taken in a wider type.
        int64_t num_len = static_cast<int64_t>(len > prec ? len : prec) + (sign ? 1 : 0) + prefix_len;
        int spaces = 0;
        if (num_len < width) {
            // The cast cannot lose anything, since num_len is known to be below width, which is an
            // int.
            spaces = width - static_cast<int>(num_len);
            width = static_cast<int>(num_len);
        }
        if (spaces > 0 && !(flags & ZN_PRINT_FLAG_LEFT_ADJUST)) {
            chrs += zn_print_strn(print, "", 0, 0, ' ', spaces);
        }
        if (sign) {
            chrs += zn_print_strn(print, &sign, 1, 0, 0, 1);
            width--;
        }
        if (prefix_len) {
            chrs += zn_print_strn(print, prefix, static_cast<size_t>(prefix_len), 0, 0, 1);
            width -= prefix_len;
        }
        // The precision serves as the width of a zero-filled field, which yields the minimum
        // number of digits.
        chrs += zn_print_strn(print, str, static_cast<size_t>(len), sep_flags, '0', prec);
        if (spaces > 0 && (flags & ZN_PRINT_FLAG_LEFT_ADJUST)) {
            chrs += zn_print_strn(print, "", 0, 0, ' ', spaces);
        }
    } else if (apart) {
        // Sign and prefix use up part of the width, so what remains is the room for digits and
        // padding: -42 with fill '0' and width 6 prints '-' and then "00042".
        if (sign) {
            chrs += zn_print_strn(print, &sign, 1, 0, 0, 1);
            width--;
        }
        if (prefix_len) {
            chrs += zn_print_strn(print, prefix, static_cast<size_t>(prefix_len), 0, 0, 1);
            width -= prefix_len;
        }
        chrs += zn_print_strn(print, str, static_cast<size_t>(len), flags, fill, width);
    } else {
        // Sign and prefix are already part of str here, so padding goes outside the whole number.
        chrs += zn_print_strn(print, str, static_cast<size_t>(len), flags, fill, width);
    }
    // Tests buf rather than str, because str may point past the start of the block.
    if (buf != stack_buf) {
        m_free(buf);
    }
    return chrs;
}

int zn_print_float(const zn_print_t *print, zn_float_t f, char fmt, unsigned int flags, char fill, int width, int prec) {
    char buf[33];
    char sign = '\0';
    if (flags & ZN_PRINT_FLAG_SHOW_SIGN) {
        sign = '+';
    } else if (flags & ZN_PRINT_FLAG_SPACE_SIGN) {
        sign = ' ';
    }
    int len = zn_format_float(f, buf, sizeof(buf), fmt, prec, sign);
    if (len < 0) {
        len = 0;
    }
    // Makes a bare integer result look like a float: "3" becomes "3.0". A point or exponent
    // already does so, and the 'n' in the set leaves "inf" and "nan" alone. The length test keeps
    // room for two characters and the terminator.
    if ((flags & ZN_PRINT_FLAG_FORCE_POINT) && strpbrk(buf, ".eEnN") == nullptr &&
        static_cast<size_t>(len) + 2 < sizeof(buf)) {
        buf[len++] = '.';
        buf[len++] = '0';
        buf[len] = '\0';
    }
    if ((flags & ZN_PRINT_FLAG_ADD_PERCENT) && static_cast<size_t>(len) + 1 < sizeof(buf)) {
        buf[len++] = '%';
        buf[len] = '\0';
    }
    char *s = buf;
    int chrs = 0;
    // The characters '+', '-' and space sort below '0', while digits and the letters of "inf" and
    // "nan" do not, so one comparison finds a leading sign.
    if ((flags & ZN_PRINT_FLAG_PAD_AFTER_SIGN) && len > 0 && *s < '0') {
        // The sign goes before the padding.
        chrs += zn_print_strn(print, s, 1, 0, 0, 1);
        s++;
        len--;
        width--;
    }
    chrs += zn_print_strn(print, s, static_cast<size_t>(len), flags, fill, width);
    return chrs;
}

int zn_printf(const zn_print_t *print, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int ret = zn_vprintf(print, fmt, ap);
    va_end(ap);
    return ret;
}

// Digits of an unsigned value in base 10 or 16, written backwards ending at end.
static char *format_uint(char *end, uint32_t v, unsigned base, char base_char) {
    char *p = end;
    // The loop runs at least once, so 0 gives "0" instead of an empty string.
    do {
        unsigned d = v % base;
        *--p = static_cast<char>(d < 10 ? '0' + d : base_char + (d - 10));
        v /= base;
    } while (v != 0);
    return p;
}

// An integer conversion: optional sign character, digits, padding as the '0' flag asks.
static int print_int(const zn_print_t *print, uint32_t mag, char sign, unsigned base, char base_char, unsigned flags,
                     char fill, int width) {
    // A 32-bit value needs at most 10 digits, plus one byte for a sign written in front. The text
    // has no terminator; its length is end - p.
    char buf[16];
    char *end = buf + sizeof(buf);
    char *p = format_uint(end, mag, base, base_char);
    int chrs = 0;
    if (sign) {
        // With the '0' flag the sign is written first and the padding follows: -42 at width 5
        // gives "-0042". Otherwise the sign joins the digits and the padding precedes it: "  -42".
        if (flags & ZN_PRINT_FLAG_PAD_AFTER_SIGN) {
            chrs += zn_print_strn(print, &sign, 1, 0, 0, 1);
            width--;
        } else {
            *--p = sign;
        }
    }
    return chrs + zn_print_strn(print, p, static_cast<size_t>(end - p), flags, fill, width);
}

int zn_vprintf(const zn_print_t *print, const char *fmt, va_list args) {
    int chrs = 0;
    for (;;) {
        const char *f = fmt;
        // Literal text up to the next '%' goes out in a single call to the target.
        while (*f != '\0' && *f != '%') {
            f++;
        }
        if (f > fmt) {
            print->print_strn(print->data, fmt, static_cast<size_t>(f - fmt));
            chrs += static_cast<int>(f - fmt);
            fmt = f;
        }
        if (*fmt == '\0') {
            break;
        }
        fmt++; // the '%'

        unsigned int flags = 0;
        char fill = ' ';
        // Flags may come in any order and may repeat. The loop ends at the first other character,
        // so a width cannot begin with 0.
        for (;; fmt++) {
            if (*fmt == '-') {
                flags |= ZN_PRINT_FLAG_LEFT_ADJUST;
            } else if (*fmt == '+') {
                flags |= ZN_PRINT_FLAG_SHOW_SIGN;
            } else if (*fmt == ' ') {
                flags |= ZN_PRINT_FLAG_SPACE_SIGN;
            } else if (*fmt == '0') {
                flags |= ZN_PRINT_FLAG_PAD_AFTER_SIGN;
                fill = '0';
            } else {
                break;
            }
        }
        // Tested after the whole flag run, so "%-05d" and "%0-5d" behave the same.
        if (flags & ZN_PRINT_FLAG_LEFT_ADJUST) {
            // Zeros after a left-adjusted number would change its value: pad with spaces.
            fill = ' ';
        }
        int width = 0;
        for (; *fmt >= '0' && *fmt <= '9'; fmt++) {
            // Once the value reaches 100000 further digits are consumed but ignored, which keeps
            // the int from overflowing: "%1234567d" gets width 123456.
            if (width < 100000) {
                width = width * 10 + (*fmt - '0');
            }
        }
        // A precision of -1 means none was given, which the string and float conversions treat
        // differently from 0.
        int prec = -1;
        if (*fmt == '.') {
            fmt++;
            if (*fmt == '*') {
                fmt++;
                prec = va_arg(args, int);
            } else {
                prec = 0;
                for (; *fmt >= '0' && *fmt <= '9'; fmt++) {
                    if (prec < 100000) {
                        prec = prec * 10 + (*fmt - '0');
                    }
                }
            }
            // A negative '*' argument counts as 0, not as absent, so "%.*s" then prints no text.
            if (prec < 0) {
                prec = 0;
            }
        }
        // One 'l' is skipped without changing the argument type: "%ld" reads an int just as "%d"
        // does.
        if (*fmt == 'l') {
            fmt++;
        }
        // A format that ends in the middle of a conversion stops here, so the scan cannot step
        // past the terminator.
        if (*fmt == '\0') {
            break;
        }
        char conv = *fmt++;
        switch (conv) {
            case 'b': {
                if (va_arg(args, int)) {
                    chrs += zn_print_strn(print, "true", 4, flags, fill, width);
                } else {
                    chrs += zn_print_strn(print, "false", 5, flags, fill, width);
                }
                break;
            }
            case 'c': {
                char c = static_cast<char>(va_arg(args, int));
                chrs += zn_print_strn(print, &c, 1, flags, fill, width);
                break;
            }
            case 'q': {
                qstr q = va_arg(args, qstr);
                size_t len;
                const byte *data = qstr_data(q, &len);
                // Precision only shortens. The length comes from the string table, so no
                // terminator is searched for.
                if (prec >= 0 && static_cast<size_t>(prec) < len) {
                    len = static_cast<size_t>(prec);
                }
                chrs += zn_print_strn(print, reinterpret_cast<const char *>(data), len, flags, fill, width);
                break;
            }
            case 'S': {
                zn_rom_error_text_t msg = va_arg(args, zn_rom_error_text_t);
                // The message is expanded into a stack buffer of the size decompress_length
                // reports, so a long message costs that much stack.
                size_t n = decompress_length(msg);
                char text[n];
                decompress(msg, text);
                size_t len = strlen(text);
                if (prec >= 0 && static_cast<size_t>(prec) < len) {
                    len = static_cast<size_t>(prec);
                }
                chrs += zn_print_strn(print, text, len, flags, fill, width);
                break;
            }
            case 's': {
                const char *str = va_arg(args, const char *);
                size_t len;
                if (prec == 0) {
                    len = 0; // the pointer is not read
                } else if (str == nullptr) {
                    str = "(null)";
                    len = 6;
                    if (prec > 0 && static_cast<size_t>(prec) < len) {
                        len = static_cast<size_t>(prec);
                    }
                } else {
                    // With a precision, strnlen reads at most that many bytes, so the text needs
                    // no terminator within them.
                    len = prec > 0 ? strnlen(str, static_cast<size_t>(prec)) : strlen(str);
                }
                chrs += zn_print_strn(print, str, len, flags, fill, width);
                break;
            }
            case 'd': {
                int v = va_arg(args, int);
                char sign = 0;
                uint32_t mag = static_cast<uint32_t>(v);
                if (v < 0) {
                    sign = '-';
                    // Negating in unsigned arithmetic also covers the smallest int: -2147483648
                    // gives the magnitude 2147483648, which an int cannot hold.
                    mag = 0u - mag;
                } else if (flags & ZN_PRINT_FLAG_SHOW_SIGN) {
                    sign = '+';
                } else if (flags & ZN_PRINT_FLAG_SPACE_SIGN) {
                    sign = ' ';
                }
                chrs += print_int(print, mag, sign, 10, 'a', flags, fill, width);
                break;
            }
            case 'u':
                chrs += print_int(print, va_arg(args, unsigned int), 0, 10, 'a', flags, fill, width);
                break;
            case 'x':
                chrs += print_int(print, va_arg(args, unsigned int), 0, 16, 'a', flags, fill, width);
                break;
            case 'X':
                chrs += print_int(print, va_arg(args, unsigned int), 0, 16, 'A', flags, fill, width);
                break;
            case 'p':
            case 'P': {
                uintptr_t v = reinterpret_cast<uintptr_t>(va_arg(args, void *));
                chrs += zn_print_strn(print, "0x", 2, flags, fill, width);
                chrs += print_int(print, static_cast<uint32_t>(v), 0, 16, conv == 'p' ? 'a' : 'A', flags, fill, width);
                break;
            }
            case 'e':
            case 'E':
            case 'f':
            case 'F':
            case 'g':
            case 'G': {
                // Variable arguments promote float to double, so a double must be read whatever
                // the width of zn_float_t.
                zn_float_t fv = static_cast<zn_float_t>(va_arg(args, double));
                chrs += zn_print_float(print, fv, conv, flags, fill, width, prec);
                break;
            }
            case '%':
                // Flags, width and precision have no effect on "%%".
                print->print_strn(print->data, "%", 1);
                chrs += 1;
                break;
            default:
                // Not a conversion of this engine: format strings are the firmware's own.
                break;
        }
    }
    return chrs;
}

int zn_vcprintf(const zn_print_t *print, const struct compressed_string *compressed_fmt, va_list args) {
    // The whole format is expanded on the stack before any argument is read, and it must end in
    // '\0' because zn_vprintf scans for that.
    size_t n = decompress_length(compressed_fmt);
    char fmt[n];
    decompress(compressed_fmt, fmt);
    return zn_vprintf(print, fmt, args);
}

int zn_cprintf(const zn_print_t *print, const struct compressed_string *compressed_fmt, ...) {
    va_list ap;
    va_start(ap, compressed_fmt);
    int ret = zn_vcprintf(print, compressed_fmt, ap);
    va_end(ap);
    return ret;
}
