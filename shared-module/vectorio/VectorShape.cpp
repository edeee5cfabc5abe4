// The vector shape: screen areas from the group's transform, the pixel-by-pixel fill and the
// refresh areas of a shape that moved or changed.
#include "shared-module/vectorio/VectorShape.h"

#include "py/runtime.h"
#include "shared-module/displayio/ColorConverter.h"
#include "shared-module/displayio/Palette.h"

// A group that no display has placed yet has no transform of its own (zero steps): the shape is
// then placed as outside a group.
static const displayio_buffer_transform_t *transform_of(const vectorio_vector_shape_t *self) {
    const displayio_buffer_transform_t *t = self->absolute_transform;
    return t != nullptr && t->dx != 0 && t->dy != 0 ? t : &null_transform;
}

// Turns each edge v into 1 - v. Together with the extra 1 that screen_area takes off the shift,
// the edge lands at origin - v; ascending edges come out in descending order.
static void mirror(int16_t *a, int16_t *b) {
    *a = static_cast<int16_t>(1 - *a);
    *b = static_cast<int16_t>(1 - *b);
}

// The shape's area on the screen, from its own area, its position and the transform.
static void screen_area(vectorio_vector_shape_t *self, displayio_area_t *out) {
    const displayio_buffer_transform_t *t = transform_of(self);
    displayio_area_t a;
    self->ishape.get_area(self->ishape.shape, &a);
    int32_t sx, sy;
    if (!t->transpose_xy) {
        sx = t->x + t->dx * self->x;
        sy = t->y + t->dy * self->y;
        // A negative step puts the area on the other side of its origin. With t->x 100, x 10, dx
        // -1 and a width of 5, sx is 90, the edges 0 and 5 become 1 and -4, sx drops to 89, and
        // the result runs from 85 up to but not including 90.
        if (t->dx < 1) {
            mirror(&a.x1, &a.x2);
            sx -= 1;
        }
        if (t->dy < 1) {
            mirror(&a.y1, &a.y2);
            sy -= 1;
        }
    } else {
        // With swapped axes the shape's y runs along the screen's x, so dx goes with self->y and
        // the y edges, and dy with self->x and the x edges.
        sx = t->x + t->dx * self->y;
        sy = t->y + t->dy * self->x;
        if (t->dx < 1) {
            mirror(&a.y1, &a.y2);
            sx -= 1;
        }
        if (t->dy < 1) {
            mirror(&a.x1, &a.x2);
            sy -= 1;
        }
        displayio_area_t s = {a.y1, a.x1, a.y2, a.x2, nullptr};
        a = s;
    }
    // Mirrored edges are in descending order here and have to be sorted before the area is stored
    // and compared.
    displayio_area_canon(&a);
    displayio_area_shift(&a, static_cast<int16_t>(sx), static_cast<int16_t>(sy));
    a.next = nullptr;
    *out = a;
}

// The inverse of screen_area for one pixel: subtracts the placed origin, then undoes a mirrored
// axis with -s - 1. With t->x 100, x 10 and dx -1, screen x 89 gives -1 and so shape x 0, and 85
// gives -5 and so 4. Change both functions together, or the fill samples points that do not match
// the area.
static void screen_to_shape(const vectorio_vector_shape_t *self, int32_t x, int32_t y, int16_t *out_x, int16_t *out_y) {
    const displayio_buffer_transform_t *t = transform_of(self);
    int32_t sx, sy;
    if (!t->transpose_xy) {
        sx = x - t->x - self->x * t->dx;
        sy = y - t->y - self->y * t->dy;
        if (t->dx <= 0) {
            sx = -sx - 1;
        }
        if (t->dy <= 0) {
            sy = -sy - 1;
        }
    } else {
        sx = y - t->y - self->x * t->dy;
        sy = x - t->x - self->y * t->dx;
        if (t->dx <= 0) {
            sy = -sy - 1;
        }
        if (t->dy <= 0) {
            sx = -sx - 1;
        }
    }
    *out_x = static_cast<int16_t>(sx);
    *out_y = static_cast<int16_t>(sy);
}

// The setters, the transform update and the shape's event all come through here. The place a moved
// shape leaves is added to ephemeral_dirty_area before current_area is overwritten, since it must
// be repainted too. Moving from x 0-5 to 10-15 and then 20-25 between refreshes leaves 0-15 as the
// vacated area and 20-25 as the current one.
void common_hal_vectorio_vector_shape_set_dirty(void *self_in) {
    vectorio_vector_shape_t *self = static_cast<vectorio_vector_shape_t *>(self_in);
    displayio_area_t now;
    screen_area(self, &now);
    if (!displayio_area_equal(&now, &self->current_area)) {
        if (displayio_area_empty(&self->ephemeral_dirty_area)) {
            displayio_area_copy(&self->current_area, &self->ephemeral_dirty_area);
        } else if (!displayio_area_empty(&self->current_area)) {
            displayio_area_union(&self->ephemeral_dirty_area, &self->current_area, &self->ephemeral_dirty_area);
        }
        displayio_area_copy(&now, &self->current_area);
    }
    // Set even when the area is unchanged, because a new shader, the hidden flag or a moved inner
    // point alters pixels without moving the edges.
    self->current_area_dirty = true;
}

vectorio_vector_shape_t *vectorio_vector_shape_new(zn_obj_t shape, vectorio_get_area_fun get_area,
                                                   vectorio_get_pixel_fun get_pixel, zn_obj_t pixel_shader, int16_t x, int16_t y) {
    vectorio_vector_shape_t *self = zn_obj_malloc<vectorio_vector_shape_t>(&vectorio_vector_shape_type);
    self->ishape = {shape, get_area, get_pixel};
    self->pixel_shader = pixel_shader;
    self->x = x;
    self->y = y;
    // The call to screen_area below reads the transform, the position and the shape's get_area, so
    // these are set first, and the shape must already have its geometry.
    self->absolute_transform = nullptr;
    self->ephemeral_dirty_area = {0, 0, 0, 0, nullptr};
    self->current_area = {0, 0, 0, 0, nullptr};
    self->current_area_dirty = false;
    self->hidden = false;
    self->in_group = false;
    screen_area(self, &self->current_area);
    self->current_area_dirty = true;
    return self;
}

// Takes screen coordinates and asks the shape alone, so neither the hidden flag nor a transparent
// colour affects the answer.
bool common_hal_vectorio_vector_shape_contains(vectorio_vector_shape_t *self, int16_t x, int16_t y) {
    int16_t sx, sy;
    screen_to_shape(self, x, y, &sx, &sy);
    return self->ishape.get_pixel(self->ishape.shape, sx, sy) != 0;
}

void common_hal_vectorio_vector_shape_set_x(vectorio_vector_shape_t *self, int16_t x) {
    if (self->x != x) {
        self->x = x;
        common_hal_vectorio_vector_shape_set_dirty(self);
    }
}

void common_hal_vectorio_vector_shape_set_y(vectorio_vector_shape_t *self, int16_t y) {
    if (self->y != y) {
        self->y = y;
        common_hal_vectorio_vector_shape_set_dirty(self);
    }
}

void common_hal_vectorio_vector_shape_set_hidden(vectorio_vector_shape_t *self, bool hidden) {
    self->hidden = hidden;
    common_hal_vectorio_vector_shape_set_dirty(self);
}

void common_hal_vectorio_vector_shape_set_pixel_shader(vectorio_vector_shape_t *self, zn_obj_t shader) {
    self->pixel_shader = shader;
    common_hal_vectorio_vector_shape_set_dirty(self);
}

void vectorio_event_attach(vectorio_event_t *event, vectorio_vector_shape_t *obj) {
    if (event->obj != nullptr) {
        zn_raise_TypeError(ZN_ERROR_TEXT("can only have one parent"));
    }
    event->obj = obj;
    event->event = reinterpret_cast<void (*)(vectorio_vector_shape_t *)>(common_hal_vectorio_vector_shape_set_dirty);
}

void vectorio_event_fire(const vectorio_event_t *event) {
    // A shape with no vector shape attached has nobody to notify, so it can be changed before
    // vectorio_event_attach.
    if (event->obj != nullptr) {
        event->event(event->obj);
    }
}

// The colour of shape value v (colour index + 1); false when it is not opaque.
static bool shade(vectorio_vector_shape_t *self, const _displayio_colorspace_t *cs, uint32_t v, int32_t x, int32_t y,
                  uint32_t *colour) {
    displayio_input_pixel_t in = {v - 1, static_cast<uint16_t>(x), static_cast<uint16_t>(y), 0, 0, 0};
    displayio_output_pixel_t out = {0, true};
    if (zn_obj_is_type(self->pixel_shader, &displayio_palette_type)) {
        displayio_palette_get_color(static_cast<displayio_palette_t *>(ZN_OBJ_TO_PTR(self->pixel_shader)), cs, &in, &out);
    } else if (zn_obj_is_type(self->pixel_shader, &displayio_colorconverter_type)) {
        displayio_colorconverter_convert(static_cast<displayio_colorconverter_t *>(ZN_OBJ_TO_PTR(self->pixel_shader)), cs, &in, &out);
    } else {
        out.opaque = false;
    }
    *colour = out.pixel;
    return out.opaque;
}

// Draws the part of the shape that lies in area. The result is true only if each pixel of area was
// already taken or gets an opaque colour here; a hidden shape or one outside area writes nothing
// and returns false.
static bool vector_shape_fill_area(void *self_in, const _displayio_colorspace_t *cs, const displayio_area_t *area, uint32_t *mask,
                                   uint32_t *buffer) {
    vectorio_vector_shape_t *self = static_cast<vectorio_vector_shape_t *>(self_in);
    displayio_area_t overlap;
    if (self->hidden || !displayio_area_compute_overlap(area, &self->current_area, &overlap)) {
        return false;
    }
    bool full = displayio_area_equal(&overlap, area);
    uint32_t width = displayio_area_width(area);
    for (int32_t y = overlap.y1; y < overlap.y2; y++) {
        // Mask and buffer are indexed from the corner of area, not of the overlap. For an area at
        // (10, 20) that is 40 wide, pixel (12, 21) has index 1 * 40 + 2 = 42, which is bit 10 of
        // mask word 1.
        uint32_t index = static_cast<uint32_t>(y - area->y1) * width + static_cast<uint32_t>(overlap.x1 - area->x1);
        for (int32_t x = overlap.x1; x < overlap.x2; x++, index++) {
            uint32_t bit = 1u << (index & 31u);
            // A set bit means the pixel was drawn earlier: it is left alone and counts as covered,
            // so full keeps its value.
            if (mask[index >> 5] & bit) {
                continue;
            }
            int16_t sx, sy;
            screen_to_shape(self, x, y, &sx, &sy);
            uint32_t v = self->ishape.get_pixel(self->ishape.shape, sx, sy);
            if (v == 0) {
                full = false;
                continue;
            }
            uint32_t colour;
            if (!shade(self, cs, v, x, y, &colour)) {
                full = false;
            }
            mask[index >> 5] |= bit;
            displayio_store_pixel(cs, buffer, index, width, colour);
        }
    }
    return full;
}

static bool vector_shape_get_dirty_area(void *self_in, displayio_area_t *out) {
    vectorio_vector_shape_t *self = static_cast<vectorio_vector_shape_t *>(self_in);
    out->x1 = out->x2 = 0;
    displayio_area_union(&self->ephemeral_dirty_area, &self->current_area, out);
    return true;
}

static void vector_shape_update_transform(void *self_in, const displayio_buffer_transform_t *transform) {
    vectorio_vector_shape_t *self = static_cast<vectorio_vector_shape_t *>(self_in);
    // The pointer is kept, not a copy, so the transform must outlive its use here. Later changes
    // to its values reach current_area only when the shape is next marked dirty.
    self->absolute_transform = transform;
    common_hal_vectorio_vector_shape_set_dirty(self);
}

static bool shader_needs_refresh(zn_obj_t shader) {
    if (zn_obj_is_type(shader, &displayio_palette_type)) {
        return displayio_palette_needs_refresh(static_cast<displayio_palette_t *>(ZN_OBJ_TO_PTR(shader)));
    }
    return false;
}

static void vector_shape_finish_refresh(void *self_in) {
    vectorio_vector_shape_t *self = static_cast<vectorio_vector_shape_t *>(self_in);
    if (!displayio_area_empty(&self->ephemeral_dirty_area) || self->current_area_dirty) {
        self->ephemeral_dirty_area = {0, 0, 0, 0, nullptr};
        self->current_area_dirty = false;
        self->current_area.next = nullptr;
        if (zn_obj_is_type(self->pixel_shader, &displayio_palette_type)) {
            displayio_palette_finish_refresh(static_cast<displayio_palette_t *>(ZN_OBJ_TO_PTR(self->pixel_shader)));
        }
    }
}

// Puts the shape's areas in front of the list at tail and returns the new head. The nodes are the
// shape's own fields, so the list is valid only until vector_shape_finish_refresh resets them.
static displayio_area_t *vector_shape_get_refresh_areas(void *self_in, displayio_area_t *tail) {
    vectorio_vector_shape_t *self = static_cast<vectorio_vector_shape_t *>(self_in);
    displayio_area_t *e = &self->ephemeral_dirty_area, *c = &self->current_area;
    if (!self->current_area_dirty && !shader_needs_refresh(self->pixel_shader)) {
        if (displayio_area_empty(e)) {
            return tail;
        }
        e->next = tail;
        return e;
    }
    if (displayio_area_empty(e)) {
        // A palette change alone arrives with this flag clear. Setting it lets
        // vector_shape_finish_refresh pass its test and reach displayio_palette_finish_refresh.
        self->current_area_dirty = true;
        c->next = tail;
        return c;
    }
    displayio_area_t u, o;
    displayio_area_union(e, c, &u);
    uint32_t overlap = displayio_area_compute_overlap(e, c, &o) ? displayio_area_size(&o) : 0;
    uint32_t es = displayio_area_size(e), cs = displayio_area_size(c);
    // Counts the pixels of the union that neither area covers. Two 10 by 10 squares at x 0 and 5
    // give 50 + 150 - 200 = 0 and are merged; at x 0 and 30 they give 0 + 400 - 200 = 200, more
    // than the smaller square's 100, and stay separate.
    int64_t waste = static_cast<int64_t>(overlap) + displayio_area_size(&u) - es - cs;
    if (waste > static_cast<int64_t>(es < cs ? es : cs)) {
        c->next = tail;
        e->next = c;
        return e;
    }
    // The union goes into the ephemeral area because current_area must keep the shape's true
    // extent: it clips the fill and is compared in set_dirty.
    displayio_area_copy(&u, e);
    e->next = tail;
    return e;
}

// Returning the old value lets the caller notice a shape that was already in a group.
static bool vector_shape_set_in_group(void *self_in, bool in_group) {
    vectorio_vector_shape_t *self = static_cast<vectorio_vector_shape_t *>(self_in);
    bool was = self->in_group;
    self->in_group = in_group;
    return was;
}

// Entries are matched by position, so their order must follow the fields of the struct.
const vectorio_draw_protocol_impl_t vectorio_vector_shape_draw_protocol_impl = {
    vector_shape_fill_area,        vector_shape_get_dirty_area,    vector_shape_update_transform,
    vector_shape_finish_refresh,   vector_shape_get_refresh_areas, common_hal_vectorio_vector_shape_set_dirty,
    vector_shape_set_in_group,
};

ZN_DEFINE_CONST_OBJ_TYPE(vectorio_vector_shape_type, ZN_QSTR_VectorShape, ZN_TYPE_FLAG_NONE);
