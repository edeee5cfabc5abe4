// Palette storage and lookup with a per-entry conversion cache.
#include "shared-module/displayio/Palette.h"

#include <string.h>

#include "py/runtime.h"

// Stores colours as RGB888 and turns a bitmap value into a display pixel, remembering the last
// conversion of each entry. A colour change drops that entry's cached result and raises
// needs_refresh, which tells the users of the palette to redraw. Accessors that take an index do
// not check it, so callers must keep it below color_count; only the pixel lookup accepts larger
// values.
void common_hal_displayio_palette_construct(displayio_palette_t *self, uint32_t color_count, bool dither) {
    size_t bytes = static_cast<size_t>(color_count) * sizeof(_displayio_color_t);
    self->colors = static_cast<_displayio_color_t *>(m_malloc_without_collect(bytes));
    // Zeroed entries are black and opaque, and their null cached_colorspace means nothing is
    // cached yet.
    memset(self->colors, 0, bytes);
    self->color_count = color_count;
    self->needs_refresh = false;
    self->dither = dither;
}

void common_hal_displayio_palette_set_color(displayio_palette_t *self, uint32_t index, uint32_t rgb888) {
    _displayio_color_t *c = &self->colors[index];
    // Storing the same colour again keeps the cached result and causes no redraw.
    if (c->rgb888 == rgb888) {
        return;
    }
    c->rgb888 = rgb888;
    c->cached_colorspace = nullptr;
    self->needs_refresh = true;
}

uint32_t common_hal_displayio_palette_get_color(displayio_palette_t *self, uint32_t index) { return self->colors[index].rgb888; }

void common_hal_displayio_palette_make_transparent(displayio_palette_t *self, uint32_t index) {
    self->colors[index].transparent = true;
    self->needs_refresh = true;
}

void common_hal_displayio_palette_make_opaque(displayio_palette_t *self, uint32_t index) {
    self->colors[index].transparent = false;
    self->needs_refresh = true;
}

bool common_hal_displayio_palette_is_transparent(displayio_palette_t *self, uint32_t index) {
    return self->colors[index].transparent;
}
uint32_t common_hal_displayio_palette_get_len(displayio_palette_t *self) { return self->color_count; }
void common_hal_displayio_palette_set_dither(displayio_palette_t *self, bool dither) { self->dither = dither; }
bool common_hal_displayio_palette_get_dither(displayio_palette_t *self) { return self->dither; }

void displayio_palette_get_color(displayio_palette_t *self, const _displayio_colorspace_t *cs,
                                 const displayio_input_pixel_t *input, displayio_output_pixel_t *output) {
    uint32_t index = input->pixel;
    // The range test comes first, so an entry past the end is not touched: in a palette of 4, the
    // value 5 is simply not drawn.
    if (index >= self->color_count || self->colors[index].transparent) {
        output->opaque = false;
        return;
    }
    _displayio_color_t *c = &self->colors[index];
    // The grayscale fields are compared as well as the pointer, because they can change inside the
    // same colorspace object. A hit writes only the pixel and leaves opaque as the caller set it.
    if (!self->dither && c->cached_colorspace == cs && c->cached_colorspace_grayscale_bit == cs->grayscale_bit &&
        c->cached_colorspace_grayscale == cs->grayscale) {
        output->pixel = c->cached_color;
        return;
    }
    displayio_input_pixel_t rgb = *input;
    rgb.pixel = c->rgb888;
    displayio_convert_color(cs, self->dither, &rgb, output);
    if (!self->dither) {
        c->cached_colorspace = cs;
        c->cached_color = output->pixel;
        c->cached_colorspace_grayscale = cs->grayscale;
        c->cached_colorspace_grayscale_bit = cs->grayscale_bit;
    }
}
