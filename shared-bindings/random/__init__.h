// The random module: a small pseudo-random generator (not for cryptography; os.urandom is).
#pragma once

#include "py/obj.h"

extern const zn_obj_module_t random_module;

// Implementation (shared-module/random): one generator shared by all callers, kept across
// program runs, seeded from the secure random source on first use.
void shared_modules_random_seed(zn_uint_t seed);
zn_uint_t shared_modules_random_getrandbits(uint8_t n);
// start + step * k for a uniformly chosen k of the range's values; ValueError "invalid step" when
// the range is empty.
zn_int_t shared_modules_random_randrange(zn_int_t start, zn_int_t stop, zn_int_t step);
// A float in [0, 1).
zn_float_t shared_modules_random_random(void);
zn_float_t shared_modules_random_uniform(zn_float_t a, zn_float_t b);
