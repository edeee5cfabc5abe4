// bitmaptools: shapes, fills and copies drawn straight into a Bitmap's packed rows.
#include "shared-module/bitmaptools/__init__.h"

#include <math.h>
#include <string.h>

#include "py/objlist.h"
#include "py/runtime.h"
#include "supervisor/shared/background_callback.h"

// Draws lines, polygons and circles, fills areas and copies pixels between bitmaps or from arrays.
// Each operation changes pixels and reports the touched area as dirty, since the pixel writers
// used here leave that to the caller. Most mark the area first, so a read-only bitmap is refused
// before any change; the flood fill and the colour replacement mark last, when they know what
// changed. Shapes go through displayio_bitmap_write_pixel, while copies use an unchecked writer
// and therefore test for read-only once and must keep their coordinates inside the bitmap.
static int16_t clamp16(int32_t v, int32_t lo, int32_t hi) {
    return static_cast<int16_t>(v < lo ? lo : (v > hi ? hi : v));
}

// Marks (x1, y1)-(x2, y2) dirty; the bitmap's own routine orders, unites and clips it (and
// refuses a read-only bitmap).
static void mark_dirty(displayio_bitmap_t *self, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    // Clamping rather than casting keeps a far corner from wrapping round: 40000 becomes 32767,
    // where a cast would give -25536.
    displayio_area_t a = {clamp16(x1, -32768, 32767), clamp16(y1, -32768, 32767), clamp16(x2, -32768, 32767),
                          clamp16(y2, -32768, 32767), nullptr};
    displayio_bitmap_set_dirty_area(self, &a);
}

// The corners may come in either order, and the larger one is exclusive: (5, 5) and (2, 2) fill x
// and y from 2 to 4.
void common_hal_bitmaptools_fill_region(displayio_bitmap_t *destination, int16_t x1, int16_t y1, int16_t x2, int16_t y2,
                                        uint32_t value) {
    displayio_area_t area = {x1, y1, x2, y2, nullptr};
    displayio_area_canon(&area);
    displayio_area_t whole = {0, 0, static_cast<int16_t>(destination->width), static_cast<int16_t>(destination->height), nullptr};
    // Cutting the area to the bitmap before the loops keeps them from walking coordinates that
    // have no pixel.
    displayio_area_compute_overlap(&area, &whole, &area);
    displayio_bitmap_set_dirty_area(destination, &area);
    for (int16_t x = area.x1; x < area.x2; x++) {
        for (int16_t y = area.y1; y < area.y2; y++) {
            displayio_bitmap_write_pixel(destination, x, y, value);
        }
    }
}

// Each pixel is tested once, and a bitmap that doesn't hold old_color is not marked dirty.
void common_hal_bitmaptools_replace_color(displayio_bitmap_t *destination, uint32_t old_color, uint32_t new_color) {
    bool changed = false;
    for (int16_t x = 0; x < static_cast<int16_t>(destination->width); x++) {
        for (int16_t y = 0; y < static_cast<int16_t>(destination->height); y++) {
            if (common_hal_displayio_bitmap_get_pixel(destination, x, y) == old_color) {
                displayio_bitmap_write_pixel(destination, x, y, new_color);
                changed = true;
            }
        }
    }
    // The changed pixels must reach a display showing the bitmap, so the whole bitmap is marked.
    if (changed) {
        mark_dirty(destination, 0, 0, destination->width, destination->height);
    }
}

// Draws both end points and marks nothing dirty, so callers must mark the area first. Only
// vertical and horizontal lines are cut to the bitmap along their length; other pixels are passed
// on to displayio_bitmap_write_pixel as they come.
static void draw_line(displayio_bitmap_t *destination, int16_t x0, int16_t y0, int16_t x1, int16_t y1, uint32_t value) {
    int32_t width = destination->width, height = destination->height;
    if (x0 == x1) {
        int32_t lo = y0 < y1 ? y0 : y1, hi = y0 < y1 ? y1 : y0;
        // The loop is limited to the bitmap's rows, so a line reaching to y = 32767 costs no more
        // than height steps. The 32-bit counter can also step past 32767 without wrapping.
        for (int32_t y = lo < 0 ? 0 : lo; y <= (hi < height - 1 ? hi : height - 1); y++) {
            displayio_bitmap_write_pixel(destination, x0, static_cast<int16_t>(y), value);
        }
        return;
    }
    if (y0 == y1) {
        int32_t lo = x0 < x1 ? x0 : x1, hi = x0 < x1 ? x1 : x0;
        for (int32_t x = lo < 0 ? 0 : lo; x <= (hi < width - 1 ? hi : width - 1); x++) {
            displayio_bitmap_write_pixel(destination, static_cast<int16_t>(x), y0, value);
        }
        return;
    }
    int32_t ax0 = x0, ay0 = y0, ax1 = x1, ay1 = y1;
    // Stepping along the longer axis gives one pixel per step; stepping along the shorter one
    // would leave gaps in the line.
    bool steep = abs(ay1 - ay0) > abs(ax1 - ax0);
    if (steep) { // the major axis becomes the first coordinate
        int32_t t = ax0; ax0 = ay0; ay0 = t;
        t = ax1; ax1 = ay1; ay1 = t;
    }
    // The loop below only counts upward, so the ends are exchanged as pairs when needed; step then
    // carries the direction of the minor axis.
    if (ax0 > ax1) {
        int32_t t = ax0; ax0 = ax1; ax1 = t;
        t = ay0; ay0 = ay1; ay1 = t;
    }
    int32_t d_major = ax1 - ax0;
    int32_t d_minor = abs(ay1 - ay0);
    int32_t step = ay0 < ay1 ? 1 : -1;
    // The error term takes whole values only (coordinates are 16-bit), so integers keep it exact.
    int32_t err = d_major / 2;
    int32_t minor = ay0;
    for (int32_t major = ax0; major <= ax1; major++) {
        if (steep) {
            displayio_bitmap_write_pixel(destination, static_cast<int16_t>(minor), static_cast<int16_t>(major), value);
        } else {
            displayio_bitmap_write_pixel(destination, static_cast<int16_t>(major), static_cast<int16_t>(minor), value);
        }
        // err starts at half of d_major to centre the minor steps. For (0, 0) to (4, 2) it starts
        // at 2 and runs 0, -2 (step, back to 2), 0, -2 (step), which draws (0,0), (1,0), (2,1),
        // (3,1), (4,2).
        err -= d_minor;
        if (err < 0) {
            minor += step;
            err += d_major;
        }
    }
}

void common_hal_bitmaptools_draw_line(displayio_bitmap_t *destination, int16_t x0, int16_t y0, int16_t x1, int16_t y1,
                                      uint32_t value) {
    // The line includes both ends but the dirty area excludes its second corner, hence the + 1.
    mark_dirty(destination, x0 < x1 ? x0 : x1, y0 < y1 ? y0 : y1, (x0 > x1 ? x0 : x1) + 1, (y0 > y1 ? y0 : y1) + 1);
    draw_line(destination, x0, y0, x1, y1, value);
}

// Reads element i as a signed integer of point_size bytes; a size other than 2 or 4 is read as
// 8-bit.
static int32_t point_at(const void *points, int point_size, size_t i) {
    switch (point_size) {
        case 2: return static_cast<const int16_t *>(points)[i];
        case 4: return static_cast<const int32_t *>(points)[i];
        default: return static_cast<const int8_t *>(points)[i];
    }
}

// Marks the bounding box of all points once, then joins neighbouring points with draw_line. A
// single point draws one pixel when closed and nothing when open.
void common_hal_bitmaptools_draw_polygon(displayio_bitmap_t *destination, const void *xs, const void *ys,
                                         size_t points_len, int point_size, uint32_t value, bool closed) {
    if (points_len == 0) {
        return;
    }
    int32_t xmin = INT32_MAX, ymin = INT32_MAX, xmax = INT32_MIN, ymax = INT32_MIN;
    for (size_t i = 0; i < points_len; i++) {
        int32_t x = point_at(xs, point_size, i), y = point_at(ys, point_size, i);
        xmin = x < xmin ? x : xmin;
        xmax = x > xmax ? x : xmax;
        ymin = y < ymin ? y : ymin;
        ymax = y > ymax ? y : ymax;
    }
    // The sum is tested in 64 bits because xmax + 1 would overflow when a 32-bit point holds
    // INT32_MAX.
    mark_dirty(destination, xmin, ymin, static_cast<int64_t>(xmax) + 1 > INT32_MAX ? INT32_MAX : xmax + 1,
               static_cast<int64_t>(ymax) + 1 > INT32_MAX ? INT32_MAX : ymax + 1);
    int16_t x0 = static_cast<int16_t>(point_at(xs, point_size, 0)), y0 = static_cast<int16_t>(point_at(ys, point_size, 0));
    for (size_t i = 1; i < points_len; i++) {
        int16_t x1 = static_cast<int16_t>(point_at(xs, point_size, i)), y1 = static_cast<int16_t>(point_at(ys, point_size, i));
        draw_line(destination, x0, y0, x1, y1, value);
        x0 = x1;
        y0 = y1;
    }
    // x0 and y0 now hold the last point, so this joins it to the first.
    if (closed) {
        draw_line(destination, x0, y0, static_cast<int16_t>(point_at(xs, point_size, 0)),
                  static_cast<int16_t>(point_at(ys, point_size, 0)), value);
    }
}

// Walks one eighth of the circle with integers only, from i = 0 until i passes r, and mirrors each
// point into the other seven. Radius 0 draws the centre pixel and a negative radius draws nothing.
void common_hal_bitmaptools_draw_circle(displayio_bitmap_t *destination, int16_t x, int16_t y, int16_t radius,
                                        uint32_t value) {
    // The centre is first moved to within 0 to width and 0 to height, so the dirty area and the
    // points both use the moved centre.
    int32_t cx = clamp16(x, 0, destination->width), cy = clamp16(y, 0, destination->height);
    mark_dirty(destination, cx - radius, cy - radius, cx + radius + 1, cy + radius + 1);
    int32_t i = 0, r = radius, d = 3 - 2 * r;
    while (r >= i) {
        const int32_t pts[8][2] = {{cx + i, cy + r}, {cx - i, cy + r}, {cx + i, cy - r}, {cx - i, cy - r},
                                   {cx + r, cy + i}, {cx - r, cy + i}, {cx + r, cy - i}, {cx - r, cy - i}};
        for (const auto &p : pts) {
            // Centre plus radius can exceed 32767, which would wrap in the cast to int16_t.
            if (p[0] >= 0 && p[1] >= 0 && p[0] < 32768 && p[1] < 32768) {
                displayio_bitmap_write_pixel(destination, static_cast<int16_t>(p[0]), static_cast<int16_t>(p[1]), value);
            }
        }
        // d decides whether the next point moves inward. For radius 3, d starts at -3 and becomes
        // 3, then 5 as r drops to 2, so the points are (0,3), (1,3) and (2,2).
        if (d > 0) {
            d += 4 * (i - r) + 10;
            r--;
        } else {
            d += 4 * i + 6;
        }
        i++;
    }
}

// boundary_fill unpacks these tuples without a type check, so both items must stay small integers.
static zn_obj_t new_point(int32_t x, int32_t y) {
    zn_obj_t items[2] = {ZN_OBJ_NEW_SMALL_INT(x), ZN_OBJ_NEW_SMALL_INT(y)};
    return zn_obj_new_tuple(2, items);
}

// Drops the points already taken from the front of the queue, once they are most of it.
static size_t queue_compact(zn_obj_t queue, size_t head) {
    size_t len;
    zn_obj_t *items;
    zn_obj_list_get(queue, &len, &items);
    // Waiting until at least 64 points and half the list are used keeps the cost of moving low.
    // With head 64, a list of 100 is compacted to 36 points, while one of 200 is left alone.
    if (head < 64 || head * 2 < len) {
        return head;
    }
    // The move must come before the shortening, as the points to keep lie at the end of the list.
    memmove(items, items + head, (len - head) * sizeof(zn_obj_t));
    zn_obj_list_set_len(queue, len - head);
    return 0;
}

// Flood fill over the four direct neighbours, nearest points first. A point may be queued several
// times; the first visit recolours it, so later ones fail the colour test and are dropped.
void common_hal_bitmaptools_boundary_fill(displayio_bitmap_t *destination, int16_t x, int16_t y, uint32_t fill_color_value,
                                          uint32_t replaced_color_value) {
    // INT32_MAX stands for "no colour given" and selects the colour under the start point.
    if (replaced_color_value == INT32_MAX) {
        replaced_color_value = common_hal_displayio_bitmap_get_pixel(destination, x, y);
    }
    // With equal colours a filled pixel would still match and be queued again without end.
    if (replaced_color_value == fill_color_value) {
        return;
    }
    int32_t width = destination->width, height = destination->height;
    int32_t minx = x, maxx = x, miny = y, maxy = y;
    // A list on the collected heap: each (x, y) tuple is taken from the front (head) in turn.
    zn_obj_t queue = zn_obj_new_list(0, nullptr);
    zn_obj_list_append(queue, new_point(x, y));
    size_t head = 0;
    for (;;) {
        size_t len;
        zn_obj_t *items;
        // Fetched anew on each turn, because appending can move the list's storage and compacting
        // changes its length.
        zn_obj_list_get(queue, &len, &items);
        if (head >= len) {
            break;
        }
        zn_obj_t *pt;
        zn_obj_get_array_fixed_n(items[head++], 2, &pt);
        int32_t px = ZN_OBJ_SMALL_INT_VALUE(pt[0]), py = ZN_OBJ_SMALL_INT_VALUE(pt[1]);
        if (common_hal_displayio_bitmap_get_pixel(destination, static_cast<int16_t>(px), static_cast<int16_t>(py)) !=
            replaced_color_value) {
            continue;
        }
        displayio_bitmap_write_pixel(destination, static_cast<int16_t>(px), static_cast<int16_t>(py), fill_color_value);
        if (py > 0) {
            zn_obj_list_append(queue, new_point(px, py - 1));
        }
        if (px > 0) {
            zn_obj_list_append(queue, new_point(px - 1, py));
        }
        if (px + 1 < width) {
            zn_obj_list_append(queue, new_point(px + 1, py));
        }
        if (py + 1 < height) {
            zn_obj_list_append(queue, new_point(px, py + 1));
        }
        // A large fill takes long, so background work and the interrupt test get a turn after each
        // filled pixel.
        background_callback_run_all();
        if (zn_hal_is_interrupted()) {
            return;
        }
        // Only pixels really filled widen the area that is marked at the end.
        minx = px < minx ? px : minx;
        maxx = px > maxx ? px : maxx;
        miny = py < miny ? py : miny;
        maxy = py > maxy ? py : maxy;
        head = queue_compact(queue, head);
    }
    mark_dirty(destination, minx, miny, maxx + 1, maxy + 1);
}

// The pixel writer without its read-only test, for the copy loops (the caller tests once).
static inline void store_pixel(displayio_bitmap_t *self, int32_t x, int32_t y, uint32_t value) {
    // x and y are not checked here and must lie inside the bitmap.
    uint32_t *row = self->data + static_cast<size_t>(y) * self->stride;
    uint8_t bpv = self->bits_per_value;
    if (bpv == 16) {
        reinterpret_cast<uint16_t *>(row)[x] = static_cast<uint16_t>(value);
    } else if (bpv == 8) {
        reinterpret_cast<uint8_t *>(row)[x] = static_cast<uint8_t>(value);
    } else if (bpv < 8) {
        uint8_t *byte = reinterpret_cast<uint8_t *>(row) + (x >> self->x_shift);
        // The leftmost pixel takes the highest bits of its byte. With 2 bits per value, x_shift 2
        // and x_mask 3, x = 5 falls in byte 1 with shift (4 - 1 - 1) * 2 = 4.
        unsigned shift = ((8u / bpv) - (static_cast<unsigned>(x) & self->x_mask) - 1u) * bpv;
        uint8_t mask = static_cast<uint8_t>(self->bitmask << shift);
        *byte = static_cast<uint8_t>((*byte & ~mask) | ((value << shift) & mask));
    } else {
        row[x] = value;
    }
}

// Run by the copy operations before they write, since store_pixel has no such test.
static void check_writable(displayio_bitmap_t *self) {
    if (self->read_only) {
        zn_raise_RuntimeError(ZN_ERROR_TEXT("Read-only"));
    }
}

void common_hal_bitmaptools_blit(displayio_bitmap_t *destination, displayio_bitmap_t *source, int16_t x, int16_t y,
                                 int16_t x1, int16_t y1, int16_t x2, int16_t y2, uint32_t skip_source_index,
                                 bool skip_source_index_none, uint32_t skip_dest_index, bool skip_dest_index_none) {
    check_writable(destination);
    int32_t w = x2 - x1, h = y2 - y1;
    int32_t dw = destination->width, dh = destination->height;
    mark_dirty(destination, x, y, x + w < dw ? x + w : dw, y + h < dh ? y + h : dh);
    // Source and destination may be the same bitmap, so the walk starts at the end the copy moves
    // toward. Moving three pixels from x 0 to x 1 writes 3 from 2, 2 from 1, then 1 from 0; going
    // forward would repeat pixel 0.
    bool x_reverse = x1 < x, y_reverse = y1 < y;
    for (int32_t j = 0; j < h; j++) {
        int32_t jj = y_reverse ? h - 1 - j : j;
        int32_t dy = y + jj;
        // Clips the destination, as store_pixel doesn't; the source offset follows from jj, so the
        // remaining rows stay aligned.
        if (dy < 0 || dy >= dh) {
            continue;
        }
        for (int32_t i = 0; i < w; i++) {
            int32_t ii = x_reverse ? w - 1 - i : i;
            int32_t dx = x + ii;
            if (dx < 0 || dx >= dw) {
                continue;
            }
            // Here the index is compared with what the destination already holds, so such pixels
            // are kept.
            if (!skip_dest_index_none &&
                common_hal_displayio_bitmap_get_pixel(destination, static_cast<int16_t>(dx), static_cast<int16_t>(dy)) ==
                    skip_dest_index) {
                continue;
            }
            uint32_t v = common_hal_displayio_bitmap_get_pixel(source, static_cast<int16_t>(x1 + ii),
                                                               static_cast<int16_t>(y1 + jj));
            if (skip_source_index_none || v != skip_source_index) {
                store_pixel(destination, dx, dy, v);
            }
        }
    }
}

// A float coordinate as an int truncated toward zero, kept within the 16-bit range.
static int32_t trunc16(float f) {
    // The negated test also sends NaN here, as converting it to an integer is undefined.
    if (!(f > -32768.0f)) {
        return -32768;
    }
    if (f > 32767.0f) {
        return 32767;
    }
    return static_cast<int32_t>(f);
}

// The destination walk of rotozoom: rows and columns of the destination, and the source point
// (u, v) that each maps to.
typedef struct {
    // Both ends are inclusive, unlike the clip corners passed to rotozoom.
    int32_t minx, maxx, miny, maxy;
    // rowu and rowv are the source point for column 0 of the current row. The Row steps apply for
    // each x, the Col steps for each y.
    float rowu, rowv, duRow, dvRow, duCol, dvCol;
    // Source clip limits, lower ones inclusive and upper ones exclusive, kept as floats to compare
    // directly with u and v.
    float su0, su1, sv0, sv1;
} rotozoom_walk_t;

// Pixel access for any depth.
struct packed_pixels {
    uint32_t get(const displayio_bitmap_t *b, int32_t x, int32_t y) const {
        return common_hal_displayio_bitmap_get_pixel(b, static_cast<int16_t>(x), static_cast<int16_t>(y));
    }
    void put(displayio_bitmap_t *b, int32_t x, int32_t y, uint32_t v) const { store_pixel(b, x, y, v); }
};

// Pixel access when both bitmaps hold T-sized values (points are already within both).
template <typename T>
struct typed_pixels {
    uint32_t get(const displayio_bitmap_t *b, int32_t x, int32_t y) const {
        return reinterpret_cast<const T *>(b->data + static_cast<size_t>(y) * b->stride)[x];
    }
    void put(displayio_bitmap_t *b, int32_t x, int32_t y, uint32_t v) const {
        reinterpret_cast<T *>(b->data + static_cast<size_t>(y) * b->stride)[x] = static_cast<T>(v);
    }
};

// Looks up a source pixel for each destination pixel, so enlarging leaves no holes. w is passed by
// value because its row start advances here.
template <typename Pixels>
static void rotozoom_rows(displayio_bitmap_t *self, const displayio_bitmap_t *source, rotozoom_walk_t w,
                          uint32_t skip_index, bool skip_index_none, Pixels px) {
    for (int32_t y = w.miny; y <= w.maxy; y++) {
        float u = w.rowu + w.minx * w.duRow;
        float v = w.rowv + w.minx * w.dvRow;
        for (int32_t x = w.minx; x <= w.maxx; x++) {
            // Tested before the cast, which truncates toward zero and would turn -0.5 into column
            // 0. NaN fails the test as well, so nothing is read for it.
            if (u >= w.su0 && u < w.su1 && v >= w.sv0 && v < w.sv1) {
                uint32_t value = px.get(source, static_cast<int32_t>(u), static_cast<int32_t>(v));
                if (skip_index_none || value != skip_index) {
                    px.put(self, x, y, value);
                }
            }
            u += w.duRow;
            v += w.dvRow;
        }
        w.rowu += w.duCol;
        w.rowv += w.dvCol;
    }
}

void common_hal_bitmaptools_rotozoom(displayio_bitmap_t *self, int16_t ox, int16_t oy, int16_t dest_clip0_x,
                                     int16_t dest_clip0_y, int16_t dest_clip1_x, int16_t dest_clip1_y,
                                     displayio_bitmap_t *source, int16_t px, int16_t py, int16_t source_clip0_x,
                                     int16_t source_clip0_y, int16_t source_clip1_x, int16_t source_clip1_y, float angle,
                                     float scale, uint32_t skip_index, bool skip_index_none) {
    check_writable(self);
    float s = sinf(angle), c = cosf(angle);
    float w = source->width, h = source->height;
    const float corners[4][2] = {{0.0f, 0.0f}, {w, 0.0f}, {w, h}, {0.0f, h}};
    // The extents start inside out, so that the first corners can only widen them.
    int32_t minx = dest_clip1_x, maxx = dest_clip0_x, miny = dest_clip1_y, maxy = dest_clip0_y;
    for (const auto &corner : corners) {
        float u = corner[0] - px, v = corner[1] - py;
        // Turns and scales the corner around (px, py) and moves it to (ox, oy). trunc16 is needed
        // since a large scale can take it beyond the integer range.
        int32_t dx = trunc16(c * u * scale - s * v * scale + ox);
        int32_t dy = trunc16(s * u * scale + c * v * scale + oy);
        minx = dx < minx ? dx : minx;
        maxx = dx > maxx ? dx : maxx;
        miny = dy < miny ? dy : miny;
        maxy = dy > maxy ? dy : maxy;
    }
    minx = minx > dest_clip0_x ? minx : dest_clip0_x;
    // The clip corner is exclusive but maxx is inclusive, hence the - 1.
    maxx = maxx < dest_clip1_x - 1 ? maxx : dest_clip1_x - 1;
    miny = miny > dest_clip0_y ? miny : dest_clip0_y;
    maxy = maxy < dest_clip1_y - 1 ? maxy : dest_clip1_y - 1;
    mark_dirty(self, minx, miny, maxx + 1, maxy + 1);

    // The inverse mapping, from destination steps to source steps. At angle 0 and scale 2, duRow
    // and dvCol are 0.5, so each source pixel covers two columns and two rows.
    float dvCol = c / scale, duCol = s / scale;
    float duRow = dvCol, dvRow = -duCol;
    // The source point for destination (0, 0), chosen so that (ox, oy) lands exactly on (px, py).
    float startu = px - (ox * dvCol + oy * duCol);
    float startv = py - (ox * dvRow + oy * duRow);
    float rowu = startu + miny * duCol;
    float rowv = startv + miny * dvCol;
    rotozoom_walk_t walk = {minx, maxx, miny, maxy, rowu, rowv, duRow, dvRow, duCol, dvCol, source_clip0_x, source_clip1_x,
                            source_clip0_y, source_clip1_y};
    // Bitmaps of one depth of whole bytes (the usual case) copy through typed rows.
    if (self->bits_per_value == 16 && source->bits_per_value == 16) {
        rotozoom_rows(self, source, walk, skip_index, skip_index_none, typed_pixels<uint16_t>());
    } else if (self->bits_per_value == 8 && source->bits_per_value == 8) {
        rotozoom_rows(self, source, walk, skip_index, skip_index_none, typed_pixels<uint8_t>());
    } else {
        rotozoom_rows(self, source, walk, skip_index, skip_index_none, packed_pixels());
    }
}

// The data holds x2 - x1 elements per row, row after row. Nothing is clipped, so the rectangle
// must lie inside the bitmap.
void common_hal_bitmaptools_arrayblit(displayio_bitmap_t *self, const void *data, int element_size, int x1, int y1, int x2,
                                      int y2, bool skip_specified, uint32_t skip_index) {
    check_writable(self);
    // Shifting a 32-bit one by 32 is undefined, so full depth has its own case; 2 bits per value
    // give a mask of 3.
    uint32_t mask = self->bits_per_value >= 32 ? UINT32_MAX : (1u << self->bits_per_value) - 1u;
    size_t i = 0;
    for (int y = y1; y < y2; y++) {
        // i advances for skipped pixels too, which keeps data and position in step.
        for (int x = x1; x < x2; x++, i++) {
            uint32_t value;
            switch (element_size) {
                case 2: value = static_cast<const uint16_t *>(data)[i]; break;
                case 4: value = static_cast<const uint32_t *>(data)[i]; break;
                default: value = static_cast<const uint8_t *>(data)[i]; break;
            }
            // The skip test sees the whole element, before it is cut to the bitmap's depth.
            if (!skip_specified || value != skip_index) {
                store_pixel(self, x, y, value & mask);
            }
        }
    }
    mark_dirty(self, x1, y1, x2, y2);
}
