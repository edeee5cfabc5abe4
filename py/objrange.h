// The range iterator's layout and its step, shared by its iternext slot and the VM's FOR_ITER.
#pragma once

#include "py/obj.h"
#include "py/sequence.h"

typedef struct _zn_obj_range_it_t {
    zn_obj_base_t base;
    zn_int_t cur;
    zn_int_t stop;
    zn_int_t step;
} zn_obj_range_it_t;

// The next item, or null at the end. A step past the machine-word range means past the stop.
static inline zn_obj_t zn_obj_range_it_next(zn_obj_range_it_t *o) {
    zn_int_t cur = o->cur;
    zn_int_t step = o->step;
    if ((step > 0 && cur < o->stop) || (step < 0 && cur > o->stop)) {
        zn_int_t next;
        o->cur = __builtin_add_overflow(cur, step, &next) ? o->stop : next;
        return ZN_SMALL_INT_FITS(cur) ? ZN_OBJ_NEW_SMALL_INT(cur) : zn_obj_new_int(cur);
    }
    return ZN_OBJ_NULL;
}

// The (stop), (start, stop) or (start, stop, step) arguments of range and of calls that take the
// same form; a zero step raises ValueError "<name> step cannot be zero".
void zn_range_args(size_t n_args, const zn_obj_t *args, qstr name, zn_int_t *start, zn_int_t *stop, zn_int_t *step);
