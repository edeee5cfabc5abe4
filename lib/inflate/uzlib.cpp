// The inflating kit on the zlib library: header choice, one inflate step, the status mapping.
#include "uzlib.h"

#include <string.h>

#include "py/misc.h"

namespace {

// The library's memory from the collected heap (zeroed). Its state holds pointers and is scanned
// by the collector (MemoryError when there is no room); byte arrays (the history window) are not
// scanned, and are refused without keep_history or when there is no room: the library then stops
// with the output as it is.
voidpf kit_alloc(voidpf opaque, uInt items, uInt size) {
    size_t n;
    if (__builtin_mul_overflow(static_cast<size_t>(items), static_cast<size_t>(size), &n)) {
        m_malloc_fail(SIZE_MAX);
    }
    if (size != 1) {
        return m_malloc(n);
    }
    return static_cast<uzlib_uncomp *>(opaque)->keep_history ? m_malloc_maybe_without_collect(n) : Z_NULL;
}

void kit_free(voidpf opaque, voidpf address) {
    (void)opaque;
    m_free(address);
}

// Starts the library on the stream once its header kind is known.
int kit_start(uzlib_uncomp *d) {
    d->zs.zalloc = kit_alloc;
    d->zs.zfree = kit_free;
    d->zs.opaque = d;
    d->stream_start = d->source;
    d->zs.next_in = Z_NULL;
    d->zs.avail_in = 0;
    if (inflateInit2(&d->zs, d->window_bits) != Z_OK) {
        return UZLIB_DATA_ERROR;
    }
    d->started = true;
    return UZLIB_OK;
}

// Bytes from p to limit as the library's 32-bit count (a larger span is fed in parts).
uInt span(const unsigned char *p, const unsigned char *limit) {
    size_t n = static_cast<size_t>(limit - p);
    return n > 0x7fffffffu ? 0x7fffffffu : static_cast<uInt>(n);
}

// A failure of the library as a kit status: a wrong Adler-32, CRC-32 or gzip length is a
// checksum mismatch; anything else (bad header, bad codes, distances too far back, a preset
// dictionary the stream asks for) is corrupt data.
int data_error_status(const z_stream *zs) {
    const char *msg = zs->msg;
    if (msg != nullptr && (strcmp(msg, "incorrect data check") == 0 || strcmp(msg, "incorrect length check") == 0)) {
        return UZLIB_CHKSUM_ERROR;
    }
    return UZLIB_DATA_ERROR;
}

} // namespace

void uzlib_uncompress_init(uzlib_uncomp *d, void *dict, unsigned int dict_size) {
    (void)dict;
    (void)dict_size;
    memset(d, 0, sizeof(*d));
}

int uzlib_zlib_parse_header(uzlib_uncomp *d) {
    // A zlib header: method 8, a window of at most 32 KB, and the check bits right.
    if (d->source_limit - d->source < 2) {
        return UZLIB_DATA_ERROR;
    }
    unsigned cmf = d->source[0], flg = d->source[1];
    if ((cmf & 0x0f) != 8 || (cmf >> 4) > 7 || (cmf * 256 + flg) % 31 != 0) {
        return UZLIB_DATA_ERROR;
    }
    // 0: the window size the header gives.
    d->window_bits = 0;
    return kit_start(d);
}

int uzlib_gzip_parse_header(uzlib_uncomp *d) {
    // A gzip member: the magic bytes and method 8; the rest of the header is read by the library.
    if (d->source_limit - d->source < 10 || d->source[0] != 0x1f || d->source[1] != 0x8b || d->source[2] != 8) {
        return UZLIB_DATA_ERROR;
    }
    d->window_bits = 16 + MAX_WBITS;
    return kit_start(d);
}

int uzlib_raw_no_header(uzlib_uncomp *d) {
    d->window_bits = -MAX_WBITS;
    return kit_start(d);
}

int uzlib_uncompress_chksum(uzlib_uncomp *d) {
    if (!d->started) {
        return UZLIB_DATA_ERROR;
    }
    for (;;) {
        d->zs.next_in = const_cast<Bytef *>(d->source);
        d->zs.avail_in = span(d->source, d->source_limit);
        d->zs.next_out = d->dest;
        d->zs.avail_out = span(d->dest, d->dest_limit);
        int r = inflate(&d->zs, d->keep_history ? Z_NO_FLUSH : Z_FINISH);
        bool progress = d->zs.next_in != d->source || d->zs.next_out != d->dest;
        d->source = d->zs.next_in;
        d->dest = d->zs.next_out;
        switch (r) {
            case Z_STREAM_END:
                return UZLIB_DONE;
            case Z_OK:
            case Z_BUF_ERROR:
                if (d->dest == d->dest_limit) {
                    return UZLIB_OK;
                }
                if (d->source == d->source_limit || !progress) {
                    // The input ended before the stream did.
                    return UZLIB_DATA_ERROR;
                }
                // A part of a very large input or output was used up: go on with the rest.
                continue;
            case Z_DATA_ERROR:
                return data_error_status(&d->zs);
            case Z_MEM_ERROR:
                // Only the refused window: the output did not fit, or the input ended early.
                if (d->keep_history) {
                    return UZLIB_NO_HISTORY;
                }
                return d->dest == d->dest_limit ? UZLIB_OK : UZLIB_DATA_ERROR;
            default:
                return UZLIB_DATA_ERROR;
        }
    }
}

int uzlib_uncompress_rewind(uzlib_uncomp *d) {
    uzlib_uncompress_end(d);
    d->source = d->stream_start;
    return kit_start(d);
}

void uzlib_uncompress_end(uzlib_uncomp *d) {
    if (d->started) {
        inflateEnd(&d->zs);
        d->started = false;
    }
}
