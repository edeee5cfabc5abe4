// OnDiskFont: the sections of the font file are located once; glyphs are read lazily from the
// open file. Every offset and size from the file is checked against the file and its section
// before it is used, so a damaged file fails to open or misses glyphs, never reads elsewhere.
#include "shared-module/lvfontio/OnDiskFont.h"

#include <string.h>

#include "py/gc.h"
#include "py/runtime.h"
#include "supervisor/port.h"
#include "supervisor/shared/filesystem.h"

namespace {

// Keeps a cache of glyphs, drawn as one row of equal cells in a bitmap, over a font file that
// stays open. Opening walks the sections, counts the cells needed and builds the cache, in that
// order, since each step uses what the one before stored. Caching a code point searches the cache
// first, then maps it to a glyph id, finds its data, reads its box and draws the pixels with the
// same bit reader. Reference counts decide which slots may be reused. A slot that has held nothing
// carries NEVER_USED as its code point.
constexpr uint32_t NEVER_USED = 0xFFFFFFFFu;

void *font_alloc(lvfontio_ondiskfont_t *self, size_t n) {
    return self->use_gc_allocator ? m_malloc_maybe(n) : port_malloc(n, false);
}

void font_free(lvfontio_ondiskfont_t *self, void *p) {
    if (p == nullptr) {
        return;
    }
    if (self->use_gc_allocator) {
        m_free(p);
    } else {
        port_free(p);
    }
}

// Exactly len bytes at offset, or false.
bool read_at(lvfontio_ondiskfont_t *self, uint32_t offset, void *buf, uint32_t len) {
    // Comparing with the space left avoids an overflow in offset + len. In a 100 byte file, 8
    // bytes at offset 96 are refused because only 4 remain.
    if (!self->file_is_open || offset > self->file_size || len > self->file_size - offset) {
        return false;
    }
    UINT got = 0;
    return f_lseek(&self->file, offset) == FR_OK && f_read(&self->file, buf, len, &got) == FR_OK && got == len;
}

uint32_t u32(const uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
uint16_t u16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// Bits of a glyph, most significant first, read through a small window of the file.
struct bit_reader {
    lvfontio_ondiskfont_t *font;
    uint32_t start, end; // file offsets the glyph may use
    uint32_t bit;        // bits consumed from start
    uint8_t window[64];
    uint32_t window_at;
    uint32_t window_len;
    bool ok;

    // Fetches n bits one at a time and refills the window when the next byte lies outside it. At
    // bit 13 it looks at byte 1 and shifts right by 2. Running past end clears ok for good and
    // yields 0, so callers may take several fields and test ok once. A width of 0 reads nothing
    // and gives 0.
    uint32_t take(uint32_t n) {
        uint32_t v = 0;
        for (uint32_t i = 0; i < n; i++) {
            uint32_t byte = start + (bit >> 3);
            if (byte < window_at || byte >= window_at + window_len) {
                uint32_t len = end - byte < sizeof(window) ? end - byte : sizeof(window);
                if (byte >= end || !read_at(font, byte, window, len)) {
                    ok = false;
                    return 0;
                }
                window_at = byte;
                window_len = len;
            }
            v = (v << 1) | ((window[byte - window_at] >> (7 - (bit & 7))) & 1u);
            bit++;
        }
        return v;
    }
};

// Two's complement of a given width: for 4 bits, 14 becomes 6 after the xor and -2 after the
// subtraction. Width 0 has no sign bit, so it is handled apart.
int32_t sign_extend(uint32_t v, uint32_t bits) {
    if (bits == 0) {
        return 0;
    }
    uint32_t sign = 1u << (bits - 1);
    return static_cast<int32_t>((v ^ sign) - sign);
}

struct glyph_box {
    uint32_t advance;
    int32_t x, y;
    uint32_t w, h;
};

// The file offset of glyph id's data, or false.
bool glyph_start(lvfontio_ondiskfont_t *self, uint32_t id, uint32_t *out) {
    if (id >= self->max_cid) {
        return false;
    }
    uint8_t b[4];
    uint32_t size = self->header.index_to_loc_format == 1 ? 4 : 2;
    if (!read_at(self, self->loca_table_offset + id * size, b, size)) {
        return false;
    }
    uint32_t offset = size == 4 ? u32(b) : u16(b);
    if (offset >= self->glyf_table_size) {
        return false;
    }
    *out = self->glyf_table_offset + offset;
    return true;
}

// The takes must keep the order of the fields in the file, because each moves the reader on.
// Afterwards the reader stands on the first pixel bit, where draw_glyph carries on.
bool read_box(lvfontio_ondiskfont_t *self, bit_reader *r, glyph_box *box) {
    const lvfontio_header_t &h = self->header;
    box->advance = r->take(h.glyph_advance_bits);
    // Without advance bits every glyph has the default advance (fixed-width fonts).
    if (h.glyph_advance_bits == 0) {
        box->advance = h.default_advance_width;
    }
    box->x = sign_extend(r->take(h.glyph_bbox_xy_bits), h.glyph_bbox_xy_bits);
    box->y = sign_extend(r->take(h.glyph_bbox_xy_bits), h.glyph_bbox_xy_bits);
    box->w = r->take(h.glyph_bbox_wh_bits);
    box->h = r->take(h.glyph_bbox_wh_bits);
    return r->ok;
}

// The limit is the end of the glyf section, not of this glyph, whose length is not looked up. The
// empty window makes the first take load it.
bit_reader reader_at(lvfontio_ondiskfont_t *self, uint32_t start) {
    bit_reader r;
    r.font = self;
    r.start = start;
    r.end = self->glyf_table_offset + self->glyf_table_size;
    r.bit = 0;
    r.window_at = 0;
    r.window_len = 0;
    r.ok = true;
    return r;
}

bool parse_head(lvfontio_ondiskfont_t *self, uint32_t off, uint32_t size) {
    uint8_t h[35];
    if (size < 8 + sizeof(h) || !read_at(self, off + 8, h, sizeof(h))) {
        return false;
    }
    lvfontio_header_t &hd = self->header;
    hd.font_size = u16(h + 6);
    hd.ascent = u16(h + 8);
    hd.default_advance_width = u16(h + 22);
    hd.index_to_loc_format = h[26];
    hd.bits_per_pixel = h[29];
    hd.glyph_bbox_xy_bits = h[30];
    hd.glyph_bbox_wh_bits = h[31];
    hd.glyph_advance_bits = h[32];
    // With 8 advance bits and 4 for each of the four box fields this is 24 bits, or 3 bytes. The
    // limits of 16 below cap it at 80, so it fits uint8_t.
    uint32_t bits = hd.glyph_advance_bits + 2u * (hd.glyph_bbox_xy_bits + hd.glyph_bbox_wh_bits);
    bool depth_ok = hd.bits_per_pixel == 1 || hd.bits_per_pixel == 2 || hd.bits_per_pixel == 4 || hd.bits_per_pixel == 8;
    if (!depth_ok || hd.font_size == 0 || hd.font_size > 255 || hd.glyph_advance_bits > 16 || hd.glyph_bbox_xy_bits > 16 ||
        hd.glyph_bbox_wh_bits > 16 || hd.default_advance_width > 255) {
        return false;
    }
    hd.glyph_header_bits = static_cast<uint8_t>(bits);
    hd.glyph_header_bytes = static_cast<uint8_t>((bits + 7) / 8);
    return true;
}

bool parse_cmap(lvfontio_ondiskfont_t *self, uint32_t off, uint32_t size) {
    uint8_t b[16];
    if (size < 12 || !read_at(self, off + 8, b, 4)) {
        return false;
    }
    uint32_t count = u32(b);
    // Dividing the space left avoids an overflow from a huge count, and the 16-byte records are
    // known to fit before memory is taken for them.
    if (count == 0 || count > 1024 || count > (size - 12) / 16) {
        return false;
    }
    self->cmap_ranges = static_cast<lvfontio_cmap_range_t *>(font_alloc(self, count * sizeof(lvfontio_cmap_range_t)));
    if (self->cmap_ranges == nullptr) {
        return false;
    }
    self->cmap_range_count = static_cast<uint16_t>(count);
    for (uint32_t i = 0; i < count; i++) {
        if (!read_at(self, off + 12 + 16 * i, b, 16)) {
            return false;
        }
        lvfontio_cmap_range_t &r = self->cmap_ranges[i];
        r.data_offset = off + u32(b);
        r.range_start = u32(b + 4);
        // range_end is exclusive: start 32 and length 95 cover 32 to 126. A start near the top of
        // uint32_t can wrap the sum, which the test below catches.
        r.range_end = r.range_start + u16(b + 8);
        r.glyph_offset = u16(b + 10);
        r.entries_count = u16(b + 12);
        r.format_type = b[14];
        if (u32(b) > size || r.range_end < r.range_start) {
            r.format_type = 0xFF; // matches nothing
        }
    }
    return true;
}

// Needs the header first, for the entry size. A section of 212 bytes holds (212 - 12) / 2 = 100
// two-byte entries, so a larger max_cid fails the font.
bool parse_loca(lvfontio_ondiskfont_t *self, uint32_t off, uint32_t size) {
    uint8_t b[4];
    if (size < 12 || !read_at(self, off + 8, b, 4)) {
        return false;
    }
    uint32_t entry = self->header.index_to_loc_format == 1 ? 4 : 2;
    self->max_cid = u32(b);
    self->loca_table_offset = off + 12;
    return self->max_cid <= (size - 12) / entry;
}

// Slots the glyphs need: glyphs of the default width take one, wider ones two.
uint32_t cells_needed(lvfontio_ondiskfont_t *self) {
    uint32_t a = self->header.default_advance_width, b = 0, count_a = 0, count_b = 0;
    for (uint32_t id = 1; id < self->max_cid; id++) {
        uint32_t start;
        glyph_box box;
        if (!glyph_start(self, id, &start)) {
            continue;
        }
        bit_reader r = reader_at(self, start);
        // An advance of 0 is skipped because 0 in a and b means that no width was seen yet.
        if (!read_box(self, &r, &box) || box.advance == 0) {
            continue;
        }
        if (a == 0 || box.advance == a) {
            a = box.advance;
            count_a++;
        } else if (b == 0 || box.advance == b) {
            b = box.advance;
            count_b++;
        } else {
            break;
        }
    }
    uint32_t cells;
    if (self->header.default_advance_width != 0) {
        cells = count_a + count_b;
    } else {
        uint32_t wide = a > b ? a : b, narrow = a > b ? b : a;
        uint32_t count_wide = a > b ? count_a : count_b, count_narrow = a > b ? count_b : count_a;
        if (b == 0) {
            self->header.default_advance_width = static_cast<uint16_t>(a);
            cells = count_a;
        } else {
            // The cell becomes half the wider advance. With 95 glyphs of advance 8 and 10 of
            // advance 16, cells are 8 pixels wide and 95 + 2 * 10 = 115 are needed.
            self->header.default_advance_width = static_cast<uint16_t>(wide / 2 < 1 ? 1 : wide / 2);
            cells = count_narrow + 2 * count_wide;
        }
        (void)narrow;
    }
    if (self->header.default_advance_width == 0) {
        self->header.default_advance_width = 1;
    }
    return cells < 1 ? 1 : cells;
}

// Sections follow one another with their length in front, so the walk steps by size. cmap and loca
// are taken up only after head, whose index_to_loc_format parse_loca needs; one that comes earlier
// is passed over. glyf may stand before or after them.
bool find_sections(lvfontio_ondiskfont_t *self) {
    bool head = false, cmap = false, loca = false, glyf = false;
    uint32_t off = 0;
    while (!(head && cmap && loca && glyf) && off <= self->file_size && self->file_size - off >= 8) {
        uint8_t b[8];
        if (!read_at(self, off, b, 8)) {
            return false;
        }
        uint32_t size = u32(b);
        // A size of 0 would keep the walk on the same header for ever, and one beyond the file
        // would carry off past its end.
        if (size < 8 || size > self->file_size - off) {
            break;
        }
        if (memcmp(b + 4, "head", 4) == 0) {
            head = parse_head(self, off, size);
            if (!head) {
                return false;
            }
        } else if (memcmp(b + 4, "cmap", 4) == 0 && head) {
            cmap = parse_cmap(self, off, size);
            if (!cmap) {
                return false;
            }
        } else if (memcmp(b + 4, "loca", 4) == 0 && head) {
            loca = parse_loca(self, off, size);
            if (!loca) {
                return false;
            }
        } else if (memcmp(b + 4, "glyf", 4) == 0) {
            self->glyf_table_offset = off;
            self->glyf_table_size = size;
            glyf = true;
        }
        off += size;
    }
    return head && cmap && loca && glyf;
}

bool make_cache(lvfontio_ondiskfont_t *self, uint32_t slots) {
    uint32_t w = slots * self->header.default_advance_width, h = self->header.font_size;
    // Pixel coordinates are passed as int16_t, which limits the row of cells to 32767 pixels. As a
    // cell is at least 1 wide, slot numbers fit int16_t as well.
    if (w == 0 || w > 32767) {
        return false;
    }
    self->max_glyphs = static_cast<uint16_t>(slots);
    self->half_width_px = static_cast<uint8_t>(self->header.default_advance_width);
    self->codepoints = static_cast<uint32_t *>(font_alloc(self, slots * sizeof(uint32_t)));
    self->reference_counts = static_cast<uint16_t *>(font_alloc(self, slots * sizeof(uint16_t)));
    if (self->codepoints == nullptr || self->reference_counts == nullptr) {
        return false;
    }
    for (uint32_t i = 0; i < slots; i++) {
        self->codepoints[i] = NEVER_USED;
        self->reference_counts[i] = 0;
    }
    uint32_t bpp = self->header.bits_per_pixel;
    // Rows are padded to whole 32-bit words: 100 pixels at 1 bit take 4 words, so 16 bytes for
    // each of the h rows.
    size_t bytes = ((static_cast<size_t>(w) * bpp + 31) / 32) * 4 * h;
    if (self->use_gc_allocator) {
        displayio_bitmap_t *bm = zn_obj_malloc<displayio_bitmap_t>(&displayio_bitmap_type);
        common_hal_displayio_bitmap_construct(bm, w, h, bpp);
        self->bitmap = bm;
        return bm->data != nullptr;
    }
    displayio_bitmap_t *bm = static_cast<displayio_bitmap_t *>(port_malloc(sizeof(displayio_bitmap_t), false));
    uint32_t *data = static_cast<uint32_t *>(port_malloc(bytes, false));
    // self->bitmap is not set yet, so deinit could not find these two and they are given back
    // here. The arrays above are left to deinit.
    if (bm == nullptr || data == nullptr) {
        port_free(bm);
        port_free(data);
        return false;
    }
    memset(data, 0, bytes);
    memset(bm, 0, sizeof(*bm));
    bm->base.type = &displayio_bitmap_type;
    common_hal_displayio_bitmap_construct_from_buffer(bm, w, h, bpp, data, false);
    self->bitmap = bm;
    return true;
}

} // namespace

bool common_hal_lvfontio_ondiskfont_construct(lvfontio_ondiskfont_t *self, const char *file_path, uint16_t max_glyphs,
                                              bool use_gc_allocator) {
    // Pointers are nulled before the first step that can fail, so deinit frees just what was
    // really allocated.
    self->use_gc_allocator = use_gc_allocator;
    self->file_is_open = false;
    self->bitmap = nullptr;
    self->codepoints = nullptr;
    self->reference_counts = nullptr;
    self->cmap_ranges = nullptr;
    self->cmap_range_count = 0;
    self->max_cid = 0;
    memset(&self->header, 0, sizeof(self->header));
    const char *under = nullptr;
    fs_user_mount_t *fs = filesystem_for_path(file_path, &under);
    if (fs == nullptr || f_open(&fs->fatfs, &self->file, under, FA_READ) != FR_OK) {
        // Failure has two forms: a font on the garbage-collected heap raises, the other kind
        // returns false for its caller to check.
        if (use_gc_allocator) {
            zn_raise_ValueError(ZN_ERROR_TEXT("File not found"));
        }
        return false;
    }
    self->file_is_open = true;
    self->file_size = static_cast<uint32_t>(f_size(&self->file));
    bool ok = find_sections(self);
    if (ok) {
        uint32_t cells = cells_needed(self);
        ok = make_cache(self, cells < max_glyphs ? cells : max_glyphs);
        if (!ok) {
            common_hal_lvfontio_ondiskfont_deinit(self);
            if (use_gc_allocator) {
                m_malloc_fail(0);
            }
            return false;
        }
    }
    if (!ok) {
        common_hal_lvfontio_ondiskfont_deinit(self);
        if (use_gc_allocator) {
            zn_raise_ValueError_varg(ZN_ERROR_TEXT("Invalid %q"), ZN_QSTR_file);
        }
        return false;
    }
    return true;
}

void common_hal_lvfontio_ondiskfont_deinit(lvfontio_ondiskfont_t *self) {
    if (!self->file_is_open) {
        return;
    }
    if (self->bitmap != nullptr) {
        if (!self->use_gc_allocator) {
            port_free(self->bitmap->data);
            port_free(self->bitmap);
        } else {
            // The object itself is left to the collector, since get_bitmap may have handed it to
            // the program.
            common_hal_displayio_bitmap_deinit(self->bitmap);
        }
        self->bitmap = nullptr;
    }
    font_free(self, self->codepoints);
    font_free(self, self->reference_counts);
    font_free(self, self->cmap_ranges);
    self->codepoints = nullptr;
    self->reference_counts = nullptr;
    self->cmap_ranges = nullptr;
    f_close(&self->file);
    self->file_is_open = false;
}

bool common_hal_lvfontio_ondiskfont_deinited(lvfontio_ondiskfont_t *self) { return !self->file_is_open; }

zn_obj_t common_hal_lvfontio_ondiskfont_get_bitmap(lvfontio_ondiskfont_t *self) {
    return self->bitmap != nullptr ? ZN_OBJ_FROM_PTR(self->bitmap) : zn_const_none;
}

// This is the size of one cell; a wide glyph covers two. The width may come from cells_needed
// instead of the file's header.
void common_hal_lvfontio_ondiskfont_get_dimensions(lvfontio_ondiskfont_t *self, uint16_t *width, uint16_t *height) {
    *width = self->header.default_advance_width;
    *height = self->header.font_size;
}

// The glyph id of a code point, or false.
static bool glyph_id(lvfontio_ondiskfont_t *self, uint32_t cp, uint32_t *id) {
    // The first range that contains cp decides: a miss inside it is final, and later ranges are
    // not tried.
    for (uint16_t i = 0; i < self->cmap_range_count; i++) {
        const lvfontio_cmap_range_t &r = self->cmap_ranges[i];
        if (cp < r.range_start || cp >= r.range_end) {
            continue;
        }
        uint32_t delta = cp - r.range_start;
        // Ids run in step with the code points: with range_start 32 and glyph_offset 1, code point
        // 65 has delta 33 and id 34.
        if (r.format_type == 2) {
            *id = r.glyph_offset + delta;
            return true;
        }
        if (r.format_type == 0) {
            uint8_t b;
            if (delta >= r.entries_count || !read_at(self, r.data_offset + delta, &b, 1)) {
                return false;
            }
            *id = r.glyph_offset + b;
            return true;
        }
        if (r.format_type == 3) {
            uint8_t chunk[64];
            // A list of 16-bit deltas is searched from the front, 32 at a time, and the position
            // found gives the id: a match in the second chunk at j = 3 gives glyph_offset + 35.
            for (uint32_t k = 0; k < r.entries_count; k += 32) {
                uint32_t n = r.entries_count - k < 32 ? r.entries_count - k : 32;
                if (!read_at(self, r.data_offset + 2 * k, chunk, 2 * n)) {
                    return false;
                }
                for (uint32_t j = 0; j < n; j++) {
                    if (u16(chunk + 2 * j) == delta) {
                        *id = r.glyph_offset + k + j;
                        return true;
                    }
                }
            }
            return false;
        }
        return false;
    }
    return false;
}

// The counts of a wide glyph's two slots can differ, since release_glyph lowers one at a time.
// With counts 0 and 1 in slots 4 and 5, slot 4 must stay, or a glyph still in use would lose its
// left half.
static bool half_of_referenced_pair(lvfontio_ondiskfont_t *self, uint32_t s) {
    uint32_t m = self->max_glyphs, cp = self->codepoints[s];
    if (cp == NEVER_USED) {
        return false;
    }
    bool prev = s > 0 && self->codepoints[s - 1] == cp && self->reference_counts[s - 1] != 0;
    bool next = s + 1 < m && self->codepoints[s + 1] == cp && self->reference_counts[s + 1] != 0;
    return prev || next;
}

static int32_t choose_slot(lvfontio_ondiskfont_t *self, uint32_t cp, bool wide) {
    uint32_t m = self->max_glyphs;
    if (wide) {
        // A wide glyph gets two neighbouring slots that have never held a glyph; slots used before
        // are not reclaimed for it. The bound k + 1 < m keeps the pair inside the arrays, also
        // when m is 1.
        for (uint32_t k = 0; k + 1 < m; k++) {
            if (self->codepoints[k] == NEVER_USED && self->codepoints[k + 1] == NEVER_USED && self->reference_counts[k] == 0 &&
                self->reference_counts[k + 1] == 0) {
                return static_cast<int32_t>(k);
            }
        }
        return -1;
    }
    // Probing starts at cp % m and wraps, as the lookup does: code point 65 with 50 slots tries 15
    // first and 14 last. Unused slots are preferred, so released glyphs stay cached while there is
    // room.
    for (uint32_t i = 0; i < m; i++) {
        uint32_t s = (cp % m + i) % m;
        if (self->codepoints[s] == NEVER_USED && self->reference_counts[s] == 0) {
            return static_cast<int32_t>(s);
        }
    }
    for (uint32_t i = 0; i < m; i++) {
        uint32_t s = (cp % m + i) % m;
        if (self->reference_counts[s] == 0 && !half_of_referenced_pair(self, s)) {
            return static_cast<int32_t>(s);
        }
    }
    return -1;
}

static void draw_glyph(lvfontio_ondiskfont_t *self, bit_reader *r, const glyph_box &box, uint32_t slot, uint32_t cells) {
    displayio_bitmap_t *bm = self->bitmap;
    uint32_t dw = self->header.default_advance_width, bpp = self->header.bits_per_pixel;
    // A reused slot still shows its old glyph, and the new box may be smaller than the cell, so
    // the cells are blanked first.
    for (uint32_t y = 0; y < self->header.font_size; y++) {
        for (uint32_t x = slot * dw; x < (slot + cells) * dw && x < bm->width; x++) {
            displayio_bitmap_write_pixel(bm, static_cast<int16_t>(x), static_cast<int16_t>(y), 0);
        }
    }
    // box.y is the height of the box's lower edge above the baseline. Ascent 12, height 8 and y -2
    // give row 6, so the glyph covers rows 6 to 13 and reaches 2 rows below the baseline.
    int32_t top = static_cast<int32_t>(self->header.ascent) - static_cast<int32_t>(box.h) - box.y;
    for (uint32_t row = 0; row < box.h; row++) {
        for (uint32_t col = 0; col < box.w; col++) {
            uint32_t v = r->take(bpp);
            if (!r->ok) {
                return;
            }
            int32_t x = static_cast<int32_t>(slot * dw) + box.x + static_cast<int32_t>(col);
            int32_t y = top + static_cast<int32_t>(row);
            // The bits are taken before this test, because pixels that fall outside must still be
            // read past for the next ones to line up.
            if (x >= 0 && x < bm->width && y >= 0 && y < self->header.font_size) {
                displayio_bitmap_write_pixel(bm, static_cast<int16_t>(x), static_cast<int16_t>(y), v);
            }
        }
    }
    displayio_area_t all = {0, 0, static_cast<int16_t>(bm->width), static_cast<int16_t>(bm->height), nullptr};
    displayio_bitmap_set_dirty_area(bm, &all);
}

int16_t common_hal_lvfontio_ondiskfont_cache_glyph(lvfontio_ondiskfont_t *self, uint32_t cp, bool *full_width) {
    *full_width = false;
    uint32_t m = self->max_glyphs;
    if (self->file_is_open && m > 0) {
        for (uint32_t i = 0; i < m; i++) {
            uint32_t s = (cp % m + i) % m;
            if (self->codepoints[s] != cp) {
                continue;
            }
            // Probing can meet the right half first. With a pair in slots 7 and 8 and a start at
            // 8, s steps back to 7, the slot to return.
            if (s > 0 && self->codepoints[s - 1] == cp) {
                s--;
            }
            self->reference_counts[s]++;
            if (s + 1 < m && self->codepoints[s + 1] == cp) {
                self->reference_counts[s + 1]++;
                *full_width = true;
            }
            return static_cast<int16_t>(s);
        }
    }
    uint32_t id, start;
    // None of these steps changes the cache, so a code point the font lacks leaves it untouched.
    if (!self->file_is_open || m == 0 || !glyph_id(self, cp, &id) || !glyph_start(self, id, &start)) {
        return -1;
    }
    bit_reader r = reader_at(self, start);
    glyph_box box;
    if (!read_box(self, &r, &box)) {
        return -1;
    }
    bool wide = box.advance > self->half_width_px;
    int32_t slot = choose_slot(self, cp, wide);
    if (slot < 0) {
        return -1;
    }
    uint32_t cells = wide ? 2 : 1;
    for (uint32_t i = 0; i < cells; i++) {
        self->codepoints[slot + i] = cp;
        // Both cells of a wide glyph are counted, so both need a release before either can be
        // reused.
        self->reference_counts[slot + i] = 1;
    }
    draw_glyph(self, &r, box, static_cast<uint32_t>(slot), cells);
    *full_width = wide;
    return static_cast<int16_t>(slot);
}

void common_hal_lvfontio_ondiskfont_release_glyph(lvfontio_ondiskfont_t *self, uint32_t slot) {
    // Turns away a slot out of range, such as the -1 of a failed caching, a font already closed,
    // and a count of 0, which would wrap to 65535. The code point stays in place, so a released
    // glyph can be found again without reading the file until its slot is reused.
    if (slot < self->max_glyphs && self->reference_counts != nullptr && self->reference_counts[slot] != 0) {
        self->reference_counts[slot]--;
    }
}
