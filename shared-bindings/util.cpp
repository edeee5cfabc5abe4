// Small helpers shared across the binding layer.
#include "shared-bindings/util.h"

#include "py/nlr.h"
#include "py/runtime.h"
#include "shared-bindings/os/__init__.h"

// Shared helpers that raise the error for a deinitialised object, test whether a path exists,
// clamp slice bounds and provide a common __exit__.
void raise_deinited_error(void) {
    zn_raise_ValueError(ZN_ERROR_TEXT("Object has been deinitialized and can no longer be used. Create a new object."));
}

bool path_exists(const char *path) {
    nlr_buf_t nlr;
    // Any exception from the stat call, not just a missing file, ends up as false.
    if (nlr_push(&nlr) == 0) {
        common_hal_os_stat(path);
        // The handler lives in this stack frame, so it must be removed before returning.
        nlr_pop();
        return true;
    }
    return false;
}

// For a length of 10, start -3 and end 20 become start 7 and length 3.
void normalize_buffer_bounds(int32_t *start, int32_t end, size_t *length) {
    // Lengths beyond the int32 range cannot occur for buffers on this board; clamp anyway.
    int32_t len = *length > static_cast<size_t>(INT32_MAX) ? INT32_MAX : static_cast<int32_t>(*length);
    if (end < 0) {
        end += len;
        if (end < 0) {
            end = 0;
        }
    } else if (end > len) {
        end = len;
    }
    int32_t s = *start;
    if (s < 0) {
        s += len;
        if (s < 0) {
            s = 0;
        }
    }
    *start = s;
    *length = end < s ? 0 : static_cast<size_t>(end - s);
}

// Returning None lets an exception from the with block carry on.
static zn_obj_t default___exit__(size_t n_args, const zn_obj_t *args) {
    (void)n_args;
    zn_obj_t dest[2];
    zn_load_method(args[0], ZN_QSTR_deinit, dest);
    zn_call_method_n_kw(0, 0, dest);
    return zn_const_none;
}
// Exactly four arguments: self and the three exception values.
ZN_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(default___exit___obj, 4, 4, default___exit__);
