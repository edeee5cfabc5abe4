// The palette shader: a bitmap value indexes a list of colours.
#pragma once

#include "shared-module/displayio/ColorConverter.h"

// Holds a table of colours, each with its transparency flag and the result of its last conversion.
// Setters raise needs_refresh when an entry changes, a refresh reads it through
// displayio_palette_needs_refresh, and displayio_palette_finish_refresh clears it once drawing is
// done.
typedef struct {
    uint32_t rgb888;
    const _displayio_colorspace_t *cached_colorspace;
    uint32_t cached_color;
    uint8_t cached_colorspace_grayscale_bit;
    bool cached_colorspace_grayscale;
    bool transparent;
} _displayio_color_t;

typedef struct {
    zn_obj_base_t base;
    // One allocation of color_count entries, made by the constructor and not resized by the
    // setters.
    _displayio_color_t *colors;
    uint32_t color_count;
    // One flag for the whole palette: it does not tell which entry changed, so a user has to
    // redraw everything it colours.
    bool needs_refresh;
    bool dither;
} displayio_palette_t;

extern const zn_obj_type_t displayio_palette_type;

void common_hal_displayio_palette_construct(displayio_palette_t *self, uint32_t color_count, bool dither);
void common_hal_displayio_palette_set_color(displayio_palette_t *self, uint32_t index, uint32_t rgb888);
uint32_t common_hal_displayio_palette_get_color(displayio_palette_t *self, uint32_t index);
void common_hal_displayio_palette_make_transparent(displayio_palette_t *self, uint32_t index);
void common_hal_displayio_palette_make_opaque(displayio_palette_t *self, uint32_t index);
bool common_hal_displayio_palette_is_transparent(displayio_palette_t *self, uint32_t index);
uint32_t common_hal_displayio_palette_get_len(displayio_palette_t *self);
void common_hal_displayio_palette_set_dither(displayio_palette_t *self, bool dither);
bool common_hal_displayio_palette_get_dither(displayio_palette_t *self);

// Marks the output as not opaque for a transparent entry or an index outside the table, without
// writing a pixel.
void displayio_palette_get_color(displayio_palette_t *self, const _displayio_colorspace_t *colorspace,
                                 const displayio_input_pixel_t *input, displayio_output_pixel_t *output);
static inline bool displayio_palette_needs_refresh(displayio_palette_t *self) { return self->needs_refresh; }
static inline void displayio_palette_finish_refresh(displayio_palette_t *self) { self->needs_refresh = false; }
