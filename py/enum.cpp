// Enumeration values of the product modules.
#include "py/enum.h"
#include "py/runtime.h"

// Prints enumeration members and converts between them and their numbers. The class's locals table
// serves as the member list, so finding a member by number is a linear scan, while the reverse
// just reads a field.
void vq_enum_obj_print_helper(uint16_t module, const zn_print_t *print, zn_obj_t self_in, zn_print_kind_t kind) {
    (void)kind;
    const vq_enum_obj_t *self = static_cast<const vq_enum_obj_t *>(ZN_OBJ_TO_PTR(self_in));
    zn_printf(print, "%q.%q.%q", static_cast<qstr>(module), static_cast<qstr>(self->base.type->name),
              static_cast<qstr>(self->name));
}

zn_obj_t vq_enum_find(const zn_obj_type_t *type, int value) {
    if (!ZN_OBJ_TYPE_HAS_SLOT(type, locals_dict)) {
        return zn_const_none;
    }
    const zn_map_t *map = &ZN_OBJ_TYPE_GET_SLOT(type, locals_dict)->map;
    // Table order: with two names for one number the first one wins.
    for (size_t i = 0; i < map->used; i++) {
        // Other class attributes can sit in the same table; the cast below is valid only for
        // objects of this type.
        if (!zn_obj_is_type(map->table[i].value, type)) {
            continue;
        }
        const vq_enum_obj_t *e = static_cast<const vq_enum_obj_t *>(ZN_OBJ_TO_PTR(map->table[i].value));
        if (e->value == value) {
            return map->table[i].value;
        }
    }
    return zn_const_none;
}

int vq_enum_value(const zn_obj_type_t *type, zn_obj_t obj, qstr arg_name) {
    // Must come before the cast, which would otherwise read a number out of an unrelated object.
    zn_arg_validate_type(obj, type, arg_name);
    return static_cast<const vq_enum_obj_t *>(ZN_OBJ_TO_PTR(obj))->value;
}
