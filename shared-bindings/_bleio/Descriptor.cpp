// _bleio.Descriptor.
#include "shared-bindings/_bleio/Descriptor.h"

#include "py/objlist.h"
#include "py/objproperty.h"
#include "py/runtime.h"
#include "shared-bindings/_bleio/__init__.h"
#include "shared-bindings/_bleio/Characteristic.h"
#include "shared-bindings/_bleio/UUID.h"
#include "shared-bindings/_bleio/characteristic_args.h"

// Exposes a descriptor to scripts as a thin layer over the common_hal functions. The type sets no
// make_new slot, so instances come from add_to_characteristic, a class method that validates its
// arguments, allocates and constructs the object, then attaches it to the characteristic.
// Afterwards uuid and characteristic are read straight from the object's fields, while value goes
// through common_hal on each read and write. The cast here does no type check, so callers must
// pass a descriptor.
static bleio_descriptor_obj_t *descriptor_self(zn_obj_t o) { return static_cast<bleio_descriptor_obj_t *>(ZN_OBJ_TO_PTR(o)); }

static zn_obj_t bleio_descriptor_add_to_characteristic(size_t n_args, const zn_obj_t *pos_args, zn_map_t *kw_args) {
    // These names index args, so their order must match allowed_args entry for entry.
    enum { ARG_characteristic, ARG_uuid, ARG_read_perm, ARG_write_perm, ARG_max_length, ARG_fixed_length, ARG_initial_value };
    static const zn_arg_t allowed_args[] = {
        {ZN_QSTR_characteristic, ZN_ARG_OBJ | ZN_ARG_REQUIRED, {.u_obj = ZN_ROM_NONE}},
        {ZN_QSTR_uuid, ZN_ARG_OBJ | ZN_ARG_REQUIRED, {.u_obj = ZN_ROM_NONE}},
        {ZN_QSTR_read_perm, ZN_ARG_OBJ | ZN_ARG_KW_ONLY, {.u_obj = ZN_ROM_INT(SECURITY_MODE_OPEN)}},
        {ZN_QSTR_write_perm, ZN_ARG_OBJ | ZN_ARG_KW_ONLY, {.u_obj = ZN_ROM_INT(SECURITY_MODE_OPEN)}},
        {ZN_QSTR_max_length, ZN_ARG_INT | ZN_ARG_KW_ONLY, {.u_int = 20}},
        {ZN_QSTR_fixed_length, ZN_ARG_BOOL | ZN_ARG_KW_ONLY, {.u_bool = false}},
        {ZN_QSTR_initial_value, ZN_ARG_OBJ | ZN_ARG_KW_ONLY, {.u_obj = ZN_ROM_PTR(&zn_const_empty_bytes_obj)}},
    };
    zn_arg_val_t args[ZN_ARRAY_SIZE(allowed_args)];
    // The class method wrapper puts the class in pos_args[0], so it is dropped from both the count
    // and the pointer. With two positional values n_args is 3 and 2 are parsed.
    zn_arg_parse_all(n_args - 1, pos_args + 1, kw_args, ZN_ARRAY_SIZE(allowed_args), allowed_args, args);
    zn_obj_t chrc = zn_arg_validate_type(args[ARG_characteristic].u_obj, &bleio_characteristic_type, ZN_QSTR_characteristic);
    zn_obj_t uuid = zn_arg_validate_type(args[ARG_uuid].u_obj, &bleio_uuid_type, ZN_QSTR_uuid);
    bleio_value_args_t v;
    // Runs before the allocation, so an argument rejected here raises while no descriptor exists
    // and the characteristic is untouched. The permissions, length and initial value used below
    // come from v rather than from the raw arguments.
    bleio_value_args_check(&v, args[ARG_read_perm].u_obj, args[ARG_write_perm].u_obj, args[ARG_max_length].u_int,
                           args[ARG_fixed_length].u_bool, args[ARG_initial_value].u_obj);
    bleio_descriptor_obj_t *self = zn_obj_malloc<bleio_descriptor_obj_t>(&bleio_descriptor_type);
    bleio_characteristic_obj_t *c = static_cast<bleio_characteristic_obj_t *>(ZN_OBJ_TO_PTR(chrc));
    common_hal_bleio_descriptor_construct(self, c, uuid, v.read_perm, v.write_perm, v.max_length,
                                          args[ARG_fixed_length].u_bool, &v.initial_value);
    // Attached last, so the characteristic receives the descriptor only after construction has
    // returned without raising.
    common_hal_bleio_characteristic_add_descriptor(c, self);
    return ZN_OBJ_FROM_PTR(self);
}
// The minimum of 1 is met by the class alone; a missing characteristic or uuid is left to the
// argument parser, which knows them as required.
static ZN_DEFINE_CONST_FUN_OBJ_KW(bleio_descriptor_add_to_characteristic_fun_obj, 1, bleio_descriptor_add_to_characteristic);
// Wrapping the function as a class method lets scripts call it on Descriptor itself, with no
// instance in hand.
static const zn_rom_obj_static_class_method_t bleio_descriptor_add_to_characteristic_obj = {
    {&zn_type_classmethod}, ZN_ROM_PTR(&bleio_descriptor_add_to_characteristic_fun_obj)};

static zn_obj_t bleio_descriptor_get_uuid(zn_obj_t self) { return descriptor_self(self)->uuid; }
ZN_DEFINE_CONST_FUN_OBJ_1(bleio_descriptor_get_uuid_obj, bleio_descriptor_get_uuid);
// The three slots are getter, setter and deleter; None in the last two makes the property
// read-only.
static const zn_obj_property_t bleio_descriptor_uuid_obj = {
    {&zn_type_property}, {ZN_ROM_PTR(&bleio_descriptor_get_uuid_obj), ZN_ROM_NONE, ZN_ROM_NONE}};

static zn_obj_t bleio_descriptor_get_characteristic(zn_obj_t self) { return descriptor_self(self)->characteristic; }
ZN_DEFINE_CONST_FUN_OBJ_1(bleio_descriptor_get_characteristic_obj, bleio_descriptor_get_characteristic);
static const zn_obj_property_t bleio_descriptor_characteristic_obj = {
    {&zn_type_property}, {ZN_ROM_PTR(&bleio_descriptor_get_characteristic_obj), ZN_ROM_NONE, ZN_ROM_NONE}};

static zn_obj_t bleio_descriptor_get_value(zn_obj_t self) {
    uint8_t buf[512];
    // sizeof buf caps the read at 512 bytes, and the returned count sets the length of the result:
    // a 3 byte value gives a 3 byte bytearray, not one of 512.
    size_t n = common_hal_bleio_descriptor_get_value(descriptor_self(self), buf, sizeof buf);
    return zn_obj_new_bytearray(n, buf);
}
ZN_DEFINE_CONST_FUN_OBJ_1(bleio_descriptor_get_value_obj, bleio_descriptor_get_value);
static zn_obj_t bleio_descriptor_set_value(zn_obj_t self, zn_obj_t value) {
    zn_buffer_info_t info;
    // An object without a readable buffer raises here, before the stored value is touched. The
    // length is not compared with max_length at this level; the buffer goes on to common_hal as it
    // is.
    zn_get_buffer_raise(value, &info, ZN_BUFFER_READ);
    common_hal_bleio_descriptor_set_value(descriptor_self(self), &info);
    return zn_const_none;
}
ZN_DEFINE_CONST_FUN_OBJ_2(bleio_descriptor_set_value_obj, bleio_descriptor_set_value);
static const zn_obj_property_t bleio_descriptor_value_obj = {
    {&zn_type_property}, {ZN_ROM_PTR(&bleio_descriptor_get_value_obj), ZN_ROM_PTR(&bleio_descriptor_set_value_obj), ZN_ROM_NONE}};

static void bleio_descriptor_print(const zn_print_t *print, zn_obj_t self_in, zn_print_kind_t kind) {
    bleio_print_named(print, "Descriptor", descriptor_self(self_in)->uuid, kind, "<Descriptor with Unregistered UUID>");
}

static const zn_rom_map_elem_t bleio_descriptor_locals_dict_table[] = {
    {ZN_ROM_QSTR(ZN_QSTR_add_to_characteristic), ZN_ROM_PTR(&bleio_descriptor_add_to_characteristic_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_uuid), ZN_ROM_PTR(&bleio_descriptor_uuid_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_characteristic), ZN_ROM_PTR(&bleio_descriptor_characteristic_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_value), ZN_ROM_PTR(&bleio_descriptor_value_obj)},
};
static ZN_DEFINE_CONST_DICT(bleio_descriptor_locals_dict, bleio_descriptor_locals_dict_table);

ZN_DEFINE_CONST_OBJ_TYPE(bleio_descriptor_type, ZN_QSTR_Descriptor, ZN_TYPE_FLAG_ACCESSORS, print,
                         bleio_descriptor_print, locals_dict, &bleio_descriptor_locals_dict);
