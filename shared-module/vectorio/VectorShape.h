// The engine shared by vectorio's shapes: it takes part in a Group through the draw protocol,
// asks its shape which colour index lies at each point and keeps the areas to repaint.
#pragma once

#include "py/obj.h"
#include "shared-module/displayio/Group.h"

typedef void (*vectorio_get_area_fun)(zn_obj_t shape, displayio_area_t *out);
typedef uint32_t (*vectorio_get_pixel_fun)(zn_obj_t shape, int16_t x, int16_t y);

typedef struct {
    zn_obj_t shape;
    vectorio_get_area_fun get_area;
    vectorio_get_pixel_fun get_pixel;
} vectorio_ishape_t;

typedef struct {
    zn_obj_base_t base;
    vectorio_ishape_t ishape;
    zn_obj_t pixel_shader;
    int16_t x;
    int16_t y;
    const displayio_buffer_transform_t *absolute_transform;
    displayio_area_t ephemeral_dirty_area;
    displayio_area_t current_area;
    bool current_area_dirty;
    bool hidden;
    bool in_group;
} vectorio_vector_shape_t;

// The shape's notification of a change (a shape can belong to one vector shape).
typedef struct {
    vectorio_vector_shape_t *obj;
    void (*event)(vectorio_vector_shape_t *obj);
} vectorio_event_t;

extern const zn_obj_type_t vectorio_vector_shape_type;
extern const vectorio_draw_protocol_impl_t vectorio_vector_shape_draw_protocol_impl;

vectorio_vector_shape_t *vectorio_vector_shape_new(zn_obj_t shape, vectorio_get_area_fun get_area,
                                                   vectorio_get_pixel_fun get_pixel, zn_obj_t pixel_shader, int16_t x, int16_t y);
void common_hal_vectorio_vector_shape_set_dirty(void *self);
bool common_hal_vectorio_vector_shape_contains(vectorio_vector_shape_t *self, int16_t x, int16_t y);
void common_hal_vectorio_vector_shape_set_x(vectorio_vector_shape_t *self, int16_t x);
void common_hal_vectorio_vector_shape_set_y(vectorio_vector_shape_t *self, int16_t y);
void common_hal_vectorio_vector_shape_set_hidden(vectorio_vector_shape_t *self, bool hidden);
void common_hal_vectorio_vector_shape_set_pixel_shader(vectorio_vector_shape_t *self, zn_obj_t shader);
// Sets the shape's event once; a second owner raises TypeError.
void vectorio_event_attach(vectorio_event_t *event, vectorio_vector_shape_t *obj);
void vectorio_event_fire(const vectorio_event_t *event);

// The band store of the TileGrid fill, shared with the shapes.
void displayio_store_pixel(const _displayio_colorspace_t *colorspace, uint32_t *buffer, uint32_t offset, uint32_t area_width,
                           uint32_t pixel);
