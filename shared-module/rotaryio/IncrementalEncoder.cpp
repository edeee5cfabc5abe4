// The quadrature state machine: a table of quarter steps by (old state, new state).
#include "shared-module/rotaryio/IncrementalEncoder.h"

// Indexed by old << 2 | new; no change and the impossible double changes count 0.
static const int8_t transitions[16] = {
    0,  -1, +1, 0,   // from 00
    +1, 0,  0,  -1,  // from 01
    -1, 0,  0,  +1,  // from 10
    0,  +1, -1, 0,   // from 11
};

void shared_module_softencoder_state_init(rotaryio_incrementalencoder_obj_t *self, uint8_t quiescent_state) {
    self->state = quiescent_state & 3;
    self->sub_count = 0;
    self->position = 0;
}

void shared_module_softencoder_state_update(rotaryio_incrementalencoder_obj_t *self, uint8_t new_state) {
    uint8_t idx = static_cast<uint8_t>(self->state << 2 | (new_state & 3));
    self->state = new_state & 3;
    self->sub_count = static_cast<int8_t>(self->sub_count + transitions[idx]);
    if (self->sub_count >= self->divisor) {
        self->position = self->position + 1;
        self->sub_count = 0;
    } else if (self->sub_count <= -self->divisor) {
        self->position = self->position - 1;
        self->sub_count = 0;
    }
}
