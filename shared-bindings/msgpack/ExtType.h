// msgpack.ExtType: an application-specific value as a MessagePack extension (code, data).
#pragma once

#include "py/obj.h"

typedef struct {
    zn_obj_base_t base;
    int32_t code;
    zn_obj_t data;
} mod_msgpack_extype_obj_t;

extern const zn_obj_type_t mod_msgpack_exttype_type;

// An ExtType without the range test of its constructor (unpacked codes may be negative).
zn_obj_t mod_msgpack_exttype_new(int32_t code, zn_obj_t data);
