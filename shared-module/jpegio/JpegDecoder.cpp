// jpegio.JpegDecoder: the JPEG decoder kit reads through the source callbacks below and hands
// decoded strips to bitmap_output, which copies the wanted part with the bitmap copy.
#include "shared-module/jpegio/JpegDecoder.h"

#include <string.h>

#include "py/runtime.h"
#include "py/stream.h"

// Decodes a JPEG image into a bitmap. Opening stores the source and parses the header, while the
// kit pulls bytes through input, which picks the stream or the buffer path. Decoding hands blocks
// of pixels to bitmap_output, which clips and blits them. The object travels through the kit as
// its device pointer, so the callbacks share its fields. Input errors are parked there and raised
// by check_result once the source is closed. Decoding closes the source too, so each decode needs
// its own open.
static jpegio_jpegdecoder_obj_t *decoder_of(JDEC *jd) { return static_cast<jpegio_jpegdecoder_obj_t *>(jd->device); }

// Reads (or, with buf null, skips in pieces of at most 512 bytes) n bytes of a stream; a stream
// error is kept and ends the input.
static size_t read_stream(jpegio_jpegdecoder_obj_t *self, uint8_t *buf, size_t n) {
    uint8_t scratch[512];
    size_t done = 0;
    while (done < n) {
        // A read asks for all that is left, a skip for one scratch buffer at a time: skipping 1200
        // bytes reads 512, 512 and 176.
        size_t k = buf != nullptr ? n - done : (n - done < sizeof(scratch) ? n - done : sizeof(scratch));
        int err = 0;
        zn_uint_t got = zn_stream_rw(self->data_obj, buf != nullptr ? buf + done : scratch, k, &err, ZN_STREAM_RW_READ);
        if (err != 0) {
            self->stream_error = err;
            return 0;
        }
        done += got;
        if (got < k) {
            break;
        }
    }
    return done;
}

// The stream read under a handler: an exception of a stream written in Python is kept too, so
// the kit never sees a jump.
static size_t file_input(jpegio_jpegdecoder_obj_t *self, uint8_t *buf, size_t n) {
    nlr_buf_t nlr;
    // The first return is 0; a raise inside read_stream comes back here with a non-zero value. The
    // normal path must pop the handler before returning, or it would point into a dead stack
    // frame.
    if (nlr_push(&nlr) == 0) {
        size_t done = read_stream(self, buf, n);
        nlr_pop();
        return done;
    }
    self->pending = static_cast<zn_obj_t>(nlr.ret_val);
    return 0;
}

// A buffer source is looked up again on every call, since the program may resize it between
// open() and decode().
static size_t buffer_input(jpegio_jpegdecoder_obj_t *self, uint8_t *buf, size_t n) {
    zn_buffer_info_t bufinfo;
    // A buffer that shrank below the read position counts as ended input, which also keeps the
    // subtraction below from wrapping.
    if (!zn_get_buffer(self->data_obj, &bufinfo, ZN_BUFFER_READ) || self->buffer_pos >= bufinfo.len) {
        return 0;
    }
    size_t left = bufinfo.len - self->buffer_pos;
    n = n < left ? n : left;
    if (buf != nullptr) {
        memcpy(buf, static_cast<const uint8_t *>(bufinfo.buf) + self->buffer_pos, n);
    }
    self->buffer_pos += n;
    return n;
}

static size_t input(JDEC *jd, uint8_t *buf, size_t n) {
    jpegio_jpegdecoder_obj_t *self = decoder_of(jd);
    return self->is_file ? file_input(self, buf, n) : buffer_input(self, buf, n);
}

static int bitmap_output(JDEC *jd, void *pixels, JRECT *rect) {
    jpegio_jpegdecoder_obj_t *self = decoder_of(jd);
    const bitmaptools_rect_t &lim = self->lim;
    int left = rect->left, top = rect->top;
    int w = rect->right - rect->left + 1, h = rect->bottom - rect->top + 1;
    // Blocks arrive from top to bottom, so nothing more is wanted once one starts below the clip.
    // Returning 0 stops the kit with JDR_INTR, which decode accepts as success.
    if (top >= lim.y2) {
        return 0;
    }
    if (left >= lim.x2) {
        return 1;
    }
    displayio_bitmap_t block;
    memset(&block, 0, sizeof(block));
    common_hal_displayio_bitmap_construct_from_buffer(&block, static_cast<uint32_t>(w), static_cast<uint32_t>(h), 16,
                                                      static_cast<uint32_t *>(pixels), true);
    // Source corners are relative to the block, the clip to the scaled image. With a block at left
    // 16, w 16 and a clip from 20 to 28, sx1 is 4 and sx2 is 12.
    int sx1 = lim.x1 - left > 0 ? lim.x1 - left : 0, sy1 = lim.y1 - top > 0 ? lim.y1 - top : 0;
    int sx2 = lim.x2 - left < w ? lim.x2 - left : w, sy2 = lim.y2 - top < h ? lim.y2 - top : h;
    if (sx2 <= sx1 || sy2 <= sy1) {
        return 1;
    }
    // A block that starts past the clip's origin lands that much further into the target: left 16
    // with x1 4 adds 12. A negative x survives its unsigned field: -5 is kept as 65531, and the
    // int16_t cast below turns it back.
    int dx = self->x + (left - lim.x1 > 0 ? left - lim.x1 : 0), dy = self->y + (top - lim.y1 > 0 ? top - lim.y1 : 0);
    common_hal_bitmaptools_blit(self->dest, &block, static_cast<int16_t>(dx), static_cast<int16_t>(dy),
                                static_cast<int16_t>(sx1), static_cast<int16_t>(sy1), static_cast<int16_t>(sx2),
                                static_cast<int16_t>(sy2), self->skip_source_index, self->skip_source_index_none,
                                self->skip_dest_index, self->skip_dest_index_none);
    return 1;
}

void common_hal_jpegio_jpegdecoder_construct(jpegio_jpegdecoder_obj_t *self) {
    memset(&self->decoder, 0, sizeof(self->decoder));
    self->data_obj = ZN_OBJ_NULL;
    self->pending = ZN_OBJ_NULL;
}

void common_hal_jpegio_jpegdecoder_release(jpegio_jpegdecoder_obj_t *self) { jd_release(&self->decoder); }

// Forgets the source (closing a file opened here from a path).
static void close_source(jpegio_jpegdecoder_obj_t *self) {
    zn_obj_t source = self->data_obj;
    self->data_obj = ZN_OBJ_NULL;
    jd_release(&self->decoder);
    if (self->own_file && source != ZN_OBJ_NULL) {
        // Cleared before the close, so that a raise from the stream cannot lead to a second close
        // later.
        self->own_file = false;
        zn_stream_close(source);
    }
}

static void check_result(jpegio_jpegdecoder_obj_t *self, JRESULT r) {
    zn_obj_t pending = self->pending;
    int stream_error = self->stream_error;
    // Both are cleared first because the raises below do not return, and a stale error must not
    // surface in a later call. The input's own error wins over the kit's code.
    self->pending = ZN_OBJ_NULL;
    self->stream_error = 0;
    if (pending != ZN_OBJ_NULL) {
        nlr_raise(pending);
    }
    if (stream_error != 0) {
        zn_raise_OSError(stream_error);
    }
    static const zn_rom_error_text_t texts[] = {
        nullptr,
        ZN_ERROR_TEXT("Interrupted by output function"),
        ZN_ERROR_TEXT("Device error or wrong termination of input stream"),
        ZN_ERROR_TEXT("Insufficient memory pool for the image"),
        ZN_ERROR_TEXT("Insufficient stream input buffer"),
        ZN_ERROR_TEXT("Parameter error"),
        ZN_ERROR_TEXT("Data format error (may be broken data)"),
        ZN_ERROR_TEXT("Right format but not supported"),
        ZN_ERROR_TEXT("Unsupported JPEG (may be progressive)"),
    };
    // The kit's result indexes the table directly, from 1 to 8; a code past its end still raises,
    // without a text.
    if (r > 0 && r < static_cast<int>(ZN_ARRAY_SIZE(texts))) {
        zn_raise_RuntimeError(texts[r]);
    }
    if (r != JDR_OK) {
        zn_raise_msg(&zn_type_RuntimeError, nullptr);
    }
}

void common_hal_jpegio_jpegdecoder_open(jpegio_jpegdecoder_obj_t *self, zn_obj_t source, bool is_file, bool own_file,
                                        int *width, int *height) {
    close_source(self);
    self->data_obj = source;
    self->is_file = is_file;
    self->own_file = own_file;
    self->buffer_pos = 0;
    self->pending = ZN_OBJ_NULL;
    self->stream_error = 0;
    JRESULT r = jd_prepare(&self->decoder, input, nullptr, 0, self);
    if (r != JDR_OK) {
        // The source is closed first, because check_result raises for any failed result and does
        // not come back.
        close_source(self);
        check_result(self, r);
    }
    *width = self->decoder.width;
    *height = self->decoder.height;
}

void common_hal_jpegio_jpegdecoder_decode(jpegio_jpegdecoder_obj_t *self, displayio_bitmap_t *bitmap, int scale, int16_t x,
                                          int16_t y, bitmaptools_rect_t lim, uint32_t skip_source_index,
                                          bool skip_source_index_none, uint32_t skip_dest_index, bool skip_dest_index_none) {
    self->dest = bitmap;
    self->x = static_cast<uint16_t>(x);
    self->y = static_cast<uint16_t>(y);
    self->lim = lim;
    self->skip_source_index = skip_source_index;
    self->skip_source_index_none = skip_source_index_none;
    self->skip_dest_index = skip_dest_index;
    self->skip_dest_index_none = skip_dest_index_none;
    self->scale = static_cast<uint8_t>(scale);
    JRESULT r = jd_decomp(&self->decoder, bitmap_output, self->scale);
    self->dest = nullptr;
    close_source(self);
    if (r != JDR_INTR) {
        check_result(self, r);
    }
}
