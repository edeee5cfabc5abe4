// hashlib over PSA Crypto: an error that the crypto layer reports from update or digest raises
// ValueError instead of giving a wrong digest. The operation is put in a state where PSA refuses
// it (aborted), as a failing crypto layer would.
#include "runtime_test.h"

#include "shared-bindings/hashlib/Hash.h"

namespace rt_test {
namespace {

class HashlibPsaErrors : public RuntimeCore {};

hashlib_hash_obj_t *new_hash(const char *name) {
    hashlib_hash_obj_t *h = zn_obj_malloc<hashlib_hash_obj_t>(&hashlib_hash_type);
    EXPECT_TRUE(common_hal_hashlib_new(h, name, strlen(name)));
    return h;
}

TEST_F(HashlibPsaErrors, UpdateAndDigestOfAFailedOperationRaise) {
    for (const char *name : {"sha1", "sha256"}) {
        hashlib_hash_obj_t *h = new_hash(name);
        // A working operation first: the SHA-256 of "abc" is the FIPS 180-4 example.
        outcome ok = run([](void *p) {
            hashlib_hash_obj_t *h = static_cast<hashlib_hash_obj_t *>(p);
            common_hal_hashlib_hash_update(h, reinterpret_cast<const uint8_t *>("abc"), 3);
            uint8_t d[32];
            common_hal_hashlib_hash_digest(h, d, common_hal_hashlib_hash_get_digest_size(h));
            return d[0] == (h->hash_alg == PSA_ALG_SHA_256 ? 0xba : 0xa9) ? zn_const_true : zn_const_false;
        }, h);
        EXPECT_EQ(ok.exc, ZN_OBJ_NULL) << name;
        EXPECT_EQ(ok.value, zn_const_true) << name;

        psa_hash_abort(&h->hash_op);
        outcome upd = run([](void *p) {
            common_hal_hashlib_hash_update(static_cast<hashlib_hash_obj_t *>(p), reinterpret_cast<const uint8_t *>("x"), 1);
            return zn_const_none;
        }, h);
        EXPECT_EQ(exc_text(upd), "ValueError: Hash operation failed") << name;
        outcome dig = run([](void *p) {
            uint8_t d[32];
            common_hal_hashlib_hash_digest(static_cast<hashlib_hash_obj_t *>(p), d, 20);
            return zn_const_none;
        }, h);
        EXPECT_EQ(exc_text(dig), "ValueError: Hash operation failed") << name;
    }
}

TEST_F(HashlibPsaErrors, OnlyTheTwoNamesStart) {
    hashlib_hash_obj_t h;
    EXPECT_FALSE(common_hal_hashlib_new(&h, "md5", 3));
    EXPECT_FALSE(common_hal_hashlib_new(&h, "sha2", 4));
    EXPECT_FALSE(common_hal_hashlib_new(&h, "sha256x", 6 + 1));
    EXPECT_TRUE(common_hal_hashlib_new(&h, "sha256x", 6));
    EXPECT_EQ(common_hal_hashlib_hash_get_digest_size(&h), 32u);
}

} // namespace
} // namespace rt_test
