// The aesio module's Python face: the AES class (key, IV and mode checks, the buffer checks of
// encrypt_into and decrypt_into) and the module table.
#include "shared-bindings/aesio/__init__.h"

#include <string.h>

#include "py/objproperty.h"
#include "py/objtuple.h"
#include "py/runtime.h"

// Checks everything Python passes to an AES object before the cipher code, which works on raw
// pointers, sees it. The constructor and rekey turn key and IV objects into borrowed pointers and
// pass them on with the mode. Both transforms share one path: check the lengths against the
// current mode, copy the source into the destination, then encrypt or decrypt the destination in
// place. The mode can change after construction, so the IV rule is tested again at each transform.
static aesio_aes_obj_t *aes_self(zn_obj_t self_in) { return static_cast<aesio_aes_obj_t *>(ZN_OBJ_TO_PTR(self_in)); }

// The pointer returned lies inside the caller's buffer object; nothing is copied here. Callers use
// it at once and do not keep it.
static const uint8_t *aes_key(zn_obj_t key_obj, uint32_t *key_length) {
    zn_buffer_info_t bufinfo;
    zn_get_buffer_raise(key_obj, &bufinfo, ZN_BUFFER_READ);
    // The length is in bytes, so these are the 128-, 192- and 256-bit keys. An empty key fails
    // here too.
    if (bufinfo.len != 16 && bufinfo.len != 24 && bufinfo.len != 32) {
        zn_raise_ValueError(ZN_ERROR_TEXT("Key must be 16, 24, or 32 bytes long"));
    }
    *key_length = static_cast<uint32_t>(bufinfo.len);
    return static_cast<const uint8_t *>(bufinfo.buf);
}

// The IV: None (or absent) gives null; anything else must be a 16-byte buffer.
static const uint8_t *aes_iv(zn_obj_t iv_obj) {
    if (iv_obj == zn_const_none) {
        return nullptr;
    }
    zn_buffer_info_t bufinfo;
    // The non-raising lookup is used so that the error can name the argument and the type that was
    // given.
    if (!zn_get_buffer(iv_obj, &bufinfo, ZN_BUFFER_READ)) {
        zn_raise_TypeError_varg(ZN_ERROR_TEXT("%q must be of type %q, not %q"), ZN_QSTR_IV, ZN_QSTR_bytes,
                                zn_obj_get_type_qstr(iv_obj));
    }
    if (bufinfo.len != AES_BLOCK_SIZE) {
        zn_raise_ValueError_varg(ZN_ERROR_TEXT("%q length must be %d"), ZN_QSTR_IV, AES_BLOCK_SIZE);
    }
    return static_cast<const uint8_t *>(bufinfo.buf);
}

// Shared by the constructor and the mode setter, so both accept the same three modes. The
// comparison is done on the full-width integer, before the cast to int could drop any bits.
static int aes_mode(zn_int_t mode) {
    if (mode != AES_MODE_ECB && mode != AES_MODE_CBC && mode != AES_MODE_CTR) {
        zn_raise_NotImplementedError(ZN_ERROR_TEXT("Requested AES mode is unsupported"));
    }
    return static_cast<int>(mode);
}

// CBC and CTR chain from the IV: one must have been given.
static void aes_check_iv(int mode, bool has_iv) {
    // ECB passes with or without an IV.
    if (mode != AES_MODE_ECB && !has_iv) {
        zn_raise_ValueError(ZN_ERROR_TEXT("IV must be given for CBC and CTR modes"));
    }
}

static zn_obj_t aesio_aes_make_new(const zn_obj_type_t *type, size_t n_args, size_t n_kw, const zn_obj_t *all_args) {
    // These indexes must stay in the order of allowed_args, because the parsed values come back by
    // position.
    enum { ARG_key, ARG_mode, ARG_IV, ARG_counter, ARG_segment_size };
    static const zn_arg_t allowed_args[] = {
        {ZN_QSTR_key, ZN_ARG_OBJ | ZN_ARG_REQUIRED, {.u_obj = ZN_ROM_NONE}},
        {ZN_QSTR_mode, ZN_ARG_INT, {.u_int = AES_MODE_ECB}},
        {ZN_QSTR_IV, ZN_ARG_OBJ, {.u_obj = ZN_ROM_NONE}},
        {ZN_QSTR_counter, ZN_ARG_OBJ, {.u_obj = ZN_ROM_NONE}},
        {ZN_QSTR_segment_size, ZN_ARG_INT, {.u_int = 8}},
    };
    zn_arg_val_t args[ZN_ARRAY_SIZE(allowed_args)];
    zn_arg_parse_all_kw_array(n_args, n_kw, all_args, ZN_ARRAY_SIZE(allowed_args), allowed_args, args);
    uint32_t key_length;
    const uint8_t *key = aes_key(args[ARG_key].u_obj, &key_length);
    int mode = aes_mode(args[ARG_mode].u_int);
    const uint8_t *iv = aes_iv(args[ARG_IV].u_obj);
    // All checks come before the allocation, so a bad argument raises without leaving a half-built
    // object.
    aes_check_iv(mode, iv != nullptr);
    // None counts as 0. Other integers are reduced to machine width instead of raising when they
    // are too large.
    int counter = args[ARG_counter].u_obj == zn_const_none ? 0 : static_cast<int>(zn_obj_get_int_truncated(args[ARG_counter].u_obj));
    aesio_aes_obj_t *self = zn_obj_malloc<aesio_aes_obj_t>(type);
    common_hal_aesio_aes_construct(self, key, key_length, iv, mode, counter);
    return ZN_OBJ_FROM_PTR(self);
}

// Replaces key and IV but keeps the mode, and the new key may differ in length from the old one.
static zn_obj_t aesio_aes_rekey(size_t n_args, const zn_obj_t *args) {
    aesio_aes_obj_t *self = aes_self(args[0]);
    uint32_t key_length;
    const uint8_t *key = aes_key(args[1], &key_length);
    // The IV is optional, so the argument array may hold only two items. A missing one is treated
    // like None, which the next check refuses unless the mode is ECB.
    const uint8_t *iv = aes_iv(n_args > 2 ? args[2] : zn_const_none);
    aes_check_iv(self->mode, iv != nullptr);
    common_hal_aesio_aes_rekey(self, key, key_length, iv);
    return zn_const_none;
}
static ZN_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(aesio_aes_rekey_obj, 2, 3, aesio_aes_rekey);

// The common checks of encrypt_into and decrypt_into; src is copied into dest, which is returned
// with its length for the transformation in place.
static uint8_t *aes_prepare(aesio_aes_obj_t *self, zn_obj_t src, zn_obj_t dest, size_t *length) {
    zn_buffer_info_t srcinfo, destinfo;
    zn_get_buffer_raise(src, &srcinfo, ZN_BUFFER_READ);
    zn_get_buffer_raise(dest, &destinfo, ZN_BUFFER_WRITE);
    if (srcinfo.len != destinfo.len) {
        zn_raise_ValueError(ZN_ERROR_TEXT("Source and destination buffers must be the same length"));
    }
    // ECB takes exactly one block per call: 16 bytes pass, while 0 or 32 raise.
    if (self->mode == AES_MODE_ECB && srcinfo.len != AES_BLOCK_SIZE) {
        zn_raise_ValueError(ZN_ERROR_TEXT("ECB only operates on 16 bytes at a time"));
    }
    // CBC takes whole blocks: 32 bytes pass, 20 leave a remainder of 4 and raise, and 0 passes.
    // CTR has no length rule here, so 5 bytes are accepted.
    if (self->mode == AES_MODE_CBC && (srcinfo.len % AES_BLOCK_SIZE) != 0) {
        zn_raise_ValueError(ZN_ERROR_TEXT("CBC blocks must be multiples of 16 bytes"));
    }
    // Needed although the constructor checked it: an object made for ECB without an IV may have
    // been switched to CBC or CTR since.
    aes_check_iv(self->mode, self->has_iv);
    // memmove, because source and destination may be the same buffer or overlap. It comes after
    // every check, so a refused call leaves the destination unchanged.
    memmove(destinfo.buf, srcinfo.buf, srcinfo.len);
    *length = srcinfo.len;
    return static_cast<uint8_t *>(destinfo.buf);
}

static zn_obj_t aes_transform(zn_obj_t self_in, zn_obj_t src, zn_obj_t dest, bool decrypt) {
    aesio_aes_obj_t *self = aes_self(self_in);
    size_t length;
    uint8_t *buf = aes_prepare(self, src, dest, &length);
    (decrypt ? common_hal_aesio_aes_decrypt : common_hal_aesio_aes_encrypt)(self, buf, length);
    return zn_const_none;
}

static zn_obj_t aesio_aes_encrypt_into(zn_obj_t self_in, zn_obj_t src, zn_obj_t dest) {
    return aes_transform(self_in, src, dest, false);
}
static ZN_DEFINE_CONST_FUN_OBJ_3(aesio_aes_encrypt_into_obj, aesio_aes_encrypt_into);

static zn_obj_t aesio_aes_decrypt_into(zn_obj_t self_in, zn_obj_t src, zn_obj_t dest) {
    return aes_transform(self_in, src, dest, true);
}
static ZN_DEFINE_CONST_FUN_OBJ_3(aesio_aes_decrypt_into_obj, aesio_aes_decrypt_into);

static zn_obj_t aesio_aes_get_mode(zn_obj_t self_in) { return ZN_OBJ_NEW_SMALL_INT(aes_self(self_in)->mode); }
static ZN_DEFINE_CONST_FUN_OBJ_1(aesio_aes_get_mode_obj, aesio_aes_get_mode);

// Only the mode value is checked here. A switch to CBC or CTR without an IV is accepted and then
// raises at the next transform.
static zn_obj_t aesio_aes_set_mode(zn_obj_t self_in, zn_obj_t mode_in) {
    common_hal_aesio_aes_set_mode(aes_self(self_in), aes_mode(zn_obj_get_int(mode_in)));
    return zn_const_none;
}
static ZN_DEFINE_CONST_FUN_OBJ_2(aesio_aes_set_mode_obj, aesio_aes_set_mode);

// The slots are getter, setter and deleter; None in the last means the attribute cannot be
// deleted.
static const zn_obj_property_t aesio_aes_mode_obj = {
    {&zn_type_property},
    {ZN_ROM_PTR(&aesio_aes_get_mode_obj), ZN_ROM_PTR(&aesio_aes_set_mode_obj), ZN_ROM_NONE},
};

static const zn_rom_map_elem_t aesio_aes_locals_dict_table[] = {
    {ZN_ROM_QSTR(ZN_QSTR___name__), ZN_ROM_QSTR(ZN_QSTR_AES)},
    {ZN_ROM_QSTR(ZN_QSTR_encrypt_into), ZN_ROM_PTR(&aesio_aes_encrypt_into_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_decrypt_into), ZN_ROM_PTR(&aesio_aes_decrypt_into_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_rekey), ZN_ROM_PTR(&aesio_aes_rekey_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_mode), ZN_ROM_PTR(&aesio_aes_mode_obj)},
};
static ZN_DEFINE_CONST_DICT(aesio_aes_locals_dict, aesio_aes_locals_dict_table);

ZN_DEFINE_CONST_OBJ_TYPE(aesio_aes_type, ZN_QSTR_AES, ZN_TYPE_FLAG_ACCESSORS, make_new, aesio_aes_make_new,
                         locals_dict, &aesio_aes_locals_dict);

// Published to Python as key_size. It repeats the lengths tested in aes_key, so change the two
// together.
ZN_DEFINE_ROM_OBJ_TUPLE(zn_aes_key_size_obj, ZN_ROM_INT(16), ZN_ROM_INT(24), ZN_ROM_INT(32));

static const zn_rom_map_elem_t aesio_module_globals_table[] = {
    {ZN_ROM_QSTR(ZN_QSTR___name__), ZN_ROM_QSTR(ZN_QSTR_aesio)},
    {ZN_ROM_QSTR(ZN_QSTR_AES), ZN_ROM_PTR(&aesio_aes_type)},
    {ZN_ROM_QSTR(ZN_QSTR_MODE_ECB), ZN_ROM_INT(AES_MODE_ECB)},
    {ZN_ROM_QSTR(ZN_QSTR_MODE_CBC), ZN_ROM_INT(AES_MODE_CBC)},
    {ZN_ROM_QSTR(ZN_QSTR_MODE_CTR), ZN_ROM_INT(AES_MODE_CTR)},
    {ZN_ROM_QSTR(ZN_QSTR_block_size), ZN_ROM_INT(AES_BLOCK_SIZE)},
    {ZN_ROM_QSTR(ZN_QSTR_key_size), ZN_ROM_PTR(&zn_aes_key_size_obj)},
};
static ZN_DEFINE_CONST_DICT(aesio_module_globals, aesio_module_globals_table);

const zn_obj_module_t aesio_module = {{&zn_type_module}, const_cast<zn_obj_dict_t *>(&aesio_module_globals)};
