// Bitmap storage, pixel access and dirty-rectangle tracking.
#include "shared-module/displayio/Bitmap.h"

#include <string.h>

#include "py/gc.h"
#include "py/runtime.h"

// Stores pixels packed into rows of 32-bit words and remembers which rectangle has changed since
// the last refresh. Storage is either allocated and zeroed here or supplied by the caller, and
// only the first kind is freed on deinit. A null data pointer means the bitmap has been
// deinitialised. Changes widen one dirty rectangle, a refresh collects it through a linked list,
// and finishing the refresh empties it. Writing a pixel at the low level skips that tracking, so
// callers of it must mark the area themselves.
void common_hal_displayio_bitmap_construct(displayio_bitmap_t *self, uint32_t width, uint32_t height, uint32_t bits_per_value) {
    common_hal_displayio_bitmap_construct_from_buffer(self, width, height, bits_per_value, nullptr, false);
}

// Bytes of pixel words for the size, computed in 64 bits; SIZE_MAX when it cannot be held.
static size_t bitmap_data_bytes(uint32_t width, uint32_t height, uint32_t bits_per_value, uint32_t *stride) {
    // Words per row, rounded up: 10 pixels of 4 bits are 40 bits and take 2 words, so 5 such rows
    // need 40 bytes.
    uint64_t s = (static_cast<uint64_t>(width) * bits_per_value + 31u) >> 5;
    uint64_t bytes = s * height * 4u;
    // The stride is stored in 16 bits, so a larger one is refused. That limit also keeps the
    // 64-bit byte count from overflowing. On failure the stride output is left untouched.
    if (s > UINT16_MAX || bytes > SIZE_MAX / 2) {
        return SIZE_MAX;
    }
    *stride = static_cast<uint32_t>(s);
    return static_cast<size_t>(bytes);
}

void common_hal_displayio_bitmap_construct_from_buffer(displayio_bitmap_t *self, uint32_t width, uint32_t height,
                                                       uint32_t bits_per_value, uint32_t *data, bool read_only) {
    if (!(bits_per_value <= 8 || bits_per_value == 16 || bits_per_value == 32)) {
        zn_raise_NotImplementedError(ZN_ERROR_TEXT("Invalid bits per value"));
    }
    uint32_t stride = 0;
    size_t bytes = bitmap_data_bytes(width, height, bits_per_value, &stride);
    if (bytes == SIZE_MAX) {
        m_malloc_fail(SIZE_MAX);
    }
    self->width = static_cast<uint16_t>(width);
    self->height = static_cast<uint16_t>(height);
    self->stride = static_cast<uint16_t>(stride);
    self->bits_per_value = static_cast<uint8_t>(bits_per_value);
    self->read_only = read_only;
    if (data == nullptr) {
        // A zero-byte request yields no block: the bitmap then reads as deinitialised.
        data = bytes == 0 ? nullptr : static_cast<uint32_t *>(m_malloc_without_collect(bytes));
        if (data != nullptr) {
            memset(data, 0, bytes);
        }
        self->data_alloc = true;
    } else {
        // A supplied buffer is neither cleared nor measured: it must hold stride * height words
        // and outlive its use here.
        self->data_alloc = false;
    }
    self->data = data;
    uint8_t shift = 0;
    if (bits_per_value > 0 && bits_per_value < 8) {
        uint32_t p = 1;
        // Finds the power of two that covers the pixels in a byte. With 2 bits per value there are
        // 4, so the shift is 2 and the mask 3; x >> 2 is then the byte and x & 3 the place inside
        // it.
        while (p < 8 / bits_per_value) {
            p <<= 1;
            shift++;
        }
    }
    self->x_shift = shift;
    self->x_mask = (static_cast<size_t>(1) << shift) - 1;
    self->bitmask = static_cast<uint16_t>((static_cast<uint64_t>(1) << bits_per_value) - 1u);
    // Starts out fully dirty so that the first refresh covers the whole bitmap.
    self->dirty_area = {0, 0, static_cast<int16_t>(width), static_cast<int16_t>(height), nullptr};
}

void common_hal_displayio_bitmap_deinit(displayio_bitmap_t *self) {
    if (self->data_alloc && self->data != nullptr) {
        gc_free(self->data);
    }
    // Clearing the pointer marks the bitmap as deinitialised and makes a second call harmless.
    self->data = nullptr;
}

bool common_hal_displayio_bitmap_deinited(displayio_bitmap_t *self) { return self->data == nullptr; }
uint16_t common_hal_displayio_bitmap_get_width(displayio_bitmap_t *self) { return self->width; }
uint16_t common_hal_displayio_bitmap_get_height(displayio_bitmap_t *self) { return self->height; }
uint32_t common_hal_displayio_bitmap_get_bits_per_value(displayio_bitmap_t *self) { return self->bits_per_value; }

static void check_writable(displayio_bitmap_t *self) {
    if (self->read_only) {
        zn_raise_RuntimeError(ZN_ERROR_TEXT("Read-only"));
    }
}

void displayio_bitmap_write_pixel(displayio_bitmap_t *self, int16_t x, int16_t y, uint32_t value) {
    check_writable(self);
    // Pixels outside the bitmap are dropped silently, so callers may run past the edges. The
    // read-only test comes first and raises even for those.
    if (x < 0 || x >= self->width || y < 0 || y >= self->height) {
        return;
    }
    uint32_t *row = self->data + static_cast<size_t>(y) * self->stride;
    uint8_t bpv = self->bits_per_value;
    if (bpv < 8) {
        // Works on bytes rather than words, so the pixel order in memory does not depend on the
        // machine's byte order.
        uint8_t *byte = reinterpret_cast<uint8_t *>(row) + (x >> self->x_shift);
        // The leftmost pixel takes the highest bits. With 2 bits per value, x = 5 is in byte 1 and
        // gets shift (4 - 1 - 1) * 2 = 4, which is bits 4 and 5; the mask leaves the neighbours
        // alone.
        unsigned shift = ((8u / bpv) - (static_cast<unsigned>(x) & self->x_mask) - 1u) * bpv;
        uint8_t mask = static_cast<uint8_t>(self->bitmask << shift);
        *byte = static_cast<uint8_t>((*byte & ~mask) | ((value << shift) & mask));
    } else if (bpv == 8) {
        reinterpret_cast<uint8_t *>(row)[x] = static_cast<uint8_t>(value);
    } else if (bpv == 16) {
        reinterpret_cast<uint16_t *>(row)[x] = static_cast<uint16_t>(value);
    } else {
        row[x] = value;
    }
}

void common_hal_displayio_bitmap_set_pixel(displayio_bitmap_t *self, int16_t x, int16_t y, uint32_t value) {
    check_writable(self);
    // Areas exclude their x2 and y2 edges, so a single pixel spans x to x + 1.
    displayio_area_t a = {x, y, static_cast<int16_t>(x + 1), static_cast<int16_t>(y + 1), nullptr};
    displayio_bitmap_set_dirty_area(self, &a);
    displayio_bitmap_write_pixel(self, x, y, value);
}

void displayio_bitmap_set_dirty_area(displayio_bitmap_t *self, const displayio_area_t *area) {
    check_writable(self);
    displayio_area_t a;
    // Works on a copy because the caller's area is const and its corners may need reordering.
    displayio_area_copy(area, &a);
    displayio_area_canon(&a);
    // Only one rectangle is kept, so it grows to enclose old and new: columns 2 to 5 joined with 8
    // to 9 become 2 to 9. The result is then clipped to the bitmap.
    displayio_area_union(&a, &self->dirty_area, &a);
    displayio_area_t whole = {0, 0, static_cast<int16_t>(self->width), static_cast<int16_t>(self->height), nullptr};
    displayio_area_compute_overlap(&whole, &a, &self->dirty_area);
}

void common_hal_displayio_bitmap_fill(displayio_bitmap_t *self, uint32_t value) {
    check_writable(self);
    displayio_area_t whole = {0, 0, static_cast<int16_t>(self->width), static_cast<int16_t>(self->height), nullptr};
    displayio_bitmap_set_dirty_area(self, &whole);
    uint8_t bpv = self->bits_per_value;
    uint32_t word = 0;
    if (bpv == 0) {
        word = 0;
    } else {
        uint32_t v = value & self->bitmask;
        // Repeats the value across a word so that whole words can be stored at once: the value 1
        // at 2 bits becomes 0x55555555.
        for (int shift = 32 - bpv; shift >= 0; shift -= bpv) {
            word |= v << shift;
        }
    }
    // Counts whole words, so the padding at the end of each row is overwritten too.
    size_t n = static_cast<size_t>(self->stride) * self->height;
    for (size_t i = 0; i < n; i++) {
        self->data[i] = word;
    }
}

displayio_area_t *displayio_bitmap_get_refresh_areas(displayio_bitmap_t *self, displayio_area_t *tail) {
    // Equal x edges mean that nothing changed. In that case, and for read-only bitmaps, the list
    // is returned as it came.
    if (self->dirty_area.x1 == self->dirty_area.x2 || self->read_only) {
        return tail;
    }
    // Puts the bitmap's own rectangle at the head of the list without copying it, so the bitmap
    // must stay alive and unchanged while the list is in use.
    self->dirty_area.next = tail;
    return &self->dirty_area;
}

void displayio_bitmap_finish_refresh(displayio_bitmap_t *self) {
    if (self->read_only) {
        return;
    }
    // Equal x edges are the empty mark tested in displayio_bitmap_get_refresh_areas, so the y
    // edges can stay as they are. Call this only after the areas have been drawn, or changes would
    // be lost.
    self->dirty_area.x1 = 0;
    self->dirty_area.x2 = 0;
}

zn_int_t common_hal_displayio_bitmap_get_buffer(displayio_bitmap_t *self, zn_buffer_info_t *bufinfo, zn_uint_t flags) {
    // A nonzero result refuses the request; read-only bitmaps can still be exported for reading.
    if ((flags & ZN_BUFFER_WRITE) && self->read_only) {
        return 1;
    }
    bufinfo->buf = self->data;
    // The length includes row padding. Writes made through this buffer do not touch the dirty
    // area, so the writer has to mark it.
    bufinfo->len = static_cast<size_t>(self->stride) * self->height * 4u;
    // Values of 8 bits or fewer are exposed as plain bytes, so packed pixels are not separated for
    // the reader.
    bufinfo->typecode = self->bits_per_value == 16 ? 'H' : (self->bits_per_value == 32 ? 'I' : 'B');
    return 0;
}
