// The inflating kit: a complete DEFLATE stream held in memory, with a zlib header, a gzip header
// or none, decompressed into a caller-managed output buffer that may be grown between calls.
// The work is done by the zlib library; this layer gives it the interface the zlib module
// expects and maps its results to the kit's statuses. The kit's memory (its state and its
// 32 KB history window, taken only when the output does not fit at once) comes from the
// collected heap; a failure to allocate the state raises MemoryError, one for the window gives
// UZLIB_NO_HISTORY.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <zlib.h>

// Statuses of uzlib_uncompress_chksum and the header parsers.
enum {
    UZLIB_DONE = 1,          // the stream is complete and its checksum verified
    UZLIB_OK = 0,            // the output buffer is full (without history: the output does not fit)
    UZLIB_DATA_ERROR = -3,   // corrupt, truncated or unsupported data
    UZLIB_CHKSUM_ERROR = -4, // the data decoded but its checksum (or gzip length) does not match
    // No room for the history window: the stream can only be decompressed again from its start
    // (after uzlib_uncompress_rewind) without history, in one call.
    UZLIB_NO_HISTORY = -100,
};

struct uzlib_uncomp {
    // The input: the whole stream, [source, source_limit); source advances as it is read.
    const unsigned char *source;
    const unsigned char *source_limit;
    // The free part of the output buffer, [dest, dest_limit); dest advances as bytes are written.
    unsigned char *dest;
    unsigned char *dest_limit;
    // Whether the kit may keep a history window of its own. With it, a full output buffer can
    // be emptied (or replaced) and decompression goes on; without it, back-references are served
    // from the output buffer alone, so the whole output must fit in one call.
    bool keep_history;
    // The library's stream; window_bits chooses the header (set by a header parser).
    z_stream zs;
    int window_bits;
    bool started;
    const unsigned char *stream_start;
};

// A zero-filled state, with no dictionary ring: back-references are served from the output and
// the library's own history (dict must be null, dict_size 0).
void uzlib_uncompress_init(uzlib_uncomp *d, void *dict, unsigned int dict_size);
// Choose the header the stream starts with; the header itself is read (and checked) by the first
// uzlib_uncompress_chksum. Return UZLIB_OK, or UZLIB_DATA_ERROR when the first bytes cannot be one.
int uzlib_zlib_parse_header(uzlib_uncomp *d);
int uzlib_gzip_parse_header(uzlib_uncomp *d);
// No header: raw DEFLATE.
int uzlib_raw_no_header(uzlib_uncomp *d);
// Decompress as far as the input and the output buffer allow.
int uzlib_uncompress_chksum(uzlib_uncomp *d);
// Start again at the beginning of the stream (its memory handed back first).
int uzlib_uncompress_rewind(uzlib_uncomp *d);
// Hand back the kit's memory after a completed stream.
void uzlib_uncompress_end(uzlib_uncomp *d);
