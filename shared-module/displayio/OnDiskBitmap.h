// A BMP file shown without loading it: the headers are read once, each pixel straight from the file.
#pragma once

#include "py/obj.h"

typedef struct {
    zn_obj_base_t base;
    uint16_t width;
    uint16_t height;
    uint32_t data_offset; // file offset of the pixel rows
    uint32_t stride;      // bytes per stored row
    uint32_t r_bitmask;
    uint32_t g_bitmask;
    uint32_t b_bitmask;
    zn_obj_t file;
    zn_obj_t pixel_shader;
    bool bitfield_compressed;
    uint8_t bits_per_pixel;
} displayio_ondiskbitmap_t;

extern const zn_obj_type_t displayio_ondiskbitmap_type;

void common_hal_displayio_ondiskbitmap_construct(displayio_ondiskbitmap_t *self, zn_obj_t file);
uint32_t common_hal_displayio_ondiskbitmap_get_pixel(displayio_ondiskbitmap_t *self, int16_t x, int16_t y);
uint16_t common_hal_displayio_ondiskbitmap_get_width(displayio_ondiskbitmap_t *self);
uint16_t common_hal_displayio_ondiskbitmap_get_height(displayio_ondiskbitmap_t *self);
zn_obj_t common_hal_displayio_ondiskbitmap_get_pixel_shader(displayio_ondiskbitmap_t *self);
