// The code-point view of str: length, indexing and slicing, iteration and repr. The data is UTF-8
// and every conversion walks it; there is no index cache.
#include "py/objstr.h"
#include "py/runtime.h"
#include "py/sequence.h"

// Byte length of the character whose lead byte is at s, never past top.
static size_t char_len_at(const byte *s, const byte *top) {
    // Counts the set bits that follow the top bit of the lead byte. For 0xE2 (binary 11100010),
    // masks 0x40 and 0x20 match and 0x10 does not, giving 3. A stray continuation byte gives 1, so
    // callers still advance.
    size_t len = 1;
    if (UTF8_IS_NONASCII(*s)) {
        for (byte mask = 0x40; (*s & mask) != 0 && mask != 0; mask >>= 1) {
            ++len;
        }
    }
    // A sequence cut off at the end is shortened to the bytes present: lead byte 0xE2 with only 2
    // bytes left yields 2.
    size_t avail = static_cast<size_t>(top - s);
    return len < avail ? len : avail;
}

static void uni_print(const zn_print_t *print, zn_obj_t self_in, zn_print_kind_t kind) {
    size_t len;
    const byte *data = zn_obj_str_get_data_no_check(self_in, &len);
    if (kind == PRINT_STR) {
        print->print_strn(print->data, reinterpret_cast<const char *>(data), len);
        return;
    }
    if (kind == PRINT_JSON) {
        zn_str_print_json(print, data, len);
        return;
    }
    // Any kind other than PRINT_STR and PRINT_JSON produces the quoted repr form. Only the chosen
    // quote character is escaped in the loop, so the other kind appears as it is.
    int quote_char = zn_str_choose_quote(data, len);
    char q = static_cast<char>(quote_char);
    print->print_strn(print->data, &q, 1);
    const byte *s = data, *top = data + len;
    while (s < top) {
        // s moves past the character before it is printed, so start keeps its first byte for the
        // branches that copy the source bytes.
        const byte *start = s;
        unichar ch = utf8_get_char(s);
        s += char_len_at(s, top);
        if (ch == static_cast<unichar>(quote_char)) {
            zn_printf(print, "\\%c", quote_char);
        } else if (ch == '\\') {
            zn_print_str(print, "\\\\");
        } else if (ch >= 0x20 && ch < 0x7f) {
            print->print_strn(print->data, reinterpret_cast<const char *>(start), 1);
        } else if (ch == '\n') {
            zn_print_str(print, "\\n");
        } else if (ch == '\r') {
            zn_print_str(print, "\\r");
        } else if (ch == '\t') {
            zn_print_str(print, "\\t");
        } else if (ch < 0x20 || (ch >= 0x7f && ch <= 0xa0) || ch == 0xad) {
            // Newline, carriage return and tab were taken by the earlier branches, so their short
            // escapes win over this form. U+00AD comes out as \xad.
            zn_printf(print, "\\x%02x", static_cast<unsigned>(ch));
        } else if ((ch >= 0x2000 && ch <= 0x200f) || ch == 0x2028 || ch == 0x2029 || ch == 0xffff ||
                   (ch >= 0xd800 && ch <= 0xdfff)) {
            zn_printf(print, "\\u%04x", static_cast<unsigned>(ch));
        } else if (ch == 0x1ffff || ch >= 0x110000) {
            zn_printf(print, "\\U%08x", static_cast<unsigned>(ch));
        } else {
            // Remaining characters are copied as their original UTF-8 bytes; U+00E9 is written as
            // the two bytes C3 A9.
            print->print_strn(print->data, reinterpret_cast<const char *>(start), static_cast<size_t>(s - start));
        }
    }
    print->print_strn(print->data, &q, 1);
}

static zn_obj_t uni_unary_op(zn_unary_op_t op, zn_obj_t self_in) {
    size_t len;
    const byte *data = zn_obj_str_get_data_no_check(self_in, &len);
    switch (op) {
        case ZN_UNARY_OP_BOOL:
            // Zero bytes means zero characters, so truth needs no walk over the data, whereas the
            // length below has to count code points.
            return zn_obj_new_bool(len != 0);
        case ZN_UNARY_OP_LEN:
            return ZN_OBJ_NEW_SMALL_INT(static_cast<zn_int_t>(utf8_charlen(data, len)));
        default:
            return ZN_OBJ_NULL;
    }
}

const byte *str_index_to_ptr(const zn_obj_type_t *type, const byte *self_data, size_t self_len, zn_obj_t index, bool is_slice) {
    if (type != &zn_type_str) {
        // For types other than str, an index is a plain byte offset, so no walk is needed.
        return self_data + zn_get_index(type, self_len, index, is_slice);
    }
    zn_int_t i;
    if (zn_obj_is_small_int(index)) {
        i = ZN_OBJ_SMALL_INT_VALUE(index);
    } else if (!zn_obj_get_int_maybe(index, &i)) {
        zn_raise_TypeError_varg(ZN_ERROR_TEXT("string indices must be integers, not %s"), zn_obj_get_type_str(index));
    }
    const byte *top = self_data + self_len;
    if (i < 0) {
        // Walk backward over -i character starts from the last byte.
        const byte *s = top - 1;
        for (;;) {
            if (s < self_data) {
                if (is_slice) {
                    return self_data;
                }
                zn_raise_IndexError(ZN_ERROR_TEXT("string index out of range"));
            }
            if (!UTF8_IS_CONT(*s)) {
                if (++i == 0) {
                    return s;
                }
            }
            --s;
        }
    }
    // Walk forward over i characters.
    const byte *s = self_data;
    for (;;) {
        // Tested before the count, so an index equal to the character count is out of range for a
        // plain index but gives the end for a slice. In the bytes 61 C3 A9, index 1 returns the
        // pointer to C3 and index 2 arrives here.
        if (s >= top) {
            if (is_slice) {
                return top;
            }
            zn_raise_IndexError(ZN_ERROR_TEXT("string index out of range"));
        }
        if (i-- == 0) {
            return s;
        }
        ++s;
        while (s < top && UTF8_IS_CONT(*s)) {
            ++s;
        }
    }
}

static zn_obj_t str_subscr(zn_obj_t self_in, zn_obj_t index, zn_obj_t value) {
    // Only loads, marked by the sentinel value, are handled; other subscript operations get the
    // null result.
    if (value != ZN_OBJ_SENTINEL) {
        return ZN_OBJ_NULL;
    }
    const zn_obj_type_t *type = zn_obj_get_type(self_in);
    size_t self_len;
    const byte *self_data = zn_obj_str_get_data_no_check(self_in, &self_len);
    if (zn_obj_is_type(index, &zn_type_slice)) {
        zn_obj_t ostart, ostop, ostep;
        zn_obj_slice_get(index, &ostart, &ostop, &ostep);
        if (ostep != zn_const_none && ostep != ZN_OBJ_NEW_SMALL_INT(1)) {
            zn_raise_NotImplementedError(ZN_ERROR_TEXT("only slices with step=1 (aka None) are supported"));
        }
        // For str, both bounds land on character starts or on the end of the data, so a slice of
        // well-formed text does not split a character.
        const byte *pstart = ostart == zn_const_none ? self_data : str_index_to_ptr(type, self_data, self_len, ostart, true);
        const byte *pstop = ostop == zn_const_none ? self_data + self_len : str_index_to_ptr(type, self_data, self_len, ostop, true);
        // Reversed bounds, such as [2:1], select nothing. Without this test the negative pointer
        // difference would turn into a huge size_t.
        if (pstop < pstart) {
            return ZN_OBJ_NEW_QSTR(ZN_QSTR_);
        }
        return zn_obj_new_str_of_type(type, pstart, static_cast<size_t>(pstop - pstart));
    }
    const byte *s = str_index_to_ptr(type, self_data, self_len, index, false);
    // Single characters are always interned.
    return zn_obj_new_str_via_qstr(reinterpret_cast<const char *>(s), char_len_at(s, self_data + self_len));
}

static zn_obj_t str_it_iternext(zn_obj_t self_in) {
    zn_obj_str_it_t *self = static_cast<zn_obj_str_it_t *>(ZN_OBJ_TO_PTR(self_in));
    size_t len;
    const byte *data = zn_obj_str_get_data_no_check(self->str, &len);
    // cur is a byte offset, not a character index, so each step continues where the last one
    // stopped instead of walking from the start. For the bytes 61 C3 A9 it goes 0, 1, 3 and then
    // ends.
    if (self->cur < len) {
        const byte *s = data + self->cur;
        size_t n = char_len_at(s, data + len);
        self->cur += n;
        return zn_obj_new_str_via_qstr(reinterpret_cast<const char *>(s), n);
    }
    // cur is left unchanged at the end, so further calls keep reporting exhaustion.
    return ZN_OBJ_NULL;
}

zn_obj_t zn_obj_new_str_iterator(zn_obj_t str, zn_obj_iter_buf_t *iter_buf) {
    // Supplies str_it_iternext as the step function, which makes iteration yield characters rather
    // than bytes.
    return zn_obj_str_new_iter(str, iter_buf, str_it_iternext);
}

ZN_DEFINE_CONST_OBJ_TYPE(zn_type_str, ZN_QSTR_str, ZN_TYPE_FLAG_JSON,
                         make_new, zn_obj_str_make_new,
                         print, uni_print,
                         unary_op, uni_unary_op,
                         binary_op, zn_obj_str_binary_op,
                         subscr, str_subscr,
                         iter, zn_obj_new_str_iterator,
                         buffer, zn_obj_str_get_buffer,
                         locals_dict, &zn_obj_str_locals_dict);
