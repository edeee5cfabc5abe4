// Packing and unpacking of values by struct letter, and the half-precision conversion.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "py/binary.h"
#include "py/gc.h"
#include "py/objexcept.h"
#include "py/runtime.h"

namespace {

// Checks the packing and half-float routines against exact bytes, values and error texts. The
// fixture starts the runtime for each test on two static buffers, since the values packed and
// unpacked are runtime objects and errors arrive as runtime exceptions. Tests that expect an error
// go through catch_raise, which turns the exception into plain strings. Half-precision tests go
// through pack_half and unpack_half, which reduce a conversion to one 16-bit pattern, or call the
// converters directly.
alignas(16) char heap[64 * 1024];
alignas(8) uint8_t pystack[4096];

class BinaryTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The stack limit, heap and Python stack are all set up before zn_init starts the runtime
        // on top of them.
        zn_stack_ctrl_init();
        zn_stack_set_limit(256 * 1024);
        gc_init(heap, heap + sizeof(heap));
        zn_pystack_init(pystack, pystack + sizeof(pystack));
        zn_init();
    }
    void TearDown() override {
        // Locks can nest, so unlocking repeats until none is left and zn_deinit runs with the heap
        // unlocked.
        while (gc_is_locked()) {
            gc_unlock();
        }
        zn_deinit();
    }
};

// Runs a packing call; returns the exception type name and message ("" when none was raised).
struct raised {
    std::string type;
    std::string msg;
};

template <typename F>
raised catch_raise(F f) {
    nlr_buf_t nlr;
    // nlr_push returns 0 on the first pass and nonzero when a raise jumps back here. The jump
    // skips C++ destructors, so f should hold no locals that need one. nlr_pop belongs to the
    // normal path only.
    if (nlr_push(&nlr) == 0) {
        f();
        nlr_pop();
        return {};
    }
    zn_obj_t exc = static_cast<zn_obj_t>(nlr.ret_val);
    raised r;
    r.type = qstr_str(zn_obj_get_type(exc)->name);
    vstr_t vstr;
    zn_print_t print;
    vstr_init_print(&vstr, 32, &print);
    zn_obj_print_helper(&print, exc, PRINT_STR);
    // The text is copied by length into the std::string, so the result does not depend on the vstr
    // buffer afterwards.
    r.msg.assign(vstr.buf, vstr.len);
    return r;
}

uint16_t pack_half(float f) {
    byte buf[2];
    byte *p = buf;
    zn_binary_set_val('<', 'e', zn_obj_new_float(f), buf, &p);
    // '<' stores the low byte first: 1.0 gives bytes 0x00, 0x3c, which join to 0x3c00.
    return static_cast<uint16_t>(buf[0] | buf[1] << 8);
}

float unpack_half(uint16_t h) {
    byte buf[2] = {static_cast<byte>(h), static_cast<byte>(h >> 8)};
    const byte *p = buf;
    return zn_obj_get_float(zn_binary_get_val('<', 'e', buf, &p));
}

TEST_F(BinaryTest, SizesAndAlignment) {
    struct {
        char mode, letter;
        size_t size, align;
    } cases[] = {
        {'@', 'b', 1, 1}, {'@', 'H', 2, 2}, {'@', 'e', 2, 2}, {'@', 'i', 4, 4}, {'@', 'L', 4, 4}, {'@', 'f', 4, 4},
        {'@', 'q', 8, 8}, {'@', 'd', 8, 8}, {'@', 'x', 1, 1}, {'@', BYTEARRAY_TYPECODE, 1, 1},
        {'<', 'h', 2, 1}, {'>', 'Q', 8, 1}, {'<', 'e', 2, 1},
    };
    for (auto &c : cases) {
        // Reset for each case, so an alignment left by the previous one cannot satisfy the check.
        size_t align = 0;
        EXPECT_EQ(zn_binary_get_size(c.mode, c.letter, &align), c.size) << c.mode << c.letter;
        EXPECT_EQ(align, c.align) << c.mode << c.letter;
    }
    // BYTEARRAY_TYPECODE is accepted in '@' mode above but refused with '<'; the other pairs have
    // an unknown letter, mode or a letter without a fixed size here.
    for (auto bad : {std::pair<char, char>{'<', BYTEARRAY_TYPECODE}, {'@', 'z'}, {'!', 'b'}, {'@', 's'}}) {
        raised r = catch_raise([&] { zn_binary_get_size(bad.first, bad.second, nullptr); });
        EXPECT_EQ(r.type, "ValueError");
        EXPECT_EQ(r.msg, "bad typecode");
    }
}

TEST_F(BinaryTest, HalfPacking) {
    // The edges matter most. 65504 is the largest finite half; 65519 still rounds down to it,
    // while 65520, halfway to 65536, becomes infinity. 1.99951171875 lies halfway between 0x3fff
    // and 2.0, and rounding up carries into the exponent, giving 0x4000. Below 2^-14 results are
    // subnormal in steps of 2^-24, so 2^-15 is 512 steps, 0x0200.
    struct {
        float f;
        uint16_t bits;
    } cases[] = {
        {1.0f, 0x3c00}, {2.0f, 0x4000}, {-2.0f, 0xc000}, {65504.0f, 0x7bff}, {65536.0f, 0x7c00}, {1e6f, 0x7c00},
        {-1e6f, 0xfc00}, {std::ldexp(1.0f, -15), 0x0200}, {6e-8f, 0x0001}, {1e-9f, 0x0000}, {-1e-9f, 0x8000},
        {1.99951171875f, 0x4000}, {0.1f, 0x2e66}, {-0.0f, 0x8000}, {INFINITY, 0x7c00}, {-INFINITY, 0xfc00},
        {65519.0f, 0x7bff}, {65520.0f, 0x7c00}, {std::ldexp(1.0f, -14), 0x0400}, {std::ldexp(1.0f, -24), 0x0001},
        {std::ldexp(1.0f, -126), 0x0000},
    };
    for (auto &c : cases) {
        EXPECT_EQ(pack_half(c.f), c.bits) << c.f;
    }
    // Only the NaN form is required, a full exponent with a nonzero mantissa; the sign and payload
    // are left open.
    uint16_t nan = pack_half(NAN);
    EXPECT_EQ(nan & 0x7c00, 0x7c00);
    EXPECT_NE(nan & 0x3ff, 0);
}

TEST_F(BinaryTest, HalfUnpackingRoundTripsEveryValue) {
    EXPECT_FLOAT_EQ(unpack_half(0x0001), 5.9604645e-8f);
    EXPECT_TRUE(std::isnan(unpack_half(0x7e00)));
    EXPECT_TRUE(std::isnan(unpack_half(0x7c01)));
    EXPECT_EQ(unpack_half(0x7c00), INFINITY);
    // -0.0 compares equal to 0.0, so the sign bit has to be tested itself.
    EXPECT_TRUE(std::signbit(unpack_half(0x8000)));
    // Every finite half and both infinities read back to the same bits; NaNs stay NaN.
    for (uint32_t h = 0; h < 0x10000; h++) {
        // The counter is wider than 16 bits because a uint16_t would wrap to 0 and never reach the
        // loop's end.
        uint16_t bits = static_cast<uint16_t>(h);
        float f = zn_half_to_float(bits);
        if ((bits & 0x7c00) == 0x7c00 && (bits & 0x3ff) != 0) {
            EXPECT_TRUE(std::isnan(f)) << h;
            continue;
        }
        EXPECT_EQ(zn_float_to_half(f), bits) << std::hex << h;
    }
}

TEST_F(BinaryTest, IntegerFieldsByOrder) {
    byte buf[8];
    byte *p = buf;
    zn_binary_set_val('>', 'H', ZN_OBJ_NEW_SMALL_INT(0x1234), buf, &p);
    EXPECT_EQ(p, buf + 2);
    EXPECT_EQ(buf[0], 0x12);
    EXPECT_EQ(buf[1], 0x34);
    p = buf;
    // -1 is sign-extended over all eight bytes, and the reads below reinterpret these 0xff bytes
    // at other widths, moving q back to the start each time.
    zn_binary_set_val('<', 'q', ZN_OBJ_NEW_SMALL_INT(-1), buf, &p);
    for (byte b : buf) {
        EXPECT_EQ(b, 0xff);
    }
    const byte *q = buf;
    EXPECT_EQ(ZN_OBJ_SMALL_INT_VALUE(zn_binary_get_val('<', 'q', buf, &q)), -1);
    q = buf;
    EXPECT_EQ(ZN_OBJ_SMALL_INT_VALUE(zn_binary_get_val('<', 'b', buf, &q)), -1);
    q = buf;
    EXPECT_EQ(ZN_OBJ_SMALL_INT_VALUE(zn_binary_get_val('<', 'H', buf, &q)), 0xffff);
    // An unsigned 32-bit value above the small-int range becomes a big int.
    q = buf;
    zn_obj_t big = zn_binary_get_val('<', 'I', buf, &q);
    EXPECT_FALSE(zn_obj_is_small_int(big));
    EXPECT_EQ(zn_obj_int_get_truncated(big), static_cast<zn_int_t>(0xffffffff));

    byte f[8];
    p = f;
    // 1.5 and -2.0 are exact in binary, so both the bytes and the value read back can be compared
    // without tolerance.
    zn_binary_set_val('>', 'd', zn_obj_new_float(1.5f), f, &p);
    const byte expect_d[8] = {0x3f, 0xf8, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(memcmp(f, expect_d, 8), 0);
    q = f;
    EXPECT_EQ(zn_obj_get_float(zn_binary_get_val('>', 'd', f, &q)), 1.5f);
    p = f;
    zn_binary_set_val('<', 'f', zn_obj_new_float(-2.0f), f, &p);
    const byte expect_f[4] = {0, 0, 0, 0xc0};
    // Just four bytes are compared, as the rest of f still holds the tail of the double.
    EXPECT_EQ(memcmp(f, expect_f, 4), 0);
}

TEST_F(BinaryTest, NativeAlignmentFromBase) {
    byte buf[16] = {};
    byte *p = buf;
    zn_binary_set_val('@', 'b', ZN_OBJ_NEW_SMALL_INT(1), buf, &p);
    // After the 'b', p is at offset 1; the 'i' is aligned up to offset 4, counted from buf, and
    // ends at 8. With '<' below there is no padding, so the same fields end at 5.
    zn_binary_set_val('@', 'i', ZN_OBJ_NEW_SMALL_INT(0x01020304), buf, &p);
    EXPECT_EQ(p, buf + 8);
    EXPECT_EQ(buf[4], 0x04);
    EXPECT_EQ(buf[7], 0x01);
    byte buf2[16] = {};
    p = buf2;
    zn_binary_set_val('<', 'b', ZN_OBJ_NEW_SMALL_INT(1), buf2, &p);
    zn_binary_set_val('<', 'i', ZN_OBJ_NEW_SMALL_INT(0x01020304), buf2, &p);
    EXPECT_EQ(p, buf2 + 5);
    EXPECT_EQ(buf2[1], 0x04);
    const byte *q = buf;
    // Read only to move q to offset 1, so that the next read has to skip the same three padding
    // bytes.
    zn_binary_get_val('@', 'b', buf, &q);
    EXPECT_EQ(ZN_OBJ_SMALL_INT_VALUE(zn_binary_get_val('@', 'i', buf, &q)), 0x01020304);
}

TEST_F(BinaryTest, OverflowErrors) {
    byte buf[8];
    // Each value is just outside its range, such as 128 for a signed byte that ends at 127.
    // Negative values for the unsigned letters 'I' and 'Q' get a message of their own.
    struct {
        char letter;
        zn_int_t v;
        const char *msg;
    } cases[] = {
        {'B', 256, "value would overflow a 1 byte buffer"},
        {'b', 128, "value would overflow a 1 byte buffer"},
        {'h', -32769, "value would overflow a 2 byte buffer"},
        {'I', -1, "can't convert negative int to unsigned"},
        {'Q', -1, "can't convert negative int to unsigned"},
    };
    for (auto &c : cases) {
        raised r = catch_raise([&] {
            byte *p = buf;
            zn_binary_set_val('<', c.letter, ZN_OBJ_NEW_SMALL_INT(c.v), buf, &p);
        });
        EXPECT_EQ(r.type, "OverflowError") << c.letter;
        EXPECT_EQ(r.msg, c.msg) << c.letter;
    }
    // Array elements: native layout with the element ranges.
    uint8_t items[4] = {};
    raised r = catch_raise([&] { zn_binary_set_val_array(BYTEARRAY_TYPECODE, items, 0, ZN_OBJ_NEW_SMALL_INT(300)); });
    EXPECT_EQ(r.type, "OverflowError");
    EXPECT_EQ(r.msg, "integer out of range");
    // The refused store must leave the element untouched.
    EXPECT_EQ(items[0], 0);
    // The index counts elements, not bytes: element 1 of 'h' occupies bytes 2 and 3.
    zn_binary_set_val_array('h', items, 1, ZN_OBJ_NEW_SMALL_INT(-2));
    EXPECT_EQ(ZN_OBJ_SMALL_INT_VALUE(zn_binary_get_val_array('h', items, 1)), -2);
    zn_binary_set_val_array('e', items, 0, zn_obj_new_float(1.0f));
    EXPECT_EQ(items[0] | items[1] << 8, 0x3c00);
    EXPECT_EQ(zn_obj_get_float(zn_binary_get_val_array('e', items, 0)), 1.0f);
}

TEST_F(BinaryTest, SetIntFillsWideFieldsWithTheSign) {
    byte buf[8];
    // The 4-byte value has its top bit set, so it counts as -2 and the four extra bytes become
    // 0xff.
    zn_binary_set_int(8, buf, 4, 0xfffffffeu, false);
    const byte neg[8] = {0xfe, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
    EXPECT_EQ(memcmp(buf, neg, 8), 0);
    // In big-endian order the filler comes first; here it is zero because the top bit is clear.
    zn_binary_set_int(6, buf, 4, 0x01020304u, true);
    const byte pos[6] = {0, 0, 1, 2, 3, 4};
    EXPECT_EQ(memcmp(buf, pos, 6), 0);
    EXPECT_EQ(zn_binary_get_int(3, true, true, pos + 3), 0x020304);
    const byte m[3] = {0xff, 0xff, 0xfe};
    // Bit 23 is the sign of a 3-byte field: ff ff fe reads as -2 when signed and 0xfffffe when
    // not.
    EXPECT_EQ(zn_binary_get_int(3, true, true, m), -2);
    EXPECT_EQ(zn_binary_get_int(3, false, true, m), 0xfffffe);
}

} // namespace
