// bitmapfilter: integer (16.16 fixed point) filters over byte-swapped RGB565 pixels.
#include "shared-module/bitmapfilter/__init__.h"

#include <math.h>
#include <string.h>

#include "py/runtime.h"
#include "supervisor/port.h"

// morph's rows of results not yet written back; kept between calls on the port heap.
static uint16_t *scratchpad;
// Size in bytes of the block at scratchpad, 0 when there is none. scratch changes the two
// together.
static size_t scratchpad_size;

int32_t bitmapfilter_round(float f) {
    // The negated test also catches NaN, which fails every comparison and gives 0. 2147483520 is
    // the largest float below 2^31, so whatever passes both tests fits the cast.
    if (!(f > -2147483520.0f)) {
        return f != f ? 0 : INT32_MIN;
    }
    if (f > 2147483520.0f) {
        return INT32_MAX;
    }
    return static_cast<int32_t>(roundf(f));
}

// Swaps the bytes back so that red sits in the top five bits: a stored 0x00F8 returns as 0xF800,
// full red. stride counts elements of data, so the row is found before the cast to 16-bit pixels.
// x and y must lie inside the bitmap.
static inline uint16_t load(const displayio_bitmap_t *b, int x, int y) {
    uint16_t p = reinterpret_cast<const uint16_t *>(b->data + static_cast<size_t>(y) * b->stride)[x];
    return static_cast<uint16_t>((p << 8) | (p >> 8));
}
static inline void store(displayio_bitmap_t *b, int x, int y, uint32_t p) {
    reinterpret_cast<uint16_t *>(b->data + static_cast<size_t>(y) * b->stride)[x] =
        static_cast<uint16_t>(((p & 0xFF) << 8) | ((p >> 8) & 0xFF));
}
// A nonzero mask pixel shields the pixel at the same place; a null mask shields nothing.
static inline bool masked(const displayio_bitmap_t *mask, int x, int y) {
    return mask != nullptr && common_hal_displayio_bitmap_get_pixel(mask, static_cast<int16_t>(x), static_cast<int16_t>(y)) != 0;
}
// Widens each channel to 8 bits by repeating its top bits, so 31 and 63 both become 255. The
// weights add up to 128, which the shift by 7 divides out, keeping the result within 0 to 255.
static inline int luminance(uint16_t p) {
    int r5 = p >> 11, g6 = (p >> 5) & 63, b5 = p & 31;
    int r8 = (r5 << 3) | (r5 >> 2), g8 = (g6 << 2) | (g6 >> 4), b8 = (b5 << 3) | (b5 >> 2);
    return (38 * r8 + 75 * g8 + 15 * b8) >> 7;
}
static inline int64_t clamp64(int64_t v, int64_t lo, int64_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

// The filters call this before their first pixel write, so a read-only bitmap is refused while
// still unchanged.
static void mark_whole(displayio_bitmap_t *b) {
    displayio_area_t a = {0, 0, static_cast<int16_t>(b->width), static_cast<int16_t>(b->height), nullptr};
    displayio_bitmap_set_dirty_area(b, &a);
}

// The block only grows, so a smaller request reuses it. Pointer and size are replaced only once
// the reallocation has succeeded.
static uint16_t *scratch(size_t bytes) {
    if (bytes == 0) {
        port_free(scratchpad);
        scratchpad = nullptr;
        scratchpad_size = 0;
        return nullptr;
    }
    if (bytes > scratchpad_size) {
        uint16_t *p = static_cast<uint16_t *>(port_realloc(scratchpad, bytes, false));
        if (p == nullptr) {
            zn_raise_msg_varg(&zn_type_MemoryError, ZN_ERROR_TEXT("memory allocation failed, allocating %u bytes"),
                              static_cast<unsigned>(bytes));
        }
        scratchpad = p;
        scratchpad_size = bytes;
    }
    return scratchpad;
}

// Sums the k by k neighbourhood per channel, repeating the edge pixels outside the bitmap, then
// scales by m. With nine weights of 1 and mul 1/9, m is 7282, and an all-31 red gives 7282 * 279
// >> 16 = 31.
static uint16_t morph_pixel(const displayio_bitmap_t *b, int x, int y, const int *weights, int k, int64_t m, int64_t bo) {
    int r = k / 2;
    int64_t acc_r = 0, acc_g = 0, acc_b = 0;
    for (int j = 0; j < k; j++) {
        int yy = static_cast<int>(clamp64(y + j - r, 0, b->height - 1));
        for (int i = 0; i < k; i++) {
            int xx = static_cast<int>(clamp64(x + i - r, 0, b->width - 1));
            uint16_t p = load(b, xx, yy);
            int w = weights[j * k + i];
            acc_r += static_cast<int64_t>(w) * (p >> 11);
            acc_g += static_cast<int64_t>(w) * ((p >> 5) & 63);
            acc_b += static_cast<int64_t>(w) * (p & 31);
        }
    }
    int64_t rr = clamp64((m * acc_r + bo) >> 16, 0, 31);
    // Green has twice as many steps as red and blue, so the bias is doubled to shift it by the
    // same share.
    int64_t gg = clamp64((m * acc_g + 2 * bo) >> 16, 0, 63);
    int64_t bb = clamp64((m * acc_b + bo) >> 16, 0, 31);
    return static_cast<uint16_t>((rr << 11) | (gg << 5) | bb);
}

// Works in place with a ring of r + 1 result rows. Row y still reads the original pixels of row y
// - r, so that row is written back only after row y is computed; its slot is then the next to be
// reused. With k = 3, row 0 is stored after row 1, and row 2 takes its slot.
void shared_module_bitmapfilter_morph(displayio_bitmap_t *bitmap, displayio_bitmap_t *mask, const int *weights, int k,
                                      float mul, float add, bool threshold, int offset, bool invert) {
    int width = bitmap->width, height = bitmap->height, r = k / 2;
    size_t row_words = (static_cast<size_t>(width) + 1) / 2;
    uint16_t *rows = scratch(static_cast<size_t>(r + 1) * row_words * 4);
    // A bitmap of zero width asks for 0 bytes, which frees the block and ends here.
    if (rows == nullptr) {
        return;
    }
    mark_whole(bitmap);
    int64_t m = bitmapfilter_round(mul * 65536.0f), bo = bitmapfilter_round(add * 4128768.0f);
    size_t pitch = row_words * 2;
    for (int y = 0; y < height; y++) {
        uint16_t *out = rows + static_cast<size_t>(y % (r + 1)) * pitch;
        for (int x = 0; x < width; x++) {
            uint16_t src = load(bitmap, x, y);
            // Masked pixels are copied into the result row because the write-back stores whole
            // rows.
            if (masked(mask, x, y)) {
                out[x] = src;
                continue;
            }
            uint16_t p = morph_pixel(bitmap, x, y, weights, k, m, bo);
            if (threshold) {
                // With offset 10, a filtered luminance of 100 and a source of 95, 90 < 95 holds
                // and gives white, or black if invert is set.
                p = ((luminance(p) - offset < luminance(src)) != invert) ? 0xFFFF : 0;
            }
            out[x] = p;
        }
        if (y >= r) {
            const uint16_t *done = rows + static_cast<size_t>((y - r) % (r + 1)) * pitch;
            for (int x = 0; x < width; x++) {
                store(bitmap, x, y - r, done[x]);
            }
        }
    }
    // The last r rows have no later row to release them. If height is below r, no row has been
    // written yet and this starts at 0.
    for (int y = height - r < 0 ? 0 : height - r; y < height; y++) {
        const uint16_t *done = rows + static_cast<size_t>(y % (r + 1)) * pitch;
        for (int x = 0; x < width; x++) {
            store(bitmap, x, y, done[x]);
        }
    }
}

// Inputs and constants count in each channel's own steps: a red-to-green weight of 65536 turns red
// 31 into green 31 of 63.
void shared_module_bitmapfilter_mix(displayio_bitmap_t *bitmap, displayio_bitmap_t *mask, const bitmapfilter_matrix_t *matrix) {
    mark_whole(bitmap);
    static const int limits[3] = {31, 63, 31};
    for (int y = 0; y < bitmap->height; y++) {
        for (int x = 0; x < bitmap->width; x++) {
            if (masked(mask, x, y)) {
                continue;
            }
            uint16_t p = load(bitmap, x, y);
            const int64_t in[3] = {p >> 11, (p >> 5) & 63, p & 31};
            int64_t c[3];
            for (int i = 0; i < 3; i++) {
                const int32_t *w = matrix->m[i];
                c[i] = clamp64((w[0] * in[0] + w[1] * in[1] + w[2] * in[2] + w[3]) >> 16, 0, limits[i]);
            }
            store(bitmap, x, y, static_cast<uint32_t>((c[0] << 11) | (c[1] << 5) | c[2]));
        }
    }
}

// Mirrors luminance above the threshold and keeps the colour difference: threshold 0.5 gives t =
// 128, so a luminance of 200 becomes 56. At 1.0, t is 256 and no pixel changes.
void shared_module_bitmapfilter_solarize(displayio_bitmap_t *bitmap, displayio_bitmap_t *mask, float threshold) {
    mark_whole(bitmap);
    int t = bitmapfilter_round(threshold * 256.0f);
    for (int y = 0; y < bitmap->height; y++) {
        for (int x = 0; x < bitmap->width; x++) {
            uint16_t p = load(bitmap, x, y);
            int yy = luminance(p);
            if (masked(mask, x, y) || yy <= t) {
                continue;
            }
            int r5 = p >> 11, g6 = (p >> 5) & 63, b5 = p & 31;
            int r8 = (r5 << 3) | (r5 >> 2), g8 = (g6 << 2) | (g6 >> 4), b8 = (b5 << 3) | (b5 >> 2);
            int64_t y2 = clamp64(2 * static_cast<int64_t>(t) - yy, 0, 255);
            // Each set of weights sums to zero, so an equal r8, g8 and b8 gives 0. The results
            // span -128 to 127 and fit int8_t.
            int u = static_cast<int8_t>((64 * b8 - 21 * r8 - 43 * g8) >> 7);
            int v = static_cast<int8_t>((64 * r8 - 10 * b8 - 54 * g8) >> 7);
            int64_t rr = clamp64(y2 + ((91881 * v) >> 16), 0, 255);
            int64_t gg = clamp64(y2 - ((22554 * u + 46802 * v) >> 16), 0, 255);
            int64_t bb = clamp64(y2 + ((116130 * u) >> 16), 0, 255);
            store(bitmap, x, y, static_cast<uint32_t>(((rr & 0xF8) << 8) | ((gg & 0xFC) << 3) | (bb >> 3)));
        }
    }
}

// Entries are packed without masking, so r and b must hold at most 31 and g at most 63, or they
// spill into the next channel.
void shared_module_bitmapfilter_lookup(displayio_bitmap_t *bitmap, displayio_bitmap_t *mask,
                                       const bitmapfilter_lookup_table_t *table) {
    mark_whole(bitmap);
    for (int y = 0; y < bitmap->height; y++) {
        for (int x = 0; x < bitmap->width; x++) {
            if (masked(mask, x, y)) {
                continue;
            }
            uint16_t p = load(bitmap, x, y);
            store(bitmap, x, y, (table->r[p >> 11] << 11) | (table->g[(p >> 5) & 63] << 5) | table->b[p & 31]);
        }
    }
}

// Entries are plain RGB565 with red on top, as store does the byte swap.
void shared_module_bitmapfilter_false_color(displayio_bitmap_t *bitmap, displayio_bitmap_t *mask, const uint16_t table[256]) {
    mark_whole(bitmap);
    for (int y = 0; y < bitmap->height; y++) {
        for (int x = 0; x < bitmap->width; x++) {
            if (!masked(mask, x, y)) {
                store(bitmap, x, y, table[luminance(load(bitmap, x, y))]);
            }
        }
    }
}

// Both sources must cover the size of dest. They are read before the store at each pixel, so dest
// may be one of them. A masked pixel takes src1's value.
void shared_module_bitmapfilter_blend(displayio_bitmap_t *dest, displayio_bitmap_t *src1, displayio_bitmap_t *src2,
                                      displayio_bitmap_t *mask, const uint8_t *table) {
    mark_whole(dest);
    for (int y = 0; y < dest->height; y++) {
        for (int x = 0; x < dest->width; x++) {
            uint16_t a = load(src1, x, y);
            if (masked(mask, x, y)) {
                store(dest, x, y, a);
                continue;
            }
            uint16_t b = load(src2, x, y);
            int ar = a >> 11, br = b >> 11, ab = a & 31, bb = b & 31;
            int g = table[64 * ((a >> 5) & 63) + ((b >> 5) & 63)];
            // The table is 64 by 64, with src1 choosing the row, so 5-bit channels are widened to
            // 6 bits (31 becomes 63) and the result is halved again.
            int r = table[64 * (2 * ar + (ar & 1)) + 2 * br + (br & 1)] >> 1;
            int bl = table[64 * (2 * ab + (ab & 1)) + 2 * bb + (bb & 1)] >> 1;
            store(dest, x, y, static_cast<uint32_t>((r << 11) | (g << 5) | bl));
        }
    }
}
