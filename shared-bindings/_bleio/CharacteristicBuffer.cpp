// _bleio.CharacteristicBuffer.
#include "shared-bindings/_bleio/CharacteristicBuffer.h"

#include "py/objproperty.h"
#include "py/runtime.h"
#include "py/stream.h"
#include "shared-bindings/_bleio/Characteristic.h"
#include "shared-bindings/util.h"

// Presents received bytes as a Python stream: read, readinto, readline and iteration go through
// the stream protocol table to one read function, which draws on the common_hal buffer. Two guards
// protect it, live_self against a released object and check_connected against a lost link, and the
// first must pass before the second is asked. Deinit uses the plain cast here, so it also accepts
// a released object.
static bleio_characteristic_buffer_obj_t *cb_self(zn_obj_t o) {
    return static_cast<bleio_characteristic_buffer_obj_t *>(ZN_OBJ_TO_PTR(o));
}

// Methods that touch the buffer start here, so a released object raises before its storage is
// looked at.
static bleio_characteristic_buffer_obj_t *live_self(zn_obj_t o) {
    bleio_characteristic_buffer_obj_t *self = cb_self(o);
    if (common_hal_bleio_characteristic_buffer_deinited(self)) {
        raise_deinited_error();
    }
    return self;
}

// Expects an object that has already passed live_self. Python sees a ConnectionError when the link
// is down.
static void check_connected(bleio_characteristic_buffer_obj_t *self) {
    if (!common_hal_bleio_characteristic_buffer_connected(self)) {
        zn_raise_ConnectionError(ZN_ERROR_TEXT("Not connected"));
    }
}

static zn_obj_t bleio_characteristic_buffer_make_new(const zn_obj_type_t *type, size_t n_args, size_t n_kw,
                                                     const zn_obj_t *all_args) {
    enum { ARG_characteristic, ARG_timeout, ARG_buffer_size };
    static const zn_arg_t allowed_args[] = {
        {ZN_QSTR_characteristic, ZN_ARG_OBJ | ZN_ARG_REQUIRED, {.u_obj = ZN_ROM_NONE}},
        {ZN_QSTR_timeout, ZN_ARG_OBJ | ZN_ARG_KW_ONLY, {.u_obj = ZN_ROM_INT(1)}},
        {ZN_QSTR_buffer_size, ZN_ARG_INT | ZN_ARG_KW_ONLY, {.u_int = 64}},
    };
    zn_arg_val_t args[ZN_ARRAY_SIZE(allowed_args)];
    zn_arg_parse_all_kw_array(n_args, n_kw, all_args, ZN_ARRAY_SIZE(allowed_args), allowed_args, args);
    // The check comes before the cast further down, which would otherwise treat any object as a
    // characteristic.
    zn_obj_t chrc = zn_arg_validate_type(args[ARG_characteristic].u_obj, &bleio_characteristic_type, ZN_QSTR_characteristic);
    // Taken as an object so that integers and fractions such as 0.5 both work. Zero is accepted
    // and a negative number raises.
    zn_float_t timeout = zn_arg_validate_obj_float_non_negative(args[ARG_timeout].u_obj, 1.0f, ZN_QSTR_timeout);
    // The lower bound of 1 also keeps a negative size from turning into a huge one in the size_t
    // cast.
    zn_int_t buffer_size = zn_arg_validate_int_min(args[ARG_buffer_size].u_int, 1, ZN_QSTR_buffer_size);
    bleio_characteristic_buffer_obj_t *self = zn_obj_malloc<bleio_characteristic_buffer_obj_t>(type);
    // Gives the pointer a known value before construct runs, so the object does not hold a stray
    // pointer if construct raises part way.
    self->characteristic = nullptr;
    common_hal_bleio_characteristic_buffer_construct(
        self, static_cast<bleio_characteristic_obj_t *>(ZN_OBJ_TO_PTR(chrc)), timeout, static_cast<size_t>(buffer_size));
    return ZN_OBJ_FROM_PTR(self);
}

static zn_uint_t bleio_characteristic_buffer_read(zn_obj_t self_in, void *buf, zn_uint_t size, int *errcode) {
    bleio_characteristic_buffer_obj_t *self = live_self(self_in);
    check_connected(self);
    // A zero-byte request ends here instead of going on to a read that may wait for the timeout.
    // It comes after the guards, so it still raises on a released object or a lost link.
    if (size == 0) {
        return 0;
    }
    return common_hal_bleio_characteristic_buffer_read(self, static_cast<uint8_t *>(buf), size, errcode);
}

static zn_uint_t bleio_characteristic_buffer_write(zn_obj_t self_in, const void *buf, zn_uint_t size, int *errcode) {
    (void)self_in, (void)buf, (void)size, (void)errcode;
    // Raises whatever state the object is in, which is why neither guard is called. Keeping the
    // function in the stream table gives callers of write() this message.
    zn_raise_NotImplementedError(ZN_ERROR_TEXT("CharacteristicBuffer writing not provided"));
}

static zn_uint_t bleio_characteristic_buffer_ioctl(zn_obj_t self_in, zn_uint_t request, uintptr_t arg, int *errcode) {
    bleio_characteristic_buffer_obj_t *self = live_self(self_in);
    check_connected(self);
    // Reports readiness for reading alone, and just when asked: with 3 bytes waiting and the read
    // bit set in arg the answer is that bit, with none waiting it is 0. A request for write
    // readiness gets no bit back.
    if (request == ZN_STREAM_POLL) {
        zn_uint_t ret = 0;
        if ((arg & ZN_STREAM_POLL_RD) && common_hal_bleio_characteristic_buffer_rx_characters_available(self) > 0) {
            ret |= ZN_STREAM_POLL_RD;
        }
        return ret;
    }
    *errcode = ZN_EINVAL;
    // Both halves are needed: this value tells the stream layer that the call failed, and errcode
    // tells it why.
    return ZN_STREAM_ERROR;
}

static zn_obj_t bleio_characteristic_buffer_get_in_waiting(zn_obj_t self_in) {
    bleio_characteristic_buffer_obj_t *self = live_self(self_in);
    uint32_t n = common_hal_bleio_characteristic_buffer_rx_characters_available(self);
    // Bytes that have already arrived are still counted after the link drops. The error comes once
    // the count is 0, so a polling loop learns of the lost link instead of seeing 0 for ever.
    if (n == 0) {
        check_connected(self);
    }
    return zn_obj_new_int_from_uint(n);
}
ZN_DEFINE_CONST_FUN_OBJ_1(bleio_characteristic_buffer_get_in_waiting_obj, bleio_characteristic_buffer_get_in_waiting);
static const zn_obj_property_t bleio_characteristic_buffer_in_waiting_obj = {
    {&zn_type_property}, {ZN_ROM_PTR(&bleio_characteristic_buffer_get_in_waiting_obj), ZN_ROM_NONE, ZN_ROM_NONE}};

static zn_obj_t bleio_characteristic_buffer_reset_input_buffer(zn_obj_t self_in) {
    // Needs a live object but no link, so leftovers can be dropped after a disconnect.
    common_hal_bleio_characteristic_buffer_clear_rx_buffer(live_self(self_in));
    return zn_const_none;
}
ZN_DEFINE_CONST_FUN_OBJ_1(bleio_characteristic_buffer_reset_input_buffer_obj, bleio_characteristic_buffer_reset_input_buffer);

static zn_obj_t bleio_characteristic_buffer_deinit(zn_obj_t self_in) {
    // Uses cb_self, so a second deinit is passed on instead of raising the deinited error.
    common_hal_bleio_characteristic_buffer_deinit(cb_self(self_in));
    return zn_const_none;
}
ZN_DEFINE_CONST_FUN_OBJ_1(bleio_characteristic_buffer_deinit_obj, bleio_characteristic_buffer_deinit);

static const zn_rom_map_elem_t bleio_characteristic_buffer_locals_dict_table[] = {
    {ZN_ROM_QSTR(ZN_QSTR_read), ZN_ROM_PTR(&zn_stream_read_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_readline), ZN_ROM_PTR(&zn_stream_unbuffered_readline_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_readinto), ZN_ROM_PTR(&zn_stream_readinto_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_write), ZN_ROM_PTR(&zn_stream_write_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_in_waiting), ZN_ROM_PTR(&bleio_characteristic_buffer_in_waiting_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_reset_input_buffer), ZN_ROM_PTR(&bleio_characteristic_buffer_reset_input_buffer_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_deinit), ZN_ROM_PTR(&bleio_characteristic_buffer_deinit_obj)},
};
static ZN_DEFINE_CONST_DICT(bleio_characteristic_buffer_locals_dict, bleio_characteristic_buffer_locals_dict_table);

// The initialisers are positional, so they depend on the field order of zn_stream_p_t; a field
// added in the middle would shift the functions and flags.
static const zn_stream_p_t characteristic_buffer_stream_p = {
    0, bleio_characteristic_buffer_read, bleio_characteristic_buffer_write, bleio_characteristic_buffer_ioctl,
    false, true, false, false};

// The iterator slot uses the stream helper, so a for loop yields lines that are fetched through
// the read function above.
ZN_DEFINE_CONST_OBJ_TYPE(bleio_characteristic_buffer_type, ZN_QSTR_CharacteristicBuffer,
                         ZN_TYPE_FLAG_ITER_STREAM | ZN_TYPE_FLAG_ACCESSORS, make_new,
                         bleio_characteristic_buffer_make_new, iternext, zn_stream_unbuffered_iter, protocol,
                         &characteristic_buffer_stream_p, locals_dict, &bleio_characteristic_buffer_locals_dict);
