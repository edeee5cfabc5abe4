// The layer tree's node, and the draw protocol through which other layer types take part.
#pragma once

#include "py/obj.h"
#include "shared-module/displayio/ColorConverter.h"
#include "shared-module/displayio/area.h"

typedef struct _displayio_group_t displayio_group_t;
struct _displayio_group_t {
    zn_obj_base_t base;
    zn_obj_t members; // a list, bottom layer first
    displayio_buffer_transform_t absolute_transform;
    displayio_area_t dirty_area;
    displayio_group_t *parent; // the enclosing group, so cycles and depth are checked when adding
    int16_t x;
    int16_t y;
    uint16_t scale;
    bool item_removed : 1;
    bool in_group : 1;
    bool hidden : 1;
    bool hidden_by_parent : 1;
    bool readonly : 1;
};

// The deepest nesting of groups a display tree may have: the refresh walks the tree recursively.
#define DISPLAYIO_GROUP_MAX_DEPTH (32)

typedef struct {
    bool (*draw_fill_area)(void *self, const _displayio_colorspace_t *colorspace, const displayio_area_t *area,
                           uint32_t *mask, uint32_t *buffer);
    bool (*draw_get_dirty_area)(void *self, displayio_area_t *area);
    void (*draw_update_transform)(void *self, const displayio_buffer_transform_t *transform);
    void (*draw_finish_refresh)(void *self);
    displayio_area_t *(*draw_get_refresh_areas)(void *self, displayio_area_t *tail);
    void (*draw_set_dirty)(void *self);
    bool (*draw_set_in_group)(void *self, bool in_group);
} vectorio_draw_protocol_impl_t;

typedef struct {
    uint16_t name; // ZN_QSTR_protocol_draw
    void *(*draw_get_protocol_self)(zn_obj_t self);
    const vectorio_draw_protocol_impl_t *draw_protocol_impl;
} vectorio_draw_protocol_t;

extern const zn_obj_type_t displayio_group_type;

void common_hal_displayio_group_construct(displayio_group_t *self, uint32_t scale, int16_t x, int16_t y);
void displayio_group_update_transform(displayio_group_t *self, const displayio_buffer_transform_t *parent_transform);
void common_hal_displayio_group_set_x(displayio_group_t *self, int16_t x);
void common_hal_displayio_group_set_y(displayio_group_t *self, int16_t y);
void common_hal_displayio_group_set_scale(displayio_group_t *self, uint32_t scale);
void common_hal_displayio_group_set_hidden(displayio_group_t *self, bool hidden);
void displayio_group_set_hidden_by_parent(displayio_group_t *self, bool hidden);
int16_t common_hal_displayio_group_get_x(displayio_group_t *self);
int16_t common_hal_displayio_group_get_y(displayio_group_t *self);
uint32_t common_hal_displayio_group_get_scale(displayio_group_t *self);
bool common_hal_displayio_group_get_hidden(displayio_group_t *self);
void common_hal_displayio_group_insert(displayio_group_t *self, size_t index, zn_obj_t layer);
zn_obj_t common_hal_displayio_group_pop(displayio_group_t *self, size_t index);
void common_hal_displayio_group_set(displayio_group_t *self, size_t index, zn_obj_t layer);
zn_int_t common_hal_displayio_group_index(displayio_group_t *self, zn_obj_t layer);
zn_obj_t common_hal_displayio_group_get(displayio_group_t *self, size_t index);
size_t common_hal_displayio_group_get_len(displayio_group_t *self);
bool displayio_group_fill_area(displayio_group_t *self, const _displayio_colorspace_t *colorspace,
                               const displayio_area_t *area, uint32_t *mask, uint32_t *buffer);
displayio_area_t *displayio_group_get_refresh_areas(displayio_group_t *self, displayio_area_t *tail);
void displayio_group_finish_refresh(displayio_group_t *self);
bool displayio_group_get_previous_area(displayio_group_t *self, displayio_area_t *out);
// Removes the group from the group that holds it (a system group leaving a program's group
// before the program's heap goes away).
void displayio_group_leave_parent(displayio_group_t *self);
