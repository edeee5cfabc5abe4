// Colour conversion: input formats to 0xRRGGBB, and 0xRRGGBB to every display output format.
#include "shared-module/displayio/ColorConverter.h"

#include "py/runtime.h"

// Turns a raw input pixel into the value a display expects, in two stages: the input format is
// unpacked to 0xRRGGBB, then that colour is optionally dithered and reduced to the output
// colorspace. The converter object wraps both stages, tests the raw value for transparency first
// and remembers its last undithered result. Luma, chroma and hue are the shared measures behind
// the greyscale and limited-palette outputs. This constant has a bit above the 24 colour bits, so
// it equals no 0xRRGGBB colour and can mean that no colour is transparent.
static constexpr uint32_t NO_TRANSPARENT_COLOR = 0x1000000;

static inline uint8_t red(uint32_t c) { return static_cast<uint8_t>(c >> 16); }
static inline uint8_t green(uint32_t c) { return static_cast<uint8_t>(c >> 8); }
static inline uint8_t blue(uint32_t c) { return static_cast<uint8_t>(c); }

// The weights add up to 255, so dividing by 255 keeps the result within 0-255: white gives 255 and
// pure green gives 182.
uint8_t displayio_colorconverter_compute_luma(uint32_t c) {
    return static_cast<uint8_t>((19u * red(c) + 182u * green(c) + 54u * blue(c)) / 255u);
}

static inline uint8_t max3(uint8_t a, uint8_t b, uint8_t c) { return a > b ? (a > c ? a : c) : (b > c ? b : c); }
static inline uint8_t min3(uint8_t a, uint8_t b, uint8_t c) { return a < b ? (a < c ? a : c) : (b < c ? b : c); }

uint8_t displayio_colorconverter_compute_chroma(uint32_t c) {
    return static_cast<uint8_t>(max3(red(c), green(c), blue(c)) - min3(red(c), green(c), blue(c)));
}

// The hue circle has 240 steps, 40 for each sixth: pure red is 0, green 80 and blue 160. Greys
// have no hue and also return 0, so callers test chroma before they rely on the result.
uint8_t displayio_colorconverter_compute_hue(uint32_t c) {
    int r = red(c), g = green(c), b = blue(c);
    int mx = max3(red(c), green(c), blue(c));
    int chroma = mx - min3(red(c), green(c), blue(c));
    if (chroma == 0) {
        return 0;
    }
    int hue;
    if (mx == r) {
        hue = ((g - b) * 40 / chroma) % 240;
        // The remainder keeps the sign of the dividend in C++, so a red with more blue than green
        // comes out negative and is moved up one full circle: -20 becomes 220.
        if (hue < 0) {
            hue += 240;
        }
    } else if (mx == g) {
        hue = ((b - r) + 2 * chroma) * 40 / chroma;
    } else {
        hue = ((r - g) + 4 * chroma) * 40 / chroma;
    }
    return static_cast<uint8_t>(hue);
}

// Ordered noise 0-255 seeded by a source position.
static uint8_t noise(uint32_t x, uint32_t y) {
    uint32_t v = x + y * 65535u;
    v ^= v >> 13;
    // Unsigned arithmetic wraps by definition, which the hash relies on. The mask keeps 31 bits,
    // so the division below scales the result to the range 0 to 1.
    uint32_t w = (v * (v * v * 60493u + 19990303u) + 1376312589u) & 0x7FFFFFFFu;
    return static_cast<uint8_t>(static_cast<float>(w) / 2147483648.0f * 255.0f);
}

static inline uint8_t add_capped(uint8_t c, uint32_t n) {
    uint32_t s = c + n;
    return static_cast<uint8_t>(s > 255 ? 255 : s);
}

// Accepts hues up to 10 steps from the target. Differences of 220 or more also match because the
// circle wraps at 240: target 0 and hue 235 differ by -235 but are close neighbours.
static bool hue_matches(uint8_t target, uint8_t hue) {
    int16_t d = static_cast<int16_t>(target - hue);
    return (d >= -10 && d <= 10) || d <= -220 || d >= 220;
}

// Adds noise below the precision that the output drops, so a flat colour lands on either of two
// neighbouring levels. The noise depends only on the tile position, so the same source pixel
// dithers the same way on each redraw. The offsets of 33 give each channel its own pattern.
static uint32_t dither_color(const _displayio_colorspace_t *cs, const displayio_input_pixel_t *in, uint32_t c) {
    uint32_t nr = noise(in->tile_x, in->tile_y);
    uint32_t ng = noise(in->tile_x + 33u, in->tile_y);
    uint32_t nb = noise(in->tile_x, in->tile_y + 33u);
    uint32_t mr, mg, mb;
    // RGB565 drops three bits of red and blue and two of green, hence the masks 7, 3 and 7.
    if (cs->depth == 16) {
        mr = 7;
        mg = 3;
        mb = 7;
    } else {
        // Depth 4 gives a mask of 0x0F. From depth 8 up the mask is 0, so dithering leaves the
        // colour unchanged.
        mr = mg = mb = cs->depth >= 8 ? 0 : (0xFFu >> cs->depth);
    }
    return static_cast<uint32_t>(add_capped(red(c), nr & mr)) << 16 | static_cast<uint32_t>(add_capped(green(c), ng & mg)) << 8 |
           add_capped(blue(c), nb & mb);
}

static uint32_t tri_or_four_color(const _displayio_colorspace_t *cs, uint32_t c) {
    uint32_t out = displayio_colorconverter_compute_luma(c) >> (8 - cs->depth);
    uint8_t chroma = displayio_colorconverter_compute_chroma(c);
    uint8_t hue = displayio_colorconverter_compute_hue(c);
    if (cs->tricolor) {
        // A chroma of 16 or less counts as grey, whose hue would be meaningless.
        if (chroma > 16 && hue_matches(cs->tricolor_hue, hue)) {
            // The grayscale flag selects the plane being produced: the grey plane gets 0 where the
            // accent colour applies, and the colour plane gets 1 there and 0 elsewhere.
            return cs->grayscale ? 0 : 1;
        }
        return cs->grayscale ? out : 0;
    }
    // At depth 2 this leaves one bit of luma, so greys use 0 and 1 while 2 and 3 stay free for the
    // two accent colours. When both hues match, the second test wins.
    out >>= 1;
    if (chroma > 16) {
        if (hue_matches(cs->tricolor_hue, hue)) {
            out = 2;
        }
        if (hue_matches(cs->fourcolor_hue, hue)) {
            out = 3;
        }
    }
    return out;
}

static uint32_t four_bit_color(const _displayio_colorspace_t *cs, uint32_t c) {
    if (cs->sixcolor || cs->sevencolor) {
        uint8_t chroma = displayio_colorconverter_compute_chroma(c);
        // Weakly coloured pixels become black or white, split at luma 128. The others get the
        // palette index of their hue band, and the last band repeats the first index because red
        // lies at both ends of the circle.
        if (chroma < 64) {
            return displayio_colorconverter_compute_luma(c) >> 7;
        }
        uint8_t hue = displayio_colorconverter_compute_hue(c);
        if (cs->sixcolor) {
            return hue < 10 ? 3 : hue < 63 ? 2 : hue < 127 ? 6 : hue < 212 ? 5 : 3;
        }
        return hue < 10 ? 4 : hue < 31 ? 6 : hue < 63 ? 5 : hue < 127 ? 2 : hue < 212 ? 3 : 4;
    }
    // One bit per channel in bits 3, 2 and 1; bit 0 stays 0.
    return ((red(c) >> 7) << 3) | ((green(c) >> 7) << 2) | ((blue(c) >> 7) << 1);
}

void displayio_convert_color(const _displayio_colorspace_t *cs, bool dither, const displayio_input_pixel_t *input,
                             displayio_output_pixel_t *output) {
    uint32_t c = input->pixel;
    if (dither) {
        c = dither_color(cs, input, c);
    }
    // The order of these tests matters: tricolor and fourcolor colorspaces must be caught before
    // the plain greyscale branch, and greyscale before the colour branches for depths 8 and 4.
    if (cs->depth == 16) {
        uint32_t p = ((red(c) >> 3) << 11) | ((green(c) >> 2) << 5) | (blue(c) >> 3);
        if (cs->reverse_bytes_in_word) {
            p = ((p & 0xFF) << 8) | (p >> 8);
        }
        output->pixel = p;
        output->opaque = true;
    } else if (cs->tricolor || cs->fourcolor) {
        output->pixel = tri_or_four_color(cs, c);
        output->opaque = true;
    } else if (cs->grayscale && cs->depth <= 8) {
        // grayscale_bit chooses which luma bits are sent, so several passes can deliver different
        // bits of one grey value. For depth 1 and bit 6, luma 200 (binary 11001000) gives 1.
        output->pixel = (displayio_colorconverter_compute_luma(c) >> cs->grayscale_bit) & ((1u << cs->depth) - 1u);
        output->opaque = true;
    } else if (cs->depth == 24 || cs->depth == 32) {
        output->pixel = c & 0xFFFFFF;
        output->opaque = true;
    } else if (cs->depth == 8) {
        output->pixel = ((red(c) >> 5) << 5) | ((green(c) >> 5) << 2) | (blue(c) >> 6);
        output->opaque = true;
    } else if (cs->depth == 4) {
        output->pixel = four_bit_color(cs, c);
        output->opaque = true;
    } else {
        // A depth with no matching branch yields no colour: the pixel is marked not opaque and
        // output->pixel is left as it was.
        output->opaque = false;
    }
}

// The input formats, to 0xRRGGBB.
static uint32_t expand5(uint32_t c) { return (c << 3) | (c >> 2); }

static uint32_t input_to_rgb888(uint8_t colorspace, uint32_t p) {
    switch (colorspace) {
        case DISPLAYIO_COLORSPACE_RGB565_SWAPPED:
        case DISPLAYIO_COLORSPACE_RGB555_SWAPPED:
        case DISPLAYIO_COLORSPACE_BGR565_SWAPPED:
        case DISPLAYIO_COLORSPACE_BGR555_SWAPPED:
            p = ((p & 0xFF) << 8) | ((p >> 8) & 0xFF);
            // Each swapped format is numbered two above its plain form, so once the bytes are
            // exchanged the second switch can treat it as the plain one.
            colorspace = static_cast<uint8_t>(colorspace - 2);
            break;
        default:
            break;
    }
    switch (colorspace) {
        case DISPLAYIO_COLORSPACE_RGB565:
            // The channels are shifted up with zero low bits, so 0xFFFF becomes 0xF8FCF8. The 555
            // formats use expand5 instead, which turns 31 into 255.
            return (((p >> 11) & 0x1F) << 19) | (((p >> 5) & 0x3F) << 10) | ((p & 0x1F) << 3);
        case DISPLAYIO_COLORSPACE_RGB555:
            return (expand5((p >> 10) & 0x1F) << 16) | (expand5((p >> 5) & 0x1F) << 8) | expand5(p & 0x1F);
        case DISPLAYIO_COLORSPACE_BGR565:
            return ((p & 0x1F) << 19) | (((p >> 5) & 0x3F) << 10) | (((p >> 11) & 0x1F) << 3);
        case DISPLAYIO_COLORSPACE_BGR555:
            return (expand5(p & 0x1F) << 16) | (expand5((p >> 5) & 0x1F) << 8) | expand5((p >> 10) & 0x1F);
        case DISPLAYIO_COLORSPACE_L8:
            return (p & 0xFF) * 0x010101u;
        default:
            return p;
    }
}

void displayio_colorconverter_convert(displayio_colorconverter_t *self, const _displayio_colorspace_t *cs,
                                      const displayio_input_pixel_t *input, displayio_output_pixel_t *output) {
    uint32_t raw = input->pixel;
    // Transparency is decided on the raw input value, before any unpacking, so the transparent
    // colour must be given in the input format.
    if (raw == self->transparent_color) {
        output->opaque = false;
        return;
    }
    // The cache is keyed on the greyscale settings too: a display's passes change them.
    if (!self->dither && self->cached_colorspace == cs && self->cached_input_pixel == raw &&
        self->cached_grayscale == cs->grayscale && self->cached_grayscale_bit == cs->grayscale_bit) {
        // Only pixel is written on a cache hit; opaque keeps the value the caller put there.
        output->pixel = self->cached_output_color;
        return;
    }
    displayio_input_pixel_t rgb = *input;
    rgb.pixel = input_to_rgb888(self->input_colorspace, raw);
    displayio_convert_color(cs, self->dither, &rgb, output);
    // Dithered results depend on position as well as colour, so they are never stored.
    if (!self->dither) {
        self->cached_colorspace = cs;
        self->cached_input_pixel = raw;
        self->cached_output_color = output->pixel;
        self->cached_grayscale = cs->grayscale;
        self->cached_grayscale_bit = cs->grayscale_bit;
    }
}

void common_hal_displayio_colorconverter_construct(displayio_colorconverter_t *self, bool dither, uint8_t input_colorspace) {
    self->dither = dither;
    self->input_colorspace = input_colorspace;
    self->output_colorspace = {};
    self->output_colorspace.depth = 16;
    self->transparent_color = NO_TRANSPARENT_COLOR;
    // A null key matches no real colorspace, so the other cache fields need no initial value.
    self->cached_colorspace = nullptr;
}

void common_hal_displayio_colorconverter_make_transparent(displayio_colorconverter_t *self, uint32_t color) {
    // A second colour is refused, even the same one again, until make_opaque has cleared the
    // first.
    if (self->transparent_color != NO_TRANSPARENT_COLOR) {
        zn_raise_RuntimeError(ZN_ERROR_TEXT("Only one color can be transparent at a time"));
    }
    self->transparent_color = color;
}

void common_hal_displayio_colorconverter_make_opaque(displayio_colorconverter_t *self, uint32_t color) {
    (void)color;
    self->transparent_color = NO_TRANSPARENT_COLOR;
}

uint32_t common_hal_displayio_colorconverter_convert(displayio_colorconverter_t *self, const _displayio_colorspace_t *cs,
                                                     uint32_t input_color) {
    // The zeroed position gives dithering a fixed seed, and the zeroed output makes a transparent
    // input return 0.
    displayio_input_pixel_t in = {};
    in.pixel = input_color;
    displayio_output_pixel_t out = {};
    displayio_colorconverter_convert(self, cs, &in, &out);
    return out.pixel;
}

void common_hal_displayio_colorconverter_set_dither(displayio_colorconverter_t *self, bool dither) { self->dither = dither; }
bool common_hal_displayio_colorconverter_get_dither(displayio_colorconverter_t *self) { return self->dither; }
