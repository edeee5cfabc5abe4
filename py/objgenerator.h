// Generators and coroutines: function objects whose calls create a suspended frame on the heap.
#pragma once

#include "py/objfun.h"

extern const zn_obj_type_t zn_type_coro_wrap;

typedef struct _zn_obj_gen_instance_t {
    zn_obj_base_t base;
    // None: idle with nothing pending; null: running; otherwise an exception for the next resume.
    zn_obj_t pend_exc;
    zn_code_state_t code_state; // followed by its state slots and exception stack
} zn_obj_gen_instance_t;

zn_vm_return_kind_t zn_obj_gen_resume(zn_obj_t self_in, zn_obj_t send_value, zn_obj_t throw_value, zn_obj_t *ret_val);
// The generator's iternext slot: the next value, or null at the end (the return value kept).
zn_obj_t zn_obj_gen_iternext(zn_obj_t self_in);
