// _bleio.PacketBuffer.
#include "shared-bindings/_bleio/PacketBuffer.h"

#include "py/objproperty.h"
#include "py/runtime.h"
#include "shared-bindings/_bleio/Characteristic.h"
#include "shared-bindings/util.h"

// Gives scripts packet-wise reading and writing over one characteristic, converting arguments and
// turning the negative results of common_hal into exceptions or zero. The constructor checks that
// the characteristic is still live, settles the two sizes and hands over to common_hal. Reads and
// writes go through live_self, which refuses a deinitialised object, whereas the length getters
// and deinit use the plain cast here.
static bleio_packet_buffer_obj_t *packet_buffer_self(zn_obj_t o) {
    return static_cast<bleio_packet_buffer_obj_t *>(ZN_OBJ_TO_PTR(o));
}

// Casts and then checks, so a method that starts with this call can use the object without a test
// of its own. The raise does not return, which means the return below is reached only for a live
// object.
static bleio_packet_buffer_obj_t *live_self(zn_obj_t o) {
    bleio_packet_buffer_obj_t *self = packet_buffer_self(o);
    if (common_hal_bleio_packet_buffer_deinited(self)) {
        raise_deinited_error();
    }
    return self;
}

static zn_obj_t bleio_packet_buffer_make_new(const zn_obj_type_t *type, size_t n_args, size_t n_kw,
                                             const zn_obj_t *all_args) {
    enum { ARG_characteristic, ARG_buffer_size, ARG_max_packet_size };
    static const zn_arg_t allowed_args[] = {
        {ZN_QSTR_characteristic, ZN_ARG_OBJ | ZN_ARG_REQUIRED, {.u_obj = ZN_ROM_NONE}},
        {ZN_QSTR_buffer_size, ZN_ARG_INT | ZN_ARG_KW_ONLY | ZN_ARG_REQUIRED, {.u_int = 0}},
        {ZN_QSTR_max_packet_size, ZN_ARG_OBJ | ZN_ARG_KW_ONLY, {.u_obj = ZN_ROM_NONE}},
    };
    zn_arg_val_t args[ZN_ARRAY_SIZE(allowed_args)];
    zn_arg_parse_all_kw_array(n_args, n_kw, all_args, ZN_ARRAY_SIZE(allowed_args), allowed_args, args);
    zn_obj_t chrc = zn_arg_validate_type(args[ARG_characteristic].u_obj, &bleio_characteristic_type, ZN_QSTR_characteristic);
    bleio_characteristic_obj_t *c = static_cast<bleio_characteristic_obj_t *>(ZN_OBJ_TO_PTR(chrc));
    // Tested before max_length is read from the characteristic and before anything is allocated.
    if (common_hal_bleio_characteristic_deinited(c)) {
        raise_deinited_error();
    }
    // At least one is required, so 0 and negative values raise here and the later cast to size_t
    // cannot turn a negative into a huge size.
    zn_int_t buffer_size = zn_arg_validate_int_min(args[ARG_buffer_size].u_int, 1, ZN_QSTR_buffer_size);
    // The characteristic's own max_length serves as the default when max_packet_size is omitted or
    // None. An explicit value replaces it and is checked only for being an int of at least 1;
    // there is no upper check here.
    zn_int_t max_packet_size = c->max_length;
    if (args[ARG_max_packet_size].u_obj != zn_const_none) {
        max_packet_size = zn_arg_validate_int_min(zn_arg_validate_type_int(args[ARG_max_packet_size].u_obj,
                                                                           ZN_QSTR_max_packet_size),
                                                  1, ZN_QSTR_max_packet_size);
    }
    bleio_packet_buffer_obj_t *self = zn_obj_malloc<bleio_packet_buffer_obj_t>(type);
    self->characteristic = nullptr;  // deinitialised until constructed
    common_hal_bleio_packet_buffer_construct(self, c, static_cast<size_t>(buffer_size), static_cast<size_t>(max_packet_size));
    return ZN_OBJ_FROM_PTR(self);
}

static zn_obj_t bleio_packet_buffer_readinto(zn_obj_t self_in, zn_obj_t buffer) {
    bleio_packet_buffer_obj_t *self = live_self(self_in);
    zn_buffer_info_t info;
    // Asks for a writable buffer, so a read-only object such as bytes raises before any packet is
    // taken.
    zn_get_buffer_raise(buffer, &info, ZN_BUFFER_WRITE);
    zn_int_t n = common_hal_bleio_packet_buffer_readinto(self, static_cast<uint8_t *>(info.buf), info.len);
    // A negative result is buffer length minus packet length. A 20 byte buffer and a 23 byte
    // packet give -3, reported as too short by 3 bytes. Zero is not an error: it means no packet
    // was waiting.
    if (n < 0) {
        zn_raise_ValueError_varg(ZN_ERROR_TEXT("Buffer too short by %d bytes"), static_cast<int>(-n));
    }
    return zn_obj_new_int(n);
}
ZN_DEFINE_CONST_FUN_OBJ_2(bleio_packet_buffer_readinto_obj, bleio_packet_buffer_readinto);

static zn_obj_t bleio_packet_buffer_write(size_t n_args, const zn_obj_t *pos_args, zn_map_t *kw_args) {
    enum { ARG_data, ARG_header };
    static const zn_arg_t allowed_args[] = {
        {ZN_QSTR_data, ZN_ARG_OBJ | ZN_ARG_REQUIRED, {.u_obj = ZN_ROM_NONE}},
        {ZN_QSTR_header, ZN_ARG_OBJ | ZN_ARG_KW_ONLY, {.u_obj = ZN_ROM_NONE}},
    };
    // The liveness test comes first, so a deinitialised object raises that error even when the
    // arguments are wrong too.
    bleio_packet_buffer_obj_t *self = live_self(pos_args[0]);
    zn_arg_val_t args[ZN_ARRAY_SIZE(allowed_args)];
    zn_arg_parse_all(n_args - 1, pos_args + 1, kw_args, ZN_ARRAY_SIZE(allowed_args), allowed_args, args);
    zn_buffer_info_t data;
    zn_get_buffer_raise(args[ARG_data].u_obj, &data, ZN_BUFFER_READ);
    // A header that is omitted or None stays a null pointer with length 0, so common_hal gets the
    // same call shape with or without one.
    zn_buffer_info_t header = {nullptr, 0, 0};
    if (args[ARG_header].u_obj != zn_const_none) {
        zn_get_buffer_raise(args[ARG_header].u_obj, &header, ZN_BUFFER_READ);
    }
    zn_int_t n = common_hal_bleio_packet_buffer_write(self, static_cast<const uint8_t *>(data.buf), data.len,
                                                      static_cast<const uint8_t *>(header.buf), header.len);
    // A write that did not happen comes back as -1 and is reported to the script as 0, not as an
    // exception. Callers therefore have to look at the returned count to notice it.
    return ZN_OBJ_NEW_SMALL_INT(n < 0 ? 0 : n);
}
ZN_DEFINE_CONST_FUN_OBJ_KW(bleio_packet_buffer_write_obj, 1, bleio_packet_buffer_write);

// Shared by both length properties. Any negative length becomes a ValueError, while 0 passes
// through as an ordinary number.
static zn_obj_t packet_length_or_raise(zn_int_t n) {
    if (n < 0) {
        zn_raise_ValueError(ZN_ERROR_TEXT("No connection: length cannot be determined"));
    }
    return ZN_OBJ_NEW_SMALL_INT(n);
}

static zn_obj_t bleio_packet_buffer_get_incoming_packet_length(zn_obj_t self) {
    return packet_length_or_raise(common_hal_bleio_packet_buffer_get_incoming_packet_length(packet_buffer_self(self)));
}
ZN_DEFINE_CONST_FUN_OBJ_1(bleio_packet_buffer_get_incoming_packet_length_obj, bleio_packet_buffer_get_incoming_packet_length);
static const zn_obj_property_t bleio_packet_buffer_incoming_packet_length_obj = {
    {&zn_type_property}, {ZN_ROM_PTR(&bleio_packet_buffer_get_incoming_packet_length_obj), ZN_ROM_NONE, ZN_ROM_NONE}};

static zn_obj_t bleio_packet_buffer_get_outgoing_packet_length(zn_obj_t self) {
    return packet_length_or_raise(common_hal_bleio_packet_buffer_get_outgoing_packet_length(packet_buffer_self(self)));
}
ZN_DEFINE_CONST_FUN_OBJ_1(bleio_packet_buffer_get_outgoing_packet_length_obj, bleio_packet_buffer_get_outgoing_packet_length);
static const zn_obj_property_t bleio_packet_buffer_outgoing_packet_length_obj = {
    {&zn_type_property}, {ZN_ROM_PTR(&bleio_packet_buffer_get_outgoing_packet_length_obj), ZN_ROM_NONE, ZN_ROM_NONE}};

// Takes the plain cast rather than live_self, so calling deinit on an object already deinitialised
// does not raise the deinited error at this level.
static zn_obj_t bleio_packet_buffer_deinit(zn_obj_t self) {
    common_hal_bleio_packet_buffer_deinit(packet_buffer_self(self));
    return zn_const_none;
}
ZN_DEFINE_CONST_FUN_OBJ_1(bleio_packet_buffer_deinit_obj, bleio_packet_buffer_deinit);

// Both lengths are entered as properties and read without parentheses; readinto, write and deinit
// are entered as functions.
static const zn_rom_map_elem_t bleio_packet_buffer_locals_dict_table[] = {
    {ZN_ROM_QSTR(ZN_QSTR_readinto), ZN_ROM_PTR(&bleio_packet_buffer_readinto_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_write), ZN_ROM_PTR(&bleio_packet_buffer_write_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_incoming_packet_length), ZN_ROM_PTR(&bleio_packet_buffer_incoming_packet_length_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_outgoing_packet_length), ZN_ROM_PTR(&bleio_packet_buffer_outgoing_packet_length_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_deinit), ZN_ROM_PTR(&bleio_packet_buffer_deinit_obj)},
};
static ZN_DEFINE_CONST_DICT(bleio_packet_buffer_locals_dict, bleio_packet_buffer_locals_dict_table);

ZN_DEFINE_CONST_OBJ_TYPE(bleio_packet_buffer_type, ZN_QSTR_PacketBuffer, ZN_TYPE_FLAG_ACCESSORS, make_new,
                         bleio_packet_buffer_make_new, locals_dict, &bleio_packet_buffer_locals_dict);
