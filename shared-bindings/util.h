// Small helpers shared across the binding layer.
#pragma once

#include "py/obj.h"

// ValueError: the object was deinitialised.
ZN_NORETURN void raise_deinited_error(void);
// True unless os.stat of the path raises.
bool path_exists(const char *path);
// Python-style slice bounds over a buffer of *length bytes: start is written back, *length
// becomes end - start (0 when end < start).
void normalize_buffer_bounds(int32_t *start, int32_t end, size_t *length);

// The common __exit__ of context managers: calls self.deinit() and returns None.
extern const zn_obj_fun_builtin_var_t default___exit___obj;
