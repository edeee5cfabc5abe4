// Pin arguments of the bus constructors. The buses of this board come from the devicetree, so
// the constructors only validate their pins before they refuse.
#pragma once

#include "py/obj.h"

// The pin layer's validators (microcontroller.Pin); the second gives false for None.
void busio_validate_free_pin(zn_obj_t obj, qstr arg_name);
bool busio_validate_free_pin_or_none(zn_obj_t obj, qstr arg_name);
