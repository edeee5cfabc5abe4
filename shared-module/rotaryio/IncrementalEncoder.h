// The portable quadrature state machine of IncrementalEncoder.
#pragma once

#include "ports/zephyr-vq/common-hal/rotaryio/IncrementalEncoder.h"

// state = quiescent_state (A << 1 | B), no quarter steps, position 0.
void shared_module_softencoder_state_init(rotaryio_incrementalencoder_obj_t *self, uint8_t quiescent_state);
// One new 2-bit state: counts the quarter step it makes and moves the position every divisor.
void shared_module_softencoder_state_update(rotaryio_incrementalencoder_obj_t *self, uint8_t new_state);
