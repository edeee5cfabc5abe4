// _bleio.Address: a device address with its type.
#include "shared-bindings/_bleio/Address.h"

#include <string.h>

#include "py/objproperty.h"
#include "py/qstr.h"
#include "py/runtime.h"

// Gives Python an address object made from six bytes and a type, readable through two properties
// that have no setter. The constructor checks its arguments, allocates the object and leaves the
// filling to common_hal_bleio_address_construct. Equality and hashing read the same two fields, so
// a change to one must be matched in the other for addresses to work as dictionary keys. Printing
// walks the bytes from last to first.
static bleio_address_obj_t *address_self(zn_obj_t o) { return static_cast<bleio_address_obj_t *>(ZN_OBJ_TO_PTR(o)); }

static zn_obj_t bleio_address_make_new(const zn_obj_type_t *type, size_t n_args, size_t n_kw, const zn_obj_t *all_args) {
    enum { ARG_address, ARG_address_type };
    // Entries must stay in the order of the enum above, which indexes args. Neither is
    // keyword-only, so the type may be given by position or by name.
    static const zn_arg_t allowed_args[] = {
        {ZN_QSTR_address, ZN_ARG_OBJ | ZN_ARG_REQUIRED, {.u_obj = ZN_ROM_NONE}},
        {ZN_QSTR_address_type, ZN_ARG_INT, {.u_int = BLEIO_ADDRESS_TYPE_PUBLIC}},
    };
    zn_arg_val_t args[ZN_ARRAY_SIZE(allowed_args)];
    zn_arg_parse_all_kw_array(n_args, n_kw, all_args, ZN_ARRAY_SIZE(allowed_args), allowed_args, args);
    zn_buffer_info_t info;
    // Takes anything that exposes a readable buffer and raises otherwise, so info is filled
    // whenever the length check runs.
    zn_get_buffer_raise(args[ARG_address].u_obj, &info, ZN_BUFFER_READ);
    zn_arg_validate_length(info.len, 6, ZN_QSTR_address);
    // Accepts whatever lies between the two constants, both included. A new address type must be
    // numbered inside that span, or the bounds here must move.
    zn_int_t address_type = zn_arg_validate_int_range(args[ARG_address_type].u_int, BLEIO_ADDRESS_TYPE_PUBLIC,
                                                      BLEIO_ADDRESS_TYPE_RANDOM_PRIVATE_NON_RESOLVABLE, ZN_QSTR_address_type);
    // Allocated after the checks, so a refused argument leaves no half-built object behind.
    bleio_address_obj_t *self = zn_obj_malloc<bleio_address_obj_t>(type);
    common_hal_bleio_address_construct(self, static_cast<const uint8_t *>(info.buf), static_cast<uint8_t>(address_type));
    return ZN_OBJ_FROM_PTR(self);
}

static zn_obj_t bleio_address_get_address_bytes(zn_obj_t self) {
    return common_hal_bleio_address_get_address_bytes(address_self(self));
}
ZN_DEFINE_CONST_FUN_OBJ_1(bleio_address_get_address_bytes_obj, bleio_address_get_address_bytes);
static const zn_obj_property_t bleio_address_address_bytes_obj = {
    {&zn_type_property}, {ZN_ROM_PTR(&bleio_address_get_address_bytes_obj), ZN_ROM_NONE, ZN_ROM_NONE}};

static zn_obj_t bleio_address_get_type(zn_obj_t self) {
    return ZN_OBJ_NEW_SMALL_INT(common_hal_bleio_address_get_type(address_self(self)));
}
ZN_DEFINE_CONST_FUN_OBJ_1(bleio_address_get_type_obj, bleio_address_get_type);
static const zn_obj_property_t bleio_address_type_obj = {
    {&zn_type_property}, {ZN_ROM_PTR(&bleio_address_get_type_obj), ZN_ROM_NONE, ZN_ROM_NONE}};

static zn_obj_t bleio_address_binary_op(zn_binary_op_t op, zn_obj_t lhs, zn_obj_t rhs) {
    // The null object means "operation not handled", which differs from answering False.
    if (op != ZN_BINARY_OP_EQUAL) {
        return ZN_OBJ_NULL;
    }
    // This has to come before the cast of rhs, which would otherwise read some other object's
    // memory as an address. Comparing with a foreign type gives False instead of an error.
    if (!zn_obj_is_type(rhs, &bleio_address_type)) {
        return zn_const_false;
    }
    bleio_address_obj_t *a = address_self(lhs), *b = address_self(rhs);
    // The same six bytes under two different types are two different addresses.
    return zn_obj_new_bool(a->type == b->type && memcmp(a->bytes, b->bytes, 6) == 0);
}

static zn_obj_t bleio_address_unary_op(zn_unary_op_t op, zn_obj_t self_in) {
    if (op != ZN_UNARY_OP_HASH) {
        return ZN_OBJ_NULL;
    }
    bleio_address_obj_t *self = address_self(self_in);
    size_t h = qstr_compute_hash(self->bytes, 6);
    // Mixing in the type keeps addresses that differ just by type apart: a byte hash of 0x1234
    // with type 1 becomes 0x1235.
    return ZN_OBJ_NEW_SMALL_INT(static_cast<zn_int_t>(h ^ self->type));
}

static void bleio_address_print(const zn_print_t *print, zn_obj_t self_in, zn_print_kind_t kind) {
    (void)kind;
    const uint8_t *b = address_self(self_in)->bytes;
    // Bytes stored as 01 02 03 04 05 06 print as 06:05:04:03:02:01. The type is left out, so two
    // unequal addresses can print alike.
    zn_printf(print, "<Address %02x:%02x:%02x:%02x:%02x:%02x>", b[5], b[4], b[3], b[2], b[1], b[0]);
}

static const zn_rom_map_elem_t bleio_address_locals_dict_table[] = {
    {ZN_ROM_QSTR(ZN_QSTR_PUBLIC), ZN_ROM_INT(BLEIO_ADDRESS_TYPE_PUBLIC)},
    {ZN_ROM_QSTR(ZN_QSTR_RANDOM_PRIVATE_NON_RESOLVABLE), ZN_ROM_INT(BLEIO_ADDRESS_TYPE_RANDOM_PRIVATE_NON_RESOLVABLE)},
    {ZN_ROM_QSTR(ZN_QSTR_RANDOM_PRIVATE_RESOLVABLE), ZN_ROM_INT(BLEIO_ADDRESS_TYPE_RANDOM_PRIVATE_RESOLVABLE)},
    {ZN_ROM_QSTR(ZN_QSTR_RANDOM_STATIC), ZN_ROM_INT(BLEIO_ADDRESS_TYPE_RANDOM_STATIC)},
    {ZN_ROM_QSTR(ZN_QSTR_address_bytes), ZN_ROM_PTR(&bleio_address_address_bytes_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_type), ZN_ROM_PTR(&bleio_address_type_obj)},
};
static ZN_DEFINE_CONST_DICT(bleio_address_locals_dict, bleio_address_locals_dict_table);

ZN_DEFINE_CONST_OBJ_TYPE(bleio_address_type, ZN_QSTR_Address, ZN_TYPE_FLAG_ACCESSORS, make_new, bleio_address_make_new,
                         print, bleio_address_print, unary_op, bleio_address_unary_op, binary_op,
                         bleio_address_binary_op, locals_dict, &bleio_address_locals_dict);
