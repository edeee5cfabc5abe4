// Expansion of compressed message texts: canonical Huffman codes chosen by the class of the
// previous output byte, with escapes for interned strings and dictionary words.
#include "supervisor/shared/translate/translate.h"

#include "py/qstr.h"

#define ZN_MESSAGES_DEFINE_TABLES
#include "genhdr/messages.generated.h"

namespace {

constexpr int kMaxCodeLen = 13;
constexpr int kQstrBits = 11;

// Append one byte, keeping one byte of the fixed buffer for the terminator.
inline void append_byte(vstr_t *vstr, uint8_t b) {
    if (vstr->len + 1 < vstr->alloc) {
        vstr->buf[vstr->len++] = static_cast<char>(b);
    }
}

inline int next_bit(bitstream_state_t *st) {
    if (st->ptr >= st->end) {
        return 0; // past the stream: only a damaged constant gets here; the length bound ends it
    }
    int b = (*st->ptr & st->bit) ? 1 : 0;
    st->bit >>= 1;
    if (st->bit == 0) {
        st->bit = 0x80;
        st->ptr++;
    }
    return b;
}

inline translation_class_t byte_class(const vstr_t *vstr) {
    if (vstr->len == 0) {
        return CLASS_START_OR_SPACE;
    }
    uint8_t c = static_cast<uint8_t>(vstr->buf[vstr->len - 1]);
    if (c == ' ') {
        return CLASS_START_OR_SPACE;
    }
    if (c >= 'a' && c <= 'z') {
        return CLASS_LOWER;
    }
    if (c >= 'A' && c <= 'Z') {
        return CLASS_UPPER;
    }
    if (c >= '0' && c <= '9') {
        return CLASS_DIGIT;
    }
    if (c == '%') {
        return CLASS_PERCENT;
    }
    if (c & 0x80) {
        return CLASS_NON_ASCII;
    }
    return CLASS_OTHER;
}

// One symbol of table t; -1 when the stream holds no valid code.
int get_symbol(bitstream_state_t *st, uint8_t t) {
    const uint8_t *len = zn_messages::lengths[t];
    uint32_t code = 0;
    uint32_t max = len[0];
    uint32_t searched = len[0];
    for (int i = 0; i < kMaxCodeLen;) {
        code = code * 2 + static_cast<uint32_t>(next_bit(st));
        i++;
        if (code < max) {
            uint32_t idx = zn_messages::values_offset[t] + searched - max + code;
            if (idx >= zn_messages::values_offset[t + 1]) {
                return -1;
            }
            return zn_messages::values[idx];
        }
        if (i == kMaxCodeLen) {
            break;
        }
        max = 2 * max + len[i];
        searched += len[i];
    }
    return -1;
}

} // namespace

void put_utf8(vstr_t *vstr, int c) {
    if (c >= SYMBOL_WORD_FIRST && c <= SYMBOL_WORD_LAST) {
        size_t w = static_cast<size_t>(c - SYMBOL_WORD_FIRST);
        if (w >= zn_messages::n_words) {
            return;
        }
        const char *word = zn_messages::words;
        size_t wlen = 2;
        for (size_t k = 0; k < ZN_ARRAY_SIZE(zn_messages::wlencount); k++, wlen++) {
            size_t count = zn_messages::wlencount[k];
            if (w < count) {
                word += w * wlen;
                for (size_t j = 0; j < wlen; j++) {
                    put_utf8(vstr, static_cast<uint8_t>(word[j]));
                }
                return;
            }
            w -= count;
            word += count * wlen;
        }
    } else if (c < 0x80) {
        append_byte(vstr, static_cast<uint8_t>(c));
    } else if (c < 0x100) {
        // Two bytes, written only when both fit.
        if (vstr->len + 2 < vstr->alloc) {
            append_byte(vstr, static_cast<uint8_t>(0xC0 | (c >> 6)));
            append_byte(vstr, static_cast<uint8_t>(0x80 | (c & 0x3F)));
        }
    }
}

size_t decompress_length(zn_rom_error_text_t compressed) {
    return static_cast<size_t>(compressed->data) + 1;
}

char *decompress(zn_rom_error_text_t compressed, char *buf) {
    size_t n = compressed->data;
    // A fixed buffer of n + 1 bytes over the caller's storage (no heap).
    vstr_t vstr;
    vstr.alloc = n + 1;
    vstr.len = 0;
    vstr.buf = buf;
    vstr.fixed_buf = true;

    bitstream_state_t st;
    st.ptr = compressed->tail;
    // The stream of a text of n bytes takes at most 13 + 11 bits per byte; a symbol yields at
    // least one byte, so this bound is never reached by a valid constant.
    st.end = compressed->tail + (n * (kMaxCodeLen + kQstrBits) + 7) / 8;
    st.bit = 0x80;

    while (vstr.len < n) {
        uint8_t t = zn_messages::class_map[byte_class(&vstr)];
        int sym = get_symbol(&st, t);
        if (sym < 0) {
            break;
        }
        size_t before = vstr.len;
        if (sym == SYMBOL_QSTR) {
            qstr q = 0;
            for (int i = 0; i < kQstrBits; i++) {
                q = q * 2 + static_cast<qstr>(next_bit(&st));
            }
            // The tables only refer to the static set of interned strings; anything else can only
            // come from a damaged constant.
            if (q == ZN_QSTR_NULL || q >= ZN_QSTR_STATIC_COUNT) {
                break;
            }
            size_t qlen;
            const byte *data = qstr_data(q, &qlen);
            for (size_t i = 0; i < qlen; i++) {
                append_byte(&vstr, data[i]);
            }
        } else {
            put_utf8(&vstr, sym);
        }
        if (vstr.len == before) {
            break; // nothing produced (full buffer or an empty expansion): stop rather than spin
        }
    }
    buf[vstr.len] = '\0';
    return buf;
}
