// Pin arguments of the bus constructors (see pins.h).
#include "shared-bindings/busio/pins.h"

#include "shared-bindings/microcontroller/Pin.h"

void busio_validate_free_pin(zn_obj_t obj, qstr arg_name) { validate_obj_is_free_pin(obj, arg_name); }

bool busio_validate_free_pin_or_none(zn_obj_t obj, qstr arg_name) {
    return validate_obj_is_free_pin_or_none(obj, arg_name) != nullptr;
}
