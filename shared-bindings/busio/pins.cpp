// Pin arguments of the bus constructors (see pins.h).
#include "shared-bindings/busio/pins.h"

#include "py/runtime.h"

void busio_validate_free_pin(zn_obj_t obj, qstr arg_name) {}

bool busio_validate_free_pin_or_none(zn_obj_t obj, qstr arg_name) { return obj != zn_const_none; }
