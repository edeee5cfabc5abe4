// The object word: encodings at their boundaries, the type of each kind of word, the singleton
// types, truth and equality, conversions, identity and the small-int division functions.
#include <math.h>

#include "objmodel_support.h"
#include "py/objlist.h"
#include "py/objtuple.h"

using objmodel::Interp;
using objmodel::print_as;
using objmodel::raised_by;

namespace {

// Narrows the word to 32 bits, so that the tests can compare it with plain uint32_t literals.
uint32_t word(zn_const_obj_t o) { return static_cast<uint32_t>(zn_obj_word(o)); }
// Goes the other way and skips the constructors, so a test can build a word just outside an
// encoding, such as 0x800006 for string number 2^19.
zn_obj_t w(uint32_t v) { return zn_obj_from_word(v); }

// Copies the bit pattern with memcpy, since reading a uint32_t through a float pointer would break
// the aliasing rules. A plain conversion would change the value: 0x3f800000 must become 1.0f, not
// 1065353216.0f.
float float_of_bits(uint32_t b) {
    float f;
    memcpy(&f, &b, sizeof f);
    return f;
}
uint32_t bits_of_float(float f) {
    uint32_t b;
    memcpy(&b, &f, sizeof b);
    return b;
}

// ---- Encodings (no interpreter needed) ----

TEST(Words, SmallIntRangeEnds) {
    // A small int v is held as v * 2 + 1, so bit 0 marks the kind and 31 bits are left for the
    // value. 5 gives 11, -1 gives 0xffffffff, and the lowest value, -2^30, gives 0x80000001.
    EXPECT_EQ(word(ZN_OBJ_NEW_SMALL_INT(0)), 1u);
    EXPECT_EQ(ZN_SMALL_INT_MIN, -(1 << 30));
    EXPECT_EQ(ZN_SMALL_INT_MAX, (1 << 30) - 1);
    struct {
        zn_int_t v;
        uint32_t word;
    } cases[] = {{0, 1}, {-1, 0xffffffffu}, {ZN_SMALL_INT_MAX, 0x7fffffffu}, {ZN_SMALL_INT_MIN, 0x80000001u}, {5, 11}};
    for (auto &c : cases) {
        zn_obj_t o = ZN_OBJ_NEW_SMALL_INT(c.v);
        EXPECT_EQ(word(o), c.word) << c.v;
        EXPECT_TRUE(zn_obj_is_small_int(o));
        EXPECT_EQ(ZN_OBJ_SMALL_INT_VALUE(o), c.v);
        // The kinds must exclude each other, because code that picks a branch by these tests would
        // otherwise treat one word in two ways.
        EXPECT_FALSE(zn_obj_is_qstr(o) || zn_obj_is_float(o) || zn_obj_is_immediate_obj(o));
        EXPECT_EQ(zn_obj_get_type(o), &zn_type_int);
    }
    EXPECT_TRUE(ZN_SMALL_INT_FITS(ZN_SMALL_INT_MAX));
    // One past either end still fits a 32-bit zn_int_t, so the macro is handed the real value 2^30
    // and not one that has already wrapped.
    EXPECT_FALSE(ZN_SMALL_INT_FITS(ZN_SMALL_INT_MAX + 1));
    EXPECT_TRUE(ZN_SMALL_INT_FITS(ZN_SMALL_INT_MIN));
    EXPECT_FALSE(ZN_SMALL_INT_FITS(ZN_SMALL_INT_MIN - 1));
}

TEST(Words, InternedStringsAndImmediates) {
    // String number q is held as (q << 4) | 6, so number 1 gives 0x16.
    EXPECT_EQ(word(ZN_OBJ_NEW_QSTR(ZN_QSTR_)), 0x16u);
    // The first two numbers, one from the constant set, and the highest that fits: 2^19 - 1 gives
    // the word 0x7ffff6.
    for (qstr q : {qstr(1), qstr(2), qstr(172), qstr((1u << 19) - 1)}) {
        zn_obj_t o = ZN_OBJ_NEW_QSTR(q);
        EXPECT_TRUE(zn_obj_is_qstr(o)) << q;
        EXPECT_FALSE(zn_obj_is_float(o) || zn_obj_is_immediate_obj(o) || zn_obj_is_small_int(o) || zn_obj_is_obj(o));
        EXPECT_EQ(ZN_OBJ_QSTR_VALUE(o), q);
        EXPECT_EQ(zn_obj_get_type(o), &zn_type_str) << q; // odd and even numbers alike
    }
    // Number 2^19 no longer fits the interned-string test.
    EXPECT_FALSE(zn_obj_is_qstr(w((1u << 19 << 4) | 6)));

    // Immediates end in the four bits 1110 where interned strings end in 0110, so bit 3 separates
    // the two. Both also end in 10, as float words do, which is why the float test must look at
    // more than the two low bits.
    struct {
        zn_obj_t o;
        uint32_t word;
        const zn_obj_type_t *type;
    } imm[] = {{zn_const_none, 0x0e, &zn_type_NoneType}, {zn_const_false, 0x1e, &zn_type_bool}, {zn_const_true, 0x3e, &zn_type_bool}};
    for (auto &c : imm) {
        EXPECT_EQ(word(c.o), c.word);
        EXPECT_TRUE(zn_obj_is_immediate_obj(c.o));
        EXPECT_FALSE(zn_obj_is_qstr(c.o) || zn_obj_is_float(c.o) || zn_obj_is_small_int(c.o));
        EXPECT_EQ(zn_obj_get_type(c.o), c.type);
    }
    EXPECT_TRUE(zn_obj_is_bool(zn_const_true));
    // None shares the immediate encoding with the two bools, so being an immediate is not enough
    // to be a bool.
    EXPECT_FALSE(zn_obj_is_bool(zn_const_none));
}

TEST(Words, FloatNanIsCanonical) {
    // NaNs of both signs, quiet and signalling, with small and large payloads. All must collapse
    // to one word, which is the encoding of 0x7fc00000: adding 2 and subtracting 0x7f800000 gives
    // 0x00400002.
    for (uint32_t nan_bits : {0x7fc00000u, 0xffc00000u, 0x7f800001u, 0x7fffffffu, 0xff800003u}) {
        float f = float_of_bits(nan_bits);
        ASSERT_TRUE(isnan(f));
        zn_obj_t o = zn_obj_new_float(f);
        EXPECT_EQ(word(o), 0x00400002u) << std::hex << nan_bits;
        EXPECT_TRUE(zn_obj_is_float(o));
        EXPECT_TRUE(isnan(zn_obj_float_get(o)));
    }
}

TEST(Words, FloatDroppedBitsRefilledFromBitsTwoAndThree) {
    // Read-back copies mantissa bits 2 and 3 into the two dropped low bits.
    struct {
        uint32_t in, back;
    } cases[] = {
        {0x3f800000u, 0x3f800000u}, // 1.0 exactly
        {0x3f800003u, 0x3f800000u}, // low bits lost
        {0x3f80000cu, 0x3f80000fu}, // bits 2,3 set: refilled as 11
        {0x3f800006u, 0x3f800005u}, // bit 2 only: refilled as 01
        {0x00000000u, 0x00000000u}, // +0
        {0x80000000u, 0x80000000u}, // -0
        {0x7f800000u, 0x7f800000u}, // +inf
        {0xff800000u, 0xff800000u}, // -inf
        {0x00000001u, 0x00000000u}, // smallest subnormal reads back as +0
        {0x7f7fffffu, 0x7f7fffffu}, // largest finite
        {0xc2f6e979u, 0xc2f6e97au},
    };
    for (auto &c : cases) {
        zn_obj_t o = zn_obj_new_float(float_of_bits(c.in));
        // Encoding clears the two low bits, puts the tag 10 there and subtracts 0x7f800000,
        // wrapping modulo 2^32. For 1.0 that is 0x3f800002 - 0x7f800000 = 0xc0000002, and for +inf
        // it is 2.
        EXPECT_EQ(word(o), ((c.in & ~3u) + 2u - 0x7f800000u)) << std::hex << c.in;
        EXPECT_TRUE(zn_obj_is_float(o));
        // Compares bits and not floats, because == would accept -0 for +0. For 0xc2f6e979 the low
        // digit 9 is cut to 8, which has bit 3 set and bit 2 clear, so the refill is 10 and the
        // digit reads back as a.
        EXPECT_EQ(bits_of_float(zn_obj_float_get(o)), c.back) << std::hex << c.in;
    }
}

TEST(Words, NoFloatWordLooksLikeAStringOrImmediate) {
    // Every exponent and sign, with mantissa patterns that touch the low and high bits.
    const uint32_t mantissas[] = {0, 1, 2, 3, 4, 0xc, 0xf, 0x3ffff0, 0x400000, 0x7ffffc, 0x7fffff};
    // The nine bits of top are the sign and the eight exponent bits. The risky values are 0xff and
    // 0x1ff, where a nonzero mantissa makes a NaN. Encoded without the NaN rule, 0x7f800004 would
    // give the word 6, which has the form of a string, and 0x7f80000c would give 0x0e, which is
    // None.
    for (uint32_t top = 0; top < 0x200; top++) {
        for (uint32_t m : mantissas) {
            uint32_t bits = (top << 23) | m;
            float f = float_of_bits(bits);
            zn_obj_t o = zn_obj_new_float(f);
            ASSERT_TRUE(zn_obj_is_float(o)) << std::hex << bits;
            ASSERT_FALSE(zn_obj_is_qstr(o) || zn_obj_is_immediate_obj(o)) << std::hex << bits;
            ASSERT_EQ(word(o) & 3u, 2u);
        }
    }
}

TEST(Words, SmallIntFloorDivideAndModulo) {
    // The quotient rounds towards minus infinity and the remainder takes the sign of the divisor,
    // unlike / and % in C++. For -7 and 2, C++ gives -3 and -1, but here it is -4 and 1. The
    // lowest small int divided by -1 gives 2^30, which fits zn_int_t though it is no longer a
    // small int.
    struct {
        zn_int_t a, b, q, r;
    } cases[] = {
        {7, 2, 3, 1},    {-7, 2, -4, 1},  {7, -2, -4, -1}, {-7, -2, 3, -1}, {6, 3, 2, 0},
        {-6, 3, -2, 0},  {6, -3, -2, 0},  {0, -5, 0, 0},   {1, -1, -1, 0},  {-1, 7, -1, 6},
        {ZN_SMALL_INT_MIN, 1, ZN_SMALL_INT_MIN, 0}, {ZN_SMALL_INT_MAX, -1, -ZN_SMALL_INT_MAX, 0},
        {ZN_SMALL_INT_MIN, -1, -ZN_SMALL_INT_MIN, 0}, {ZN_SMALL_INT_MIN, 3, -357913942, 2},
    };
    for (auto &c : cases) {
        EXPECT_EQ(zn_small_int_floor_divide(c.a, c.b), c.q) << c.a << " // " << c.b;
        EXPECT_EQ(zn_small_int_modulo(c.a, c.b), c.r) << c.a << " % " << c.b;
        // The pair always satisfies a == q * b + r.
        EXPECT_EQ(c.q * c.b + c.r, c.a);
    }
}

// ---- With an interpreter ----

class ObjWords : public Interp {};

TEST_F(ObjWords, PointerWordsNameTheirType) {
    // Only the type is looked at, so the tuple is made without giving its items.
    zn_obj_t t = zn_obj_new_tuple(2, nullptr);
    EXPECT_TRUE(zn_obj_is_obj(t));
    EXPECT_EQ(zn_obj_get_type(t), &zn_type_tuple);
    EXPECT_STREQ(zn_obj_get_type_str(t), "tuple");
    EXPECT_STREQ(zn_obj_get_type_str(zn_const_none), "NoneType");
    EXPECT_STREQ(zn_obj_get_type_str(ZN_OBJ_NEW_SMALL_INT(3)), "int");
    EXPECT_STREQ(zn_obj_get_type_str(zn_obj_new_float(1.5f)), "float");
    // Ellipsis is not an immediate like None: its type is the shared singleton type.
    EXPECT_EQ(zn_obj_get_type(zn_const_ellipsis), &zn_type_singleton);
}

TEST_F(ObjWords, SingletonsAndBoolPrint) {
    struct {
        zn_obj_t o;
        zn_print_kind_t kind;
        const char *text;
    } cases[] = {
        {zn_const_none, PRINT_REPR, "None"},          {zn_const_none, PRINT_STR, "None"},
        {zn_const_none, PRINT_JSON, "null"},          {zn_const_true, PRINT_REPR, "True"},
        {zn_const_false, PRINT_STR, "False"},         {zn_const_true, PRINT_JSON, "true"},
        {zn_const_false, PRINT_JSON, "false"},        {zn_const_ellipsis, PRINT_REPR, "Ellipsis"},
        {zn_const_notimplemented, PRINT_STR, "NotImplemented"}, {ZN_OBJ_NULL, PRINT_REPR, "(nil)"},
    };
    // The print kind matters as well as the object: None gives "None" for repr and str but "null"
    // for JSON.
    for (auto &c : cases) {
        EXPECT_EQ(print_as(c.o, c.kind), c.text);
    }
    EXPECT_EQ(zn_type_singleton.name, ZN_QSTR_);
    EXPECT_EQ(zn_type_bool.flags, 0x808);
    EXPECT_EQ(zn_type_NoneType.flags, ZN_TYPE_FLAG_JSON);
}

// A type with neither a print slot nor the JSON flag.
ZN_DEFINE_CONST_OBJ_TYPE(test_type_bare, ZN_QSTR_object, ZN_TYPE_FLAG_NONE);
// Holds nothing but the type pointer, which is enough for code that works from the type. The truth
// and equality tests use it too, as an object whose type has no slots to ask.
const zn_obj_base_t bare_obj = {&test_type_bare};

// Wraps the print call in the one-pointer form that raised_by runs, so that the exception comes
// back as a value. The refused object is passed in, which lets the test use this for the ellipsis
// as well.
void print_bare_json(zn_obj_t *o) { zn_obj_print_helper(&objmodel::capture_print, *o, PRINT_JSON); }

TEST_F(ObjWords, PrintWithoutSlotAndJsonRefusal) {
    zn_obj_t o = ZN_OBJ_FROM_PTR(&bare_obj);
    EXPECT_EQ(print_as(o, PRINT_REPR), "<object>");
    EXPECT_RAISES(raised_by(print_bare_json, &o), &zn_type_TypeError, "can't convert object to json");
    zn_obj_t e = zn_const_ellipsis; // no JSON flag either
    // The doubled space is where the type's name goes: the singleton type is named ZN_QSTR_, which
    // has length 0.
    EXPECT_RAISES(raised_by(print_bare_json, &e), &zn_type_TypeError, "can't convert  to json");
}

TEST_F(ObjWords, PrintDuringPendingInterruptPrintsNothing) {
    // A pending KeyboardInterrupt, as the console's receive interrupt would leave it.
    ZN_STATE_THREAD(zn_pending_exception) = ZN_OBJ_FROM_PTR(&ZN_STATE_VM(zn_kbd_exception));
    // Makes sure the interrupt is seen as pending before the print, so the empty result below can
    // be put down to it.
    ASSERT_TRUE(zn_hal_is_interrupted());
    EXPECT_EQ(print_as(zn_const_true, PRINT_REPR), "");
    // The pending exception has to be cleared by hand, since printing does not consume it. The
    // next print shows that the silence lasts only while it is set.
    ZN_STATE_THREAD(zn_pending_exception) = ZN_OBJ_NULL;
    EXPECT_EQ(print_as(zn_const_true, PRINT_REPR), "True");
}

TEST_F(ObjWords, Truth) {
    zn_obj_t empty_list = zn_obj_new_list(0, nullptr);
    // The single item is itself false, so a true result for this list shows that its length
    // decides and not its contents.
    zn_obj_t items[1] = {ZN_OBJ_NEW_SMALL_INT(0)};
    zn_obj_t full_list = zn_obj_new_list(1, items);
    struct {
        zn_obj_t o;
        bool truth;
    } cases[] = {
        {zn_const_none, false},           {zn_const_false, false},        {zn_const_true, true},
        {ZN_OBJ_NEW_SMALL_INT(0), false}, {ZN_OBJ_NEW_SMALL_INT(-1), true}, {empty_list, false},
        {full_list, true},                {zn_obj_new_float(0.0f), false}, {zn_obj_new_float(-0.5f), true},
        // Neither a truth value nor a length: true.
        {ZN_OBJ_FROM_PTR(&bare_obj), true}, {zn_const_ellipsis, true},
        {zn_const_empty_tuple, false},
    };
    for (size_t i = 0; i < ZN_ARRAY_SIZE(cases); i++) {
        EXPECT_EQ(zn_obj_is_true(cases[i].o), cases[i].truth) << i;
    }
}

// Counts the calls of its binary_op: equality must not call any type for two small ints.
int probe_calls;
// ZN_OBJ_NULL means that the type has no answer, so equality goes on to its next step. The call is
// still counted, which shows who was asked.
zn_obj_t probe_binary_op(zn_binary_op_t op, zn_obj_t lhs, zn_obj_t rhs) {
    probe_calls++;
    return ZN_OBJ_NULL;
}
// EQ_ANY_TYPE lets the type be asked about operands of other types. Without it the comparison with
// a small int would not reach the counter.
ZN_DEFINE_CONST_OBJ_TYPE(test_type_probe, ZN_QSTR_object, ZN_TYPE_FLAG_EQ_ANY_TYPE, binary_op, probe_binary_op);
const zn_obj_base_t probe_obj = {&test_type_probe};

// Answers == with a non-bool and != by itself (EQ_OWN_NE).
zn_obj_t own_ne_binary_op(zn_binary_op_t op, zn_obj_t lhs, zn_obj_t rhs) {
    // The counter is shared by all three test types, so a test must set it to 0 before a
    // comparison whose calls it counts.
    probe_calls++;
    if (op == ZN_BINARY_OP_EQUAL) {
        return ZN_OBJ_NEW_SMALL_INT(7);
    }
    if (op == ZN_BINARY_OP_NOT_EQUAL) {
        // Differs from the 7 given for ==, so the test can tell a direct answer from a derived
        // one: negating 7 would give False, not 9.
        return ZN_OBJ_NEW_SMALL_INT(9);
    }
    return ZN_OBJ_NULL;
}
ZN_DEFINE_CONST_OBJ_TYPE(test_type_own_ne, ZN_QSTR_object, ZN_TYPE_FLAG_EQ_ANY_TYPE | ZN_TYPE_FLAG_EQ_OWN_NE,
                         binary_op, own_ne_binary_op);
const zn_obj_base_t own_ne_obj = {&test_type_own_ne};

// Answers only ==, returning False for itself (like a NaN): irreflexive.
zn_obj_t irreflexive_binary_op(zn_binary_op_t op, zn_obj_t lhs, zn_obj_t rhs) {
    probe_calls++;
    // False is a real answer and ends the question, while ZN_OBJ_NULL for any other operation
    // leaves it open.
    return op == ZN_BINARY_OP_EQUAL ? zn_const_false : ZN_OBJ_NULL;
}
ZN_DEFINE_CONST_OBJ_TYPE(test_type_irreflexive, ZN_QSTR_object, ZN_TYPE_FLAG_EQ_IRREFLEXIVE, binary_op, irreflexive_binary_op);
const zn_obj_base_t irreflexive_obj = {&test_type_irreflexive};

TEST_F(ObjWords, EqualityRules) {
    zn_obj_t one = ZN_OBJ_NEW_SMALL_INT(1);
    zn_obj_t nan = zn_obj_new_float(NAN);
    // Interning the same text again gives the same number, so the row that compares "a" with "a"
    // has two identical words.
    zn_obj_t a = ZN_OBJ_NEW_QSTR(qstr_from_str("a"));
    struct {
        zn_obj_t x, y;
        bool equal;
    } cases[] = {
        {one, ZN_OBJ_NEW_SMALL_INT(1), true},
        {one, ZN_OBJ_NEW_SMALL_INT(2), false},
        {one, zn_obj_new_float(1.0f), true},  // asked of float (EQ_ANY_TYPE)
        {zn_obj_new_float(1.0f), one, true},
        {zn_obj_new_float(1.0f), zn_obj_new_float(1.0f), true},
        {nan, nan, false},                     // same word, but float is irreflexive
        {a, one, false},                       // str against int
        {a, ZN_OBJ_NEW_QSTR(qstr_from_str("a")), true},
        {zn_const_true, one, true},            // bool answers any type
        {one, zn_const_true, true},
        {zn_const_false, ZN_OBJ_NEW_SMALL_INT(0), true},
        {zn_const_true, zn_const_false, false},
        {zn_const_none, zn_const_none, true},
        {zn_const_none, zn_const_false, false},
        {ZN_OBJ_FROM_PTR(&bare_obj), ZN_OBJ_FROM_PTR(&bare_obj), true},
        {ZN_OBJ_FROM_PTR(&bare_obj), zn_const_ellipsis, false},
    };
    for (size_t i = 0; i < ZN_ARRAY_SIZE(cases); i++) {
        EXPECT_EQ(zn_obj_equal(cases[i].x, cases[i].y), cases[i].equal) << i;
        // Each row is also run as !=, which must give the exact opposite and must be one of the
        // two bool words, not just something true or false.
        EXPECT_EQ(zn_obj_equal_not_equal(ZN_BINARY_OP_NOT_EQUAL, cases[i].x, cases[i].y), zn_obj_new_bool(!cases[i].equal)) << i;
    }

    // Two small ints and two strings never reach a type's binary_op.
    probe_calls = 0;
    EXPECT_FALSE(zn_obj_equal(ZN_OBJ_NEW_SMALL_INT(3), ZN_OBJ_NEW_SMALL_INT(4)));
    EXPECT_EQ(probe_calls, 0);
    // A small int against an object asks only the object's type, once.
    EXPECT_FALSE(zn_obj_equal(one, ZN_OBJ_FROM_PTR(&probe_obj)));
    // The counter still stood at 0 here, since the two small ints added nothing. The probe gives
    // no answer, so the result falls back to identity, and the operands differ.
    EXPECT_EQ(probe_calls, 1);
    // Two objects: the first type, then the second.
    probe_calls = 0;
    EXPECT_FALSE(zn_obj_equal(ZN_OBJ_FROM_PTR(&probe_obj), ZN_OBJ_FROM_PTR(&bare_obj)));
    EXPECT_EQ(probe_calls, 1); // bare has no binary_op slot
    // The same object is equal without asking, unless irreflexive.
    probe_calls = 0;
    EXPECT_TRUE(zn_obj_equal(ZN_OBJ_FROM_PTR(&probe_obj), ZN_OBJ_FROM_PTR(&probe_obj)));
    EXPECT_EQ(probe_calls, 0);
    EXPECT_FALSE(zn_obj_equal(ZN_OBJ_FROM_PTR(&irreflexive_obj), ZN_OBJ_FROM_PTR(&irreflexive_obj)));
    // The slot's False is final, so the type is not asked a second time for the right operand.
    EXPECT_EQ(probe_calls, 1);
    // This type gives no answer of its own to !=, so True comes from negating its False for ==.
    EXPECT_EQ(zn_obj_equal_not_equal(ZN_BINARY_OP_NOT_EQUAL, ZN_OBJ_FROM_PTR(&irreflexive_obj), ZN_OBJ_FROM_PTR(&irreflexive_obj)),
              zn_const_true);
    // Without EQ_ANY_TYPE a type is asked only about its own type: falls back to identity.
    EXPECT_FALSE(zn_obj_equal(ZN_OBJ_FROM_PTR(&irreflexive_obj), one));

    // == returns the slot's answer as it is; != asks the slot's own != first.
    zn_obj_t own = ZN_OBJ_FROM_PTR(&own_ne_obj);
    // The raw 7 comes through without being turned into a bool, so callers of this function may
    // get any object back, unlike those of zn_obj_equal.
    EXPECT_EQ(zn_obj_equal_not_equal(ZN_BINARY_OP_EQUAL, own, one), ZN_OBJ_NEW_SMALL_INT(7));
    EXPECT_EQ(zn_obj_equal_not_equal(ZN_BINARY_OP_NOT_EQUAL, own, one), ZN_OBJ_NEW_SMALL_INT(9));
    // Operands are swapped when the first is a small int: the object's type answers.
    EXPECT_EQ(zn_obj_equal_not_equal(ZN_BINARY_OP_EQUAL, one, own), ZN_OBJ_NEW_SMALL_INT(7));
}

TEST_F(ObjWords, IdOfWords) {
    // The id of these words is the word itself taken as a number, not the value it stands for: 5
    // is held as 11, so its id is 11.
    EXPECT_EQ(zn_obj_id(ZN_OBJ_NEW_SMALL_INT(5)), ZN_OBJ_NEW_SMALL_INT(11));
    EXPECT_EQ(zn_obj_id(zn_const_none), ZN_OBJ_NEW_SMALL_INT(0x0e));
    EXPECT_EQ(zn_obj_id(ZN_OBJ_NEW_QSTR(ZN_QSTR_)), ZN_OBJ_NEW_SMALL_INT(0x16));
    zn_obj_t t = zn_obj_new_tuple(1, nullptr);
    uintptr_t addr = zn_obj_word(t);
    // Below 2^30 the address fits a small int. Above that, building the expected value in the next
    // check would lose its top bits.
    ASSERT_LT(addr, uintptr_t(1) << 30);
    EXPECT_EQ(zn_obj_id(t), ZN_OBJ_NEW_SMALL_INT(static_cast<zn_int_t>(addr)));
    // A float word read as a signed number is beyond the small-int range: still an int.
    zn_obj_t f = zn_obj_new_float(1.0f); // word 0xc0000002
    zn_obj_t id = zn_obj_id(f);
    zn_int_t back;
    ASSERT_TRUE(zn_obj_get_int_maybe(id, &back));
    // Compares the 32 bits alone, whatever sign the number read back has.
    EXPECT_EQ(static_cast<uint32_t>(back), 0xc0000002u);
}

// Carries the input and the results through raised_by, which passes its function a single pointer.
struct conv_ctx {
    zn_obj_t o;
    zn_int_t i;
    zn_float_t f;
};
void do_get_int(conv_ctx *c) { c->i = zn_obj_get_int(c->o); }
void do_get_float(conv_ctx *c) { c->f = zn_obj_get_float(c->o); }
void do_get_complex(conv_ctx *c) {
    zn_float_t im;
    // The imaginary part is dropped, as this wrapper is only used to provoke the exception.
    zn_obj_get_complex(c->o, &c->f, &im);
}

TEST_F(ObjWords, Conversions) {
    struct {
        zn_obj_t o;
        bool is_int;
        zn_int_t i;
        bool is_float;
        zn_float_t f;
    } cases[] = {
        {zn_const_false, true, 0, true, 0.0f},
        {zn_const_true, true, 1, true, 1.0f},
        {ZN_OBJ_NEW_SMALL_INT(-42), true, -42, true, -42.0f},
        {zn_obj_new_float(2.5f), false, 0, true, 2.5f},
        {zn_const_none, false, 0, false, 0.0f},
    };
    for (size_t k = 0; k < ZN_ARRAY_SIZE(cases); k++) {
        // A start value that no row expects, so a call that reports success without storing its
        // result is caught.
        zn_int_t i = 12345;
        EXPECT_EQ(zn_obj_get_int_maybe(cases[k].o, &i), cases[k].is_int) << k;
        if (cases[k].is_int) {
            EXPECT_EQ(i, cases[k].i);
        }
        zn_float_t f = 0;
        EXPECT_EQ(zn_obj_get_float_maybe(cases[k].o, &f), cases[k].is_float) << k;
        if (cases[k].is_float) {
            EXPECT_EQ(f, cases[k].f);
            // Both start at -1, so the 0.0 expected for the imaginary part must really have been
            // written by the call.
            zn_float_t re = -1, im = -1;
            EXPECT_TRUE(zn_obj_get_complex_maybe(cases[k].o, &re, &im));
            EXPECT_EQ(re, cases[k].f);
            EXPECT_EQ(im, 0.0f);
        }
    }
    conv_ctx c{zn_obj_new_float(2.5f), 0, 0};
    // The strict conversion refuses a float instead of cutting 2.5 down to 2, and raises where the
    // maybe form returns false.
    EXPECT_RAISES(raised_by(do_get_int, &c), &zn_type_TypeError, "can't convert float to int");
    c.o = zn_const_none;
    EXPECT_RAISES(raised_by(do_get_float, &c), &zn_type_TypeError, "can't convert NoneType to float");
    EXPECT_RAISES(raised_by(do_get_complex, &c), &zn_type_TypeError, "can't convert NoneType to complex");
    // A small int has no fraction or extra bits to lose, so the truncating form must return it
    // unchanged, sign included.
    EXPECT_EQ(zn_obj_get_int_truncated(ZN_OBJ_NEW_SMALL_INT(-3)), -3);
}

} // namespace
