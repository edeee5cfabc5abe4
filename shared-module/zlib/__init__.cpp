// zlib.decompress: the output buffer management around the inflating kit.
//
// The output buffer starts at the input's size and doubles whenever the kit fills it (by less
// when the heap has no room for a double), so N output bytes cost O(N) work and copying; the kit takes its 32 KB history window only when the output
// does not fit at once. The board's heap does not always have room for the window beside the old
// and the grown buffer: then the stream is decompressed again through a small scratch buffer only
// to count its size, and once more into a buffer of exactly that size. Without room even for the
// window, it is decompressed from its start without one, in one call, into ever larger (doubled)
// buffers, each freed before the next is taken, until it fits.
#include "shared-bindings/zlib/__init__.h"

#include "lib/inflate/uzlib.h"
#include "py/gc.h"
#include "py/objarray.h"
#include "py/runtime.h"

ZN_NORETURN static void zlib_raise_status(int status) {
    zn_raise_type_arg(&zn_type_ValueError, ZN_OBJ_NEW_SMALL_INT(status));
}

static void zlib_check(int status) {
    if (status < 0) {
        zlib_raise_status(status);
    }
}

static int zlib_parse_header(uzlib_uncomp *state, zn_int_t wbits) {
    if (wbits >= 16) {
        return uzlib_gzip_parse_header(state);
    }
    if (wbits < 0) {
        return uzlib_raw_no_header(state);
    }
    return uzlib_zlib_parse_header(state);
}

// A full output buffer of size bytes, grown: doubled when the heap allows, else by a half, a
// quarter, an eighth or a sixteenth (at least 256 bytes more each time, so the growth stays
// geometric). Null when none can be had; the buffer is then left as it is. Sizes beyond the
// largest block the port heap could add are not tried: each failed try costs a collection.
static byte *zlib_grow(byte *out, size_t *size) {
    size_t limit = gc_get_max_new_split();
    for (unsigned shift = 0; shift <= 4; ++shift) {
        size_t step = *size >> shift;
        size_t grown;
        if (__builtin_add_overflow(*size, step < 256 ? 256 : step, &grown) || grown > limit) {
            continue;
        }
        byte *p = static_cast<byte *>(m_realloc_maybe(out, grown, true));
        if (p != nullptr) {
            *size = grown;
            return p;
        }
    }
    return nullptr;
}

static constexpr size_t ZLIB_SCRATCH_SIZE = 4096;

// Decompresses with the window into out, growing it as it fills; null when the window or a
// grown buffer cannot be had (out is then freed, *no_window set when it was the window).
// *size is the buffer's size.
static byte *zlib_decompress_growing(uzlib_uncomp *state, byte *out, size_t *size, bool *no_window) {
    state->keep_history = true;
    state->dest = out;
    state->dest_limit = out + *size;
    while (true) {
        int status = uzlib_uncompress_chksum(state);
        if (status == UZLIB_DONE) {
            return out;
        }
        if (status == UZLIB_NO_HISTORY) {
            *no_window = true;
            m_free(out);
            return nullptr;
        }
        zlib_check(status);
        size_t produced = static_cast<size_t>(state->dest - out);
        byte *p = zlib_grow(out, size);
        if (p == nullptr) {
            m_free(out);
            return nullptr;
        }
        // The buffer may have moved: point the kit at its new free part.
        out = p;
        state->dest = out + produced;
        state->dest_limit = out + *size;
    }
}

// The size of the whole output, decompressed with the window through a scratch buffer; 0 when
// there is no room for the window.
static size_t zlib_count_output(uzlib_uncomp *state) {
    zlib_check(uzlib_uncompress_rewind(state));
    state->keep_history = true;
    byte *scratch = static_cast<byte *>(m_malloc_without_collect(ZLIB_SCRATCH_SIZE));
    size_t total = 0;
    int status;
    do {
        state->dest = scratch;
        state->dest_limit = scratch + ZLIB_SCRATCH_SIZE;
        status = uzlib_uncompress_chksum(state);
        if (status == UZLIB_NO_HISTORY) {
            total = 0;
            break;
        }
        zlib_check(status);
        if (__builtin_add_overflow(total, static_cast<size_t>(state->dest - scratch), &total)) {
            m_malloc_fail(SIZE_MAX);
        }
    } while (status != UZLIB_DONE);
    m_free(scratch);
    return total;
}

// Decompresses the whole stream from its start without a window into one buffer of size bytes:
// the buffer when it holds it all, else null (the buffer freed).
static byte *zlib_decompress_once(uzlib_uncomp *state, size_t size) {
    // The kit's memory is handed back before the buffer is taken, so that the buffer gets the
    // largest free run of the heap.
    uzlib_uncompress_end(state);
    byte *out = static_cast<byte *>(m_malloc_without_collect(size));
    zlib_check(uzlib_uncompress_rewind(state));
    state->keep_history = false;
    state->dest = out;
    state->dest_limit = out + size;
    int status = uzlib_uncompress_chksum(state);
    zlib_check(status);
    if (status == UZLIB_DONE) {
        return out;
    }
    m_free(out);
    return nullptr;
}

// Decompresses the whole stream from its start without a window into buffers of doubling size,
// until one holds it all.
static byte *zlib_decompress_restarting(uzlib_uncomp *state, size_t *size) {
    while (true) {
        size_t grown;
        if (__builtin_add_overflow(*size, *size, &grown)) {
            m_malloc_fail(SIZE_MAX);
        }
        *size = grown;
        byte *out = zlib_decompress_once(state, grown);
        if (out != nullptr) {
            return out;
        }
    }
}

zn_obj_t common_hal_zlib_decompress(zn_obj_t data, zn_int_t wbits) {
    zn_buffer_info_t bufinfo;
    zn_get_buffer_raise(data, &bufinfo, ZN_BUFFER_READ);
    // The kit's state holds pointers to its own memory: a scanned block, reachable from this frame.
    uzlib_uncomp *state = static_cast<uzlib_uncomp *>(m_malloc(sizeof(uzlib_uncomp)));
    uzlib_uncompress_init(state, nullptr, 0);
    state->source = static_cast<const byte *>(bufinfo.buf);
    state->source_limit = state->source + bufinfo.len;
    zlib_check(zlib_parse_header(state, wbits));
    size_t size = bufinfo.len > SIZE_MAX - 15 ? bufinfo.len : (bufinfo.len + 15) & ~static_cast<size_t>(15);
    if (size == 0) {
        size = 16;
    }
    byte *out = static_cast<byte *>(m_malloc_without_collect(size));
    bool no_window = false;
    out = zlib_decompress_growing(state, out, &size, &no_window);
    if (out == nullptr && !no_window) {
        size_t total = zlib_count_output(state);
        if (total != 0) {
            size = total;
            out = zlib_decompress_once(state, size);
            if (out == nullptr) {
                zlib_raise_status(UZLIB_DATA_ERROR);
            }
        }
    }
    if (out == nullptr) {
        out = zlib_decompress_restarting(state, &size);
    }
    size_t produced = static_cast<size_t>(state->dest - out);
    uzlib_uncompress_end(state);
    m_free(state);
    if (produced == 0) {
        m_free(out);
        return zn_obj_new_bytearray(0, nullptr);
    }
    if (produced < size) {
        out = static_cast<byte *>(m_realloc(out, produced));
    }
    return zn_obj_new_bytearray_by_ref(produced, out);
}
