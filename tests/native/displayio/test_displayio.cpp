// The graphics core's pure parts, checked against values worked out from the formats by hand.
#include <gtest/gtest.h>

#include <vector>

#include "shared-module/displayio/ColorConverter.h"
#include "shared-module/displayio/area.h"
#include "shared-module/displayio/display_core.h"
#include "shared-module/fourwire/FourWire.h"

namespace {

// Feeds fixed colours, areas and bytes to the colour conversion, area, band and 9-bit packing
// functions and compares the results with constants. A test builds a colour space from its depth,
// sets the flags it needs and hands it to convert, which fills an input pixel and returns the
// output pixel. Band tests build a Core and go through plan, which clips an area before planning
// it. The packing test gathers its bytes in one shared vector, which has to be cleared before each
// use.
_displayio_colorspace_t space(uint8_t depth) {
    _displayio_colorspace_t cs = {};
    cs.depth = depth;
    // The shift that brings an 8-bit luma down to the depth: depth 1 gives 7, 4 gives 4, 8 gives
    // 0. Above 8 the cast wraps (16 gives 248), and the tests with such depths leave grayscale
    // off.
    cs.grayscale_bit = static_cast<uint8_t>(8 - depth);
    cs.bytes_per_cell = 1;
    return cs;
}

displayio_output_pixel_t convert(const _displayio_colorspace_t &cs, uint32_t rgb, bool dither = false, uint16_t tx = 0,
                                 uint16_t ty = 0) {
    displayio_input_pixel_t in = {};
    in.pixel = rgb;
    in.tile_x = tx;
    in.tile_y = ty;
    // Preset to values the converter has to overwrite, so a test can tell a written pixel from an
    // untouched one.
    displayio_output_pixel_t out = {0xDEAD, true};
    displayio_convert_color(&cs, dither, &in, &out);
    return out;
}

TEST(ConvertColor, Rgb565AndSwapped) {
    _displayio_colorspace_t cs = space(16);
    EXPECT_EQ(convert(cs, 0xFFFFFF).pixel, 0xFFFFu);
    // Red 0x12 >> 3 = 2, green 0x34 >> 2 = 13 and blue 0x56 >> 3 = 10, so 2 << 11 | 13 << 5 | 10 =
    // 0x11AA.
    EXPECT_EQ(convert(cs, 0x123456).pixel, 0x11AAu);
    cs.reverse_bytes_in_word = true;
    EXPECT_EQ(convert(cs, 0x123456).pixel, 0xAA11u);
    EXPECT_EQ(convert(cs, 0xF80000).pixel, 0x00F8u);
}

TEST(ConvertColor, GreyscaleDepths) {
    _displayio_colorspace_t cs = space(1);
    cs.grayscale = true;
    // The luma weights 19, 182 and 54 add up to 255, so a grey keeps its own value: 128 >> 7 = 1,
    // while 127 >> 7 = 0 just below the threshold.
    EXPECT_EQ(convert(cs, 0x808080).pixel, 1u);
    EXPECT_EQ(convert(cs, 0x7F7F7F).pixel, 0u);
    cs = space(4);
    cs.grayscale = true;
    // luma of 0x204060: (19*32 + 182*64 + 54*96) / 255 = 68; >> 4 = 4.
    EXPECT_EQ(convert(cs, 0x204060).pixel, 4u);
    cs = space(8);
    cs.grayscale = true;
    EXPECT_EQ(convert(cs, 0x204060).pixel, 68u);
}

TEST(ConvertColor, Rgb332FourBitAndWide) {
    _displayio_colorspace_t cs = space(8);
    EXPECT_EQ(convert(cs, 0xFFFFFF).pixel, 0xFFu);
    // Three bits of red, three of green, two of blue: 0xE0 >> 5 = 7, 0x40 >> 5 = 2, 0x80 >> 6 = 2.
    EXPECT_EQ(convert(cs, 0xE04080).pixel, static_cast<uint32_t>((7 << 5) | (2 << 2) | 2));
    cs = space(4);
    // At depth 4 each channel counts as set from 0x80 upwards, and the three bits sit above an
    // empty bit 0, so all three set give 0xE.
    EXPECT_EQ(convert(cs, 0xFF80FF).pixel, 0xEu);
    EXPECT_EQ(convert(cs, 0x7F7F7F).pixel, 0x0u);
    cs = space(24);
    EXPECT_EQ(convert(cs, 0x123456).pixel, 0x123456u);
    cs = space(32);
    EXPECT_EQ(convert(cs, 0xABCDEF).pixel, 0xABCDEFu);
}

TEST(ConvertColor, SixAndSevenColour) {
    _displayio_colorspace_t cs = space(4);
    cs.sixcolor = true;
    EXPECT_EQ(convert(cs, 0xFFFFFF).pixel, 1u);  // low chroma: white
    EXPECT_EQ(convert(cs, 0x000000).pixel, 0u);
    EXPECT_EQ(convert(cs, 0xFF0000).pixel, 3u);  // hue 0
    EXPECT_EQ(convert(cs, 0x00FF00).pixel, 6u);  // hue 80
    EXPECT_EQ(convert(cs, 0x0000FF).pixel, 5u);  // hue 160
    EXPECT_EQ(convert(cs, 0xFFFF00).pixel, 2u);  // hue 40
    cs.sixcolor = false;
    // The same hues map to other codes than with sixcolor (red 4 instead of 3), so the two flags
    // are not interchangeable.
    cs.sevencolor = true;
    EXPECT_EQ(convert(cs, 0xFF0000).pixel, 4u);
    EXPECT_EQ(convert(cs, 0xFF8000).pixel, 6u);  // hue 20
    EXPECT_EQ(convert(cs, 0xFFFF00).pixel, 5u);
    EXPECT_EQ(convert(cs, 0x00FF00).pixel, 2u);
    EXPECT_EQ(convert(cs, 0x0000FF).pixel, 3u);
}

TEST(ConvertColor, HueAndTriFourColour) {
    EXPECT_EQ(displayio_colorconverter_compute_hue(0xFF00FF), 200u);
    EXPECT_EQ(displayio_colorconverter_compute_hue(0x00FFFF), 120u);
    _displayio_colorspace_t cs = space(1);
    cs.tricolor = true;
    // The hue scale has 240 steps, 40 from one primary or secondary colour to the next, with red
    // at 0. A pixel of this hue is 0 in the black plane and 1 in the colour plane.
    cs.tricolor_hue = 0;
    cs.grayscale = true;  // the black-plane pass
    EXPECT_EQ(convert(cs, 0xFF0000).pixel, 0u);
    EXPECT_EQ(convert(cs, 0x0000FF).pixel, 0u);  // luma 11 >> 7
    EXPECT_EQ(convert(cs, 0xFFFFFF).pixel, 1u);
    cs.grayscale = false;  // the colour pass
    EXPECT_EQ(convert(cs, 0xFF0000).pixel, 1u);
    EXPECT_EQ(convert(cs, 0x0000FF).pixel, 0u);
    cs = space(2);
    cs.fourcolor = true;
    cs.tricolor_hue = 0;
    // Yellow lies at hue 40 and so gets code 3, while the red of tricolor_hue gets code 2. White
    // has no hue to match and falls back to its luma.
    cs.fourcolor_hue = 40;
    EXPECT_EQ(convert(cs, 0xFF0000).pixel, 2u);
    EXPECT_EQ(convert(cs, 0xFFFF00).pixel, 3u);
    EXPECT_EQ(convert(cs, 0xFFFFFF).pixel, 1u);  // luma 255 >> 6 = 3, halved
}

// Depth 2 with no flag set matches no output format. The converter then clears opaque and leaves
// pixel alone, which the preset 0xDEAD makes visible.
TEST(ConvertColor, UnsupportedDepthIsTransparent) {
    _displayio_colorspace_t cs = space(2);
    EXPECT_FALSE(convert(cs, 0xFFFFFF).opaque);
    EXPECT_EQ(convert(cs, 0xFFFFFF).pixel, 0xDEADu);
}

TEST(ConvertColor, DitherAddsBoundedNoise) {
    _displayio_colorspace_t cs = space(16);
    EXPECT_EQ(convert(cs, 0xFFFFFF, true, 5, 7).pixel, 0xFFFFu);  // capped at 255
    bool varied = false;
    for (uint16_t x = 0; x < 16; x++) {
        // The noise depends on the tile position, so x has to vary; with a fixed position each
        // pass would give the same pixel.
        uint32_t p = convert(cs, 0x141414, true, x, 3).pixel;
        uint32_t r = p >> 11, g = (p >> 5) & 0x3F, b = p & 0x1F;
        EXPECT_TRUE(r == 2u || r == 3u);  // 20 + up to 7, >> 3
        EXPECT_EQ(g, 5u);                 // 20 + up to 3, >> 2
        EXPECT_TRUE(b == 2u || b == 3u);
        varied |= p != convert(cs, 0x141414).pixel;
    }
    EXPECT_TRUE(varied);
    cs = space(8);
    // Each channel is 16, and 16 >> 5 and 16 >> 6 are both 0. Noise would have to add at least 16
    // to blue or red bits to show, and here none does.
    EXPECT_EQ(convert(cs, 0x101010, true, 3, 4).pixel, convert(cs, 0x101010).pixel);
}

// The converter's cache is keyed on the colour space's greyscale settings as well.
TEST(ColorConverterCache, KeyedOnGreyscale) {
    displayio_colorconverter_t cc = {};
    common_hal_displayio_colorconverter_construct(&cc, false, DISPLAYIO_COLORSPACE_RGB888);
    _displayio_colorspace_t cs = space(1);
    cs.tricolor = true;
    cs.tricolor_hue = 0;
    cs.grayscale = true;
    EXPECT_EQ(common_hal_displayio_colorconverter_convert(&cc, &cs, 0xFF0000), 0u);
    // Colour, depth and hue stay the same, so a lookup that ignored this flag would return the
    // cached 0.
    cs.grayscale = false;
    EXPECT_EQ(common_hal_displayio_colorconverter_convert(&cc, &cs, 0xFF0000), 1u);
    cs = space(4);
    cs.grayscale = true;
    EXPECT_EQ(common_hal_displayio_colorconverter_convert(&cc, &cs, 0xFFFFFF), 15u);
    // Only the shift differs now: 255 >> 4 was 15, 255 >> 6 is 3.
    cs.grayscale_bit = 6;
    EXPECT_EQ(common_hal_displayio_colorconverter_convert(&cc, &cs, 0xFFFFFF), 3u);
}

TEST(Area, UnionOverlapTransform) {
    // An area is empty when one side has no length: x runs from 3 to 3 here although y spans 6
    // rows. A union with it yields the other area, and two empty ones yield the second.
    displayio_area_t empty = {3, 3, 3, 9, nullptr}, b = {1, 2, 5, 6, nullptr}, u;
    displayio_area_union(&empty, &b, &u);
    EXPECT_TRUE(displayio_area_equal(&u, &b));
    displayio_area_t e2 = {7, 7, 7, 7, nullptr};
    displayio_area_union(&empty, &e2, &u);
    EXPECT_TRUE(displayio_area_equal(&u, &e2));
    displayio_area_t whole = {0, 0, 10, 10, nullptr}, o = {0, 0, 2, 10, nullptr}, t;
    // Mirroring x inside a width of 10 turns 0..2 into 10 - 2 = 8 and 10 - 0 = 10. The last flag,
    // used further down, swaps x and y.
    displayio_area_transform_within(true, false, false, &o, &whole, &t);
    displayio_area_t want = {8, 0, 10, 10, nullptr};
    EXPECT_TRUE(displayio_area_equal(&t, &want));
    displayio_area_t o2 = {1, 2, 3, 4, nullptr}, want2 = {2, 1, 4, 3, nullptr};
    displayio_area_transform_within(false, false, true, &o2, &whole, &t);
    EXPECT_TRUE(displayio_area_equal(&t, &want2));
    // End coordinates are exclusive, so areas that meet at x = 4 share no pixel.
    displayio_area_t a = {0, 0, 4, 4, nullptr}, c = {4, 0, 8, 4, nullptr}, ov;
    EXPECT_FALSE(displayio_area_compute_overlap(&a, &c, &ov));
    displayio_area_t d = {2, 2, 9, 9, nullptr};
    EXPECT_TRUE(displayio_area_compute_overlap(&a, &d, &ov));
    displayio_area_t want3 = {2, 2, 4, 4, nullptr};
    EXPECT_TRUE(displayio_area_equal(&ov, &want3));
}

// A display core with a bus whose fields are zero except for the addressing flag, which is enough
// for planning since nothing is sent.
struct Core {
    displayio_display_core_t core;
    displayio_display_bus_t bus;
    Core(uint16_t w, uint16_t h, uint16_t depth, bool share_row, bool sh1107 = false) {
        displayio_display_core_construct(&core, w, h, 0, depth, depth < 8, share_row, 1, false, false);
        bus = {};
        bus.SH1107_addressing = sh1107;
    }
};

// Clipping has to come first, as it also widens the area to whole bytes. The checks are EXPECT
// because ASSERT cannot be used in a function that returns a value.
displayio_band_plan_t plan(Core &c, displayio_area_t a) {
    displayio_area_t clipped;
    EXPECT_TRUE(displayio_display_core_clip_area(&c.core, &a, &clipped));
    displayio_band_plan_t p = {};
    EXPECT_TRUE(displayio_display_plan_bands(&c.bus, &c.core, &clipped, &p));
    return p;
}

TEST(Bands, Layouts) {
    Core tft(240, 240, 16, true);
    displayio_band_plan_t p = plan(tft, {0, 0, 240, 240, nullptr});
    EXPECT_EQ(p.bands, 240u);
    EXPECT_EQ(p.rows_per_band, 1u);
    EXPECT_EQ(p.buffer_words, 128u);  // 120 needed, the buffer holds 128
    EXPECT_EQ(p.pixels_per_band, 240u);
    Core mono(128, 64, 1, false);
    p = plan(mono, {0, 0, 128, 64, nullptr});
    // 128 words hold 4096 bits, which is 32 rows of 128 pixels, so 64 rows take two bands. The 64
    // by 64 area below is exactly 4096 bits and fits in one.
    EXPECT_EQ(p.bands, 2u);
    EXPECT_EQ(p.rows_per_band, 32u);
    p = plan(mono, {0, 0, 64, 64, nullptr});
    EXPECT_EQ(p.bands, 1u);
    // Rows 3 to 5 of a vertical-byte display widen to the whole first page.
    displayio_area_t rows = {0, 3, 128, 5, nullptr}, clipped;
    ASSERT_TRUE(displayio_display_core_clip_area(&mono.core, &rows, &clipped));
    EXPECT_EQ(clipped.y1, 0);
    EXPECT_EQ(clipped.y2, 8);
}

// An area wider than 512 pixels on a vertical-byte display still gets bands of whole pages.
TEST(Bands, WideVerticalPagesNeverZeroRows) {
    // 4096 bits divided by 600 pixels is 6 rows, which rounds down to no whole page of 8. The plan
    // has to take one page anyway, 4800 bits or 150 words, hence the larger bound on buffer_words.
    Core wide(600, 64, 1, false);
    displayio_band_plan_t p = plan(wide, {0, 0, 600, 64, nullptr});
    EXPECT_EQ(p.rows_per_band, 8u);
    EXPECT_EQ(p.bands, 8u);
    EXPECT_LE(p.buffer_words, 256u);
}

std::vector<uint8_t> packed;
// The packer takes a plain function pointer, so the bytes go to the vector above and ctx stays
// unused.
void collect(void *ctx, uint8_t b) { packed.push_back(b); }

TEST(FourWire, NineBitPacking) {
    packed.clear();
    bool pulse = false;
    const uint8_t one[] = {0xA5};
    fourwire_pack_9bit(1, one, 1, collect, nullptr, &pulse);
    // The leading 1 and 0xA5 make 1 1010 0101, cut into 1101 0010 and a last bit padded with zeros
    // to 1000 0000. The padded byte is what sets pulse.
    EXPECT_EQ(packed, (std::vector<uint8_t>{0xD2, 0x80}));
    EXPECT_TRUE(pulse);
    packed.clear();
    const uint8_t ff[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    // Eight words of 9 bits fill 72 bits, exactly 9 bytes, so nothing is padded and pulse has to
    // go back to false.
    fourwire_pack_9bit(0, ff, 8, collect, nullptr, &pulse);
    EXPECT_EQ(packed.size(), 9u);
    EXPECT_FALSE(pulse);
    // Nine 9-bit words of 0 then 0xFF each: the bit stream read back word by word.
    packed.clear();
    const uint8_t two[] = {0x12, 0x34, 0x56};
    fourwire_pack_9bit(1, two, 3, collect, nullptr, &pulse);
    uint64_t bits = 0;
    for (uint8_t b : packed) {
        bits = bits << 8 | b;
    }
    uint32_t nbits = static_cast<uint32_t>(packed.size()) * 8;
    for (int i = 0; i < 3; i++) {
        // Three words are 27 bits in 4 bytes, the last 5 bits being padding, so the words are
        // found at shifts 23, 14 and 5.
        uint32_t word = static_cast<uint32_t>(bits >> (nbits - 9 * (i + 1))) & 0x1FF;
        EXPECT_EQ(word, 0x100u | two[i]);
    }
}

}  // namespace
