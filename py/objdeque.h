// collections.deque: adding from C code.
#pragma once

#include "py/obj.h"

// Lets other native code add items at either end of a deque, extend it or iterate over it.
zn_obj_t zn_obj_deque_append(zn_obj_t self_in, zn_obj_t arg);
zn_obj_t zn_obj_deque_appendleft(zn_obj_t self_in, zn_obj_t arg);
zn_obj_t zn_obj_deque_extend(zn_obj_t self_in, zn_obj_t arg_in);
zn_obj_t zn_obj_new_deque_it(zn_obj_t deque, zn_obj_iter_buf_t *iter_buf);
