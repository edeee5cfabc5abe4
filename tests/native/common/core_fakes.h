// Stand-ins for services of other areas of the core, so the heap, nlr, print and background
// units can be tested on their own. Raising records what was raised and jumps to the innermost
// handler with fake_exception as the value.
#pragma once

#include <atomic>

#include "py/gc.h"
#include "py/nlr.h"
#include "py/runtime.h"

struct fake_raise_t {
    const zn_obj_type_t *type;
    zn_rom_error_text_t msg;
    unsigned arg; // first %u argument of a varg raise
    zn_obj_t obj; // argument of zn_raise_type_arg
    int count;
};
extern fake_raise_t fake_last_raise;
extern zn_obj_base_t fake_exception;
void fake_reset_raise(void);

// Objects of this type have a __del__ that calls fake_del_hook(self).
extern const zn_obj_type_t fake_type_with_del;
extern const zn_obj_type_t fake_type_plain;
extern void (*fake_del_hook)(zn_obj_t self);
extern int fake_protected_exceptions; // exceptions swallowed by the protected call

// The port heap: malloc with a bounded largest block and a count of live blocks.
extern size_t fake_port_largest;
extern int fake_port_live;
extern size_t fake_port_last_size;

extern std::atomic<int> fake_wake_count;
extern std::atomic<int> fake_critical_depth_max;
extern volatile bool fake_interrupted;

// Runs body under an nlr handler; returns true when it raised. A raise abandons body's frames
// without destructors, so they must hold plain data only.
template <typename F>
bool raises(F body) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        body();
        nlr_pop();
        return false;
    }
    return true;
}
