// The rotaryio module: quadrature rotary encoders.
#pragma once

#include "py/obj.h"
#include "shared-bindings/rotaryio/IncrementalEncoder.h"

extern const zn_obj_module_t rotaryio_module;
