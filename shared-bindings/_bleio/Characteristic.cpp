// _bleio.Characteristic, and the argument checks it shares with Descriptor.add_to_characteristic.
#include "shared-bindings/_bleio/Characteristic.h"

#include "py/objlist.h"
#include "py/objproperty.h"
#include "py/objstr.h"
#include "py/runtime.h"
#include "shared-bindings/_bleio/__init__.h"
#include "shared-bindings/_bleio/Attribute.h"
#include "shared-bindings/_bleio/Service.h"
#include "shared-bindings/_bleio/UUID.h"
#include "shared-bindings/_bleio/characteristic_args.h"
#include "shared-bindings/util.h"

// Binds characteristics to Python: a class method creates one inside a service, properties read it
// and change its value, and deinit releases it. Creation turns the value arguments into checked C
// values first, then allocates the object and hands everything to common_hal. The accessors fetch
// their object through characteristic_self, which raises once the object has been deinited. Deinit
// and print skip that check, so they can be called on a released object.
static bleio_characteristic_obj_t *characteristic_self(zn_obj_t o) {
    bleio_characteristic_obj_t *self = static_cast<bleio_characteristic_obj_t *>(ZN_OBJ_TO_PTR(o));
    if (common_hal_bleio_characteristic_deinited(self)) {
        raise_deinited_error();
    }
    return self;
}

// Fills v step by step: permissions, then the length limit, then the initial value, whose check
// depends on that limit. A failed check raises and leaves v partly filled, so callers may use v
// just after a normal return.
void bleio_value_args_check(bleio_value_args_t *v, zn_obj_t read_perm, zn_obj_t write_perm, zn_int_t max_length,
                            bool fixed_length, zn_obj_t initial_value) {
    v->read_perm = static_cast<bleio_attribute_security_mode_t>(zn_obj_get_int(read_perm) & 0xff);
    v->write_perm = static_cast<bleio_attribute_security_mode_t>(zn_obj_get_int(write_perm) & 0xff);
    common_hal_bleio_attribute_security_mode_check_valid(v->read_perm);
    common_hal_bleio_attribute_security_mode_check_valid(v->write_perm);
    // The inner check runs first and refuses negatives, the outer one refuses anything above
    // 65535, so the cast cannot cut bits off. From here on max_length and v->max_length hold the
    // same number: 65535 passes, 65536 raises.
    v->max_length = static_cast<uint16_t>(
        zn_arg_validate_int_max(zn_arg_validate_int_min(max_length, 0, ZN_QSTR_max_length), 0xffff, ZN_QSTR_max_length));
    // With no value given, a fixed length of 4 starts as four zero bytes, because an empty value
    // would fail the exact-length check below. A variable length, or a fixed length of 0, starts
    // empty.
    if (initial_value == zn_const_none) {
        initial_value = fixed_length && max_length > 0 ? zn_obj_new_bytes_of_zeros(static_cast<size_t>(max_length))
                                                       : zn_const_empty_bytes;
    }
    // The view points into the memory of the object it was taken from and is no copy, so it has to
    // be used while that object is alive and unchanged.
    zn_get_buffer_raise(initial_value, &v->initial_value, ZN_BUFFER_READ);
    // With max_length 4, a fixed-length value of 3 bytes raises, while a variable one passes with
    // 0 to 4 bytes and raises at 5.
    if (fixed_length) {
        zn_arg_validate_length(v->initial_value.len, static_cast<size_t>(max_length), ZN_QSTR_initial_value);
    } else {
        zn_arg_validate_length_max(v->initial_value.len, static_cast<size_t>(max_length), ZN_QSTR_initial_value);
    }
}

// Runs as a class method, so pos_args[0] is the class and the caller's own arguments start at
// index 1.
static zn_obj_t bleio_characteristic_add_to_service(size_t n_args, const zn_obj_t *pos_args, zn_map_t *kw_args) {
    enum { ARG_service, ARG_uuid, ARG_properties, ARG_read_perm, ARG_write_perm, ARG_max_length, ARG_fixed_length,
           ARG_initial_value, ARG_user_description };
    // The order must match the enum above. Permissions are parsed as objects because
    // bleio_value_args_check converts them itself, while max_length arrives there as an integer.
    static const zn_arg_t allowed_args[] = {
        {ZN_QSTR_service, ZN_ARG_OBJ | ZN_ARG_REQUIRED, {.u_obj = ZN_ROM_NONE}},
        {ZN_QSTR_uuid, ZN_ARG_OBJ | ZN_ARG_REQUIRED, {.u_obj = ZN_ROM_NONE}},
        {ZN_QSTR_properties, ZN_ARG_INT | ZN_ARG_KW_ONLY, {.u_int = 0}},
        {ZN_QSTR_read_perm, ZN_ARG_OBJ | ZN_ARG_KW_ONLY, {.u_obj = ZN_ROM_INT(SECURITY_MODE_OPEN)}},
        {ZN_QSTR_write_perm, ZN_ARG_OBJ | ZN_ARG_KW_ONLY, {.u_obj = ZN_ROM_INT(SECURITY_MODE_OPEN)}},
        {ZN_QSTR_max_length, ZN_ARG_INT | ZN_ARG_KW_ONLY, {.u_int = 20}},
        {ZN_QSTR_fixed_length, ZN_ARG_BOOL | ZN_ARG_KW_ONLY, {.u_bool = false}},
        {ZN_QSTR_initial_value, ZN_ARG_OBJ | ZN_ARG_KW_ONLY, {.u_obj = ZN_ROM_NONE}},
        {ZN_QSTR_user_description, ZN_ARG_OBJ | ZN_ARG_KW_ONLY, {.u_obj = ZN_ROM_NONE}},
    };
    zn_arg_val_t args[ZN_ARRAY_SIZE(allowed_args)];
    // Skips the class in slot 0. The function object below demands at least one positional
    // argument, so n_args - 1 cannot wrap round to a huge count.
    zn_arg_parse_all(n_args - 1, pos_args + 1, kw_args, ZN_ARRAY_SIZE(allowed_args), allowed_args, args);
    // The type check makes the later cast to bleio_service_obj_t valid; any other object raises
    // here.
    zn_obj_t service = zn_arg_validate_type(args[ARG_service].u_obj, &bleio_service_type, ZN_QSTR_service);
    zn_obj_t uuid = zn_arg_validate_type(args[ARG_uuid].u_obj, &bleio_uuid_type, ZN_QSTR_uuid);
    zn_int_t props = args[ARG_properties].u_int & 0xff;
    // The properties form a six-bit mask, so 63, with every flag set, is the largest value that
    // passes and 64 raises.
    if (props >= 64) {
        zn_arg_error_invalid(ZN_QSTR_properties);
    }
    bleio_value_args_t v;
    bleio_value_args_check(&v, args[ARG_read_perm].u_obj, args[ARG_write_perm].u_obj, args[ARG_max_length].u_int,
                           args[ARG_fixed_length].u_bool, args[ARG_initial_value].u_obj);
    // Stays null when no description was given. Otherwise it points into the Python string, which
    // must outlive its use.
    const char *description = nullptr;
    if (args[ARG_user_description].u_obj != zn_const_none) {
        description = zn_obj_str_get_str(zn_arg_validate_type_string(args[ARG_user_description].u_obj, ZN_QSTR_user_description));
    }
    // Allocation waits until the arguments have passed, so a refused call creates no
    // characteristic.
    bleio_characteristic_obj_t *self = zn_obj_malloc<bleio_characteristic_obj_t>(&bleio_characteristic_type);
    // The 0 fills the handle parameter, which Python callers have no argument for. The initial
    // value is passed as a view, so construct has to take what it needs from it during this call.
    common_hal_bleio_characteristic_construct(self, static_cast<bleio_service_obj_t *>(ZN_OBJ_TO_PTR(service)), 0, uuid,
                                              static_cast<uint8_t>(props), v.read_perm, v.write_perm, v.max_length,
                                              args[ARG_fixed_length].u_bool, &v.initial_value, description);
    return ZN_OBJ_FROM_PTR(self);
}
static ZN_DEFINE_CONST_FUN_OBJ_KW(bleio_characteristic_add_to_service_fun_obj, 1, bleio_characteristic_add_to_service);
// The classmethod wrapper is what lets Characteristic.add_to_service(service, uuid) be called
// without an instance.
static const zn_rom_obj_static_class_method_t bleio_characteristic_add_to_service_obj = {
    {&zn_type_classmethod}, ZN_ROM_PTR(&bleio_characteristic_add_to_service_fun_obj)};

static zn_obj_t bleio_characteristic_get_properties(zn_obj_t self) {
    return ZN_OBJ_NEW_SMALL_INT(characteristic_self(self)->props);
}
ZN_DEFINE_CONST_FUN_OBJ_1(bleio_characteristic_get_properties_obj, bleio_characteristic_get_properties);
static const zn_obj_property_t bleio_characteristic_properties_obj = {
    {&zn_type_property}, {ZN_ROM_PTR(&bleio_characteristic_get_properties_obj), ZN_ROM_NONE, ZN_ROM_NONE}};

static zn_obj_t bleio_characteristic_get_uuid(zn_obj_t self) { return characteristic_self(self)->uuid; }
ZN_DEFINE_CONST_FUN_OBJ_1(bleio_characteristic_get_uuid_obj, bleio_characteristic_get_uuid);
static const zn_obj_property_t bleio_characteristic_uuid_obj = {
    {&zn_type_property}, {ZN_ROM_PTR(&bleio_characteristic_get_uuid_obj), ZN_ROM_NONE, ZN_ROM_NONE}};

static zn_obj_t bleio_characteristic_get_value(zn_obj_t self_in) {
    bleio_characteristic_obj_t *self = characteristic_self(self_in);
    uint8_t buf[512];
    // The buffer size bounds what common_hal may write, and n says how many bytes are valid.
    size_t n = common_hal_bleio_characteristic_get_value(self, buf, sizeof buf);
    // Copies the n bytes into a new bytearray, because buf disappears on return. Changing the
    // result therefore does not change the characteristic.
    return zn_obj_new_bytearray(n, buf);
}
ZN_DEFINE_CONST_FUN_OBJ_1(bleio_characteristic_get_value_obj, bleio_characteristic_get_value);
static zn_obj_t bleio_characteristic_set_value(zn_obj_t self_in, zn_obj_t value) {
    bleio_characteristic_obj_t *self = characteristic_self(self_in);
    zn_buffer_info_t info;
    // Raises for an object without a readable buffer before the characteristic is touched.
    zn_get_buffer_raise(value, &info, ZN_BUFFER_READ);
    common_hal_bleio_characteristic_set_value(self, &info);
    return zn_const_none;
}
ZN_DEFINE_CONST_FUN_OBJ_2(bleio_characteristic_set_value_obj, bleio_characteristic_set_value);
static const zn_obj_property_t bleio_characteristic_value_obj = {
    {&zn_type_property},
    {ZN_ROM_PTR(&bleio_characteristic_get_value_obj), ZN_ROM_PTR(&bleio_characteristic_set_value_obj), ZN_ROM_NONE}};

static zn_obj_t bleio_characteristic_get_descriptors(zn_obj_t self_in) {
    zn_obj_t list = characteristic_self(self_in)->descriptor_list;
    // A null list stands for "no descriptors" and must not reach zn_obj_list_get, so it is
    // reported as an empty tuple.
    if (list == ZN_OBJ_NULL) {
        return zn_const_empty_tuple;
    }
    size_t len;
    zn_obj_t *items;
    zn_obj_list_get(list, &len, &items);
    // The tuple is a snapshot: callers cannot edit the characteristic's own list through it, and
    // descriptors added later do not show up in it.
    return zn_obj_new_tuple(len, items);
}
ZN_DEFINE_CONST_FUN_OBJ_1(bleio_characteristic_get_descriptors_obj, bleio_characteristic_get_descriptors);
static const zn_obj_property_t bleio_characteristic_descriptors_obj = {
    {&zn_type_property}, {ZN_ROM_PTR(&bleio_characteristic_get_descriptors_obj), ZN_ROM_NONE, ZN_ROM_NONE}};

static zn_obj_t bleio_characteristic_set_cccd(size_t n_args, const zn_obj_t *pos_args, zn_map_t *kw_args) {
    // The order matters, since the values are read below as args[0] for notify and args[1] for
    // indicate. Both default to false, so a call without arguments asks for neither.
    static const zn_arg_t allowed_args[] = {
        {ZN_QSTR_notify, ZN_ARG_BOOL | ZN_ARG_KW_ONLY, {.u_bool = false}},
        {ZN_QSTR_indicate, ZN_ARG_BOOL | ZN_ARG_KW_ONLY, {.u_bool = false}},
    };
    // Checked before parsing, so a released object raises the deinited error even when the
    // arguments are wrong too.
    bleio_characteristic_obj_t *self = characteristic_self(pos_args[0]);
    zn_arg_val_t args[ZN_ARRAY_SIZE(allowed_args)];
    zn_arg_parse_all(n_args - 1, pos_args + 1, kw_args, ZN_ARRAY_SIZE(allowed_args), allowed_args, args);
    // Only a peer's characteristic has a configuration to write.
    common_hal_bleio_characteristic_set_cccd(self, args[0].u_bool, args[1].u_bool);
    return zn_const_none;
}
ZN_DEFINE_CONST_FUN_OBJ_KW(bleio_characteristic_set_cccd_obj, 1, bleio_characteristic_set_cccd);

static zn_obj_t bleio_characteristic_deinit(zn_obj_t self) {
    // Goes round characteristic_self on purpose: deinit and __del__ share this function, so it may
    // run twice on one object, and the second run must not raise here. The common_hal side has to
    // accept the repeat.
    common_hal_bleio_characteristic_deinit(static_cast<bleio_characteristic_obj_t *>(ZN_OBJ_TO_PTR(self)));
    return zn_const_none;
}
ZN_DEFINE_CONST_FUN_OBJ_1(bleio_characteristic_deinit_obj, bleio_characteristic_deinit);

static void bleio_characteristic_print(const zn_print_t *print, zn_obj_t self_in, zn_print_kind_t kind) {
    // Reads uuid straight from the object, so printing a deinited characteristic does not raise
    // the deinited error.
    bleio_print_named(print, "Characteristic", static_cast<bleio_characteristic_obj_t *>(ZN_OBJ_TO_PTR(self_in))->uuid, kind, "<Characteristic with Unregistered UUID>");
}

static const zn_rom_map_elem_t bleio_characteristic_locals_dict_table[] = {
    {ZN_ROM_QSTR(ZN_QSTR_add_to_service), ZN_ROM_PTR(&bleio_characteristic_add_to_service_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_properties), ZN_ROM_PTR(&bleio_characteristic_properties_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_uuid), ZN_ROM_PTR(&bleio_characteristic_uuid_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_value), ZN_ROM_PTR(&bleio_characteristic_value_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_descriptors), ZN_ROM_PTR(&bleio_characteristic_descriptors_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_set_cccd), ZN_ROM_PTR(&bleio_characteristic_set_cccd_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_deinit), ZN_ROM_PTR(&bleio_characteristic_deinit_obj)},
    {ZN_ROM_QSTR(ZN_QSTR___del__), ZN_ROM_PTR(&bleio_characteristic_deinit_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_BROADCAST), ZN_ROM_INT(CHAR_PROP_BROADCAST)},
    {ZN_ROM_QSTR(ZN_QSTR_INDICATE), ZN_ROM_INT(CHAR_PROP_INDICATE)},
    {ZN_ROM_QSTR(ZN_QSTR_NOTIFY), ZN_ROM_INT(CHAR_PROP_NOTIFY)},
    {ZN_ROM_QSTR(ZN_QSTR_READ), ZN_ROM_INT(CHAR_PROP_READ)},
    {ZN_ROM_QSTR(ZN_QSTR_WRITE), ZN_ROM_INT(CHAR_PROP_WRITE)},
    {ZN_ROM_QSTR(ZN_QSTR_WRITE_NO_RESPONSE), ZN_ROM_INT(CHAR_PROP_WRITE_NO_RESPONSE)},
};
static ZN_DEFINE_CONST_DICT(bleio_characteristic_locals_dict, bleio_characteristic_locals_dict_table);

// Without a make_new slot the class cannot be called to build an instance; add_to_service is the
// way in from Python.
ZN_DEFINE_CONST_OBJ_TYPE(bleio_characteristic_type, ZN_QSTR_Characteristic, ZN_TYPE_FLAG_ACCESSORS, print,
                         bleio_characteristic_print, locals_dict, &bleio_characteristic_locals_dict);
