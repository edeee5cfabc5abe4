// The bitmaptools module.
#pragma once

#include "py/obj.h"
#include "py/runtime.h"
#include "shared-module/bitmaptools/__init__.h"

extern const zn_obj_module_t bitmaptools_module;

// obj must be exactly a live displayio.Bitmap (named arg_name in the TypeError).
displayio_bitmap_t *bitmaptools_validate_bitmap(zn_obj_t obj, qstr arg_name);
// x1..x2 and y1..y2 as exclusive ranges within width and height; x2 or y2 None means the edge.
bitmaptools_rect_t bitmaptools_validate_coord_range_pair(const zn_arg_val_t *x1, const zn_arg_val_t *y1,
                                                         const zn_arg_val_t *x2, const zn_arg_val_t *y2, int width,
                                                         int height);
// An optional index (a skip value): None sets *none.
uint32_t bitmaptools_optional_index(zn_obj_t obj, bool *none);
