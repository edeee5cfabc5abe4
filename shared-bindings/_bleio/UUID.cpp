// _bleio.UUID: a 16-bit or 128-bit Bluetooth UUID.
#include "shared-bindings/_bleio/UUID.h"

#include <string.h>

#include "py/objproperty.h"
#include "py/objstr.h"
#include "py/runtime.h"

// Builds UUID objects from an int, a string or 16 raw bytes and lets scripts read, pack, hash,
// compare and print them. The bytes are held least significant first, so string parsing and
// printing both reverse the written order. The size field counts bytes, 2 or 16, and decides which
// form most operations use, while common_hal_bleio_uuid_get_size reports bits.
static bleio_uuid_obj_t *uuid_self(zn_obj_t o) { return static_cast<bleio_uuid_obj_t *>(ZN_OBJ_TO_PTR(o)); }

// Returns the value 0 to 15 of either letter case, or -1, which the parser uses to step over the
// dashes.
static int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The written form xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx, most significant first; stored reversed.
static void uuid_from_str(zn_obj_t value, uint8_t out[16]) {
    size_t len;
    const char *s = zn_obj_str_get_data(value, &len);
    size_t digits = 0;
    // Length and dash positions are settled first; && stops at a wrong length, so the fixed
    // indexes are not read from a shorter string.
    bool ok = len == 36 && s[8] == '-' && s[13] == '-' && s[18] == '-' && s[23] == '-';
    uint8_t be[16] = {0};
    for (size_t i = 0; ok && i < len; i++) {
        int d = hex_digit(s[i]);
        // Skips any character that is not a hex digit, not just the dashes. A stray one elsewhere
        // still fails, since it leaves fewer than 32 digits for the check after the loop.
        if (d < 0) {
            continue;
        }
        if (digits >= 32) {
            ok = false;
            break;
        }
        // Two digits fill one byte, high half first: for "18" the byte becomes 0x01 and then 0x18.
        be[digits / 2] = static_cast<uint8_t>(be[digits / 2] << 4 | d);
        digits++;
    }
    if (!ok || digits != 32) {
        zn_raise_ValueError(ZN_ERROR_TEXT("UUID string not 'xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx'"));
    }
    // Reverses into stored order, so the first written byte lands in out[15] and the last in
    // out[0].
    for (int i = 0; i < 16; i++) {
        out[i] = be[15 - i];
    }
}

static zn_obj_t bleio_uuid_make_new(const zn_obj_type_t *type, size_t n_args, size_t n_kw, const zn_obj_t *args) {
    zn_arg_check_num(n_args, n_kw, 1, 1, false);
    bleio_uuid_obj_t *self = zn_obj_malloc<bleio_uuid_obj_t>(type);
    zn_obj_t value = args[0];
    if (zn_obj_is_int(value)) {
        // An int too big for a small int is replaced by -1, so the range check below rejects it
        // along with negatives and values above 0xffff.
        zn_int_t v = zn_obj_is_small_int(value) ? ZN_OBJ_SMALL_INT_VALUE(value) : -1;
        zn_arg_validate_int_range(v, 0, 0xffff, ZN_QSTR_value);
        common_hal_bleio_uuid_construct(self, static_cast<uint32_t>(v), nullptr);
        return ZN_OBJ_FROM_PTR(self);
    }
    uint8_t bytes[16];
    if (zn_obj_is_str(value)) {
        uuid_from_str(value, bytes);
    } else {
        zn_buffer_info_t info;
        // The non-raising form is used so that an unsupported type gets a message naming the three
        // accepted kinds.
        if (!zn_get_buffer(value, &info, ZN_BUFFER_READ)) {
            zn_raise_ValueError(ZN_ERROR_TEXT("UUID value is not str, int or byte buffer"));
        }
        zn_arg_validate_length(info.len, 16, ZN_QSTR_value);
        // Raw bytes are taken to be in stored order already, least significant first, so unlike a
        // string they are not reversed.
        memcpy(bytes, info.buf, 16);
    }
    // Bytes 12 and 13 hold the 16-bit part. For a string starting 0000180f, bytes[12] is 0x0f and
    // bytes[13] is 0x18, giving 0x180f.
    common_hal_bleio_uuid_construct(self, static_cast<uint32_t>(bytes[12] | bytes[13] << 8), bytes);
    return ZN_OBJ_FROM_PTR(self);
}

static zn_obj_t bleio_uuid_get_uuid16(zn_obj_t self) {
    return ZN_OBJ_NEW_SMALL_INT(common_hal_bleio_uuid_get_uuid16(uuid_self(self)));
}
ZN_DEFINE_CONST_FUN_OBJ_1(bleio_uuid_get_uuid16_obj, bleio_uuid_get_uuid16);
static const zn_obj_property_t bleio_uuid_uuid16_obj = {
    {&zn_type_property}, {ZN_ROM_PTR(&bleio_uuid_get_uuid16_obj), ZN_ROM_NONE, ZN_ROM_NONE}};

static zn_obj_t bleio_uuid_get_uuid128(zn_obj_t self) {
    bleio_uuid_obj_t *u = uuid_self(self);
    // A 16-bit UUID raises AttributeError here instead of returning an expanded form.
    if (u->size != 16) {
        zn_raise_msg(&zn_type_AttributeError, ZN_ERROR_TEXT("not a 128-bit UUID"));
    }
    uint8_t bytes[16];
    common_hal_bleio_uuid_get_uuid128(u, bytes);
    return zn_obj_new_bytes(bytes, 16);
}
ZN_DEFINE_CONST_FUN_OBJ_1(bleio_uuid_get_uuid128_obj, bleio_uuid_get_uuid128);
static const zn_obj_property_t bleio_uuid_uuid128_obj = {
    {&zn_type_property}, {ZN_ROM_PTR(&bleio_uuid_get_uuid128_obj), ZN_ROM_NONE, ZN_ROM_NONE}};

static zn_obj_t bleio_uuid_get_size(zn_obj_t self) {
    return ZN_OBJ_NEW_SMALL_INT(common_hal_bleio_uuid_get_size(uuid_self(self)));
}
ZN_DEFINE_CONST_FUN_OBJ_1(bleio_uuid_get_size_obj, bleio_uuid_get_size);
static const zn_obj_property_t bleio_uuid_size_obj = {
    {&zn_type_property}, {ZN_ROM_PTR(&bleio_uuid_get_size_obj), ZN_ROM_NONE, ZN_ROM_NONE}};

static zn_obj_t bleio_uuid_pack_into(size_t n_args, const zn_obj_t *pos_args, zn_map_t *kw_args) {
    enum { ARG_buffer, ARG_offset };
    static const zn_arg_t allowed_args[] = {
        {ZN_QSTR_buffer, ZN_ARG_OBJ | ZN_ARG_REQUIRED, {.u_obj = ZN_ROM_NONE}},
        {ZN_QSTR_offset, ZN_ARG_INT | ZN_ARG_KW_ONLY, {.u_int = 0}},
    };
    bleio_uuid_obj_t *self = uuid_self(pos_args[0]);
    zn_arg_val_t args[ZN_ARRAY_SIZE(allowed_args)];
    zn_arg_parse_all(n_args - 1, pos_args + 1, kw_args, ZN_ARRAY_SIZE(allowed_args), allowed_args, args);
    zn_buffer_info_t info;
    zn_get_buffer_raise(args[ARG_buffer].u_obj, &info, ZN_BUFFER_WRITE);
    // Checked before the subtraction below, which is unsigned and would wrap if offset exceeded
    // the length. An offset equal to the length passes here and then fails the space check.
    size_t offset = static_cast<size_t>(
        zn_arg_validate_int_range(args[ARG_offset].u_int, 0, static_cast<zn_int_t>(info.len), ZN_QSTR_offset));
    // Bits to bytes: 16 gives 2 and 128 gives 16. With a 20 byte buffer and a 128-bit UUID, offset
    // 4 leaves exactly 16 and fits, while 5 leaves 15 and raises.
    size_t need = common_hal_bleio_uuid_get_size(self) / 8;
    zn_arg_validate_length_min(info.len - offset, need, ZN_QSTR_buffer);
    common_hal_bleio_uuid_pack_into(self, static_cast<uint8_t *>(info.buf) + offset);
    return zn_const_none;
}
ZN_DEFINE_CONST_FUN_OBJ_KW(bleio_uuid_pack_into_obj, 1, bleio_uuid_pack_into);

static zn_obj_t bleio_uuid_unary_op(zn_unary_op_t op, zn_obj_t self_in) {
    // Null tells the runtime that the operator is not supported; hashing is the one handled here.
    if (op != ZN_UNARY_OP_HASH) {
        return ZN_OBJ_NULL;
    }
    bleio_uuid_obj_t *self = uuid_self(self_in);
    if (self->size == 2) {
        return ZN_OBJ_NEW_SMALL_INT(self->uuid16);
    }
    // Adds the eight 16-bit halves of the stored bytes. The sum is at most 8 * 65535 = 524280, so
    // it fits a small int.
    zn_int_t sum = 0;
    for (int i = 0; i < 16; i += 2) {
        sum += self->uuid128[i] | self->uuid128[i + 1] << 8;
    }
    return ZN_OBJ_NEW_SMALL_INT(sum);
}

static zn_obj_t bleio_uuid_binary_op(zn_binary_op_t op, zn_obj_t lhs, zn_obj_t rhs) {
    if (op != ZN_BINARY_OP_EQUAL) {
        return ZN_OBJ_NULL;
    }
    // Comparing with another type gives False rather than an error, and it must come before the
    // casts below, which assume a UUID.
    if (!zn_obj_is_type(rhs, &bleio_uuid_type)) {
        return zn_const_false;
    }
    bleio_uuid_obj_t *a = uuid_self(lhs), *b = uuid_self(rhs);
    // Two short UUIDs compare by number; as soon as one side is 128-bit, all 16 stored bytes are
    // compared.
    if (a->size == 2 && b->size == 2) {
        return zn_obj_new_bool(a->uuid16 == b->uuid16);
    }
    return zn_obj_new_bool(memcmp(a->uuid128, b->uuid128, 16) == 0);
}

void bleio_uuid_print(const zn_print_t *print, zn_obj_t self_in, zn_print_kind_t kind) {
    (void)kind;
    bleio_uuid_obj_t *self = uuid_self(self_in);
    if (self->size == 2) {
        zn_printf(print, "UUID(0x%04x)", self->uuid16);
        return;
    }
    const uint8_t *u = self->uuid128;
    // Indexes run from 15 down to 0 to restore the written order, so the quoted text is in the
    // form the constructor accepts.
    zn_printf(print,
              "UUID('%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x')",
              u[15], u[14], u[13], u[12], u[11], u[10], u[9], u[8], u[7], u[6], u[5], u[4], u[3], u[2], u[1], u[0]);
}

static const zn_rom_map_elem_t bleio_uuid_locals_dict_table[] = {
    {ZN_ROM_QSTR(ZN_QSTR_pack_into), ZN_ROM_PTR(&bleio_uuid_pack_into_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_size), ZN_ROM_PTR(&bleio_uuid_size_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_uuid128), ZN_ROM_PTR(&bleio_uuid_uuid128_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_uuid16), ZN_ROM_PTR(&bleio_uuid_uuid16_obj)},
};
static ZN_DEFINE_CONST_DICT(bleio_uuid_locals_dict, bleio_uuid_locals_dict_table);

ZN_DEFINE_CONST_OBJ_TYPE(bleio_uuid_type, ZN_QSTR_UUID, ZN_TYPE_FLAG_ACCESSORS | ZN_TYPE_FLAG_EQ_ANY_TYPE, make_new,
                         bleio_uuid_make_new, print, bleio_uuid_print, unary_op, bleio_uuid_unary_op, binary_op,
                         bleio_uuid_binary_op, locals_dict, &bleio_uuid_locals_dict);
