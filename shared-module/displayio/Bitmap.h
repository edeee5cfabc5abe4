// The packed pixel store behind displayio.Bitmap, fonts, decoders and the drawing modules.
#pragma once

#include "py/obj.h"
#include "shared-module/displayio/area.h"

// Packs pixels into rows of whole 32-bit words and reads them back by coordinate. The struct
// carries the row stride plus the shift and masks that the inline read uses to find a pixel inside
// its byte, so those fields must agree with bits_per_value. Depths below 8 share bytes, while 8,
// 16 and wider values are read as one array element each.
typedef struct {
    zn_obj_base_t base;
    uint16_t width;
    uint16_t height;
    uint32_t *data; // stride words per row; null once deinitialised
    uint16_t stride;
    uint8_t bits_per_value;
    uint8_t x_shift;
    // Selects the pixel's position within its byte. Like x_shift, it is used in the read only for
    // depths below 8.
    size_t x_mask;
    displayio_area_t dirty_area;
    uint16_t bitmask;
    bool read_only;
    bool data_alloc;
} displayio_bitmap_t;

extern const zn_obj_type_t displayio_bitmap_type;

void common_hal_displayio_bitmap_construct(displayio_bitmap_t *self, uint32_t width, uint32_t height, uint32_t bits_per_value);
void common_hal_displayio_bitmap_construct_from_buffer(displayio_bitmap_t *self, uint32_t width, uint32_t height,
                                                       uint32_t bits_per_value, uint32_t *data, bool read_only);
void common_hal_displayio_bitmap_deinit(displayio_bitmap_t *self);
bool common_hal_displayio_bitmap_deinited(displayio_bitmap_t *self);
uint16_t common_hal_displayio_bitmap_get_width(displayio_bitmap_t *self);
uint16_t common_hal_displayio_bitmap_get_height(displayio_bitmap_t *self);
uint32_t common_hal_displayio_bitmap_get_bits_per_value(displayio_bitmap_t *self);
void displayio_bitmap_write_pixel(displayio_bitmap_t *self, int16_t x, int16_t y, uint32_t value);
void common_hal_displayio_bitmap_set_pixel(displayio_bitmap_t *self, int16_t x, int16_t y, uint32_t value);
void displayio_bitmap_set_dirty_area(displayio_bitmap_t *self, const displayio_area_t *area);
void common_hal_displayio_bitmap_fill(displayio_bitmap_t *self, uint32_t value);
displayio_area_t *displayio_bitmap_get_refresh_areas(displayio_bitmap_t *self, displayio_area_t *tail);
void displayio_bitmap_finish_refresh(displayio_bitmap_t *self);
zn_int_t common_hal_displayio_bitmap_get_buffer(displayio_bitmap_t *self, zn_buffer_info_t *bufinfo, zn_uint_t flags);

// The pixel read of the refresh's inner loop: 0 outside the bitmap.
static inline uint32_t common_hal_displayio_bitmap_get_pixel(const displayio_bitmap_t *self, int16_t x, int16_t y) {
    // Out-of-range coordinates return before data is touched. Past this point data is dereferenced
    // with no null test, so the bitmap must still be initialised.
    if (x < 0 || x >= self->width || y < 0 || y >= self->height) {
        return 0;
    }
    // stride counts 32-bit words, not bytes, so it is added to the word pointer before any cast to
    // a narrower type.
    const uint32_t *row = self->data + static_cast<size_t>(y) * self->stride;
    uint8_t bpv = self->bits_per_value;
    if (bpv < 8) {
        uint8_t byte = reinterpret_cast<const uint8_t *>(row)[x >> self->x_shift];
        // The leftmost pixel sits in the highest bits. With 2 bits per value, x_shift 2 and x_mask
        // 3, x = 5 reads byte 1 with shift (4 - 1 - 1) * 2 = 4, that is bits 5 and 4.
        unsigned shift = ((8u / bpv) - (static_cast<unsigned>(x) & self->x_mask) - 1u) * bpv;
        return (byte >> shift) & self->bitmask;
    }
    if (bpv == 8) {
        return reinterpret_cast<const uint8_t *>(row)[x];
    }
    if (bpv == 16) {
        return reinterpret_cast<const uint16_t *>(row)[x];
    }
    return row[x];
}
