// The port's pins: one constant object per GPIO line of the chip (ports P0, P1 and P2), and the
// claiming operations, which claim nothing on this port (any number of objects may drive a line).
#pragma once

#include <zephyr/device.h>

#include "py/obj.h"

typedef struct _mcu_pin_obj_t {
    zn_obj_base_t base;
    const struct device *port; // the GPIO controller of the line's port
    uint8_t number;            // line within the port
} mcu_pin_obj_t;

extern const mcu_pin_obj_t pin_P0_00;
extern const mcu_pin_obj_t pin_P0_01;
extern const mcu_pin_obj_t pin_P0_02;
extern const mcu_pin_obj_t pin_P0_03;
extern const mcu_pin_obj_t pin_P0_04;
extern const mcu_pin_obj_t pin_P0_05;
extern const mcu_pin_obj_t pin_P0_06;
extern const mcu_pin_obj_t pin_P1_00;
extern const mcu_pin_obj_t pin_P1_01;
extern const mcu_pin_obj_t pin_P1_02;
extern const mcu_pin_obj_t pin_P1_03;
extern const mcu_pin_obj_t pin_P1_04;
extern const mcu_pin_obj_t pin_P1_05;
extern const mcu_pin_obj_t pin_P1_06;
extern const mcu_pin_obj_t pin_P1_07;
extern const mcu_pin_obj_t pin_P1_08;
extern const mcu_pin_obj_t pin_P1_09;
extern const mcu_pin_obj_t pin_P1_10;
extern const mcu_pin_obj_t pin_P1_11;
extern const mcu_pin_obj_t pin_P1_12;
extern const mcu_pin_obj_t pin_P1_13;
extern const mcu_pin_obj_t pin_P1_14;
extern const mcu_pin_obj_t pin_P1_15;
extern const mcu_pin_obj_t pin_P1_16;
extern const mcu_pin_obj_t pin_P2_00;
extern const mcu_pin_obj_t pin_P2_01;
extern const mcu_pin_obj_t pin_P2_02;
extern const mcu_pin_obj_t pin_P2_03;
extern const mcu_pin_obj_t pin_P2_04;
extern const mcu_pin_obj_t pin_P2_05;
extern const mcu_pin_obj_t pin_P2_06;
extern const mcu_pin_obj_t pin_P2_07;
extern const mcu_pin_obj_t pin_P2_08;
extern const mcu_pin_obj_t pin_P2_09;
extern const mcu_pin_obj_t pin_P2_10;

// The table of microcontroller.pin: every line by its port name, in port and line order.
extern const zn_obj_dict_t mcu_pin_globals;

void reset_all_pins(void);
void claim_pin(const mcu_pin_obj_t *pin);
void reset_pin(const mcu_pin_obj_t *pin);
void common_hal_reset_pin(const mcu_pin_obj_t *pin);
void common_hal_never_reset_pin(const mcu_pin_obj_t *pin);
bool common_hal_mcu_pin_is_free(const mcu_pin_obj_t *pin);
