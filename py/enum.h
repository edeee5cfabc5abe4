// Enumeration values: constant objects {type, number, name} that the product modules expose as
// class attributes (for example supervisor.RunReason.STARTUP), printed as Module.Class.NAME.
#pragma once

#include "py/obj.h"

typedef struct _vq_enum_obj_t {
    zn_obj_base_t base; // the enumeration's type
    int16_t value;
    uint16_t name; // interned name of the member
} vq_enum_obj_t;

// A member as constant data: VQ_ENUM_VALUE(digitalio_direction, INPUT, 0) defines
// digitalio_direction_INPUT_obj of type digitalio_direction_type.
#define VQ_ENUM_VALUE(prefix, member, number) \
    const vq_enum_obj_t prefix##_##member##_obj = {{&prefix##_type}, (number), ZN_QSTR_##member}
// The (name, member) entry of the enumeration's locals table.
#define VQ_ENUM_MAP_ENTRY(prefix, member) {ZN_ROM_QSTR(ZN_QSTR_##member), ZN_ROM_PTR(&prefix##_##member##_obj)}

// Prints "module.Class.NAME" whatever the kind, so str and repr agree.
void vq_enum_obj_print_helper(uint16_t module, const zn_print_t *print, zn_obj_t self_in, zn_print_kind_t kind);
// The first member (in table order) whose number is value, or None.
zn_obj_t vq_enum_find(const zn_obj_type_t *type, int value);
// obj must be a member of exactly this enumeration; returns its number.
int vq_enum_value(const zn_obj_type_t *type, zn_obj_t obj, qstr arg_name);
