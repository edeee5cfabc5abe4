// _bleio.Connection: one link: pairing, disconnecting and its state.
#include "shared-bindings/_bleio/Connection.h"

#include "py/objproperty.h"
#include "py/runtime.h"
#include "shared-bindings/_bleio/__init__.h"

// Exposes one link to Python. Pairing, disconnecting and the packet length work on the inner
// self->connection, while state queries and service discovery take the whole object. Operations
// that need a working link call ensure_connected first, which raises ConnectionError; the
// connected and paired queries and disconnect do without it, so they can be used after the link
// has gone. Some members give a fixed answer or raise NotImplementedError.
static bleio_connection_obj_t *connection_self(zn_obj_t o) {
    return static_cast<bleio_connection_obj_t *>(ZN_OBJ_TO_PTR(o));
}

// Call this before self->connection is handed on for work that needs the link. The message sends
// the user to a new connection, as this object does not come back to life.
static void ensure_connected(bleio_connection_obj_t *self) {
    if (!common_hal_bleio_connection_get_connected(self)) {
        zn_raise_msg(&zn_type_ConnectionError,
                     ZN_ERROR_TEXT("Connection has been disconnected and can no longer be used. Create a new connection."));
    }
}

static zn_obj_t bleio_connection_pair(size_t n_args, const zn_obj_t *pos_args, zn_map_t *kw_args) {
    enum { ARG_bond };
    // Not keyword-only, so pair(False) and pair(bond=False) mean the same.
    static const zn_arg_t allowed_args[] = {
        {ZN_QSTR_bond, ZN_ARG_BOOL, {.u_bool = true}},
    };
    bleio_connection_obj_t *self = connection_self(pos_args[0]);
    zn_arg_val_t args[ZN_ARRAY_SIZE(allowed_args)];
    zn_arg_parse_all(n_args - 1, pos_args + 1, kw_args, ZN_ARRAY_SIZE(allowed_args), allowed_args, args);
    // Tested before the link, so asking for pairing without bonding raises NotImplementedError
    // even on a dropped connection. The message reads "bond=False".
    if (!args[ARG_bond].u_bool) {
        // The casts matter because variadic arguments are not converted to what the format
        // expects: %q reads a qstr, so each value must be passed as exactly that type.
        zn_raise_NotImplementedError_varg(ZN_ERROR_TEXT("%q=%q"), static_cast<qstr>(ZN_QSTR_bond),
                                          static_cast<qstr>(ZN_QSTR_False));
    }
    ensure_connected(self);
    // The literal true is the bond flag; a false one has already raised above.
    common_hal_bleio_connection_pair(self->connection, true);
    return zn_const_none;
}
ZN_DEFINE_CONST_FUN_OBJ_KW(bleio_connection_pair_obj, 1, bleio_connection_pair);

static zn_obj_t bleio_connection_confirm_pairing(zn_obj_t self, zn_obj_t accept) {
    (void)self, (void)accept;
    // Raises for either answer and without looking at the link.
    zn_raise_NotImplementedError(nullptr);
}
ZN_DEFINE_CONST_FUN_OBJ_2(bleio_connection_confirm_pairing_obj, bleio_connection_confirm_pairing);

static zn_obj_t bleio_connection_disconnect(zn_obj_t self) {
    // No link check here: disconnecting a link that is already down is passed on instead of
    // raising ConnectionError, so the common_hal function has to cope with that case.
    common_hal_bleio_connection_disconnect(connection_self(self)->connection);
    return zn_const_none;
}
ZN_DEFINE_CONST_FUN_OBJ_1(bleio_connection_disconnect_obj, bleio_connection_disconnect);

static zn_obj_t bleio_connection_get_connected(zn_obj_t self) {
    // Answers False for a lost link instead of raising, so it can serve as a loop condition.
    return zn_obj_new_bool(common_hal_bleio_connection_get_connected(connection_self(self)));
}
ZN_DEFINE_CONST_FUN_OBJ_1(bleio_connection_get_connected_obj, bleio_connection_get_connected);
static const zn_obj_property_t bleio_connection_connected_obj = {
    {&zn_type_property}, {ZN_ROM_PTR(&bleio_connection_get_connected_obj), ZN_ROM_NONE, ZN_ROM_NONE}};

static zn_obj_t bleio_connection_get_paired(zn_obj_t self) {
    return zn_obj_new_bool(common_hal_bleio_connection_get_paired(connection_self(self)));
}
ZN_DEFINE_CONST_FUN_OBJ_1(bleio_connection_get_paired_obj, bleio_connection_get_paired);
static const zn_obj_property_t bleio_connection_paired_obj = {
    {&zn_type_property}, {ZN_ROM_PTR(&bleio_connection_get_paired_obj), ZN_ROM_NONE, ZN_ROM_NONE}};

// Backs the authenticated property with a constant. It is False even after a successful pair(), so
// code must not take it as the outcome of pairing; paired is the property that asks common_hal.
static zn_obj_t bleio_connection_get_false(zn_obj_t self) {
    (void)self;
    return zn_const_false;
}
ZN_DEFINE_CONST_FUN_OBJ_1(bleio_connection_get_false_obj, bleio_connection_get_false);
static const zn_obj_property_t bleio_connection_authenticated_obj = {
    {&zn_type_property}, {ZN_ROM_PTR(&bleio_connection_get_false_obj), ZN_ROM_NONE, ZN_ROM_NONE}};

// Backs numeric_comparison, which reads as None on every connection, whether the link is up or
// down.
static zn_obj_t bleio_connection_get_none(zn_obj_t self) {
    (void)self;
    return zn_const_none;
}
ZN_DEFINE_CONST_FUN_OBJ_1(bleio_connection_get_none_obj, bleio_connection_get_none);
static const zn_obj_property_t bleio_connection_numeric_comparison_obj = {
    {&zn_type_property}, {ZN_ROM_PTR(&bleio_connection_get_none_obj), ZN_ROM_NONE, ZN_ROM_NONE}};

static zn_obj_t bleio_connection_get_connection_interval(zn_obj_t self) {
    // The order decides the error: a dropped link gives ConnectionError, a working one
    // NotImplementedError. Neither path returns a value.
    ensure_connected(connection_self(self));
    zn_raise_NotImplementedError(nullptr);
}
ZN_DEFINE_CONST_FUN_OBJ_1(bleio_connection_get_connection_interval_obj, bleio_connection_get_connection_interval);
// The conversion to float is kept for its type check and its result is dropped. A value that is
// not a number therefore raises first, then a lost link, and finally NotImplementedError.
static zn_obj_t bleio_connection_set_connection_interval(zn_obj_t self, zn_obj_t value) {
    (void)zn_obj_get_float(value);
    ensure_connected(connection_self(self));
    zn_raise_NotImplementedError(nullptr);
}
ZN_DEFINE_CONST_FUN_OBJ_2(bleio_connection_set_connection_interval_obj, bleio_connection_set_connection_interval);
static const zn_obj_property_t bleio_connection_connection_interval_obj = {
    {&zn_type_property},
    {ZN_ROM_PTR(&bleio_connection_get_connection_interval_obj), ZN_ROM_PTR(&bleio_connection_set_connection_interval_obj),
     ZN_ROM_NONE}};

static zn_obj_t bleio_connection_get_max_packet_length(zn_obj_t self_in) {
    bleio_connection_obj_t *self = connection_self(self_in);
    // Must precede the next line, which reaches through self->connection for a figure that belongs
    // to a working link.
    ensure_connected(self);
    return zn_obj_new_int(common_hal_bleio_connection_get_max_packet_length(self->connection));
}
ZN_DEFINE_CONST_FUN_OBJ_1(bleio_connection_get_max_packet_length_obj, bleio_connection_get_max_packet_length);
static const zn_obj_property_t bleio_connection_max_packet_length_obj = {
    {&zn_type_property}, {ZN_ROM_PTR(&bleio_connection_get_max_packet_length_obj), ZN_ROM_NONE, ZN_ROM_NONE}};

static zn_obj_t bleio_connection_discover_remote_services(size_t n_args, const zn_obj_t *pos_args, zn_map_t *kw_args) {
    static const zn_arg_t allowed_args[] = {
        {ZN_QSTR_service_uuids_whitelist, ZN_ARG_OBJ, {.u_obj = ZN_ROM_NONE}},
    };
    bleio_connection_obj_t *self = connection_self(pos_args[0]);
    zn_arg_val_t args[ZN_ARRAY_SIZE(allowed_args)];
    zn_arg_parse_all(n_args - 1, pos_args + 1, kw_args, ZN_ARRAY_SIZE(allowed_args), allowed_args, args);
    // Placed after parsing, so wrong arguments are reported even when the link is down, and before
    // discovery, which has to talk to the peer.
    ensure_connected(self);
    // The whitelist goes on as given, None when omitted, with no type check at this level. The
    // result is returned to Python unchanged.
    return common_hal_bleio_connection_discover_remote_services(self, args[0].u_obj);
}
ZN_DEFINE_CONST_FUN_OBJ_KW(bleio_connection_discover_remote_services_obj, 1, bleio_connection_discover_remote_services);

static const zn_rom_map_elem_t bleio_connection_locals_dict_table[] = {
    {ZN_ROM_QSTR(ZN_QSTR_discover_remote_services), ZN_ROM_PTR(&bleio_connection_discover_remote_services_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_pair), ZN_ROM_PTR(&bleio_connection_pair_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_confirm_pairing), ZN_ROM_PTR(&bleio_connection_confirm_pairing_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_disconnect), ZN_ROM_PTR(&bleio_connection_disconnect_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_connected), ZN_ROM_PTR(&bleio_connection_connected_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_paired), ZN_ROM_PTR(&bleio_connection_paired_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_authenticated), ZN_ROM_PTR(&bleio_connection_authenticated_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_numeric_comparison), ZN_ROM_PTR(&bleio_connection_numeric_comparison_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_connection_interval), ZN_ROM_PTR(&bleio_connection_connection_interval_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_max_packet_length), ZN_ROM_PTR(&bleio_connection_max_packet_length_obj)},
};
static ZN_DEFINE_CONST_DICT(bleio_connection_locals_dict, bleio_connection_locals_dict_table);

// There is no make_new slot, so Python code cannot build a connection by calling the class.
ZN_DEFINE_CONST_OBJ_TYPE(bleio_connection_type, ZN_QSTR_Connection, ZN_TYPE_FLAG_ACCESSORS, locals_dict,
                         &bleio_connection_locals_dict);
