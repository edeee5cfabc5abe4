// The geometry of Circle, Rectangle and Polygon.
#include "shared-module/vectorio/shapes.h"

#include "py/objlist.h"
#include "py/runtime.h"

// The cast checks nothing, so T must be the struct the object was created with.
template <typename T>
static T *shape_of(zn_obj_t self) {
    return static_cast<T *>(ZN_OBJ_TO_PTR(self));
}

// Edges are relative to the centre, with x2 and y2 exclusive. Radius 3 gives -4 to 4 while
// get_pixel fills -3 to 3, so there is one spare row and column on the low side.
void common_hal_vectorio_circle_get_area(zn_obj_t self, displayio_area_t *out) {
    int16_t r = static_cast<int16_t>(shape_of<vectorio_circle_t>(self)->radius);
    *out = {static_cast<int16_t>(-r - 1), static_cast<int16_t>(-r - 1), static_cast<int16_t>(r + 1), static_cast<int16_t>(r + 1),
            nullptr};
}

uint32_t common_hal_vectorio_circle_get_pixel(zn_obj_t self_in, int16_t x, int16_t y) {
    vectorio_circle_t *self = shape_of<vectorio_circle_t>(self_in);
    int32_t r = self->radius, ax = x < 0 ? -x : x, ay = y < 0 ? -y : y;
    // A point with ax + ay <= r is inside without any multiplication. With r 5, (3, 4) fails that
    // test but passes 25 <= 25, and (4, 4) fails with 32.
    if (r >= ax + ay || (ax <= r && ay <= r && ax * ax + ay * ay <= r * r)) {
        return self->head.color_index;
    }
    return 0;
}

void common_hal_vectorio_rectangle_get_area(zn_obj_t self_in, displayio_area_t *out) {
    vectorio_rectangle_t *self = shape_of<vectorio_rectangle_t>(self_in);
    *out = {0, 0, static_cast<int16_t>(self->width), static_cast<int16_t>(self->height), nullptr};
}

uint32_t common_hal_vectorio_rectangle_get_pixel(zn_obj_t self_in, int16_t x, int16_t y) {
    vectorio_rectangle_t *self = shape_of<vectorio_rectangle_t>(self_in);
    // The far edges are exclusive, as in the area: width 4 covers x 0 to 3.
    if (x >= 0 && y >= 0 && x < self->width && y < self->height) {
        return self->head.color_index;
    }
    return 0;
}

void common_hal_vectorio_polygon_get_area(zn_obj_t self_in, displayio_area_t *out) {
    vectorio_polygon_t *self = shape_of<vectorio_polygon_t>(self_in);
    *out = {0, 0, 0, 0, nullptr};
    if (self->len < 2) {
        return;
    }
    int16_t *p = self->points_list;
    *out = {p[0], p[1], p[0], p[1], nullptr};
    // The largest coordinates serve as exclusive edges, which fits get_pixel: a square from (0, 0)
    // to (4, 4) is filled from 0 to 3 on both axes.
    for (uint16_t i = 2; i + 1 < self->len; i += 2) {
        out->x1 = p[i] < out->x1 ? p[i] : out->x1;
        out->x2 = p[i] > out->x2 ? p[i] : out->x2;
        out->y1 = p[i + 1] < out->y1 ? p[i + 1] : out->y1;
        out->y2 = p[i + 1] > out->y2 ? p[i + 1] : out->y2;
    }
}

// Winding number of the point around the closed polygon: nonzero inside.
uint32_t common_hal_vectorio_polygon_get_pixel(zn_obj_t self_in, int16_t x, int16_t y) {
    vectorio_polygon_t *self = shape_of<vectorio_polygon_t>(self_in);
    if (self->len < 6) {
        return 0;
    }
    const int16_t *p = self->points_list;
    int winding = 0;
    int64_t px = x, py = y;
    for (uint16_t i = 0; i + 1 < self->len; i += 2) {
        // The last point wraps round to the first, which closes the outline.
        uint16_t j = static_cast<uint16_t>((i + 2) % self->len);
        int64_t x1 = p[i], y1 = p[i + 1], x2 = p[j], y2 = p[j + 1];
        // The sign tells on which side of the edge the point lies. Differences can reach 65535, so
        // the products need 64 bits.
        int64_t side = (x2 - x1) * (py - y1) - (px - x1) * (y2 - y1);
        // An edge includes its end with the smaller y and excludes the other, so a vertex shared
        // by two edges is not counted twice.
        if (y1 <= py) {
            if (y2 > py && side > 0) {
                winding++;
            }
        } else if (y2 <= py && side < 0) {
            winding--;
        }
    }
    return winding != 0 ? self->head.color_index : 0;
}

static int16_t coordinate(zn_obj_t v, qstr name) {
    zn_int_t i = zn_arg_validate_type_int(v, name);
    return static_cast<int16_t>(zn_arg_validate_int_range(i, -32768, 32767, name));
}

void common_hal_vectorio_polygon_set_points(vectorio_polygon_t *self, zn_obj_t points) {
    zn_arg_validate_type(points, &zn_type_list, ZN_QSTR_points);
    size_t n;
    zn_obj_t *items;
    zn_obj_get_array(points, &n, &items);
    if (n < 3) {
        zn_raise_TypeError(ZN_ERROR_TEXT("Polygon needs at least 3 points"));
    }
    // Keeps the 2 * n stored values within the uint16_t length: 65534 at most.
    if (n > 32767) {
        zn_raise_ValueError_varg(ZN_ERROR_TEXT("Invalid %q"), ZN_QSTR_points);
    }
    int16_t *list = static_cast<int16_t *>(m_malloc(n * 2 * sizeof(int16_t)));
    self->points_list = list;
    // Stays zero while the list is filled, so an exception on a bad point leaves no half-written
    // values in use.
    self->len = 0;
    for (size_t i = 0; i < n; i++) {
        zn_obj_t point = zn_arg_validate_type(items[i], &zn_type_tuple, ZN_QSTR_point);
        size_t pn;
        zn_obj_t *xy;
        zn_obj_get_array(point, &pn, &xy);
        zn_arg_validate_length(pn, 2, ZN_QSTR_point);
        list[2 * i] = coordinate(xy[0], ZN_QSTR_x);
        list[2 * i + 1] = coordinate(xy[1], ZN_QSTR_y);
    }
    self->len = static_cast<uint16_t>(2 * n);
    // Fired after the length is set, because an attached vector shape asks for the new area at
    // once.
    vectorio_event_fire(&self->head.on_dirty);
}

zn_obj_t common_hal_vectorio_polygon_get_points(vectorio_polygon_t *self) {
    zn_obj_t list = zn_obj_new_list(0, nullptr);
    for (uint16_t i = 0; i + 1 < self->len; i += 2) {
        zn_obj_t xy[2] = {ZN_OBJ_NEW_SMALL_INT(self->points_list[i]), ZN_OBJ_NEW_SMALL_INT(self->points_list[i + 1])};
        zn_obj_list_append(list, zn_obj_new_tuple(2, xy));
    }
    return list;
}
