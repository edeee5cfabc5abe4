// gifio.GifWriter: a fixed 128-colour palette and literal 8-bit LZW codes (a clear code before
// every 126 pixels keeps the code width at 8 bits), so a frame needs no compression tables.
#include "shared-module/gifio/GifWriter.h"

#include <string.h>

#include "py/runtime.h"
#include "shared-module/displayio/ColorConverter.h"

// Turns raw frames into an animated GIF, building each piece in one buffer and writing it to the
// stream in a single go. Construction sizes the buffer and writes the header, palette and optional
// loop block; each added frame maps pixels to 7-bit palette indexes and emits them as uncompressed
// LZW codes; deinit writes the trailer and gives up the file. Stream errors are parked in the
// error field while data is written and raised at the end of the call, once the buffer is back in
// a consistent state.
static const uint8_t rb_bayer[16] = {0, 33, 8, 42, 50, 16, 58, 25, 12, 46, 4, 37, 63, 29, 54, 21};
// Each threshold is smaller than one palette step: 0 to 63 for the two-bit channels, whose step is
// 64, and 0 to 31 here for the three-bit middle channel, whose step is 32.
static const uint8_t g_bayer[16] = {0, 16, 4, 20, 24, 8, 28, 12, 6, 22, 2, 18, 31, 14, 26, 10};

static void put(gifio_gifwriter_t *self, const void *bytes, size_t n) {
    // The buffer is sized for a whole frame and its headers, so this never passes its end.
    memcpy(self->data + self->cur, bytes, n);
    self->cur += n;
}
static void put_byte(gifio_gifwriter_t *self, uint8_t b) { self->data[self->cur++] = b; }
// GIF stores numbers low byte first, so a width of 320 (0x0140) goes out as 40 01.
static void put_u16(gifio_gifwriter_t *self, unsigned v) {
    put_byte(self, static_cast<uint8_t>(v));
    put_byte(self, static_cast<uint8_t>(v >> 8));
}

// Writes out the buffered bytes; the first stream error is kept for the end of the call.
static void flush_data(gifio_gifwriter_t *self) {
    if (self->cur == 0) {
        return;
    }
    int err = 0;
    zn_stream_write_exactly(self->file, self->data, self->cur, &err);
    if (err != 0 && self->error == 0) {
        self->error = err;
    }
    // Emptied even after a failed write, because the next call relies on starting with the whole
    // buffer free.
    self->cur = 0;
}

static void raise_error(gifio_gifwriter_t *self) {
    if (self->error != 0) {
        int err = self->error;
        // Cleared before raising so that one failure is reported once and does not surface again
        // in a later call.
        self->error = 0;
        zn_raise_OSError(err);
    }
}

// The 7-bit index is laid out as two high bits, three middle bits and two low bits, each scaled to
// 0..255. Index 77 (10 011 01) has levels 2, 3 and 1, which become 170, 109 and 85. This layout
// must match what pixel_index produces.
static void put_palette(gifio_gifwriter_t *self) {
    for (int i = 0; i < 128; i++) {
        uint8_t rgb[3];
        if (self->colorspace == DISPLAYIO_COLORSPACE_L8) {
            rgb[0] = rgb[1] = rgb[2] = static_cast<uint8_t>((i * 255 + 63.5) / 127);
        } else {
            uint8_t h = static_cast<uint8_t>(((i >> 5) * 255 + 1.5) / 3);
            uint8_t m = static_cast<uint8_t>((((i >> 2) & 7) * 255 + 3.5) / 7);
            uint8_t l = static_cast<uint8_t>(((i & 3) * 255 + 1.5) / 3);
            // In the BGR formats the top bits of a pixel hold blue, so the outer two channels
            // trade places here and pixel_index needs no special case.
            bool bgr = self->colorspace == DISPLAYIO_COLORSPACE_BGR565 || self->colorspace == DISPLAYIO_COLORSPACE_BGR565_SWAPPED;
            rgb[0] = bgr ? l : h;
            rgb[1] = m;
            rgb[2] = bgr ? h : l;
        }
        put(self, rgb, 3);
    }
}

void shared_module_gifio_gifwriter_construct(gifio_gifwriter_t *self, zn_obj_t file, int width, int height, int colorspace,
                                             bool loop, bool dither, bool own_file) {
    self->colorspace = colorspace;
    self->width = width;
    self->height = height;
    self->dither = dither;
    self->byteswap = colorspace == DISPLAYIO_COLORSPACE_RGB565_SWAPPED || colorspace == DISPLAYIO_COLORSPACE_BGR565_SWAPPED;
    // A frame's bytes, counted in 64 bits: one 128-byte sub-block per 126 pixels plus its headers.
    uint64_t pixels = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
    // The 22 covers an 8-byte delay block, an 11-byte image descriptor and 3 closing bytes. A 320
    // x 240 frame has 76800 pixels, so 610 sub-blocks and 610 * 128 + 22 = 78102 bytes.
    uint64_t size = (pixels + 125) / 126 * 128 + 22;
    // The file header needs room too: 13 bytes of screen descriptor, 384 of palette and 19 of loop
    // block make 416.
    if (size < 416) {
        size = 416;
    }
    // Tested while still 64 bits wide, since narrowing an oversized value to size_t could wrap to
    // a small allocation that put would then overrun.
    if (size > SIZE_MAX / 2) {
        m_malloc_fail(SIZE_MAX);
    }
    self->data = static_cast<uint8_t *>(m_malloc_without_collect(static_cast<size_t>(size)));
    self->size = static_cast<size_t>(size);
    self->cur = 0;
    self->error = 0;
    self->file = file;
    self->file_proto = zn_get_stream_raise(file, ZN_STREAM_OP_WRITE);
    self->own_file = own_file;

    put(self, "GIF89a", 6);
    put_u16(self, static_cast<unsigned>(width));
    put_u16(self, static_cast<unsigned>(height));
    // The low three bits of 0xF6 are 6, which declares a global palette of 2^(6+1) = 128 entries,
    // the number put_palette writes.
    put(self, "\xF6\x00\x00", 3);
    put_palette(self);
    if (loop) {
        // The loop count in the last bytes is zero, which players take as repeat forever.
        put(self, "\x21\xFF\x0BNETSCAPE2.0\x03\x01\x00\x00\x00", 19);
    }
    flush_data(self);
    raise_error(self);
}

// Without dithering, the top bits of each channel are simply kept: 0x8410 gives levels 2, 4 and 2,
// so index 64 + 16 + 2 = 82. With dithering, a threshold chosen by position is subtracted first,
// so a high channel of 128 stays at level 2 where the threshold is 0 but drops to level 1 where it
// is 33.
static uint8_t pixel_index(const gifio_gifwriter_t *self, uint16_t p, int x, int y) {
    if (self->byteswap) {
        p = static_cast<uint16_t>((p << 8) | (p >> 8));
    }
    if (!self->dither) {
        return static_cast<uint8_t>(((p >> 14) << 5) | (((p >> 8) & 7) << 2) | ((p >> 3) & 3));
    }
    int high = ((p >> 8) & 0xF8) - rb_bayer[(x & 3) * 4 + (y & 3)];
    int middle = ((p >> 3) & 0xFC) - g_bayer[(x & 3) * 4 + ((y + 2) & 3)];
    int low = ((p << 3) & 0xFF) - rb_bayer[((x + 2) & 3) * 4 + (y & 3)];
    // A negative value would survive the masks below as a bright level: 0 - 33 = -33 would give
    // 0x60, the highest one.
    high = high < 0 ? 0 : high;
    middle = middle < 0 ? 0 : middle;
    low = low < 0 ? 0 : low;
    return static_cast<uint8_t>(((high >> 1) & 0x60) | ((middle >> 3) & 0x1C) | (low >> 6));
}

void shared_module_gifio_gifwriter_add_frame(gifio_gifwriter_t *self, const zn_buffer_info_t *buf, uint16_t delay) {
    bool l8 = self->colorspace == DISPLAYIO_COLORSPACE_L8;
    uint64_t pixels = static_cast<uint64_t>(self->width) * static_cast<uint64_t>(self->height);
    // Dividing the length instead of multiplying the pixel count rounds an odd trailing byte down.
    // Checking before anything is put leaves the buffer empty when this raises.
    if (buf->len / (l8 ? 1u : 2u) < pixels) {
        zn_raise_IndexError(ZN_ERROR_TEXT("index out of range"));
    }
    // GIF counts delays in hundredths of a second, so 10 means 0.1 s. A zero delay leaves the
    // whole block out.
    if (delay != 0) {
        put(self, "\x21\xF9\x04\x04", 4);
        put_u16(self, static_cast<unsigned>(delay));
        put(self, "\x00\x00", 2);
    }
    put_byte(self, 0x2C);
    put_u16(self, 0);
    put_u16(self, 0);
    put_u16(self, static_cast<unsigned>(self->width));
    put_u16(self, static_cast<unsigned>(self->height));
    // A minimum code size of 7 makes codes 8 bits wide, with 0x80 as clear and 0x81 as end. The
    // 126 pixels after a clear add at most 125 table entries, 130 to 254, so the width never has
    // to grow.
    put(self, "\x00\x07", 2);
    const uint8_t *bytes = static_cast<const uint8_t *>(buf->buf);
    size_t block_left = 0;
    for (int y = 0; y < self->height; y++) {
        for (int x = 0; x < self->width; x++) {
            if (block_left == 0) {
                size_t remaining = static_cast<size_t>(pixels);
                // The last block takes what is left: 300 pixels split into 126, 126 and 48. The
                // length byte is one more, to count the clear code.
                block_left = remaining < 126 ? remaining : 126;
                put_byte(self, static_cast<uint8_t>(block_left + 1));
                put_byte(self, 0x80);
            }
            size_t i = static_cast<size_t>(y) * static_cast<size_t>(self->width) + static_cast<size_t>(x);
            uint8_t index;
            if (l8) {
                index = bytes[i] >> 1;
            } else {
                uint16_t p;
                // Copied bytewise because the caller's buffer need not be aligned for 16-bit
                // reads.
                memcpy(&p, bytes + 2 * i, 2);
                index = pixel_index(self, p, x, y);
            }
            put_byte(self, index);
            block_left--;
            pixels--;
        }
    }
    // A one-byte sub-block carries the end code, and the zero-length block after it closes the
    // image data.
    put(self, "\x01\x81\x00", 3);
    flush_data(self);
    raise_error(self);
}

bool shared_module_gifio_gifwriter_deinited(gifio_gifwriter_t *self) { return self->file == ZN_OBJ_NULL; }

void shared_module_gifio_gifwriter_deinit(gifio_gifwriter_t *self) {
    if (self->file == ZN_OBJ_NULL) {
        return;
    }
    put_byte(self, 0x3B);
    flush_data(self);
    zn_obj_t file = self->file;
    // Cleared before the remaining steps, so the writer already counts as closed if one of them
    // raises, and a second deinit does nothing.
    self->file = ZN_OBJ_NULL;
    int err = 0;
    zn_stream_flush(file, &err);
    if (err != 0 && self->error == 0) {
        self->error = err;
    }
    if (self->own_file) {
        zn_stream_close(file);
    }
    m_free(self->data);
    self->data = nullptr;
    // Comes last, so a stream error cannot keep the buffer from being freed.
    raise_error(self);
}
