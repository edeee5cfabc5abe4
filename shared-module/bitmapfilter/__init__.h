// bitmapfilter: in-place filters of 16-bit Bitmaps holding byte-swapped RGB565 pixels.
#pragma once

#include "py/obj.h"
#include "shared-module/displayio/Bitmap.h"
#include "shared-module/displayio/Palette.h"

typedef struct {
    uint8_t r[32];
    uint8_t g[64];
    uint8_t b[32];
} bitmapfilter_lookup_table_t;

// A colour matrix in 16.16 fixed point: rows R, G, B; columns R, G, B input and a constant.
typedef struct {
    int32_t m[3][4];
} bitmapfilter_matrix_t;

void shared_module_bitmapfilter_morph(displayio_bitmap_t *bitmap, displayio_bitmap_t *mask, const int *weights, int kernel_size,
                                      float mul, float add, bool threshold, int offset, bool invert);
void shared_module_bitmapfilter_mix(displayio_bitmap_t *bitmap, displayio_bitmap_t *mask, const bitmapfilter_matrix_t *matrix);
void shared_module_bitmapfilter_solarize(displayio_bitmap_t *bitmap, displayio_bitmap_t *mask, float threshold);
void shared_module_bitmapfilter_lookup(displayio_bitmap_t *bitmap, displayio_bitmap_t *mask,
                                       const bitmapfilter_lookup_table_t *table);
void shared_module_bitmapfilter_false_color(displayio_bitmap_t *bitmap, displayio_bitmap_t *mask, const uint16_t table[256]);
void shared_module_bitmapfilter_blend(displayio_bitmap_t *dest, displayio_bitmap_t *src1, displayio_bitmap_t *src2,
                                      displayio_bitmap_t *mask, const uint8_t *table);
// round(), halves away from zero, kept within the int32 range.
int32_t bitmapfilter_round(float f);
