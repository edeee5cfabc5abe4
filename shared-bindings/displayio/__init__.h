// The displayio module.
#pragma once

#include "py/obj.h"
#include "py/map.h"

extern const zn_obj_module_t displayio_module;

typedef struct _displayio_group_t displayio_group_t;
// The value given to a display's root_group: None (null) or a Group (or a subclass of one);
// anything else raises TypeError.
displayio_group_t *displayio_root_group_arg(zn_obj_t group_in);

// The keywords of a display's refresh(): target_frames_per_second (None or 0: no target) and
// minimum_frames_per_second (0: none), as milliseconds per frame (DISPLAYIO_NO_TARGET, UINT32_MAX).
void displayio_parse_refresh_pace(size_t n_args, const zn_obj_t *pos_args, zn_map_t *kw_args, uint32_t *target_ms,
                                  uint32_t *max_ms);
