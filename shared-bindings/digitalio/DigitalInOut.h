// digitalio.DigitalInOut and its implementation layer, which the firmware's own drivers (status
// LED, BOOT button, chip selects, display control lines) call directly; and the DigitalInOut
// protocol that turns a Pin argument into a private DigitalInOut.
#pragma once

#include "ports/zephyr-vq/common-hal/digitalio/DigitalInOut.h"
#include "py/obj.h"

typedef enum {
    DIGITALINOUT_OK = 0,
    DIGITALINOUT_PIN_BUSY = 1,
    DIGITALINOUT_INVALID_PULL = 2,
} digitalinout_result_t;

extern const zn_obj_type_t digitalio_digitalinout_type;

digitalinout_result_t common_hal_digitalio_digitalinout_construct(digitalio_digitalinout_obj_t *self, const mcu_pin_obj_t *pin);
void common_hal_digitalio_digitalinout_deinit(digitalio_digitalinout_obj_t *self);
bool common_hal_digitalio_digitalinout_deinited(digitalio_digitalinout_obj_t *self);
digitalinout_result_t common_hal_digitalio_digitalinout_switch_to_input(digitalio_digitalinout_obj_t *self, digitalio_pull_t pull);
digitalinout_result_t common_hal_digitalio_digitalinout_switch_to_output(digitalio_digitalinout_obj_t *self, bool value,
                                                                         digitalio_drive_mode_t drive_mode);
digitalio_direction_t common_hal_digitalio_digitalinout_get_direction(digitalio_digitalinout_obj_t *self);
void common_hal_digitalio_digitalinout_set_value(digitalio_digitalinout_obj_t *self, bool value);
bool common_hal_digitalio_digitalinout_get_value(digitalio_digitalinout_obj_t *self);
digitalinout_result_t common_hal_digitalio_digitalinout_set_drive_mode(digitalio_digitalinout_obj_t *self,
                                                                       digitalio_drive_mode_t drive_mode);
digitalio_drive_mode_t common_hal_digitalio_digitalinout_get_drive_mode(digitalio_digitalinout_obj_t *self);
digitalinout_result_t common_hal_digitalio_digitalinout_set_pull(digitalio_digitalinout_obj_t *self, digitalio_pull_t pull);
digitalio_pull_t common_hal_digitalio_digitalinout_get_pull(digitalio_digitalinout_obj_t *self);
const mcu_pin_obj_t *common_hal_digitalio_validate_pin(zn_obj_t obj);

// The DigitalInOut protocol (display buses, SD card). *out_owns_pin tells whether the caller got
// a new object that it must deinit and free (velvaneio_free_obj); with allow_none, None (or a
// null pin) gives None. Allocated on the port heap when use_port_allocation (the object then
// outlives the program run), else on the collected heap.
zn_obj_t digitalinout_protocol_from_pin(zn_obj_t obj, qstr arg_name, bool allow_none, bool use_port_allocation,
                                        bool *out_owns_pin);
void digitalinout_switch_to_output(zn_obj_t obj, bool value, digitalio_drive_mode_t drive_mode);
int digitalinout_set_value(zn_obj_t obj, bool value);
void digitalinout_deinit(zn_obj_t obj);
