// The JPEG decoder kit over libjpeg-turbo.
#include "lib/jpeg/tjpgd.h"

#include <setjmp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <jerror.h>
#include <jpeglib.h>

// Decodes a JPEG in two calls that share one allocated state, reached through jd->state.
// jd_prepare sets up the library, reads the header and reports the image size; jd_decomp then
// reads rows in strips, packs them to RGB565 and hands each strip to the output callback. Input is
// pulled through a source manager whose functions call the caller's infunc. A library error jumps
// to the setjmp of the call in progress, so each call arms its own before it uses the library. A
// failed prepare and every decode release the state, so another decode needs a new prepare.
#define JD_INPUT_SIZE 512
#define JD_STRIP_ROWS 16

// Everything the library needs, in one allocation of its own (freed by jd_release).
typedef struct {
    struct jpeg_decompress_struct cinfo;
    struct jpeg_error_mgr err;
    struct jpeg_source_mgr src;
    jmp_buf escape; // libjpeg's error exit returns here
    JDEC *jd;
    bool input_failed;
    JOCTET input[JD_INPUT_SIZE];
} jd_state_t;

// The library passes its callbacks only the cinfo. The enclosing state is found by subtracting the
// member's offset, which works because cinfo is embedded in jd_state_t and not allocated
// separately.
static jd_state_t *state_of(j_common_ptr cinfo) {
    return reinterpret_cast<jd_state_t *>(reinterpret_cast<char *>(cinfo) - offsetof(jd_state_t, cinfo));
}

// libjpeg requires that this does not return. The jump skips the frames in between, so nothing
// there may own memory that is not reachable from the state or from jd_decomp's two buffers.
static void error_exit(j_common_ptr cinfo) { longjmp(state_of(cinfo)->escape, 1); }
static void output_message(j_common_ptr) {}

static void init_source(j_decompress_ptr) {}

// A short read is accepted: just the n bytes received are offered to the library. A count of zero
// is taken as the end of the stream.
static boolean fill_input_buffer(j_decompress_ptr cinfo) {
    jd_state_t *s = state_of(reinterpret_cast<j_common_ptr>(cinfo));
    size_t n = s->jd->infunc(s->jd, s->input, JD_INPUT_SIZE);
    if (n == 0) {
        // A stream that ends before the image does is an input error, not a grey picture.
        s->input_failed = true;
        // ERREXIT does not return. The flag is set first, so that error_result reports JDR_INP and
        // not the format error this message code would map to.
        ERREXIT(cinfo, JERR_INPUT_EOF);
    }
    s->src.next_input_byte = s->input;
    s->src.bytes_in_buffer = n;
    return TRUE;
}

static void skip_input_data(j_decompress_ptr cinfo, long num_bytes) {
    jd_state_t *s = state_of(reinterpret_cast<j_common_ptr>(cinfo));
    if (num_bytes <= 0) {
        return;
    }
    size_t n = static_cast<size_t>(num_bytes);
    if (n <= s->src.bytes_in_buffer) {
        s->src.next_input_byte += n;
        s->src.bytes_in_buffer -= n;
        return;
    }
    // Skipping 700 bytes with 200 left in the buffer drops those 200 and asks infunc to skip the
    // other 500. The emptied buffer makes the library call fill_input_buffer for its next byte.
    n -= s->src.bytes_in_buffer;
    s->src.bytes_in_buffer = 0;
    if (s->jd->infunc(s->jd, nullptr, n) != n) {
        s->input_failed = true;
        ERREXIT(cinfo, JERR_INPUT_EOF);
    }
}

static void term_source(j_decompress_ptr) {}

void jd_release(JDEC *jd) {
    jd_state_t *s = static_cast<jd_state_t *>(jd->state);
    if (s != nullptr) {
        jpeg_destroy_decompress(&s->cinfo);
        free(s);
        jd->state = nullptr;
    }
}

// The result code for the library's last error.
static JRESULT error_result(jd_state_t *s) {
    if (s->input_failed) {
        return JDR_INP;
    }
    switch (s->err.msg_code) {
        case JERR_OUT_OF_MEMORY:
        case JERR_VIRTUAL_BUG:
            return JDR_MEM1;
        case JERR_CONVERSION_NOTIMPL:
        case JERR_BAD_J_COLORSPACE:
        case JERR_NOT_COMPILED:
        case JERR_ARITH_NOTIMPL:
        case JERR_BAD_PRECISION:
            return JDR_FMT2;
        default:
            return JDR_FMT1;
    }
}

JRESULT jd_prepare(JDEC *jd, jd_infunc_t infunc, void *, size_t, void *dev) {
    // jd->state must be null or a live state on entry, because it is released here. An image
    // prepared earlier in the same JDEC is dropped.
    jd_release(jd);
    jd->infunc = infunc;
    jd->device = dev;
    // Zero-filled: input_failed starts false, and src holds no bytes, which makes the library's
    // first read call fill_input_buffer.
    jd_state_t *s = static_cast<jd_state_t *>(calloc(1, sizeof(jd_state_t)));
    if (s == nullptr) {
        return JDR_MEM1;
    }
    s->jd = jd;
    s->cinfo.err = jpeg_std_error(&s->err);
    s->err.error_exit = error_exit;
    s->err.output_message = output_message;
    jd->state = s;
    // Armed before jpeg_create_decompress, which can already fail. s is not assigned after this
    // point, so its value is still valid after the jump.
    if (setjmp(s->escape)) {
        JRESULT r = error_result(s);
        jd_release(jd);
        return r;
    }
    jpeg_create_decompress(&s->cinfo);
    s->src.init_source = init_source;
    s->src.fill_input_buffer = fill_input_buffer;
    s->src.skip_input_data = skip_input_data;
    s->src.resync_to_restart = jpeg_resync_to_restart;
    s->src.term_source = term_source;
    s->cinfo.src = &s->src;
    jpeg_read_header(&s->cinfo, TRUE);
    if (s->cinfo.progressive_mode) {
        jd_release(jd);
        return JDR_FMT3;
    }
    if (s->cinfo.image_width > 65535 || s->cinfo.image_height > 65535) {
        jd_release(jd);
        return JDR_FMT2;
    }
    jd->width = static_cast<uint16_t>(s->cinfo.image_width);
    jd->height = static_cast<uint16_t>(s->cinfo.image_height);
    return JDR_OK;
}

// Decodes strip by strip into rgb (RGB888 rows) and pixels (the RGB565 block).
static JRESULT decode_strips(JDEC *jd, jd_state_t *s, jd_outfunc_t outfunc, JSAMPLE *rgb, uint16_t *pixels) {
    j_decompress_ptr cinfo = &s->cinfo;
    JDIMENSION width = cinfo->output_width;
    while (cinfo->output_scanline < cinfo->output_height) {
        JDIMENSION top = cinfo->output_scanline;
        JDIMENSION rows = 0;
        // The last strip may be shorter: an image of 40 rows gives strips of 16, 16 and 8.
        while (rows < JD_STRIP_ROWS && cinfo->output_scanline < cinfo->output_height) {
            JSAMPROW row = rgb + static_cast<size_t>(rows) * width * 3;
            rows += jpeg_read_scanlines(cinfo, &row, 1);
        }
        // Rounds the width up to an even count, so that each row fills whole 32-bit words: 5
        // pixels take a pitch of 6, and 4 stay 4.
        size_t pitch = (width + 1u) & ~static_cast<size_t>(1);
        for (size_t r = 0; r < rows; r++) {
            const JSAMPLE *p = rgb + r * width * 3;
            uint16_t *out = pixels + r * pitch;
            for (size_t i = 0; i < width; i++, p += 3) {
                // Keeps the top 5, 6 and 5 bits: (255, 128, 64) gives 0xF800 | 0x0400 | 0x0008 =
                // 0xFC08.
                out[i] = static_cast<uint16_t>(((p[0] & 0xF8) << 8) | ((p[1] & 0xFC) << 3) | (p[2] >> 3));
            }
        }
        JRECT rect = {0, static_cast<uint16_t>(width - 1), static_cast<uint16_t>(top), static_cast<uint16_t>(top + rows - 1)};
        if (!outfunc(jd, pixels, &rect)) {
            return JDR_INTR;
        }
    }
    return JDR_OK;
}

JRESULT jd_decomp(JDEC *jd, jd_outfunc_t outfunc, uint8_t scale) {
    jd_state_t *s = static_cast<jd_state_t *>(jd->state);
    if (s == nullptr || scale > 3) {
        jd_release(jd);
        return JDR_PAR;
    }
    // Both buffers are released on every way out, including the error exit below (volatile,
    // so that their values survive the jump).
    JSAMPLE *volatile rgb = nullptr;
    uint16_t *volatile pixels = nullptr;
    // The jump point of jd_prepare died when that function returned, so a new one is set before
    // the next library call.
    if (setjmp(s->escape)) {
        JRESULT r = error_result(s);
        free(rgb);
        free(pixels);
        jd_release(jd);
        return r;
    }
    s->cinfo.scale_num = 1;
    s->cinfo.scale_denom = 1u << scale;
    s->cinfo.out_color_space = JCS_RGB;
    s->cinfo.dither_mode = JDITHER_NONE;
    jpeg_start_decompress(&s->cinfo);
    size_t width = s->cinfo.output_width;
    if (s->cinfo.output_components != 3 || width == 0) {
        jd_release(jd);
        return JDR_FMT2;
    }
    rgb = static_cast<JSAMPLE *>(malloc(width * 3 * JD_STRIP_ROWS));
    pixels = static_cast<uint16_t *>(malloc(((width + 1u) & ~static_cast<size_t>(1)) * 2 * JD_STRIP_ROWS));
    JRESULT r = rgb != nullptr && pixels != nullptr ? decode_strips(jd, s, outfunc, rgb, pixels) : JDR_MEM1;
    // Finishing with rows still unread is an error in libjpeg, so an interrupted decode goes
    // straight to the release. Finishing also reads on to the end marker: a stream cut off there
    // still fails, after all blocks were delivered.
    if (r == JDR_OK) {
        jpeg_finish_decompress(&s->cinfo);
    }
    free(rgb);
    free(pixels);
    rgb = nullptr;
    pixels = nullptr;
    jd_release(jd);
    return r;
}
