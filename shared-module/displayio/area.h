// Pixel rectangles used for clipping, refresh bands and dirty-area lists, and the placement a
// group hands to its layers.
#pragma once

#include <stdint.h>

// Supplies the rectangle that clipping, bands and dirty lists share, and the transform that tells
// a layer where its parent puts it. Widths are plain differences, since the far edges are
// exclusive, and areas chain through next without owning one another.
typedef struct _displayio_area_t displayio_area_t;
struct _displayio_area_t {
    int16_t x1; // inclusive
    int16_t y1;
    int16_t x2; // exclusive
    int16_t y2;
    const displayio_area_t *next; // list link; null ends the list
};

// A negative dx or dy makes a layer run backwards along that display axis. scale is 8 bits wide,
// so a product of nested scales can wrap to 0, which the tile fill tolerates.
typedef struct {
    uint16_t x;
    uint16_t y;
    int8_t dx;
    int8_t dy;
    uint8_t scale;
    uint16_t width;
    uint16_t height;
    bool mirror_x;
    bool mirror_y;
    bool transpose_xy;
} displayio_buffer_transform_t;

// Stands in where a layer has no transform from a parent.
extern const displayio_buffer_transform_t null_transform;

void displayio_area_copy(const displayio_area_t *src, displayio_area_t *dst);
void displayio_area_shift(displayio_area_t *area, int16_t dx, int16_t dy);
bool displayio_area_compute_overlap(const displayio_area_t *a, const displayio_area_t *b, displayio_area_t *overlap);
bool displayio_area_empty(const displayio_area_t *a);
void displayio_area_canon(displayio_area_t *a);
void displayio_area_union(const displayio_area_t *a, const displayio_area_t *b, displayio_area_t *u);
uint16_t displayio_area_width(const displayio_area_t *area);
uint16_t displayio_area_height(const displayio_area_t *area);
uint32_t displayio_area_size(const displayio_area_t *area);
bool displayio_area_equal(const displayio_area_t *a, const displayio_area_t *b);
void displayio_area_transform_within(bool mirror_x, bool mirror_y, bool transpose_xy, const displayio_area_t *original,
                                     const displayio_area_t *whole, displayio_area_t *transformed);
