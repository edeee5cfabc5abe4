// The port's pins: one constant object per GPIO line of the chip (ports P0, P1 and P2), built from
// the board description (ports/zephyr-vq/boards/nordic_nrf54l15dk/pins.txt), and the
// claiming operations, which claim nothing on this port (any number of objects may drive a line).
#pragma once

#include <zephyr/device.h>

#include "py/obj.h"

typedef struct _mcu_pin_obj_t {
    zn_obj_base_t base;
    const struct device *port; // the GPIO controller of the line's port
    uint8_t number;            // line within the port
} mcu_pin_obj_t;

// pin_P0_00 ... pin_P2_10, generated from the board description.
#include "genhdr/board_pins.generated.h"

// The table of microcontroller.pin: every line by its port name, in port and line order.
extern const zn_obj_dict_t mcu_pin_globals;

void reset_all_pins(void);
void claim_pin(const mcu_pin_obj_t *pin);
void reset_pin(const mcu_pin_obj_t *pin);
void common_hal_reset_pin(const mcu_pin_obj_t *pin);
void common_hal_never_reset_pin(const mcu_pin_obj_t *pin);
bool common_hal_mcu_pin_is_free(const mcu_pin_obj_t *pin);
