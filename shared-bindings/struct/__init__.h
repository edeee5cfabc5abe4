// The struct module: values packed into and read from byte records described by a format string.
#pragma once

#include "py/obj.h"

extern const zn_obj_module_t struct_module;

// Implementation (shared-module/struct). Record size of a format.
size_t shared_modules_struct_calcsize(zn_obj_t fmt_in);
// Packs n_values values into [start, end) (RuntimeError "Buffer too small" when the record does
// not fit; ValueError when the number of values does not match the format).
void shared_modules_struct_pack_into(zn_obj_t fmt_in, byte *start, byte *end, size_t n_values, const zn_obj_t *values);
// A tuple of the values of the record at start; exact_size: the buffer must be the record's size.
zn_obj_t shared_modules_struct_unpack_from(zn_obj_t fmt_in, const byte *start, const byte *end, bool exact_size);
