// microcontroller.Pin: the class of the constant pin objects, the pin validators that every
// hardware constructor calls, and a pin's name and printed form.
#pragma once

#include "ports/zephyr-vq/common-hal/microcontroller/Pin.h"
#include "py/obj.h"

extern const zn_obj_type_t mcu_pin_type;
// The microcontroller.pin module.
extern const zn_obj_module_t mcu_pin_module;

// TypeError unless obj is a Pin; returns the pin.
const mcu_pin_obj_t *validate_obj_is_pin(zn_obj_t obj, qstr arg_name);
// A Pin that is not in use (ValueError "%q in use" otherwise).
const mcu_pin_obj_t *validate_obj_is_free_pin(zn_obj_t obj, qstr arg_name);
// As validate_obj_is_free_pin; None gives a null pin.
const mcu_pin_obj_t *validate_obj_is_free_pin_or_none(zn_obj_t obj, qstr arg_name);
// A null pin passes; a busy pin raises ValueError "%q in use".
void assert_pin_free(const mcu_pin_obj_t *pin);

// The pin's name: the first board entry that holds it (package 0, module "board"), else its
// microcontroller.pin entry (package "microcontroller", module "pin").
void get_pin_name(const mcu_pin_obj_t *self, qstr *package, qstr *module, qstr *name);
void shared_bindings_microcontroller_pin_print(const zn_print_t *print, zn_obj_t self_in, zn_print_kind_t kind);
