// hashlib.Hash's Python face (made only by hashlib.new).
#include "shared-bindings/hashlib/Hash.h"

#include "py/objproperty.h"
#include "py/runtime.h"

// Gives Python the update, digest and digest_size members of a running hash, each a thin step from
// Python objects to the common_hal functions. update feeds bytes into the operation, and digest
// can be called at any point between updates because it finishes a copy. Objects arrive here
// already started by hashlib.new.
static hashlib_hash_obj_t *hash_self(zn_obj_t self_in) { return static_cast<hashlib_hash_obj_t *>(ZN_OBJ_TO_PTR(self_in)); }

static zn_obj_t hashlib_hash_update(zn_obj_t self_in, zn_obj_t data) {
    zn_buffer_info_t bufinfo;
    // Accepts any object with a readable buffer and raises for the others, so bufinfo is valid in
    // the next step.
    zn_get_buffer_raise(data, &bufinfo, ZN_BUFFER_READ);
    common_hal_hashlib_hash_update(hash_self(self_in), static_cast<const uint8_t *>(bufinfo.buf), bufinfo.len);
    return zn_const_none;
}
static ZN_DEFINE_CONST_FUN_OBJ_2(hashlib_hash_update_obj, hashlib_hash_update);

static zn_obj_t hashlib_hash_digest(zn_obj_t self_in) {
    hashlib_hash_obj_t *self = hash_self(self_in);
    // The size depends on the algorithm: 20 bytes for SHA-1 and 32 for SHA-256. The buffer is made
    // exactly that long, as the whole of it becomes the result.
    size_t size = common_hal_hashlib_hash_get_digest_size(self);
    vstr_t vstr;
    vstr_init_len(&vstr, size);
    common_hal_hashlib_hash_digest(self, reinterpret_cast<uint8_t *>(vstr.buf), size);
    // Turns the filled buffer into a bytes object, not a str, since a digest is raw binary data.
    return zn_obj_new_bytes_from_vstr(&vstr);
}
static ZN_DEFINE_CONST_FUN_OBJ_1(hashlib_hash_digest_obj, hashlib_hash_digest);

static zn_obj_t hashlib_hash_get_digest_size(zn_obj_t self_in) {
    return ZN_OBJ_NEW_SMALL_INT(static_cast<zn_int_t>(common_hal_hashlib_hash_get_digest_size(hash_self(self_in))));
}
static ZN_DEFINE_CONST_FUN_OBJ_1(hashlib_hash_get_digest_size_obj, hashlib_hash_get_digest_size);

static const zn_obj_property_t hashlib_hash_digest_size_obj = {
    {&zn_type_property},
    {ZN_ROM_PTR(&hashlib_hash_get_digest_size_obj), ZN_ROM_NONE, ZN_ROM_NONE},
};

static const zn_rom_map_elem_t hashlib_hash_locals_dict_table[] = {
    {ZN_ROM_QSTR(ZN_QSTR_digest_size), ZN_ROM_PTR(&hashlib_hash_digest_size_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_update), ZN_ROM_PTR(&hashlib_hash_update_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_digest), ZN_ROM_PTR(&hashlib_hash_digest_obj)},
};
static ZN_DEFINE_CONST_DICT(hashlib_hash_locals_dict, hashlib_hash_locals_dict_table);

// There is no make_new entry, so calling the type from Python cannot create an object whose hash
// operation was never started.
ZN_DEFINE_CONST_OBJ_TYPE(hashlib_hash_type, ZN_QSTR_Hash, ZN_TYPE_FLAG_ACCESSORS, locals_dict, &hashlib_hash_locals_dict);
