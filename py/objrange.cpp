// range objects and their iterator. Lengths, items and steps are computed in 64 bits: bounds near
// the machine-word limits must neither wrap nor loop forever.
#include "py/objrange.h"
#include "py/runtime.h"

// A range stores just start, stop and step, and its length, items, slices and membership are
// worked out from them on demand. Truth, len and subscripts build on the length calculation, while
// iteration and membership use the bounds directly. Iterating copies the three numbers into a
// separate iterator, so one range can be walked many times. The length calculation divides by the
// step, so a zero step must not reach a range object; the argument parser rejects it.
static zn_obj_t range_it_iternext(zn_obj_t o_in) {
    return zn_obj_range_it_next(static_cast<zn_obj_range_it_t *>(ZN_OBJ_TO_PTR(o_in)));
}

ZN_DEFINE_CONST_OBJ_TYPE(zn_type_range_it, ZN_QSTR_iterator, ZN_TYPE_FLAG_ITER_NEXT,
                         iternext, range_it_iternext);

static zn_obj_t range_new_iter(zn_int_t cur, zn_int_t stop, zn_int_t step, zn_obj_iter_buf_t *iter_buf) {
    zn_obj_range_it_t *o = zn_obj_iter_storage<zn_obj_range_it_t>(iter_buf);
    o->base.type = &zn_type_range_it;
    o->cur = cur;
    o->stop = stop;
    o->step = step;
    return ZN_OBJ_FROM_PTR(o);
}

static void range_print(const zn_print_t *print, zn_obj_t self_in, zn_print_kind_t kind) {
    (void)kind;
    zn_obj_range_t *self = static_cast<zn_obj_range_t *>(ZN_OBJ_TO_PTR(self_in));
    zn_printf(print, "range(%d, %d", static_cast<int>(self->start), static_cast<int>(self->stop));
    // A step of 1 is left out but the start never is, so range(5) prints as range(0, 5).
    if (self->step == 1) {
        zn_print_str(print, ")");
    } else {
        zn_printf(print, ", %d)", static_cast<int>(self->step));
    }
}

void zn_range_args(size_t n_args, const zn_obj_t *args, qstr name, zn_int_t *start, zn_int_t *stop, zn_int_t *step) {
    *start = 0;
    *step = 1;
    // Callers must have checked that there are one to three arguments. A single argument is the
    // stop, and the defaults set above supply the rest.
    if (n_args == 1) {
        *stop = zn_obj_get_int(args[0]);
    } else {
        *start = zn_obj_get_int(args[0]);
        *stop = zn_obj_get_int(args[1]);
        if (n_args == 3) {
            *step = zn_obj_get_int(args[2]);
            if (*step == 0) {
                zn_raise_ValueError_varg(ZN_ERROR_TEXT("%q step cannot be zero"), name);
            }
        }
    }
}

static zn_obj_t range_make_new(const zn_obj_type_t *type, size_t n_args, size_t n_kw, const zn_obj_t *args) {
    (void)type;
    zn_arg_check_num(n_args, n_kw, 1, 3, false);
    zn_int_t start, stop, step;
    zn_range_args(n_args, args, ZN_QSTR_range, &start, &stop, &step);
    return zn_obj_new_range(start, stop, step);
}

// Nothing is checked here: the caller must pass a nonzero step.
zn_obj_t zn_obj_new_range(zn_int_t start, zn_int_t stop, zn_int_t step) {
    zn_obj_range_t *o = zn_obj_malloc<zn_obj_range_t>(&zn_type_range);
    o->start = start;
    o->stop = stop;
    o->step = step;
    return ZN_OBJ_FROM_PTR(o);
}

static int64_t range_len(const zn_obj_range_t *self) {
    // Adding the step and moving one back towards zero makes the division round up. For range(0,
    // 10, 3) this is 13 - 1 = 12, and 12 / 3 = 4 items; for range(10, 0, -4) it is -14 + 1 = -13,
    // and -13 / -4 = 3 items.
    int64_t len = static_cast<int64_t>(self->stop) - self->start + self->step;
    if (self->step > 0) {
        len -= 1;
    } else {
        len += 1;
    }
    len = len / self->step;
    // When the bounds run against the step the quotient may be negative, which means empty:
    // range(5, 0, 1) gives -5.
    return len < 0 ? 0 : len;
}

// The length as a machine int; a length beyond it cannot be represented.
static zn_int_t range_len_checked(const zn_obj_range_t *self) {
    int64_t len = range_len(self);
    // Valid bounds can exceed this: from INT32_MIN to INT32_MAX there are 4294967295 items.
    if (len > INT32_MAX) {
        zn_raise_msg(&zn_type_OverflowError, ZN_ERROR_TEXT("Python int too large to convert to C ssize_t"));
    }
    return static_cast<zn_int_t>(len);
}

static zn_obj_t range_unary_op(zn_unary_op_t op, zn_obj_t self_in) {
    zn_obj_range_t *self = static_cast<zn_obj_range_t *>(ZN_OBJ_TO_PTR(self_in));
    switch (op) {
        case ZN_UNARY_OP_BOOL:
            // Truth uses the unchecked length, so a range too long for len() can still be tested.
            return zn_obj_new_bool(range_len(self) > 0);
        case ZN_UNARY_OP_LEN:
            return zn_obj_new_int(range_len_checked(self));
        default:
            return ZN_OBJ_NULL;
    }
}

static zn_obj_t range_subscr(zn_obj_t self_in, zn_obj_t index, zn_obj_t value) {
    // The sentinel marks a read; a store or delete returns null as unsupported.
    if (value != ZN_OBJ_SENTINEL) {
        return ZN_OBJ_NULL;
    }
    zn_obj_range_t *self = static_cast<zn_obj_range_t *>(ZN_OBJ_TO_PTR(self_in));
    zn_int_t len = range_len_checked(self);
    if (zn_obj_is_type(index, &zn_type_slice)) {
        zn_bound_slice_t slice;
        zn_obj_slice_indices(index, len, &slice);
        // Slice positions are mapped to values, so no items are copied. For range(0, 10, 2)[1:4],
        // start is 2, stop is 8 and step is 2, giving 2, 4, 6.
        int64_t start = static_cast<int64_t>(self->start) + static_cast<int64_t>(self->step) * slice.start;
        int64_t stop = static_cast<int64_t>(self->start) + static_cast<int64_t>(self->step) * slice.stop;
        int64_t step = static_cast<int64_t>(self->step) * slice.step;
        // The stop is checked as well, so a slice can be refused although all its items would fit.
        if (start > INT32_MAX || start < INT32_MIN || stop > INT32_MAX || stop < INT32_MIN || step > INT32_MAX ||
            step < INT32_MIN) {
            zn_raise_msg(&zn_type_OverflowError, ZN_ERROR_TEXT("small int overflow"));
        }
        return zn_obj_new_range(static_cast<zn_int_t>(start), static_cast<zn_int_t>(stop), static_cast<zn_int_t>(step));
    }
    size_t index_val = zn_get_index(self->base.type, static_cast<size_t>(len), index, false);
    // The product is formed in 64 bits, and the sum fits a machine int because every item lies
    // between start and stop.
    return zn_obj_new_int(static_cast<zn_int_t>(self->start + static_cast<int64_t>(index_val) * self->step));
}

// Membership of an int is arithmetic, whatever its size; anything else is compared with each
// element (the general containment test).
static zn_obj_t range_binary_op(zn_binary_op_t op, zn_obj_t lhs, zn_obj_t rhs) {
    if (op != ZN_BINARY_OP_CONTAINS) {
        return ZN_OBJ_NULL;
    }
    zn_obj_range_t *self = static_cast<zn_obj_range_t *>(ZN_OBJ_TO_PTR(lhs));
    int64_t step = self->step;
    if (zn_obj_is_small_int(rhs) || zn_obj_is_bool(rhs)) {
        int64_t x = zn_obj_get_int(rhs);
        int64_t start = self->start, stop = self->stop;
        // The start is included and the stop excluded, so the comparisons are mirrored for a
        // negative step.
        bool inside = step > 0 ? start <= x && x < stop : stop < x && x <= start;
        // Only a zero remainder counts, so its sign is irrelevant. In range(10, 0, -3), 4 gives -6
        // % -3 = 0 and is a member, while 5 gives -5 % -3 = -2 and is not.
        return zn_obj_new_bool(inside && (x - start) % step == 0);
    }
    if (!zn_obj_is_type(rhs, &zn_type_int)) {
        return ZN_OBJ_NULL;
    }
    // An int too large for the small form may still lie within the bounds, so the same test is
    // repeated with the general int operators.
    zn_obj_t start = zn_obj_new_int(self->start);
    zn_obj_t stop = zn_obj_new_int(self->stop);
    bool inside = step > 0 ? zn_binary_op(ZN_BINARY_OP_LESS_EQUAL, start, rhs) == zn_const_true &&
                                 zn_binary_op(ZN_BINARY_OP_LESS, rhs, stop) == zn_const_true
                           : zn_binary_op(ZN_BINARY_OP_LESS, stop, rhs) == zn_const_true &&
                                 zn_binary_op(ZN_BINARY_OP_LESS_EQUAL, rhs, start) == zn_const_true;
    if (!inside) {
        return zn_const_false;
    }
    zn_obj_t offset = zn_binary_op(ZN_BINARY_OP_SUBTRACT, rhs, start);
    zn_obj_t rem = zn_binary_op(ZN_BINARY_OP_MODULO, offset, zn_obj_new_int(self->step));
    return zn_obj_new_bool(rem == ZN_OBJ_NEW_SMALL_INT(0));
}

static zn_obj_t range_getiter(zn_obj_t o_in, zn_obj_iter_buf_t *iter_buf) {
    zn_obj_range_t *o = static_cast<zn_obj_range_t *>(ZN_OBJ_TO_PTR(o_in));
    return range_new_iter(o->start, o->stop, o->step, iter_buf);
}

static void range_attr(zn_obj_t o_in, qstr attr, zn_obj_t *dest) {
    // The attributes are read-only: stores and deletes leave dest as it was, which reports them as
    // not handled.
    if (dest[0] != ZN_OBJ_NULL) {
        return;
    }
    zn_obj_range_t *o = static_cast<zn_obj_range_t *>(ZN_OBJ_TO_PTR(o_in));
    if (attr == ZN_QSTR_start) {
        dest[0] = zn_obj_new_int(o->start);
    } else if (attr == ZN_QSTR_stop) {
        dest[0] = zn_obj_new_int(o->stop);
    } else if (attr == ZN_QSTR_step) {
        dest[0] = zn_obj_new_int(o->step);
    }
}

ZN_DEFINE_CONST_OBJ_TYPE(zn_type_range, ZN_QSTR_range, ZN_TYPE_FLAG_NONE,
                         make_new, range_make_new,
                         print, range_print,
                         unary_op, range_unary_op,
                         binary_op, range_binary_op,
                         attr, range_attr,
                         subscr, range_subscr,
                         iter, range_getiter);
