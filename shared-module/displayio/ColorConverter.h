// Pixel shaders and the output colour conversion shared by every display kind.
#pragma once

#include "py/obj.h"

// Describes how a display wants its pixels and carries one pixel through conversion. A shader
// receives a displayio_input_pixel_t and fills a displayio_output_pixel_t according to a
// _displayio_colorspace_t, whose depth and flags select the conversion. The colour converter adds
// an input format, one optional transparent colour and a one-entry cache to that path.
typedef struct {
    uint8_t depth;
    uint8_t bytes_per_cell;
    // On the 240-step scale of compute_hue, as is fourcolor_hue.
    uint8_t tricolor_hue;
    uint8_t fourcolor_hue;
    // The right shift applied to luma before it is masked to depth bits.
    uint8_t grayscale_bit;
    // With tricolor set, this tells the grey plane from the accent plane.
    bool grayscale;
    bool tricolor;
    bool fourcolor;
    bool sixcolor;
    bool sevencolor;
    bool pixels_in_byte_share_row;
    bool reverse_pixels_in_byte;
    // Swaps the two bytes of a 16-bit output pixel.
    bool reverse_bytes_in_word;
    bool dither;
} _displayio_colorspace_t;

typedef struct {
    uint32_t pixel;
    uint16_t x;
    uint16_t y;
    uint8_t tile;
    // tile_x and tile_y seed the dither noise, so they must be stable for a given source pixel.
    uint16_t tile_x;
    uint16_t tile_y;
} displayio_input_pixel_t;

typedef struct {
    uint32_t pixel;
    // False means the pixel value is not to be drawn.
    bool opaque;
} displayio_output_pixel_t;

// Values of displayio.Colorspace.
enum {
    DISPLAYIO_COLORSPACE_RGB888 = 0,
    DISPLAYIO_COLORSPACE_RGB565 = 1,
    DISPLAYIO_COLORSPACE_RGB555 = 2,
    // The conversion subtracts 2 from a swapped value to reach its plain format, so each swapped
    // entry must stay exactly two above its partner.
    DISPLAYIO_COLORSPACE_RGB565_SWAPPED = 3,
    DISPLAYIO_COLORSPACE_RGB555_SWAPPED = 4,
    DISPLAYIO_COLORSPACE_BGR565 = 5,
    DISPLAYIO_COLORSPACE_BGR555 = 6,
    DISPLAYIO_COLORSPACE_BGR565_SWAPPED = 7,
    DISPLAYIO_COLORSPACE_BGR555_SWAPPED = 8,
    DISPLAYIO_COLORSPACE_L8 = 9,
};

typedef struct {
    zn_obj_base_t base;
    bool dither;
    uint8_t input_colorspace;
    _displayio_colorspace_t output_colorspace;
    uint32_t transparent_color; // 0x1000000: none
    // Compared by address, with the two cached greyscale fields checked beside it because they may
    // change within the same colorspace object.
    const _displayio_colorspace_t *cached_colorspace;
    uint32_t cached_input_pixel;
    uint32_t cached_output_color;
    uint8_t cached_grayscale_bit;
    bool cached_grayscale;
} displayio_colorconverter_t;

extern const zn_obj_type_t displayio_colorconverter_type;
extern const zn_obj_type_t displayio_colorspace_type;

void displayio_convert_color(const _displayio_colorspace_t *colorspace, bool dither, const displayio_input_pixel_t *input,
                             displayio_output_pixel_t *output);
void displayio_colorconverter_convert(displayio_colorconverter_t *self, const _displayio_colorspace_t *colorspace,
                                      const displayio_input_pixel_t *input, displayio_output_pixel_t *output);
// The converter reports no changes of its own, so altering its dither or transparent colour does
// not request a redraw through this function.
static inline bool displayio_colorconverter_needs_refresh(displayio_colorconverter_t *self) { return false; }
static inline void displayio_colorconverter_finish_refresh(displayio_colorconverter_t *self) {}

void common_hal_displayio_colorconverter_construct(displayio_colorconverter_t *self, bool dither, uint8_t input_colorspace);
void common_hal_displayio_colorconverter_make_transparent(displayio_colorconverter_t *self, uint32_t color);
void common_hal_displayio_colorconverter_make_opaque(displayio_colorconverter_t *self, uint32_t color);
uint32_t common_hal_displayio_colorconverter_convert(displayio_colorconverter_t *self, const _displayio_colorspace_t *colorspace,
                                                     uint32_t input_color);
void common_hal_displayio_colorconverter_set_dither(displayio_colorconverter_t *self, bool dither);
bool common_hal_displayio_colorconverter_get_dither(displayio_colorconverter_t *self);

// The colour formulas (8-bit channels), shared with the other shaders.
uint8_t displayio_colorconverter_compute_luma(uint32_t rgb888);
uint8_t displayio_colorconverter_compute_chroma(uint32_t rgb888);
uint8_t displayio_colorconverter_compute_hue(uint32_t rgb888);
