// digitalio.Direction, DriveMode and Pull: constant members without a value, told apart by identity.
#pragma once

#include "ports/zephyr-vq/common-hal/digitalio/DigitalInOut.h"
#include "py/obj.h"

typedef struct _digitalio_enum_member_t {
    zn_obj_base_t base;
} digitalio_enum_member_t;

extern const zn_obj_type_t digitalio_direction_type;
extern const digitalio_enum_member_t digitalio_direction_input_obj;
extern const digitalio_enum_member_t digitalio_direction_output_obj;

extern const zn_obj_type_t digitalio_drive_mode_type;
extern const digitalio_enum_member_t digitalio_drive_mode_push_pull_obj;
extern const digitalio_enum_member_t digitalio_drive_mode_open_drain_obj;

extern const zn_obj_type_t digitalio_pull_type;
extern const digitalio_enum_member_t digitalio_pull_up_obj;
extern const digitalio_enum_member_t digitalio_pull_down_obj;

// Pull.UP, Pull.DOWN or None (PULL_NONE); anything else raises the TypeError that names Pull and None.
digitalio_pull_t validate_pull(zn_obj_t obj, qstr arg_name);
zn_obj_t digitalio_pull_to_obj(digitalio_pull_t pull);
