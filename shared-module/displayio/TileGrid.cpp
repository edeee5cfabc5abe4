// TileGrid: placement, change tracking and the band fill of the refresh engine.
#include "shared-module/displayio/TileGrid.h"

#include "py/runtime.h"
#include "shared-module/displayio/Palette.h"
#include "shared-module/tilepalettemapper/TilePaletteMapper.h"

// Keeps a rectangle of tile indices and works out which display pixels must be redrawn after a
// change. Changes are noted in three flags: moved, full_change and partial_change. Attaching a
// transform computes current_area, the rectangle the grid covers on the display. During a refresh,
// displayio_tilegrid_get_refresh_areas turns the flags into a list of areas;
// displayio_tilegrid_finish_refresh must follow, to clear the flags and keep in previous_area what
// was drawn, which is the rectangle to repaint after the next move or hiding.
static inline bool area_is_none(const displayio_area_t *a) { return a->x1 == a->x2; }

// Decides how the stored tiles are laid out, so tiles_in_bitmap must not change across 256 once
// the storage has been filled.
static inline bool tiles_are_16bit(const displayio_tilegrid_t *self) { return self->tiles_in_bitmap >= 256; }

// A small grid keeps its tile numbers in the bytes of the tiles pointer itself, so the field is
// not an address then. Code that touches the tiles has to come through here.
static inline uint8_t *tile_storage(displayio_tilegrid_t *self) {
    return self->inline_tiles ? reinterpret_cast<uint8_t *>(&self->tiles) : self->tiles;
}

static inline uint16_t tile_at(displayio_tilegrid_t *self, uint32_t index) {
    uint8_t *t = tile_storage(self);
    return tiles_are_16bit(self) ? reinterpret_cast<uint16_t *>(t)[index] : t[index];
}

void common_hal_displayio_tilegrid_construct(displayio_tilegrid_t *self, zn_obj_t bitmap, uint16_t bitmap_width_in_tiles,
                                             uint16_t bitmap_height_in_tiles, zn_obj_t pixel_shader, uint16_t width,
                                             uint16_t height, uint16_t tile_width, uint16_t tile_height, uint16_t x, uint16_t y,
                                             uint16_t default_tile) {
    self->bitmap = bitmap;
    self->pixel_shader = pixel_shader;
    self->bitmap_width_in_tiles = bitmap_width_in_tiles;
    self->tiles_in_bitmap = static_cast<uint16_t>(bitmap_width_in_tiles * bitmap_height_in_tiles);
    self->width_in_tiles = width;
    self->height_in_tiles = height;
    self->tile_width = tile_width;
    self->tile_height = tile_height;
    self->pixel_width = static_cast<uint16_t>(width * tile_width);
    self->pixel_height = static_cast<uint16_t>(height * tile_height);
    // The position arrives unsigned but is meant as signed: 65535 becomes -1, just off the left
    // edge.
    self->x = static_cast<int16_t>(x);
    self->y = static_cast<int16_t>(y);
    self->top_left_x = 0;
    self->top_left_y = 0;
    uint64_t count = static_cast<uint64_t>(width) * height;
    // Computed in 64 bits so that a large grid is caught by the limit below instead of wrapping to
    // a small allocation.
    uint64_t bytes = count * (tiles_are_16bit(self) ? 2u : 1u);
    if (bytes > SIZE_MAX / 2) {
        m_malloc_fail(SIZE_MAX);
    }
    // With 4-byte pointers this holds up to four 8-bit tiles or two 16-bit ones without an
    // allocation.
    self->inline_tiles = bytes <= sizeof(self->tiles);
    if (!self->inline_tiles) {
        self->tiles = static_cast<uint8_t *>(m_malloc_without_collect(static_cast<size_t>(bytes)));
    }
    uint8_t *t = tile_storage(self);
    for (uint32_t i = 0; i < count; i++) {
        if (tiles_are_16bit(self)) {
            reinterpret_cast<uint16_t *>(t)[i] = default_tile;
        } else {
            t[i] = static_cast<uint8_t>(default_tile);
        }
    }
    self->absolute_transform = nullptr;
    self->dirty_area = {0, 0, 0, 0, nullptr};
    // x1 equal to x2 marks the area as empty: nothing has been drawn yet, so the first refresh
    // draws the whole grid and has no old rectangle to repaint.
    self->previous_area = {-1, -1, -1, -1, nullptr};
    self->current_area = {0, 0, 0, 0, nullptr};
    self->partial_change = false;
    self->full_change = false;
    self->moved = false;
    self->in_group = false;
    self->flip_x = false;
    self->flip_y = false;
    self->transpose_xy = false;
    self->hidden = false;
    self->hidden_by_parent = false;
    self->rendered_hidden = false;
}

bool displayio_tilegrid_sizes_fit(uint32_t width, uint32_t height, uint32_t tile_width, uint32_t tile_height) {
    // Assumes 2 bytes per tile, the larger of the two layouts, so a grid that passes fits
    // whichever one the constructor picks.
    uint64_t cells = static_cast<uint64_t>(width) * height;
    return cells * 2u <= SIZE_MAX / 2 && tile_width <= UINT16_MAX && tile_height <= UINT16_MAX;
}

void common_hal_displayio_tilegrid_set_tile(displayio_tilegrid_t *self, uint16_t x, uint16_t y, uint16_t tile_index) {
    // This test also makes the narrowing below lossless: 8-bit storage is used only with fewer
    // than 256 tiles. x and y are not checked and must lie inside the grid.
    if (tile_index >= self->tiles_in_bitmap) {
        zn_raise_ValueError(ZN_ERROR_TEXT("Tile index out of bounds"));
    }
    uint32_t index = static_cast<uint32_t>(y) * self->width_in_tiles + x;
    uint8_t *t = tile_storage(self);
    if (tiles_are_16bit(self)) {
        reinterpret_cast<uint16_t *>(t)[index] = tile_index;
    } else {
        t[index] = static_cast<uint8_t>(tile_index);
    }
    displayio_tilegrid_mark_tile_dirty(self, x, y);
}

uint16_t common_hal_displayio_tilegrid_get_tile(displayio_tilegrid_t *self, uint16_t x, uint16_t y) {
    return tile_at(self, static_cast<uint32_t>(y) * self->width_in_tiles + x);
}

// Where a stored column or row appears once the grid is scrolled by top_left. With 8 columns and
// top_left 3, column 0 gives -3, whose remainder is still -3 in C++, so 8 is added and it shows at
// position 5.
static int16_t grid_position(uint16_t v, uint16_t top_left, uint16_t count) {
    if (count == 0) {
        return 0;
    }
    int16_t c = static_cast<int16_t>(static_cast<int16_t>(v - top_left) % count);
    if (c < 0) {
        c = static_cast<int16_t>(c + count);
    }
    return c;
}

void displayio_tilegrid_mark_tile_dirty(displayio_tilegrid_t *self, uint16_t x, uint16_t y) {
    int16_t c = grid_position(x, self->top_left_x, self->width_in_tiles);
    int16_t r = grid_position(y, self->top_left_y, self->height_in_tiles);
    // The area is in grid pixels, before flips, transposition and the group's transform, with x2
    // and y2 exclusive. For 8 by 8 tiles, position 2, 1 covers x 16 to 24 and y 8 to 16.
    displayio_area_t a;
    a.x1 = static_cast<int16_t>(c * self->tile_width);
    a.y1 = static_cast<int16_t>(r * self->tile_height);
    a.x2 = static_cast<int16_t>(a.x1 + self->tile_width);
    a.y2 = static_cast<int16_t>(a.y1 + self->tile_height);
    // Without a pending partial change dirty_area holds leftovers of an earlier refresh, so it is
    // overwritten rather than joined.
    if (self->partial_change) {
        displayio_area_union(&self->dirty_area, &a, &self->dirty_area);
    } else {
        displayio_area_copy(&a, &self->dirty_area);
    }
    self->partial_change = true;
}

void common_hal_displayio_tilegrid_set_top_left(displayio_tilegrid_t *self, uint16_t x, uint16_t y) {
    // Scrolling moves only the origin and leaves the stored tiles in place, but each cell may now
    // show another tile, so the whole grid is redrawn.
    self->top_left_x = x;
    self->top_left_y = y;
    self->full_change = true;
}

static inline const displayio_buffer_transform_t *transform_of(const displayio_tilegrid_t *self) {
    return self->absolute_transform != nullptr ? self->absolute_transform : &null_transform;
}

// Maps a span to display coordinates. A negative d mirrors the axis and yields the ends in
// reverse, hence the swap: origin 100, start 10, len 16 and d -2 give 80 and 48, stored as 48 to
// 80.
static void set_extent(int16_t *lo, int16_t *hi, int32_t origin, int32_t start, int32_t len, int32_t d) {
    int32_t a = origin + start * d;
    int32_t b = origin + (start + len) * d;
    if (b < a) {
        int32_t t = a;
        a = b;
        b = t;
    }
    *lo = static_cast<int16_t>(a);
    *hi = static_cast<int16_t>(b);
}

// The display extent along the axis that the grid's x runs on.
static void update_current_x(displayio_tilegrid_t *self) {
    const displayio_buffer_transform_t *t = transform_of(self);
    // A transposed grid is as wide as its tiles are high in total. The transform's own
    // transposition is separate: it decides whether this span lands on the display's x or y axis.
    uint16_t w = self->transpose_xy ? self->pixel_height : self->pixel_width;
    if (!t->transpose_xy) {
        set_extent(&self->current_area.x1, &self->current_area.x2, t->x, self->x, w, t->dx);
    } else {
        set_extent(&self->current_area.y1, &self->current_area.y2, t->y, self->x, w, t->dy);
    }
}

// Counterpart of update_current_x for the other axis. Each writes one pair of current_area's
// edges, so a move along one axis needs only one of them.
static void update_current_y(displayio_tilegrid_t *self) {
    const displayio_buffer_transform_t *t = transform_of(self);
    uint16_t h = self->transpose_xy ? self->pixel_width : self->pixel_height;
    if (!t->transpose_xy) {
        set_extent(&self->current_area.y1, &self->current_area.y2, t->y, self->y, h, t->dy);
    } else {
        set_extent(&self->current_area.x1, &self->current_area.x2, t->x, self->y, h, t->dx);
    }
}

void common_hal_displayio_tilegrid_set_x(displayio_tilegrid_t *self, int16_t x) {
    if (self->x == x) {
        return;
    }
    self->x = x;
    self->moved = true;
    // Outside a group there is no transform to apply; displayio_tilegrid_update_transform computes
    // both axes when the grid is added.
    if (self->in_group) {
        update_current_x(self);
    }
}

void common_hal_displayio_tilegrid_set_y(displayio_tilegrid_t *self, int16_t y) {
    if (self->y == y) {
        return;
    }
    self->y = y;
    self->moved = true;
    if (self->in_group) {
        update_current_y(self);
    }
}

void common_hal_displayio_tilegrid_set_hidden(displayio_tilegrid_t *self, bool hidden) {
    self->hidden = hidden;
    self->rendered_hidden = false;
    // Showing needs a full redraw. Hiding needs no flag, because the refresh tests the hidden
    // state first and repaints the old rectangle.
    if (!hidden) {
        self->full_change = true;
    }
}

void displayio_tilegrid_set_hidden_by_parent(displayio_tilegrid_t *self, bool hidden) {
    self->hidden_by_parent = hidden;
    self->rendered_hidden = false;
    if (!hidden) {
        self->full_change = true;
    }
}

void common_hal_displayio_tilegrid_set_flip_x(displayio_tilegrid_t *self, bool flip_x) {
    if (self->flip_x != flip_x) {
        self->flip_x = flip_x;
        self->full_change = true;
    }
}

void common_hal_displayio_tilegrid_set_flip_y(displayio_tilegrid_t *self, bool flip_y) {
    if (self->flip_y != flip_y) {
        self->flip_y = flip_y;
        self->full_change = true;
    }
}

void common_hal_displayio_tilegrid_set_transpose_xy(displayio_tilegrid_t *self, bool transpose_xy) {
    if (self->transpose_xy == transpose_xy) {
        return;
    }
    self->transpose_xy = transpose_xy;
    // A square grid covers the same rectangle either way, so redrawing it is enough. Otherwise the
    // outline changes, and the old rectangle has to be repainted as for a move.
    if (self->pixel_width == self->pixel_height) {
        self->full_change = true;
        return;
    }
    update_current_x(self);
    update_current_y(self);
    self->moved = true;
}

void common_hal_displayio_tilegrid_set_bitmap(displayio_tilegrid_t *self, zn_obj_t bitmap) {
    // Tile size, tile count and stored tiles stay as they were constructed; only the source of the
    // pixels changes.
    self->bitmap = bitmap;
    self->full_change = true;
}

void common_hal_displayio_tilegrid_set_pixel_shader(displayio_tilegrid_t *self, zn_obj_t shader) {
    self->pixel_shader = shader;
    self->full_change = true;
}

bool common_hal_displayio_tilegrid_contains(displayio_tilegrid_t *self, uint16_t x, uint16_t y) {
    // Compares in the coordinates of x and y, without the group's transform. The right and bottom
    // edges are exclusive: at x = 10 with two 8-pixel tiles, 25 is inside and 26 is not.
    int16_t right = static_cast<int16_t>(self->x + self->width_in_tiles * self->tile_width);
    int16_t bottom = static_cast<int16_t>(self->y + self->height_in_tiles * self->tile_height);
    int16_t sx = static_cast<int16_t>(x), sy = static_cast<int16_t>(y);
    return sx >= self->x && sx < right && sy >= self->y && sy < bottom;
}

void displayio_tilegrid_update_transform(displayio_tilegrid_t *self, const displayio_buffer_transform_t *transform) {
    self->in_group = transform != nullptr;
    // Only the pointer is kept, so the transform has to stay valid while the grid is attached. A
    // null pointer detaches the grid.
    self->absolute_transform = transform;
    if (transform != nullptr) {
        self->moved = true;
        update_current_x(self);
        update_current_y(self);
    }
}

bool displayio_tilegrid_get_previous_area(displayio_tilegrid_t *self, displayio_area_t *out) {
    if (area_is_none(&self->previous_area)) {
        return false;
    }
    displayio_area_copy(&self->previous_area, out);
    return true;
}

bool displayio_tilegrid_get_rendered_hidden(displayio_tilegrid_t *self) { return self->rendered_hidden; }

// The changed tiles, from grid pixels to display pixels.
static void dirty_to_display(displayio_tilegrid_t *self) {
    const displayio_buffer_transform_t *t = transform_of(self);
    displayio_area_t *d = &self->dirty_area;
    int32_t x1 = d->x1, x2 = d->x2, y1 = d->y1, y2 = d->y2;
    // Flipping reverses the order of the edges: in a 32-pixel wide grid, 16 to 24 becomes 16 to 8.
    // The canon call at the end sorts them, after a negative dx or dy may have reversed them
    // again.
    if (self->flip_x) {
        x1 = self->pixel_width - x1;
        x2 = self->pixel_width - x2;
    }
    if (self->flip_y) {
        y1 = self->pixel_height - y1;
        y2 = self->pixel_height - y2;
    }
    // Two transpositions cancel out, so the axes are swapped only when exactly one of the grid and
    // the transform has one.
    if (t->transpose_xy != self->transpose_xy) {
        int32_t a = x1, b = x2;
        x1 = y1;
        x2 = y2;
        y1 = a;
        y2 = b;
    }
    // The position is already in the group's axes, so only the transform's transposition decides
    // which coordinate goes with the display's x.
    int32_t ox = t->transpose_xy ? self->y : self->x;
    int32_t oy = t->transpose_xy ? self->x : self->y;
    d->x1 = static_cast<int16_t>(t->x + (ox + x1) * t->dx);
    d->x2 = static_cast<int16_t>(t->x + (ox + x2) * t->dx);
    d->y1 = static_cast<int16_t>(t->y + (oy + y1) * t->dy);
    d->y2 = static_cast<int16_t>(t->y + (oy + y2) * t->dy);
    displayio_area_canon(d);
}

displayio_area_t *displayio_tilegrid_get_refresh_areas(displayio_tilegrid_t *self, displayio_area_t *tail) {
    // Tested before the other changes: a hidden grid contributes only the rectangle it last
    // covered, so that what lies beneath is repainted. If it covered none, the list comes back
    // unchanged.
    if (self->hidden || self->hidden_by_parent) {
        self->rendered_hidden = true;
        if (area_is_none(&self->previous_area)) {
            return tail;
        }
        self->previous_area.next = tail;
        return &self->previous_area;
    }
    if (self->moved && !area_is_none(&self->previous_area)) {
        // One rectangle around the old and new places is used unless it is over twice the grid's
        // size. At scale 1, a 16 by 16 grid moved 16 right gives 32 by 16 = 512, which is not over
        // 512, so one area; moved 16 down as well it gives 1024, so two.
        displayio_area_union(&self->previous_area, &self->current_area, &self->dirty_area);
        if (displayio_area_size(&self->dirty_area) > 2u * self->pixel_width * self->pixel_height) {
            self->previous_area.next = tail;
            self->current_area.next = &self->previous_area;
            return &self->current_area;
        }
        self->dirty_area.next = tail;
        return &self->dirty_area;
    }
    if (zn_obj_is_type(self->bitmap, &displayio_bitmap_type)) {
        displayio_bitmap_t *bitmap = static_cast<displayio_bitmap_t *>(ZN_OBJ_TO_PTR(self->bitmap));
        if (displayio_bitmap_get_refresh_areas(bitmap, tail) != tail) {
            if (self->tiles_in_bitmap == 1) {
                displayio_area_copy(&bitmap->dirty_area, &self->dirty_area);
                self->partial_change = true;
            } else {
                // Any of several tiles may have changed and may appear in many cells, so the whole
                // grid is redrawn.
                self->full_change = true;
            }
        }
    }
    if (zn_obj_is_type(self->pixel_shader, &displayio_palette_type) &&
        displayio_palette_needs_refresh(static_cast<displayio_palette_t *>(ZN_OBJ_TO_PTR(self->pixel_shader)))) {
        self->full_change = true;
    }
    if (zn_obj_is_type(self->pixel_shader, &tilepalettemapper_tilepalettemapper_type) &&
        tilepalettemapper_tilepalettemapper_needs_refresh(
            static_cast<tilepalettemapper_tilepalettemapper_t *>(ZN_OBJ_TO_PTR(self->pixel_shader)))) {
        self->full_change = true;
    }
    if (self->full_change || area_is_none(&self->previous_area)) {
        // The list is linked through areas inside the grid, without allocating, so they must stay
        // unchanged until drawing is done.
        self->current_area.next = tail;
        return &self->current_area;
    }
    if (!self->partial_change) {
        return tail;
    }
    // Converts dirty_area in place, from grid to display pixels. Clearing partial_change at the
    // end of the refresh keeps the next tile change from being joined to these converted values.
    dirty_to_display(self);
    self->dirty_area.next = tail;
    return &self->dirty_area;
}

void displayio_tilegrid_finish_refresh(displayio_tilegrid_t *self) {
    // A grid moved while hidden still appears in the right place: current_area was kept up to
    // date, and the empty previous_area makes the next visible refresh draw all of it.
    bool hidden = self->hidden || self->hidden_by_parent;
    if (hidden) {
        // Nothing of a hidden grid was drawn: no rectangle to clear later.
        self->previous_area.x2 = self->previous_area.x1;
    } else if (self->moved || area_is_none(&self->previous_area)) {
        displayio_area_copy(&self->current_area, &self->previous_area);
    }
    self->partial_change = false;
    self->full_change = false;
    self->moved = false;
    // Shaders and bitmaps can be shared between grids, so their change marks may be cleared only
    // after the other grids using them have been asked for their refresh areas.
    if (zn_obj_is_type(self->pixel_shader, &displayio_palette_type)) {
        displayio_palette_finish_refresh(static_cast<displayio_palette_t *>(ZN_OBJ_TO_PTR(self->pixel_shader)));
    } else if (zn_obj_is_type(self->pixel_shader, &displayio_colorconverter_type)) {
        displayio_colorconverter_finish_refresh(static_cast<displayio_colorconverter_t *>(ZN_OBJ_TO_PTR(self->pixel_shader)));
    } else if (zn_obj_is_type(self->pixel_shader, &tilepalettemapper_tilepalettemapper_type)) {
        tilepalettemapper_tilepalettemapper_finish_refresh(
            static_cast<tilepalettemapper_tilepalettemapper_t *>(ZN_OBJ_TO_PTR(self->pixel_shader)));
    }
    if (zn_obj_is_type(self->bitmap, &displayio_bitmap_type)) {
        displayio_bitmap_finish_refresh(static_cast<displayio_bitmap_t *>(ZN_OBJ_TO_PTR(self->bitmap)));
    }
}
