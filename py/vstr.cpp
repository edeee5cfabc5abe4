// Growable byte buffers. A fixed buffer belongs to its caller: it never grows and is never freed.
#include "py/misc.h"
#include "py/print.h"
#include "py/runtime.h"

// Builds byte strings in a buffer described by buf, alloc (its capacity) and len (the bytes in
// use). Appends reserve space through vstr_add_len, which has vstr_ensure_extra make room and
// returns the old end for the caller to fill; inserts open a gap and cuts close one with memmove.
// Growth may move buf, so a pointer into it holds only until the next growing call. The content
// carries no terminator until vstr_null_terminated_str writes one, outside len.
void vstr_init(vstr_t *vstr, size_t alloc) {
    if (alloc < 1) {
        alloc = 1;
    }
    vstr->alloc = alloc;
    vstr->len = 0;
    vstr->buf = m_new(char, alloc);
    vstr->fixed_buf = false;
}

void vstr_init_len(vstr_t *vstr, size_t len) {
    // SIZE_MAX + 1 would wrap to 0. The extra byte leaves room for a terminator without growing;
    // the len bytes count as used although nothing is written to them here.
    if (len == SIZE_MAX) {
        m_malloc_fail(len);
    }
    vstr_init(vstr, len + 1);
    vstr->len = len;
}

// alloc must be the real size of buf, as it is the bound that writes are checked against. A
// terminator takes one of those bytes: with alloc 16, len may reach 15 before
// vstr_null_terminated_str raises.
void vstr_init_fixed_buf(vstr_t *vstr, size_t alloc, char *buf) {
    vstr->alloc = alloc;
    vstr->len = 0;
    vstr->buf = buf;
    vstr->fixed_buf = true;
}

static void vstr_print_strn(void *data, const char *str, size_t len) {
    vstr_add_strn(static_cast<vstr_t *>(data), str, len);
}

// print keeps a pointer to vstr, so vstr must outlive every use of print.
void vstr_init_print(vstr_t *vstr, size_t alloc, zn_print_t *print) {
    vstr_init(vstr, alloc);
    print->data = vstr;
    print->print_strn = vstr_print_strn;
}

void vstr_clear(vstr_t *vstr) {
    if (!vstr->fixed_buf) {
        m_free(vstr->buf);
    }
    vstr->buf = nullptr;
    vstr->alloc = 0;
    vstr->len = 0;
}

vstr_t *vstr_new(size_t alloc) {
    vstr_t *vstr = m_new_obj(vstr_t);
    vstr_init(vstr, alloc);
    return vstr;
}

// Also frees the vstr_t itself, so it suits objects from vstr_new; use vstr_clear for one embedded
// or on the stack.
void vstr_free(vstr_t *vstr) {
    if (vstr != nullptr) {
        if (!vstr->fixed_buf) {
            m_free(vstr->buf);
        }
        m_free(vstr);
    }
}

ZN_NORETURN static void vstr_fixed_full(void) {
    zn_raise_msg(&zn_type_RuntimeError, nullptr);
}

void vstr_ensure_extra(vstr_t *vstr, size_t size) {
    size_t need;
    // A wrapped sum would look small and pass the capacity test below.
    if (ZN_UNLIKELY(__builtin_add_overflow(vstr->len, size, &need))) {
        m_malloc_fail(SIZE_MAX);
    }
    if (need <= vstr->alloc) {
        return;
    }
    if (vstr->fixed_buf) {
        vstr_fixed_full();
    }
    size_t new_alloc;
    // Rounds need down to a multiple of 8 and adds 24, leaving 17 to 24 spare bytes: need 13 gives
    // 8 + 24 = 32.
    if (ZN_UNLIKELY(__builtin_add_overflow(need & ~size_t(7), size_t(24), &new_alloc))) {
        m_malloc_fail(SIZE_MAX);
    }
    vstr->buf = static_cast<char *>(m_realloc(vstr->buf, new_alloc));
    vstr->alloc = new_alloc;
}

// Adds size to the capacity even if there is spare room, and leaves len alone, so the caller must
// count what it writes at the returned end.
char *vstr_extend(vstr_t *vstr, size_t size) {
    if (vstr->fixed_buf) {
        vstr_fixed_full();
    }
    size_t new_alloc;
    if (ZN_UNLIKELY(__builtin_add_overflow(vstr->alloc, size, &new_alloc))) {
        m_malloc_fail(SIZE_MAX);
    }
    vstr->buf = static_cast<char *>(m_realloc(vstr->buf, new_alloc));
    vstr->alloc = new_alloc;
    return vstr->buf + vstr->len;
}

char *vstr_add_len(vstr_t *vstr, size_t len) {
    vstr_ensure_extra(vstr, len);
    // Taken after the growth, which may have moved buf.
    char *p = vstr->buf + vstr->len;
    vstr->len += len;
    return p;
}

char *vstr_null_terminated_str(vstr_t *vstr) {
    if (vstr->len == vstr->alloc) {
        vstr_extend(vstr, 1);
    }
    vstr->buf[vstr->len] = '\0';
    return vstr->buf;
}

void vstr_add_byte(vstr_t *vstr, byte v) {
    *vstr_add_len(vstr, 1) = static_cast<char>(v);
}

// UTF-8 encoding of a code point into out (at most 4 bytes); returns the byte count.
static size_t utf8_encode(uint32_t c, char *out) {
    if (c < 0x80) {
        out[0] = static_cast<char>(c);
        return 1;
    }
    if (c < 0x800) {
        out[0] = static_cast<char>(0xC0 | (c >> 6));
        out[1] = static_cast<char>(0x80 | (c & 0x3F));
        return 2;
    }
    // Example: 0x20AC becomes E2 82 AC, from its top 4, middle 6 and low 6 bits.
    if (c < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (c >> 12));
        out[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (c & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | ((c >> 18) & 0x07));
    out[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (c & 0x3F));
    return 4;
}

void vstr_add_char(vstr_t *vstr, uint32_t chr) {
    char enc[4];
    size_t n = utf8_encode(chr, enc);
    memcpy(vstr_add_len(vstr, n), enc, n);
}

void vstr_add_str(vstr_t *vstr, const char *str) {
    vstr_add_strn(vstr, str, strlen(str));
}

void vstr_add_strn(vstr_t *vstr, const char *str, size_t len) {
    if (len == 0) {
        return;
    }
    // memmove: str may lie inside this vstr's own buffer (which the growth may move first).
    if (str >= vstr->buf && str < vstr->buf + vstr->alloc && vstr->len + len > vstr->alloc) {
        // An offset stays valid when the buffer moves; str would not.
        size_t off = static_cast<size_t>(str - vstr->buf);
        char *p = vstr_add_len(vstr, len);
        memmove(p, vstr->buf + off, len);
        return;
    }
    char *p = vstr_add_len(vstr, len);
    memmove(p, str, len);
}

char *vstr_ins_blank_bytes(vstr_t *vstr, size_t byte_pos, size_t byte_len) {
    size_t l = vstr->len;
    // A position past the end turns the insert into an append.
    if (byte_pos > l) {
        byte_pos = l;
    }
    if (byte_len > 0) {
        vstr_ensure_extra(vstr, byte_len);
        // Inserting 2 bytes at 1 in "abcd" moves "bcd" to index 3. The gap keeps old bytes until
        // the caller fills it.
        memmove(vstr->buf + byte_pos + byte_len, vstr->buf + byte_pos, l - byte_pos);
        vstr->len += byte_len;
    }
    return vstr->buf + byte_pos;
}

void vstr_ins_byte(vstr_t *vstr, size_t byte_pos, byte b) {
    *vstr_ins_blank_bytes(vstr, byte_pos, 1) = static_cast<char>(b);
}

// Inserts the UTF-8 encoding of chr at byte position char_pos (the line editor's cursor).
void vstr_ins_char(vstr_t *vstr, size_t char_pos, uint32_t chr) {
    char enc[4];
    size_t n = utf8_encode(chr, enc);
    memcpy(vstr_ins_blank_bytes(vstr, char_pos, n), enc, n);
}

void vstr_cut_head_bytes(vstr_t *vstr, size_t bytes_to_cut) {
    vstr_cut_out_bytes(vstr, 0, bytes_to_cut);
}

void vstr_cut_tail_bytes(vstr_t *vstr, size_t bytes_to_cut) {
    vstr->len = bytes_to_cut > vstr->len ? 0 : vstr->len - bytes_to_cut;
}

void vstr_cut_out_bytes(vstr_t *vstr, size_t byte_pos, size_t bytes_to_cut) {
    if (byte_pos >= vstr->len) {
        return;
    }
    // Comparing with the remaining length avoids a sum that could overflow. A cut reaching the end
    // needs no move.
    if (bytes_to_cut >= vstr->len - byte_pos) {
        vstr->len = byte_pos;
        return;
    }
    // Cutting 2 bytes at 1 from "abcdef" moves 6 - 1 - 2 = 3 bytes and leaves "adef".
    memmove(vstr->buf + byte_pos, vstr->buf + byte_pos + bytes_to_cut, vstr->len - byte_pos - bytes_to_cut);
    vstr->len -= bytes_to_cut;
}

// Appends after the existing content, since the output arrives through vstr_print_strn.
void vstr_printf(vstr_t *vstr, const char *fmt, ...) {
    zn_print_t print = {vstr, vstr_print_strn};
    va_list ap;
    va_start(ap, fmt);
    zn_vprintf(&print, fmt, ap);
    va_end(ap);
}
