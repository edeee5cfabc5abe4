// The msgpack module: Python values to and from MessagePack on a stream.
#pragma once

#include "py/obj.h"

extern const zn_obj_module_t msgpack_module;

// Implementation (shared-module/msgpack). default and ext_hook are None or callables.
void common_hal_msgpack_pack(zn_obj_t obj, zn_obj_t stream, zn_obj_t default_handler);
zn_obj_t common_hal_msgpack_unpack(zn_obj_t stream, zn_obj_t ext_hook, bool use_list);
