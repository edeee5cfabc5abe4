// bitmaptools: drawing into, copying between and converting displayio Bitmaps.
#pragma once

#include "py/obj.h"
#include "shared-module/displayio/Bitmap.h"

// Declares the operations that draw into, fill and copy between Bitmaps, with the types that
// select their variants. None returns a value: results are left in the bitmap passed first. Where
// a call can leave out pixels of one index, the index comes with a flag that tells whether it
// applies. Corners given as a second point of a rectangle are exclusive, while the end points of
// lines are drawn.
typedef enum {
    BITMAPTOOLS_BLENDMODE_NORMAL = 0,
    BITMAPTOOLS_BLENDMODE_SCREEN = 1,
} bitmaptools_blendmode_t;

typedef enum {
    DITHER_ALGORITHM_ATKINSON = 0,
    DITHER_ALGORITHM_FLOYD_STENBERG = 1,
} bitmaptools_dither_algorithm_t;

// A validated rectangle; the second corner is exclusive.
typedef struct {
    // The width is x2 - x1, so equal corners describe an empty rectangle.
    int16_t x1, y1, x2, y2;
} bitmaptools_rect_t;

extern const zn_obj_type_t bitmaptools_blendmode_type;
extern const zn_obj_type_t bitmaptools_dither_algorithm_type;

void common_hal_bitmaptools_fill_region(displayio_bitmap_t *destination, int16_t x1, int16_t y1, int16_t x2, int16_t y2,
                                        uint32_t value);
void common_hal_bitmaptools_replace_color(displayio_bitmap_t *destination, uint32_t old_color, uint32_t new_color);
void common_hal_bitmaptools_draw_line(displayio_bitmap_t *destination, int16_t x0, int16_t y0, int16_t x1, int16_t y1,
                                      uint32_t value);
// xs and ys each hold points_len signed integers of point_size bytes (1, 2 or 4).
void common_hal_bitmaptools_draw_polygon(displayio_bitmap_t *destination, const void *xs, const void *ys,
                                         size_t points_len, int point_size, uint32_t value, bool closed);
void common_hal_bitmaptools_draw_circle(displayio_bitmap_t *destination, int16_t x, int16_t y, int16_t radius,
                                        uint32_t value);
// Pass INT32_MAX as replaced_color_value to replace the colour found at (x, y).
void common_hal_bitmaptools_boundary_fill(displayio_bitmap_t *destination, int16_t x, int16_t y, uint32_t fill_color_value,
                                          uint32_t replaced_color_value);
// A skip index is ignored while its _none flag is true. Source and destination may be one bitmap,
// even with overlapping areas.
void common_hal_bitmaptools_blit(displayio_bitmap_t *destination, displayio_bitmap_t *source, int16_t x, int16_t y,
                                 int16_t x1, int16_t y1, int16_t x2, int16_t y2, uint32_t skip_source_index,
                                 bool skip_source_index_none, uint32_t skip_dest_index, bool skip_dest_index_none);
// angle is in radians. The source point (px, py) lands on (ox, oy), and scale is a divisor in the
// mapping, so it must not be 0.
void common_hal_bitmaptools_rotozoom(displayio_bitmap_t *self, int16_t ox, int16_t oy, int16_t dest_clip0_x,
                                     int16_t dest_clip0_y, int16_t dest_clip1_x, int16_t dest_clip1_y,
                                     displayio_bitmap_t *source, int16_t px, int16_t py, int16_t source_clip0_x,
                                     int16_t source_clip0_y, int16_t source_clip1_x, int16_t source_clip1_y, float angle,
                                     float scale, uint32_t skip_index, bool skip_index_none);
// Here the flag works the other way round from the _none flags: skip_index applies when
// skip_specified is true. element_size is 1, 2 or 4 bytes.
void common_hal_bitmaptools_arrayblit(displayio_bitmap_t *self, const void *data, int element_size, int x1, int y1, int x2,
                                      int y2, bool skip_specified, uint32_t skip_index);
void common_hal_bitmaptools_readinto(displayio_bitmap_t *self, zn_obj_t file, int element_size, int bits_per_pixel,
                                     bool reverse_pixels_in_element, bool swap_bytes, bool reverse_rows);
void common_hal_bitmaptools_dither(displayio_bitmap_t *dest_bitmap, displayio_bitmap_t *source_bitmap,
                                   int source_colorspace, bitmaptools_dither_algorithm_t algorithm);
void common_hal_bitmaptools_alphablend(displayio_bitmap_t *destination, displayio_bitmap_t *source1,
                                       displayio_bitmap_t *source2, int colorspace, float factor1, float factor2,
                                       bitmaptools_blendmode_t blendmode, uint32_t skip_source1_index,
                                       bool skip_source1_index_none, uint32_t skip_source2_index,
                                       bool skip_source2_index_none, displayio_bitmap_t *mask);
