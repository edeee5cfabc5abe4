// struct: the format-string grammar, record sizes and the walks that pack and unpack records,
// over the value packing of py/binary.
#include "shared-bindings/struct/__init__.h"

#include "py/binary.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/runtime.h"

namespace {

// A format string being walked: the byte order mode, then (count, code) items.
struct struct_format {
    const char *p;
    const char *top;
    char mode;
};

// Reads the optional byte order character and leaves p on the first item. Without one, or with an
// empty format, the mode stays '@'. For "<2h" the mode is '<' and p points at "2h".
struct_format format_start(zn_obj_t fmt_in) {
    size_t len;
    const char *p = zn_obj_str_get_data(fmt_in, &len);
    struct_format f = {p, p + len, '@'};
    if (f.p < f.top) {
        switch (*f.p) {
            case '@':
            case '=':
            case '<':
            case '>':
                f.mode = *f.p++;
                break;
            // '!' means network byte order, which is big-endian, so it is stored as '>' and the
            // later code has one mode fewer to handle.
            case '!':
                f.mode = '>';
                f.p++;
                break;
            default:
                break;
        }
    }
    return f;
}

// The next item: its repeat count (1 when none is written) and its code; false at the end.
bool format_next(struct_format *f, size_t *count, char *code) {
    if (f->p >= f->top) {
        return false;
    }
    size_t n = 1;
    if (unichar_isdigit(static_cast<unichar>(*f->p))) {
        // Digits build up the count from 0, so "12H" goes 1, then 12, and returns code 'H'. A
        // written 0 stays 0: the item is still returned, with nothing to repeat.
        n = 0;
        while (f->p < f->top && unichar_isdigit(static_cast<unichar>(*f->p))) {
            if (__builtin_mul_overflow(n, 10u, &n) || __builtin_add_overflow(n, static_cast<size_t>(*f->p - '0'), &n)) {
                zn_raise_msg(&zn_type_OverflowError, ZN_ERROR_TEXT("struct format too long"));
            }
            f->p++;
        }
        if (f->p >= f->top) {
            // A count with no code after it.
            zn_raise_ValueError(ZN_ERROR_TEXT("bad typecode"));
        }
    }
    *count = n;
    *code = *f->p++;
    return true;
}

// Raises OverflowError instead of wrapping. A wrapped total would look small, pass the buffer
// checks in pack and unpack, and let the walk run past the buffer.
size_t checked_add(size_t a, size_t b) {
    size_t r;
    if (__builtin_add_overflow(a, b, &r)) {
        zn_raise_msg(&zn_type_OverflowError, ZN_ERROR_TEXT("struct format too long"));
    }
    return r;
}

// Size of the record and, when n_items is given, the number of values it holds.
size_t format_size(zn_obj_t fmt_in, size_t *n_items) {
    struct_format f = format_start(fmt_in);
    size_t size = 0;
    size_t items = 0;
    size_t count;
    char code;
    while (format_next(&f, &count, &code)) {
        // For 's' the count is a byte length, so "5s" is one value of 5 bytes, while "5H" is five
        // values. The pack and unpack walks follow the same rule and must stay in step with this
        // one.
        if (code == 's') {
            size = checked_add(size, count);
            items++;
            continue;
        }
        size_t align = 1;
        size_t item_size = zn_binary_get_size(f.mode, code, &align);
        // 'x' is padding: it adds to the size but takes no value.
        if (code != 'x') {
            items = checked_add(items, count);
        }
        for (size_t i = 0; i < count; i++) {
            // Padding up to the item's alignment. With align 4, size 1 gives (4 - 1) % 4 = 3 bytes
            // and size 4 gives 0; the outer modulo turns a full 4 into 0. Padding goes before an
            // item, so none is added at the end of the record.
            size = checked_add(size, (align - size % align) % align);
            size = checked_add(size, item_size);
        }
    }
    if (n_items != nullptr) {
        *n_items = items;
    }
    return size;
}

} // namespace

size_t shared_modules_struct_calcsize(zn_obj_t fmt_in) { return format_size(fmt_in, nullptr); }

void shared_modules_struct_pack_into(zn_obj_t fmt_in, byte *start, byte *end, size_t n_values, const zn_obj_t *values) {
    // The whole record is measured before the first write, because the walk below does no bounds
    // checks of its own.
    size_t size = format_size(fmt_in, nullptr);
    if (size > static_cast<size_t>(end - start)) {
        zn_raise_RuntimeError(ZN_ERROR_TEXT("Buffer too small"));
    }
    struct_format f = format_start(fmt_in);
    byte *p = start;
    size_t i = 0;
    size_t count;
    char code;
    while (format_next(&f, &count, &code)) {
        if (code == 's') {
            // When the values run out the walk goes on without writing values, so that i ends as
            // the full number the format needs, for the error message.
            if (i < n_values) {
                zn_buffer_info_t bufinfo;
                zn_get_buffer_raise(values[i], &bufinfo, ZN_BUFFER_READ);
                // The data is cut or zero-filled to exactly count bytes: for "5s", 3 bytes are
                // copied and followed by 2 zeros, and of 8 bytes the first 5 are kept.
                size_t n = bufinfo.len < count ? bufinfo.len : count;
                memcpy(p, bufinfo.buf, n);
                memset(p + n, 0, count - n);
            }
            p += count;
            i++;
        } else if (code == 'x') {
            memset(p, 0, count);
            p += count;
        } else {
            for (size_t k = 0; k < count; k++, i++) {
                if (i < n_values) {
                    // Nothing here pads or moves p, so both are left to this call, which gets the
                    // record start as well as the address of p.
                    zn_binary_set_val(f.mode, code, values[i], start, &p);
                }
            }
        }
    }
    // Catches too few and too many values alike. It comes after the walk, so the buffer has
    // already been written to when this raises.
    if (n_values != i) {
        zn_raise_ValueError_varg(ZN_ERROR_TEXT("%q length must be %d"), ZN_QSTR_values, static_cast<int>(i));
    }
}

zn_obj_t shared_modules_struct_unpack_from(zn_obj_t fmt_in, const byte *start, const byte *end, bool exact_size) {
    size_t n_items;
    size_t size = format_size(fmt_in, &n_items);
    size_t avail = static_cast<size_t>(end - start);
    // With exact_size a longer buffer is refused too; otherwise bytes after the record are
    // ignored.
    if (exact_size && size != avail) {
        zn_raise_RuntimeError(ZN_ERROR_TEXT("buffer size must match format"));
    }
    if (size > avail) {
        zn_raise_RuntimeError(ZN_ERROR_TEXT("buffer too small"));
    }
    // The tuple is sized from the count made by format_size. The walk below stores through i with
    // no check, so it has to yield the same number of items: one for an 's', none for an 'x',
    // count for other codes.
    zn_obj_tuple_t *res = static_cast<zn_obj_tuple_t *>(ZN_OBJ_TO_PTR(zn_obj_new_tuple(n_items, nullptr)));
    struct_format f = format_start(fmt_in);
    const byte *p = start;
    size_t i = 0;
    size_t count;
    char code;
    while (format_next(&f, &count, &code)) {
        if (code == 's') {
            res->items[i++] = zn_obj_new_bytes(p, count);
            p += count;
        } else if (code == 'x') {
            p += count;
        } else {
            for (size_t k = 0; k < count; k++) {
                res->items[i++] = zn_binary_get_val(f.mode, code, start, &p);
            }
        }
    }
    return ZN_OBJ_FROM_PTR(res);
}
