// displayio.Group: an ordered list of layers with a position, a scale and a hidden flag.
#include "shared-module/displayio/Group.h"

#include "py/objlist.h"
#include "py/objproperty.h"
#include "py/objtype.h"
#include "py/runtime.h"

// Gives scripts a list-like Group on top of the common_hal group functions. Methods and properties
// first resolve self through native_group, so they also work on instances of script subclasses.
// Positions are then normalised by group_index, and append, insert, pop, remove and the subscripts
// end in the common_hal insert, pop, get and set calls. Sorting is the exception, as it works
// directly on the list of members.
static displayio_group_t *native_group(zn_obj_t self_in) {
    zn_obj_t native = zn_obj_cast_to_native_base(self_in, &displayio_group_type);
    if (native == ZN_OBJ_NULL) {
        zn_raise_ValueError_varg(ZN_ERROR_TEXT("Must be a %q subclass."), ZN_QSTR_Group);
    }
    // Has to follow the null test and precede the cast: a subclass instance can exist before its
    // native part is set up, and the fields must not be used until then.
    zn_obj_assert_native_inited(native);
    return static_cast<displayio_group_t *>(ZN_OBJ_TO_PTR(native));
}

static zn_obj_t group_make_new(const zn_obj_type_t *type, size_t n_args, size_t n_kw, const zn_obj_t *all_args) {
    enum { ARG_scale, ARG_x, ARG_y };
    static const zn_arg_t allowed_args[] = {
        {ZN_QSTR_scale, ZN_ARG_INT | ZN_ARG_KW_ONLY, {.u_int = 1}},
        {ZN_QSTR_x, ZN_ARG_INT | ZN_ARG_KW_ONLY, {.u_int = 0}},
        {ZN_QSTR_y, ZN_ARG_INT | ZN_ARG_KW_ONLY, {.u_int = 0}},
    };
    zn_arg_val_t args[ZN_ARRAY_SIZE(allowed_args)];
    zn_arg_parse_all_kw_array(n_args, n_kw, all_args, ZN_ARRAY_SIZE(allowed_args), allowed_args, args);
    // The scale is at least 1, so a zero scale never reaches the implementation. The check comes
    // before the allocation, so a bad value raises without creating a group.
    zn_int_t scale = zn_arg_validate_int_range(args[ARG_scale].u_int, 1, 32767, ZN_QSTR_scale);
    displayio_group_t *self = zn_obj_malloc<displayio_group_t>(&displayio_group_type);
    common_hal_displayio_group_construct(self, static_cast<uint32_t>(scale), static_cast<int16_t>(args[ARG_x].u_int),
                                         static_cast<int16_t>(args[ARG_y].u_int));
    return ZN_OBJ_FROM_PTR(self);
}

static zn_obj_t group_get_hidden(zn_obj_t self_in) { return zn_obj_new_bool(common_hal_displayio_group_get_hidden(native_group(self_in))); }
static ZN_DEFINE_CONST_FUN_OBJ_1(group_get_hidden_obj, group_get_hidden);
// Takes the truth value of the argument, so any object works and not just a bool.
static zn_obj_t group_set_hidden(zn_obj_t self_in, zn_obj_t value) {
    common_hal_displayio_group_set_hidden(native_group(self_in), zn_obj_is_true(value));
    return zn_const_none;
}
static ZN_DEFINE_CONST_FUN_OBJ_2(group_set_hidden_obj, group_set_hidden);
static const zn_obj_property_t group_hidden_obj = {
    {&zn_type_property}, {ZN_ROM_PTR(&group_get_hidden_obj), ZN_ROM_PTR(&group_set_hidden_obj), ZN_ROM_NONE}};

static zn_obj_t group_get_scale(zn_obj_t self_in) {
    return ZN_OBJ_NEW_SMALL_INT(static_cast<zn_int_t>(common_hal_displayio_group_get_scale(native_group(self_in))));
}
static ZN_DEFINE_CONST_FUN_OBJ_1(group_get_scale_obj, group_get_scale);
static zn_obj_t group_set_scale(zn_obj_t self_in, zn_obj_t value) {
    displayio_group_t *self = native_group(self_in);
    // The same range as in the constructor, so a group cannot be given a scale later that it could
    // not have been created with.
    zn_int_t scale = zn_arg_validate_int_range(zn_obj_get_int(value), 1, 32767, ZN_QSTR_scale);
    common_hal_displayio_group_set_scale(self, static_cast<uint32_t>(scale));
    return zn_const_none;
}
static ZN_DEFINE_CONST_FUN_OBJ_2(group_set_scale_obj, group_set_scale);
static const zn_obj_property_t group_scale_obj = {
    {&zn_type_property}, {ZN_ROM_PTR(&group_get_scale_obj), ZN_ROM_PTR(&group_set_scale_obj), ZN_ROM_NONE}};

static zn_obj_t group_get_x(zn_obj_t self_in) { return ZN_OBJ_NEW_SMALL_INT(common_hal_displayio_group_get_x(native_group(self_in))); }
static ZN_DEFINE_CONST_FUN_OBJ_1(group_get_x_obj, group_get_x);
// The position is a signed 16-bit number, so a negative x is a valid setting.
static zn_obj_t group_set_x(zn_obj_t self_in, zn_obj_t value) {
    displayio_group_t *self = native_group(self_in);
    common_hal_displayio_group_set_x(self, static_cast<int16_t>(zn_obj_get_int(value)));
    return zn_const_none;
}
static ZN_DEFINE_CONST_FUN_OBJ_2(group_set_x_obj, group_set_x);
static const zn_obj_property_t group_x_obj = {{&zn_type_property}, {ZN_ROM_PTR(&group_get_x_obj), ZN_ROM_PTR(&group_set_x_obj), ZN_ROM_NONE}};

static zn_obj_t group_get_y(zn_obj_t self_in) { return ZN_OBJ_NEW_SMALL_INT(common_hal_displayio_group_get_y(native_group(self_in))); }
static ZN_DEFINE_CONST_FUN_OBJ_1(group_get_y_obj, group_get_y);
static zn_obj_t group_set_y(zn_obj_t self_in, zn_obj_t value) {
    displayio_group_t *self = native_group(self_in);
    common_hal_displayio_group_set_y(self, static_cast<int16_t>(zn_obj_get_int(value)));
    return zn_const_none;
}
static ZN_DEFINE_CONST_FUN_OBJ_2(group_set_y_obj, group_set_y);
static const zn_obj_property_t group_y_obj = {{&zn_type_property}, {ZN_ROM_PTR(&group_get_y_obj), ZN_ROM_PTR(&group_set_y_obj), ZN_ROM_NONE}};

// An index as insert and pop take it: negative from the end, IndexError when outside.
static size_t group_index(displayio_group_t *self, zn_obj_t index) {
    // The final false asks for a strict index, not one clamped as a slice bound would be. With
    // three layers, -1 gives 2, while 3 raises.
    return zn_get_index(&displayio_group_type, common_hal_displayio_group_get_len(self), index, false);
}

// Appending is inserting at the current length, so both share the implementation's handling of a
// new layer.
static zn_obj_t group_append(zn_obj_t self_in, zn_obj_t layer) {
    displayio_group_t *self = native_group(self_in);
    common_hal_displayio_group_insert(self, common_hal_displayio_group_get_len(self), layer);
    return zn_const_none;
}
static ZN_DEFINE_CONST_FUN_OBJ_2(group_append_obj, group_append);

static zn_obj_t group_insert(zn_obj_t self_in, zn_obj_t index_in, zn_obj_t layer) {
    displayio_group_t *self = native_group(self_in);
    size_t len = common_hal_displayio_group_get_len(self);
    // The position just past the end is valid for insert but would be refused by group_index, so
    // it is let through first. With three layers, insert(3) adds at the end, insert(-1) becomes 2
    // and lands before the last layer, and insert(4) raises IndexError. Python's own list would
    // clamp that last one.
    size_t index = (zn_obj_is_small_int(index_in) && ZN_OBJ_SMALL_INT_VALUE(index_in) == static_cast<zn_int_t>(len))
                       ? len
                       : group_index(self, index_in);
    common_hal_displayio_group_insert(self, index, layer);
    return zn_const_none;
}
static ZN_DEFINE_CONST_FUN_OBJ_3(group_insert_obj, group_insert);

static zn_obj_t group_index_of(zn_obj_t self_in, zn_obj_t layer) {
    zn_int_t i = common_hal_displayio_group_index(native_group(self_in), layer);
    // A negative result means that the layer is not in the group, and the script gets a ValueError
    // as it would from a list.
    if (i < 0) {
        zn_raise_ValueError(ZN_ERROR_TEXT("object not in sequence"));
    }
    return ZN_OBJ_NEW_SMALL_INT(i);
}
static ZN_DEFINE_CONST_FUN_OBJ_2(group_index_obj, group_index_of);

// Without an argument i is -1, which group_index turns into the last layer. On an empty group that
// index is outside, so pop raises IndexError.
static zn_obj_t group_pop(size_t n_args, const zn_obj_t *pos_args, zn_map_t *kw_args) {
    enum { ARG_i };
    static const zn_arg_t allowed_args[] = {
        {ZN_QSTR_i, ZN_ARG_INT, {.u_int = -1}},
    };
    displayio_group_t *self = native_group(pos_args[0]);
    zn_arg_val_t args[ZN_ARRAY_SIZE(allowed_args)];
    zn_arg_parse_all(n_args - 1, pos_args + 1, kw_args, ZN_ARRAY_SIZE(allowed_args), allowed_args, args);
    // The parser has already unpacked the number, but group_index takes an object, so it is
    // wrapped again to share the same index rules.
    size_t index = group_index(self, zn_obj_new_int(args[ARG_i].u_int));
    return common_hal_displayio_group_pop(self, index);
}
static ZN_DEFINE_CONST_FUN_OBJ_KW(group_pop_obj, 1, group_pop);

static zn_obj_t group_remove(zn_obj_t self_in, zn_obj_t layer) {
    // Goes through the script-level lookup so that a layer not in the group raises its ValueError
    // before anything is removed. The position comes back as a small integer object and has to be
    // unpacked for pop.
    zn_obj_t index = group_index_of(self_in, layer);
    displayio_group_t *self = native_group(self_in);
    common_hal_displayio_group_pop(self, static_cast<size_t>(ZN_OBJ_SMALL_INT_VALUE(index)));
    return zn_const_none;
}
static ZN_DEFINE_CONST_FUN_OBJ_2(group_remove_obj, group_remove);

static zn_obj_t group_sort(size_t n_args, const zn_obj_t *pos_args, zn_map_t *kw_args) {
    displayio_group_t *self = native_group(pos_args[0]);
    // Passes the members list in the place of self, so the list type's own sort reorders the
    // layers in place and handles the keyword arguments. This relies on members being a real list
    // object.
    zn_obj_t args[1] = {self->members};
    return zn_obj_list_sort(1, args, kw_args);
}
static ZN_DEFINE_CONST_FUN_OBJ_KW(group_sort_obj, 1, group_sort);

static zn_obj_t group_unary_op(zn_unary_op_t op, zn_obj_t self_in) {
    size_t len = common_hal_displayio_group_get_len(native_group(self_in));
    switch (op) {
        case ZN_UNARY_OP_BOOL:
            return zn_obj_new_bool(len != 0);
        case ZN_UNARY_OP_LEN:
            return ZN_OBJ_NEW_SMALL_INT(static_cast<zn_int_t>(len));
        default:
            // A null object tells the runtime that the operation is not supported; only truth
            // value and length are.
            return ZN_OBJ_NULL;
    }
}

// One handler for reading, deleting and replacing a layer, told apart by value: the sentinel
// reads, null deletes, and anything else replaces.
static zn_obj_t group_subscr(zn_obj_t self_in, zn_obj_t index_in, zn_obj_t value) {
    displayio_group_t *self = native_group(self_in);
    if (zn_obj_is_type(index_in, &zn_type_slice)) {
        zn_raise_NotImplementedError(ZN_ERROR_TEXT("Slices not supported"));
    }
    // The index has to name an existing layer in all three cases, so assigning at the current
    // length raises IndexError instead of appending.
    size_t index = group_index(self, index_in);
    if (value == ZN_OBJ_SENTINEL) {
        return common_hal_displayio_group_get(self, index);
    }
    if (value == ZN_OBJ_NULL) {
        // Deletion is a pop whose result is dropped. Unlike in Bitmap, None is not taken as a
        // deletion here and goes to the set call below.
        common_hal_displayio_group_pop(self, index);
    } else {
        common_hal_displayio_group_set(self, index, value);
    }
    return zn_const_none;
}

static const zn_rom_map_elem_t group_locals_dict_table[] = {
    {ZN_ROM_QSTR(ZN_QSTR_hidden), ZN_ROM_PTR(&group_hidden_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_scale), ZN_ROM_PTR(&group_scale_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_x), ZN_ROM_PTR(&group_x_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_y), ZN_ROM_PTR(&group_y_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_append), ZN_ROM_PTR(&group_append_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_insert), ZN_ROM_PTR(&group_insert_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_index), ZN_ROM_PTR(&group_index_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_pop), ZN_ROM_PTR(&group_pop_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_remove), ZN_ROM_PTR(&group_remove_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_sort), ZN_ROM_PTR(&group_sort_obj)},
};
static ZN_DEFINE_CONST_DICT(group_locals_dict, group_locals_dict_table);

// Iteration uses the generic iterator, which calls group_subscr with 0, 1, 2 and so on until it
// raises IndexError. The group is therefore read live: removing a layer inside a loop shifts the
// later ones down, and the loop skips one.
ZN_DEFINE_CONST_OBJ_TYPE(displayio_group_type, ZN_QSTR_Group, ZN_TYPE_FLAG_ACCESSORS, make_new, group_make_new, unary_op,
                         group_unary_op, subscr, group_subscr, iter, zn_obj_generic_subscript_getiter, locals_dict,
                         &group_locals_dict);
