// vectorio's shapes: each answers its area and the value at a point (0 outside, else the stored
// colour index + 1) and owns one vector shape.
#pragma once

#include "shared-module/vectorio/VectorShape.h"

// The part every shape starts with, which the shared members use.
typedef struct {
    zn_obj_base_t base;
    vectorio_event_t on_dirty;
    vectorio_vector_shape_t *draw_protocol_instance;
    uint16_t color_index; // stored + 1
} vectorio_shape_header_t;

typedef struct {
    vectorio_shape_header_t head;
    uint16_t radius;
} vectorio_circle_t;

typedef struct {
    vectorio_shape_header_t head;
    uint16_t width;
    uint16_t height;
} vectorio_rectangle_t;

typedef struct {
    vectorio_shape_header_t head;
    int16_t *points_list; // x, y pairs
    uint16_t len;         // int16 values
} vectorio_polygon_t;

extern const zn_obj_type_t vectorio_circle_type;
extern const zn_obj_type_t vectorio_rectangle_type;
extern const zn_obj_type_t vectorio_polygon_type;

void common_hal_vectorio_circle_get_area(zn_obj_t self, displayio_area_t *out);
uint32_t common_hal_vectorio_circle_get_pixel(zn_obj_t self, int16_t x, int16_t y);
void common_hal_vectorio_rectangle_get_area(zn_obj_t self, displayio_area_t *out);
uint32_t common_hal_vectorio_rectangle_get_pixel(zn_obj_t self, int16_t x, int16_t y);
void common_hal_vectorio_polygon_get_area(zn_obj_t self, displayio_area_t *out);
uint32_t common_hal_vectorio_polygon_get_pixel(zn_obj_t self, int16_t x, int16_t y);
// Replaces the points from a list of (x, y) tuples; on a bad point the polygon is left empty.
void common_hal_vectorio_polygon_set_points(vectorio_polygon_t *self, zn_obj_t points);
zn_obj_t common_hal_vectorio_polygon_get_points(vectorio_polygon_t *self);
