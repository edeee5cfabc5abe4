// slice objects and their resolution against a length.
#include "py/sequence.h"
#include "py/runtime.h"

// Builds slice objects from one to three arguments, exposes their parts as attributes and resolves
// them against a length. The three fields keep whatever objects the constructor was given, so
// nothing is converted to an integer until a slice is resolved. A script's call of indices(n) runs
// from slice_attr, which binds the method, to slice_indices, which lets zn_obj_slice_indices do
// the arithmetic and packs its three results into a tuple.
static void slice_print(const zn_print_t *print, zn_obj_t o_in, zn_print_kind_t kind) {
    (void)kind;
    zn_obj_slice_t *o = static_cast<zn_obj_slice_t *>(ZN_OBJ_TO_PTR(o_in));
    zn_print_str(print, "slice(");
    zn_obj_print_helper(print, o->start, PRINT_REPR);
    zn_print_str(print, ", ");
    zn_obj_print_helper(print, o->stop, PRINT_REPR);
    zn_print_str(print, ", ");
    zn_obj_print_helper(print, o->step, PRINT_REPR);
    zn_print_str(print, ")");
}

static zn_obj_t slice_unary_op(zn_unary_op_t op, zn_obj_t o_in) {
    // Slices are unhashable and have no length.
    (void)op;
    (void)o_in;
    return ZN_OBJ_NULL;
}

static zn_obj_t slice_indices(zn_obj_t self_in, zn_obj_t length_obj) {
    zn_int_t length = zn_obj_get_int(length_obj);
    zn_bound_slice_t bound;
    zn_obj_slice_indices(self_in, length, &bound);
    zn_obj_t items[3] = {
        zn_obj_new_int(bound.start),
        zn_obj_new_int(bound.stop),
        zn_obj_new_int(bound.step),
    };
    return zn_obj_new_tuple(3, items);
}
static ZN_DEFINE_CONST_FUN_OBJ_2(slice_indices_obj, slice_indices);

static void slice_attr(zn_obj_t self_in, qstr attr, zn_obj_t *dest) {
    if (dest[0] != ZN_OBJ_NULL) {
        // Stores are not supported.
        return;
    }
    zn_obj_slice_t *self = static_cast<zn_obj_slice_t *>(ZN_OBJ_TO_PTR(self_in));
    if (attr == ZN_QSTR_start) {
        dest[0] = self->start;
    } else if (attr == ZN_QSTR_stop) {
        dest[0] = self->stop;
    } else if (attr == ZN_QSTR_step) {
        dest[0] = self->step;
    } else if (attr == ZN_QSTR_indices) {
        dest[0] = ZN_OBJ_FROM_PTR(&slice_indices_obj);
        // Filling dest[1] as well makes this a bound method: a call s.indices(10) arrives in
        // slice_indices with s as self_in and 10 as length_obj. An unknown name matches no branch
        // and leaves dest untouched.
        dest[1] = self_in;
    }
}

static zn_obj_t slice_make_new(const zn_obj_type_t *type, size_t n_args, size_t n_kw, const zn_obj_t *args) {
    if (type != &zn_type_slice) {
        zn_raise_NotImplementedError(ZN_ERROR_TEXT("Cannot subclass slice"));
    }
    zn_arg_check_num(n_args, n_kw, 1, 3, false);
    zn_obj_t start = zn_const_none, stop, step = zn_const_none;
    // A single argument is the stop, not the start: slice(5) becomes (None, 5, None), while
    // slice(2, 5) becomes (2, 5, None).
    if (n_args == 1) {
        stop = args[0];
    } else {
        start = args[0];
        stop = args[1];
        if (n_args == 3) {
            step = args[2];
        }
    }
    return zn_obj_new_slice(start, stop, step);
}

ZN_DEFINE_CONST_OBJ_TYPE(zn_type_slice, ZN_QSTR_slice, ZN_TYPE_FLAG_NONE,
                         make_new, slice_make_new,
                         print, slice_print,
                         unary_op, slice_unary_op,
                         attr, slice_attr);

// Stores the three objects unexamined. A zero step or a non-integer bound is therefore accepted
// here and raises only when the slice is resolved.
zn_obj_t zn_obj_new_slice(zn_obj_t ostart, zn_obj_t ostop, zn_obj_t ostep) {
    zn_obj_slice_t *o = zn_obj_malloc<zn_obj_slice_t>(&zn_type_slice);
    o->start = ostart;
    o->stop = ostop;
    o->step = ostep;
    return ZN_OBJ_FROM_PTR(o);
}

void zn_obj_slice_get(zn_obj_t self_in, zn_obj_t *start, zn_obj_t *stop, zn_obj_t *step) {
    zn_obj_slice_t *self = static_cast<zn_obj_slice_t *>(ZN_OBJ_TO_PTR(self_in));
    *start = self->start;
    *stop = self->stop;
    *step = self->step;
}

// Resolves a slice against a length, as slice.indices() does.
void zn_obj_slice_indices(zn_obj_t self_in, zn_int_t length, zn_bound_slice_t *result) {
    zn_obj_slice_t *self = static_cast<zn_obj_slice_t *>(ZN_OBJ_TO_PTR(self_in));
    zn_int_t start, stop, step;
    // The step must be settled first, because its sign selects both the defaults and the clamping
    // range of the other two. The zero check raises before anything is written to *result.
    if (self->step == zn_const_none) {
        step = 1;
    } else {
        step = zn_obj_get_int(self->step);
        if (step == 0) {
            zn_raise_ValueError_varg(ZN_ERROR_TEXT("%q step cannot be zero"), ZN_QSTR_slice);
        }
    }
    // Bounds are computed in 64 bits so that huge ints near the machine-word limits clamp correctly.
    if (step > 0) {
        if (self->start == zn_const_none) {
            start = 0;
        } else {
            int64_t s = zn_obj_get_int(self->start);
            if (s < 0) {
                s += length;
            }
            // Going upwards, both bounds end in 0..length. With length 10, slice(-3, 100) gives
            // start -3 + 10 = 7 and stop 100 cut to 10; a start of -20 becomes -10 and then 0.
            start = static_cast<zn_int_t>(s < 0 ? 0 : (s > length ? length : s));
        }
        if (self->stop == zn_const_none) {
            stop = length;
        } else {
            int64_t s = zn_obj_get_int(self->stop);
            if (s < 0) {
                s += length;
            }
            stop = static_cast<zn_int_t>(s < 0 ? 0 : (s > length ? length : s));
        }
    } else {
        // Going downwards, both bounds end in -1..length - 1, where -1 means just before the first
        // element, not the last one. With length 5, slice(None, None, -1) gives 4, -1, -1, which
        // visits 4 down to 0. These results must not be fed back as slice bounds, where -1 would
        // count from the end.
        if (self->start == zn_const_none) {
            start = length - 1;
        } else {
            int64_t s = zn_obj_get_int(self->start);
            if (s < 0) {
                s += length;
            }
            start = static_cast<zn_int_t>(s < 0 ? -1 : (s >= length ? length - 1 : s));
        }
        if (self->stop == zn_const_none) {
            stop = -1;
        } else {
            int64_t s = zn_obj_get_int(self->stop);
            if (s < 0) {
                s += length;
            }
            stop = static_cast<zn_int_t>(s < 0 ? -1 : (s >= length ? length - 1 : s));
        }
    }
    result->start = start;
    result->stop = stop;
    result->step = step;
}
