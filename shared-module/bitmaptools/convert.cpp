// bitmaptools: raw pixel rows from a stream, error-diffusion dithering and two-image blending.
#include <string.h>

#include "py/runtime.h"
#include "py/stream.h"
#include "shared-module/bitmaptools/__init__.h"
#include "shared-module/displayio/ColorConverter.h"

// Fills bitmaps in bulk in three independent ways: from packed rows read off a stream, by reducing
// a picture to two levels, and by mixing two pictures. Each entry point first has mark_whole flag
// the target as dirty, because the pixel writer used afterwards does no dirty tracking. That call
// also raises on a read-only target before its first pixel is written. Sixteen-bit pixels in a
// swapped colorspace are turned into logical order before their channels are separated. The
// working rows live on the heap for the length of one call, so nothing is kept between calls.
static void mark_whole(displayio_bitmap_t *self) {
    displayio_area_t a = {0, 0, static_cast<int16_t>(self->width), static_cast<int16_t>(self->height), nullptr};
    displayio_bitmap_set_dirty_area(self, &a);
}

// Pixel x of a row of bits_per_pixel-bit pixels.
static uint32_t row_pixel(const uint8_t *row, int x, int bits_per_pixel, bool reverse) {
    switch (bits_per_pixel) {
        case 1: {
            // Without reverse, pixel 0 sits in the least significant bit; with it, pixel 0 sits in
            // bit 7. For x = 10, x >> 3 picks byte 1 and x & 7 is 2, giving bit 2 or bit 5.
            int bit = reverse ? 7 - (x & 7) : (x & 7);
            return (row[x >> 3] >> bit) & 1;
        }
        case 2: {
            int shift = 2 * (reverse ? 3 - (x & 3) : (x & 3));
            return (row[x >> 2] >> shift) & 3;
        }
        case 4: {
            // The flag flips which nibble comes first: even x reads the low nibble normally and
            // the high one when reversed.
            bool high = ((x & 1) != 0) != reverse;
            return high ? row[x >> 1] >> 4 : row[x >> 1] & 15;
        }
        case 8:
            return row[x];
        case 16: {
            // memcpy avoids an unaligned 16-bit load and takes the bytes in the machine's own
            // order; data in the other order needs swap_bytes in the caller.
            uint16_t v;
            memcpy(&v, row + 2 * x, 2);
            return v;
        }
        case 24:
            // The first byte of the three lands in bits 16 to 23, whatever the byte order of the
            // machine.
            return (static_cast<uint32_t>(row[3 * x]) << 16) | (row[3 * x + 1] << 8) | row[3 * x + 2];
        default: {
            uint32_t v;
            memcpy(&v, row + 4 * x, 4);
            return v;
        }
    }
}

// Reverses the bytes inside each element in place, so 0 1 2 3 becomes 3 2 1 0 for a size of 4. The
// loop condition leaves a trailing partial element untouched.
static void swap_units(uint8_t *row, size_t len, int element_size) {
    for (size_t i = 0; i + static_cast<size_t>(element_size) <= len; i += static_cast<size_t>(element_size)) {
        for (int a = 0, b = element_size - 1; a < b; a++, b--) {
            uint8_t t = row[i + a];
            row[i + a] = row[i + b];
            row[i + b] = t;
        }
    }
}

void common_hal_bitmaptools_readinto(displayio_bitmap_t *self, zn_obj_t file, int element_size, int bits_per_pixel,
                                     bool reverse_pixels_in_element, bool swap_bytes, bool reverse_rows) {
    const zn_stream_p_t *stream = zn_get_stream_raise(file, ZN_STREAM_OP_READ);
    mark_whole(self);
    uint64_t bits = static_cast<uint64_t>(bits_per_pixel) * self->width;
    uint64_t unit_bits = static_cast<uint64_t>(element_size) * 8u;
    // Rows are padded to whole elements. Ten pixels of 4 bits are 40 bits, which need two 4-byte
    // elements, so rowsize is 8. The sum is done in 64 bits before it is narrowed.
    size_t rowsize = static_cast<size_t>(element_size * ((bits + unit_bits - 1) / unit_bits));
    // A row of a wide bitmap is far larger than the machine stack can spare: it is read into
    // the heap (rounded up to 8 bytes so that byte swapping never passes its end).
    uint8_t *row = m_new(uint8_t, (rowsize + 7) & ~static_cast<size_t>(7));
    // Shifting a 32-bit one by 32 is undefined, so full-width bitmaps get their mask as a
    // constant. For narrower ones the mask drops stream bits that the bitmap cannot hold.
    uint32_t mask = self->bits_per_value >= 32 ? UINT32_MAX : (1u << self->bits_per_value) - 1u;
    for (int i = 0; i < self->height; i++) {
        int err = 0;
        zn_uint_t got = stream->read(file, row, rowsize, &err);
        if (got == ZN_STREAM_ERROR) {
            zn_raise_OSError(err);
        }
        // A stream that ends inside a row raises EOFError. That row is not stored, but the rows
        // before it stay in the bitmap.
        if (got != rowsize) {
            nlr_raise(zn_obj_new_exception(&zn_type_EOFError));
        }
        // Swapping has to come before row_pixel, which picks pixels by byte position. Elements of
        // one byte have nothing to swap.
        if (swap_bytes && element_size > 1) {
            swap_units(row, (rowsize + element_size - 1) / element_size * element_size, element_size);
        }
        // For streams stored bottom row first: with a height of 4, the first row read goes to y =
        // 3.
        int16_t y = static_cast<int16_t>(reverse_rows ? self->height - 1 - i : i);
        for (int x = 0; x < self->width; x++) {
            displayio_bitmap_write_pixel(self, static_cast<int16_t>(x), y,
                                         row_pixel(row, x, bits_per_pixel, reverse_pixels_in_element) & mask);
        }
    }
    m_free(row);
}

// Dither kernels: weights are out of 256; dl goes to the next pixel along the scan.
typedef struct {
    uint8_t count;
    // Margin in cells on both sides of a working row. It must be at least the largest absolute dx
    // in terms, or the error spread at the edges would index outside the row.
    uint8_t mx;
    uint8_t dl;
    struct {
        // Offsets for a left-to-right scan; dx is negated on rows scanned the other way. dy must
        // stay within 0 to 2, since only three rows are held.
        int8_t dx, dy;
        uint8_t dl;
    } terms[4];
} bitmaptools_dither_algorithm_info_t;

// Indexed directly by the algorithm value, so the order here must match that enum. The weights of
// a kernel, its own dl included, should not pass 256 or the error would grow; the second one
// reaches exactly 112 + 48 + 80 + 16 = 256.
static const bitmaptools_dither_algorithm_info_t algorithms[] = {
    {4, 2, 32, {{2, 0, 32}, {-1, 1, 32}, {0, 1, 32}, {0, 2, 32}}},
    {3, 1, 112, {{-1, 1, 48}, {0, 1, 80}, {1, 1, 16}, {0, 0, 0}}},
};

static bool colorspace_swapped(int colorspace) {
    return colorspace == DISPLAYIO_COLORSPACE_RGB565_SWAPPED || colorspace == DISPLAYIO_COLORSPACE_BGR565_SWAPPED;
}

static bool colorspace_bgr(int colorspace) {
    return colorspace == DISPLAYIO_COLORSPACE_BGR565 || colorspace == DISPLAYIO_COLORSPACE_BGR565_SWAPPED;
}

// Applying it twice gives back the low 16 bits, so the same function serves for reading and for
// writing back.
static uint16_t swap16(uint32_t p) { return static_cast<uint16_t>(((p & 0xFF) << 8) | ((p >> 8) & 0xFF)); }

// Luminance of row y of the source into out[0..width).
static void fill_row(displayio_bitmap_t *source, int colorspace, int16_t *out, int y) {
    for (int x = 0; x < source->width; x++) {
        uint32_t p = common_hal_displayio_bitmap_get_pixel(source, static_cast<int16_t>(x), static_cast<int16_t>(y));
        // Eight-bit sources are taken as luminance already, and the colorspace is ignored for
        // them.
        if (source->bits_per_value == 8) {
            out[x] = static_cast<int16_t>(p);
            continue;
        }
        if (colorspace_swapped(colorspace)) {
            p = swap16(p);
        }
        int top = (p >> 8) & 0xF8, mid = (p >> 3) & 0xFC, low = (p << 3) & 0xFF;
        int r = colorspace_bgr(colorspace) ? low : top, b = colorspace_bgr(colorspace) ? top : low;
        // The weights add up to 261 rather than 256 because the widened channels stop at 248 and
        // 252. White gives 154 * 252 + 107 * 248 = 65344, and 65344 >> 8 is 255.
        out[x] = static_cast<int16_t>((154 * mid + 78 * r + 29 * b) >> 8);
    }
}

// Holds the current row and the two below it as luminance plus error received so far. Rows are
// scanned in alternating directions, thresholded into out, then written. The loop follows the
// source's size, and the pixel writer drops whatever falls outside a smaller destination.
void common_hal_bitmaptools_dither(displayio_bitmap_t *dest_bitmap, displayio_bitmap_t *source_bitmap,
                                   int source_colorspace, bitmaptools_dither_algorithm_t algorithm) {
    const bitmaptools_dither_algorithm_info_t *info = &algorithms[algorithm];
    int width = source_bitmap->width, height = source_bitmap->height, mx = info->mx;
    size_t stride = static_cast<size_t>(width) + 2u * static_cast<size_t>(mx);
    // The working rows (about 6 bytes a pixel) come from the heap: a wide bitmap would not fit
    // in the machine stack.
    int16_t *cells = m_new(int16_t, 3 * stride);
    bool *out = m_new(bool, (static_cast<size_t>(width) + 31u) & ~static_cast<size_t>(31));
    int16_t *rows[3] = {cells, cells + stride, cells + 2 * stride};
    for (int k = 0; k < 3 && k < height; k++) {
        fill_row(source_bitmap, source_colorspace, rows[k] + mx, k);
    }
    mark_whole(dest_bitmap);
    // Not reset between rows: the last pixel of one row lies directly above the first pixel
    // scanned in the next, so the leftover error moves straight down.
    int16_t carry = 0;
    for (int y = 0; y < height; y++) {
        bool rtl = (y & 1) != 0;
        for (int i = 0; i < width; i++) {
            int x = rtl ? width - 1 - i : i;
            int16_t v = static_cast<int16_t>(rows[0][x + mx] + carry);
            out[x] = v > 127;
            // The error is the wanted level minus the level shown. A v of 200 is shown as 255 and
            // leaves -55; a v of 100 is shown as 0 and leaves 100.
            int16_t e = static_cast<int16_t>(v >= 128 ? v - 255 : v);
            for (int t = 0; t < info->count; t++) {
                int dx = rtl ? -info->terms[t].dx : info->terms[t].dx;
                // The mx offset keeps this index inside the row at both edges. Error that lands in
                // the margin is lost, because only the inner cells are read as pixels.
                int16_t *cell = &rows[info->terms[t].dy][x + mx + dx];
                *cell = static_cast<int16_t>(*cell + e * info->terms[t].dl / 256);
            }
            // With the second kernel, an error of -55 carries -55 * 112 / 256 = -24, as integer
            // division rounds toward zero.
            carry = static_cast<int16_t>(e * info->dl / 256);
        }
        for (int x = 0; x < width; x++) {
            uint32_t value = out[x] ? (dest_bitmap->bits_per_value == 16 ? 0xFFFFu : 1u) : 0u;
            displayio_bitmap_write_pixel(dest_bitmap, static_cast<int16_t>(x), static_cast<int16_t>(y), value);
        }
        // Rotating the pointers avoids copying: the rows below move up with their collected error,
        // and the finished row becomes the buffer for a new one.
        int16_t *first = rows[0];
        rows[0] = rows[1];
        rows[1] = rows[2];
        rows[2] = first;
        // After the rotation, rows[2] stands for y + 3. Loading it overwrites the used-up values;
        // past the bottom it is left stale, since it will never be scanned as a row.
        if (y + 3 < height) {
            fill_row(source_bitmap, source_colorspace, rows[2] + mx, y + 3);
        }
    }
    m_free(out);
    m_free(cells);
}

// a and b are the two weighted samples; the products need 64 bits (255 * 256 squared passes 2^31).
static int64_t blend_pair(int64_t a, int64_t b, int f2, bitmaptools_blendmode_t mode) {
    if (mode == BITMAPTOOLS_BLENDMODE_SCREEN) {
        return a + b - (a * b) / 65536;
    }
    // Here a and b are samples times their factors, so the result is still scaled up and the
    // caller divides by the combined coverage. Samples 200 and 100 with both factors 128 give
    // 12800 + 25600 * 128 / 256 = 25600.
    return b + a * (256 - f2) / 256;
}

static uint32_t blend_l8(uint32_t s1, uint32_t s2, uint32_t d, bool use1, bool use2, int f1, int f2,
                         bitmaptools_blendmode_t mode) {
    int64_t pixel;
    if (use1 && use2) {
        int64_t blend = blend_pair(static_cast<int64_t>(s1) * f1, static_cast<int64_t>(s2) * f2, f2, mode);
        // Combined coverage of both layers, out of 256. Two factors of 128 give 256 - 64 = 192, so
        // the 25600 from blend_pair becomes 133. Both factors at 0 give 0, which must not be
        // divided by.
        int64_t denom = f1 + f2 - static_cast<int64_t>(f1) * f2 / 256;
        pixel = denom > 0 ? blend / denom : 0;
    } else if (use1) {
        pixel = static_cast<int64_t>(s1) * f1 / 256;
    } else if (use2) {
        pixel = static_cast<int64_t>(s2) * f2 / 256;
    } else {
        return d;
    }
    // Factors above 1 can push a sample past 255, so the result is clamped before it is narrowed
    // to a byte.
    return static_cast<uint32_t>(pixel < 0 ? 0 : (pixel > 255 ? 255 : pixel));
}

static uint32_t scale565(uint32_t p, int f) {
    return static_cast<uint32_t>((static_cast<int64_t>(p & 0xF800) * f / 256) | (static_cast<int64_t>(p & 0x07E0) * f / 256) |
                                 (static_cast<int64_t>(p & 0x1F) * f / 256));
}

// The 16-bit blend of two logical (unswapped) pixels; *keep is set when the destination stays.
static uint32_t blend_565(uint32_t p1, uint32_t p2, bool use1, bool use2, int f1, int f2, bitmaptools_blendmode_t mode,
                          bool *keep) {
    *keep = false;
    if (use1 && use2) {
        int64_t denom = f1 + f2 - static_cast<int64_t>(f1) * f2 / 256;
        // Without any coverage there is nothing to divide by, so the caller is told to leave the
        // destination pixel alone.
        if (denom <= 0) {
            *keep = true;
            return 0;
        }
        // Channels are taken by position, not by colour, and return to the same position, so RGB
        // and BGR orders need no separate handling.
        const int64_t t1[3] = {(p1 >> 8) & 0xF8, (p1 >> 3) & 0xFC, (p1 << 3) & 0xFF};
        const int64_t t2[3] = {(p2 >> 8) & 0xF8, (p2 >> 3) & 0xFC, (p2 << 3) & 0xFF};
        int64_t f[3];
        for (int k = 0; k < 3; k++) {
            f[k] = blend_pair(t1[k] * f1, t2[k] * f2, f2, mode) / denom;
        }
        return static_cast<uint32_t>(((f[0] << 8) & 0xF800) | ((f[1] << 3) & 0x07E0) | ((f[2] >> 3) & 0x1F));
    }
    if (use1) {
        return scale565(p1, f1);
    }
    if (use2) {
        return scale565(p2, f2);
    }
    *keep = true;
    return 0;
}

void common_hal_bitmaptools_alphablend(displayio_bitmap_t *destination, displayio_bitmap_t *source1,
                                       displayio_bitmap_t *source2, int colorspace, float factor1, float factor2,
                                       bitmaptools_blendmode_t blendmode, uint32_t skip_source1_index,
                                       bool skip_source1_index_none, uint32_t skip_source2_index,
                                       bool skip_source2_index_none, displayio_bitmap_t *mask) {
    int f1 = static_cast<int>(factor1 * 256.0f), f2_all = static_cast<int>(factor2 * 256.0f);
    mark_whole(destination);
    bool l8 = colorspace == DISPLAYIO_COLORSPACE_L8, swapped = colorspace_swapped(colorspace);
    for (int16_t y = 0; y < static_cast<int16_t>(destination->height); y++) {
        for (int16_t x = 0; x < static_cast<int16_t>(destination->width); x++) {
            uint32_t s1 = common_hal_displayio_bitmap_get_pixel(source1, x, y);
            uint32_t s2 = common_hal_displayio_bitmap_get_pixel(source2, x, y);
            uint32_t d = common_hal_displayio_bitmap_get_pixel(destination, x, y);
            if (l8) {
                s1 &= 0xFF;
                s2 &= 0xFF;
            } else if (swapped) {
                s1 = swap16(s1);
                s2 = swap16(s2);
            }
            // The skip value is compared after the swap, so for swapped colorspaces it has to be
            // given in logical order.
            bool use1 = skip_source1_index_none || s1 != (l8 ? (skip_source1_index & 0xFF) : skip_source1_index);
            bool use2 = skip_source2_index_none || s2 != (l8 ? (skip_source2_index & 0xFF) : skip_source2_index);
            int f2 = f2_all;
            if (mask != nullptr) {
                uint32_t m = common_hal_displayio_bitmap_get_pixel(mask, x, y);
                use2 = use2 && m != 0;
                // The mask scales the second factor per pixel, with 255 meaning all of it; adding
                // 127 rounds to nearest. A factor of 256 and a mask of 128 give 32895 / 255 = 129.
                // A mask of 0 drops the second source altogether.
                f2 = static_cast<int>((static_cast<int64_t>(f2_all) * m + 127) / 255);
            }
            uint32_t value;
            if (l8) {
                value = blend_l8(s1, s2, d, use1, use2, f1, f2, blendmode);
            } else {
                bool keep;
                value = blend_565(s1, s2, use1, use2, f1, f2, blendmode, &keep);
                if (keep) {
                    continue;
                }
                value &= 0xFFFF;
                if (swapped) {
                    value = swap16(value);
                }
            }
            displayio_bitmap_write_pixel(destination, x, y, value);
        }
    }
}
