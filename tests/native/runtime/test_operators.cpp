// Unary and binary operator dispatch: the small-int fast paths and their promotion to big ints at
// the 31-bit boundaries, division by zero, the reflected and in-place fallbacks, containment by
// iteration, exception matching and the TypeError texts of unsupported operands.
#include "runtime_test.h"

#include "py/objlist.h"

using namespace rt_test;

namespace {

const zn_int_t MAXS = ZN_SMALL_INT_MAX; // 2^30 - 1
const zn_int_t MINS = ZN_SMALL_INT_MIN; // -2^30

struct int_case {
    zn_binary_op_t op;
    zn_int_t lhs, rhs;
    const char *repr; // expected result printed
    bool small;       // expected to stay a small int
};

const int_case int_cases[] = {
    {ZN_BINARY_OP_ADD, 2, 3, "5", true},
    {ZN_BINARY_OP_ADD, MAXS, 1, "1073741824", false},
    {ZN_BINARY_OP_ADD, MAXS, MAXS, "2147483646", false},
    {ZN_BINARY_OP_ADD, MINS, -1, "-1073741825", false},
    {ZN_BINARY_OP_INPLACE_ADD, MAXS, 1, "1073741824", false},
    {ZN_BINARY_OP_SUBTRACT, MINS, 1, "-1073741825", false},
    {ZN_BINARY_OP_SUBTRACT, MINS, MAXS, "-2147483647", false},
    {ZN_BINARY_OP_SUBTRACT, 5, 7, "-2", true},
    {ZN_BINARY_OP_MULTIPLY, 1 << 15, 1 << 14, "536870912", true},
    {ZN_BINARY_OP_MULTIPLY, 1 << 15, 1 << 15, "1073741824", false},
    {ZN_BINARY_OP_MULTIPLY, -(1 << 15), 1 << 15, "-1073741824", true},
    {ZN_BINARY_OP_MULTIPLY, MAXS, MAXS, "1152921502459363329", false},
    {ZN_BINARY_OP_MULTIPLY, MINS, MINS, "1152921504606846976", false},
    {ZN_BINARY_OP_INPLACE_MULTIPLY, -7, 6, "-42", true},
    {ZN_BINARY_OP_FLOOR_DIVIDE, -7, 2, "-4", true},
    {ZN_BINARY_OP_FLOOR_DIVIDE, 7, -2, "-4", true},
    {ZN_BINARY_OP_FLOOR_DIVIDE, MINS, -1, "1073741824", false},
    {ZN_BINARY_OP_MODULO, -7, 2, "1", true},
    {ZN_BINARY_OP_MODULO, 7, -2, "-1", true},
    {ZN_BINARY_OP_INPLACE_MODULO, 7, 3, "1", true},
    {ZN_BINARY_OP_LSHIFT, 1, 29, "536870912", true},
    {ZN_BINARY_OP_LSHIFT, 1, 30, "1073741824", false},
    {ZN_BINARY_OP_LSHIFT, -1, 30, "-1073741824", true},
    {ZN_BINARY_OP_LSHIFT, -1, 31, "-2147483648", false},
    {ZN_BINARY_OP_LSHIFT, 1, 40, "1099511627776", false},
    {ZN_BINARY_OP_LSHIFT, 3, 100, "3802951800684688204490109616128", false},
    {ZN_BINARY_OP_LSHIFT, 0, 100, "0", true},
    {ZN_BINARY_OP_INPLACE_LSHIFT, 5, 2, "20", true},
    {ZN_BINARY_OP_RSHIFT, -1, 100, "-1", true},
    {ZN_BINARY_OP_RSHIFT, MAXS, 100, "0", true},
    {ZN_BINARY_OP_RSHIFT, -9, 1, "-5", true},
    {ZN_BINARY_OP_OR, 12, 3, "15", true},
    {ZN_BINARY_OP_OR, -8, 3, "-5", true},
    {ZN_BINARY_OP_AND, -1, 6, "6", true},
    {ZN_BINARY_OP_XOR, -1, 5, "-6", true},
    {ZN_BINARY_OP_INPLACE_XOR, 6, 3, "5", true},
    {ZN_BINARY_OP_POWER, 2, 10, "1024", true},
    {ZN_BINARY_OP_POWER, 7, 0, "1", true},
    {ZN_BINARY_OP_POWER, -2, 3, "-8", true},
    {ZN_BINARY_OP_POWER, 2, 30, "1073741824", false},
    {ZN_BINARY_OP_POWER, -2, 30, "1073741824", false},
    {ZN_BINARY_OP_POWER, 3, 40, "12157665459056928801", false},
    {ZN_BINARY_OP_POWER, 0, 1000, "0", true},
    {ZN_BINARY_OP_INPLACE_POWER, 3, 4, "81", true},
    {ZN_BINARY_OP_LESS, 1, 2, "True", true},
    {ZN_BINARY_OP_MORE, 1, 2, "False", true},
    {ZN_BINARY_OP_LESS_EQUAL, 2, 2, "True", true},
    {ZN_BINARY_OP_MORE_EQUAL, MINS, MAXS, "False", true},
    {ZN_BINARY_OP_EQUAL, 5, 5, "True", true},
    {ZN_BINARY_OP_NOT_EQUAL, 5, 5, "False", true},
    {ZN_BINARY_OP_IS, 5, 5, "True", true},
    {ZN_BINARY_OP_DIVMOD, -7, 2, "(-4, 1)", true},
    {ZN_BINARY_OP_TRUE_DIVIDE, 7, 2, "3.5", true},
    {ZN_BINARY_OP_TRUE_DIVIDE, -1, 4, "-0.25", true},
    {ZN_BINARY_OP_POWER, 2, -1, "0.5", true},
};

TEST_F(RuntimeCore, SmallIntBinaryOpsAndPromotion) {
    for (const int_case &c : int_cases) {
        outcome r = binop(c.op, I(c.lhs), I(c.rhs));
        ASSERT_EQ(r.exc, ZN_OBJ_NULL) << c.op << " " << c.lhs << " " << c.rhs << ": " << exc_text(r);
        EXPECT_EQ(print_as(r.value), c.repr) << "op " << c.op << " " << c.lhs << " " << c.rhs;
        if (zn_obj_get_type(r.value) == &zn_type_int) {
            EXPECT_EQ(zn_obj_is_small_int(r.value), c.small) << "op " << c.op << " " << c.lhs << " " << c.rhs;
        }
    }
}

TEST_F(RuntimeCore, TrueDivisionAndNegativePowersAreFloats) {
    outcome r = binop(ZN_BINARY_OP_TRUE_DIVIDE, I(7), I(2));
    ASSERT_TRUE(zn_obj_is_float(r.value));
    EXPECT_EQ(zn_obj_float_get(r.value), 3.5f);
    r = binop(ZN_BINARY_OP_POWER, I(2), I(-1));
    ASSERT_TRUE(zn_obj_is_float(r.value));
    EXPECT_EQ(zn_obj_float_get(r.value), 0.5f);
    // An int and a float go to the float arithmetic.
    r = binop(ZN_BINARY_OP_ADD, I(1), zn_obj_new_float(0.5f));
    ASSERT_TRUE(zn_obj_is_float(r.value));
    EXPECT_EQ(zn_obj_float_get(r.value), 1.5f);
}

TEST_F(RuntimeCore, DivisionByZeroAndNegativeShifts) {
    const zn_binary_op_t zero_ops[] = {ZN_BINARY_OP_FLOOR_DIVIDE, ZN_BINARY_OP_MODULO, ZN_BINARY_OP_DIVMOD,
                                       ZN_BINARY_OP_TRUE_DIVIDE, ZN_BINARY_OP_INPLACE_FLOOR_DIVIDE};
    for (zn_binary_op_t op : zero_ops) {
        outcome r = binop(op, I(7), I(0));
        EXPECT_EQ(exc_text(r), "ZeroDivisionError: division by zero") << op;
    }
    for (zn_binary_op_t op : {ZN_BINARY_OP_LSHIFT, ZN_BINARY_OP_RSHIFT, ZN_BINARY_OP_INPLACE_RSHIFT}) {
        outcome r = binop(op, I(1), I(-1));
        EXPECT_EQ(exc_text(r), "ValueError: negative shift count") << op;
    }
}

TEST_F(RuntimeCore, SmallIntUnaryOps) {
    struct {
        zn_unary_op_t op;
        zn_int_t v;
        const char *repr;
    } cases[] = {
        {ZN_UNARY_OP_NEGATIVE, 5, "-5"},           {ZN_UNARY_OP_NEGATIVE, MAXS, "-1073741823"},
        {ZN_UNARY_OP_NEGATIVE, MINS, "1073741824"}, {ZN_UNARY_OP_ABS, MINS, "1073741824"},
        {ZN_UNARY_OP_ABS, -3, "3"},                 {ZN_UNARY_OP_ABS, 3, "3"},
        {ZN_UNARY_OP_INVERT, 0, "-1"},              {ZN_UNARY_OP_INVERT, MINS, "1073741823"},
        {ZN_UNARY_OP_POSITIVE, -4, "-4"},           {ZN_UNARY_OP_HASH, -4, "-4"},
        {ZN_UNARY_OP_BOOL, 0, "False"},             {ZN_UNARY_OP_BOOL, -1, "True"},
        {ZN_UNARY_OP_NOT, 0, "True"},               {ZN_UNARY_OP_NOT, 9, "False"},
        {ZN_UNARY_OP_INT_MAYBE, 9, "9"},
    };
    for (const auto &c : cases) {
        outcome r = unop(c.op, I(c.v));
        ASSERT_EQ(r.exc, ZN_OBJ_NULL) << c.op << ": " << exc_text(r);
        EXPECT_EQ(print_as(r.value), c.repr) << "op " << c.op << " of " << c.v;
    }
    EXPECT_FALSE(zn_obj_is_small_int(unop(ZN_UNARY_OP_NEGATIVE, I(MINS)).value));
    EXPECT_EQ(unop(ZN_UNARY_OP_FLOAT_MAYBE, I(3)).value, ZN_OBJ_NULL);
    EXPECT_EQ(unop(ZN_UNARY_OP_COMPLEX_MAYBE, I(3)).value, ZN_OBJ_NULL);
    EXPECT_EQ(exc_text(unop(ZN_UNARY_OP_LEN, I(3))), "TypeError: unsupported type for __len__: 'int'");
}

TEST_F(RuntimeCore, HashRules) {
    // Types without a unary_op slot hash by identity: None is the word 14.
    EXPECT_EQ(unop(ZN_UNARY_OP_HASH, zn_const_none).value, I(14));
    // Interned strings give their stored hash; a heap string its computed and cached hash.
    qstr q = qstr_from_str("hash me please");
    EXPECT_EQ(unop(ZN_UNARY_OP_HASH, Q(q)).value, I(static_cast<zn_int_t>(qstr_hash(q))));
    const char text[] = "a heap string that is not interned";
    zn_obj_t heap_str = zn_obj_new_str(text, sizeof(text) - 1);
    ASSERT_FALSE(zn_obj_is_qstr(heap_str));
    zn_int_t expect = static_cast<zn_int_t>(qstr_compute_hash(reinterpret_cast<const byte *>(text), sizeof(text) - 1));
    EXPECT_EQ(unop(ZN_UNARY_OP_HASH, heap_str).value, I(expect));
    EXPECT_EQ(static_cast<zn_obj_str_t *>(ZN_OBJ_TO_PTR(heap_str))->hash, static_cast<size_t>(expect));
    // A type with a unary_op slot that does not answer HASH is unhashable.
    zn_obj_t list = zn_obj_new_list(0, nullptr);
    EXPECT_EQ(exc_text(unop(ZN_UNARY_OP_HASH, list)), "TypeError: unsupported type for __hash__: 'list'");
    // Without an answer BOOL is true and the conversions give null.
    EXPECT_EQ(unop(ZN_UNARY_OP_BOOL, zn_const_none).value, zn_const_true);
    EXPECT_EQ(unop(ZN_UNARY_OP_INT_MAYBE, list).value, ZN_OBJ_NULL);
    EXPECT_EQ(exc_text(unop(ZN_UNARY_OP_NEGATIVE, list)), "TypeError: unsupported type for __neg__: 'list'");
}

// ---- A test type whose binary_op answers only the operations listed in its mask ----

struct probe_obj_t {
    zn_obj_base_t base;
    uint64_t answers; // bit op: the slot answers op
};
zn_binary_op_t g_last_op;
zn_obj_t g_last_lhs, g_last_rhs;
int g_probe_calls;

zn_obj_t probe_binary_op(zn_binary_op_t op, zn_obj_t lhs, zn_obj_t rhs) {
    g_probe_calls++;
    probe_obj_t *self = static_cast<probe_obj_t *>(ZN_OBJ_TO_PTR(lhs));
    if (!((self->answers >> op) & 1)) {
        return ZN_OBJ_NULL;
    }
    g_last_op = op;
    g_last_lhs = lhs;
    g_last_rhs = rhs;
    return I(1000 + op);
}
// Named at run time: test names are not interned at build time.
constinit zn_obj_type_t probe_type = zn_type_detail::make(0, ZN_TYPE_FLAG_NONE, ZN_TYPE_SLOT_PAIR_(binary_op, probe_binary_op));

zn_obj_t new_probe(std::initializer_list<zn_binary_op_t> ops) {
    probe_type.name = static_cast<uint16_t>(qstr_from_str("Probe"));
    probe_obj_t *o = zn_obj_malloc<probe_obj_t>(&probe_type);
    for (zn_binary_op_t op : ops) {
        o->answers |= uint64_t(1) << op;
    }
    return ZN_OBJ_FROM_PTR(o);
}

TEST_F(RuntimeCore, ReflectedAndInPlaceFallbacks) {
    // 1 + x with x answering only REVERSE_ADD: asked with the operands swapped.
    zn_obj_t x = new_probe({ZN_BINARY_OP_REVERSE_ADD});
    outcome r = binop(ZN_BINARY_OP_ADD, I(1), x);
    EXPECT_EQ(r.value, I(1000 + ZN_BINARY_OP_REVERSE_ADD));
    EXPECT_EQ(g_last_lhs, x);
    EXPECT_EQ(g_last_rhs, I(1));

    // x += 2 with only ADD: retried as the plain operation with the same operands.
    x = new_probe({ZN_BINARY_OP_ADD});
    r = binop(ZN_BINARY_OP_INPLACE_ADD, x, I(2));
    EXPECT_EQ(r.value, I(1000 + ZN_BINARY_OP_ADD));
    EXPECT_EQ(g_last_lhs, x);

    // x -= y where only y answers REVERSE_SUBTRACT: in-place, plain, then reflected.
    zn_obj_t y = new_probe({ZN_BINARY_OP_REVERSE_SUBTRACT});
    zn_obj_t x2 = new_probe({});
    r = binop(ZN_BINARY_OP_INPLACE_SUBTRACT, x2, y);
    EXPECT_EQ(r.value, I(1000 + ZN_BINARY_OP_REVERSE_SUBTRACT));
    EXPECT_EQ(g_last_lhs, y);
    EXPECT_EQ(g_last_rhs, x2);

    // Comparisons and DIVMOD are not retried reflected: the other operand is never asked.
    zn_obj_t z = new_probe({ZN_BINARY_OP_MORE, ZN_BINARY_OP_REVERSE_POWER});
    zn_obj_t w = new_probe({});
    g_probe_calls = 0;
    r = binop(ZN_BINARY_OP_LESS, w, z);
    EXPECT_EQ(exc_text(r), "TypeError: unsupported types for __lt__: 'Probe', 'Probe'");
    EXPECT_EQ(g_probe_calls, 1);
    g_probe_calls = 0;
    r = binop(ZN_BINARY_OP_DIVMOD, w, z);
    EXPECT_EQ(exc_text(r), "TypeError: unsupported types for __divmod__: 'Probe', 'Probe'");
    EXPECT_EQ(g_probe_calls, 1);
}

TEST_F(RuntimeCore, UnsupportedOperandTexts) {
    zn_obj_t list = zn_obj_new_list(0, nullptr);
    // The reflected attempt fails too; the message names the operation as written.
    EXPECT_EQ(exc_text(binop(ZN_BINARY_OP_ADD, list, I(1))), "TypeError: unsupported types for __add__: 'list', 'int'");
    EXPECT_EQ(exc_text(binop(ZN_BINARY_OP_SUBTRACT, I(1), list)),
              "TypeError: unsupported types for __sub__: 'int', 'list'");
    EXPECT_EQ(exc_text(binop(ZN_BINARY_OP_INPLACE_SUBTRACT, list, zn_const_none)),
              "TypeError: unsupported types for __sub__: 'list', 'NoneType'");
    // Two small ints with an operation ints do not have.
    EXPECT_EQ(exc_text(binop(ZN_BINARY_OP_MAT_MULTIPLY, I(1), I(2))),
              "TypeError: unsupported types for __matmul__: 'int', 'int'");
    EXPECT_NE(binop(ZN_BINARY_OP_IN, I(1), I(2)).exc, ZN_OBJ_NULL);
}

TEST_F(RuntimeCore, ContainmentFallsBackToIteration) {
    zn_obj_t items[] = {I(1), I(5), S("x")};
    zn_obj_t list = zn_obj_new_list(3, items);
    EXPECT_EQ(binop(ZN_BINARY_OP_IN, I(5), list).value, zn_const_true);
    EXPECT_EQ(binop(ZN_BINARY_OP_IN, S("x"), list).value, zn_const_true);
    EXPECT_EQ(binop(ZN_BINARY_OP_IN, I(7), list).value, zn_const_false);
    // A type with no containment and no iteration: the iteration's TypeError.
    EXPECT_EQ(exc_text(binop(ZN_BINARY_OP_IN, I(1), zn_const_none)), "TypeError: 'NoneType' object isn't iterable");
}

TEST_F(RuntimeCore, ExceptionMatch) {
    zn_obj_t exc = zn_obj_new_exception(&zn_type_KeyError);
    zn_obj_t lookup = ZN_OBJ_FROM_PTR(&zn_type_LookupError);
    zn_obj_t value = ZN_OBJ_FROM_PTR(&zn_type_ValueError);
    EXPECT_EQ(binop(ZN_BINARY_OP_EXCEPTION_MATCH, exc, lookup).value, zn_const_true);
    EXPECT_EQ(binop(ZN_BINARY_OP_EXCEPTION_MATCH, exc, value).value, zn_const_false);
    zn_obj_t t1[] = {value, lookup};
    EXPECT_EQ(binop(ZN_BINARY_OP_EXCEPTION_MATCH, exc, zn_obj_new_tuple(2, t1)).value, zn_const_true);
    zn_obj_t t2[] = {value};
    EXPECT_EQ(binop(ZN_BINARY_OP_EXCEPTION_MATCH, exc, zn_obj_new_tuple(1, t2)).value, zn_const_false);
    // A non-class item stops the scan and is named; an item after a match is not reached.
    zn_obj_t t3[] = {value, I(3), lookup};
    EXPECT_EQ(exc_text(binop(ZN_BINARY_OP_EXCEPTION_MATCH, exc, zn_obj_new_tuple(3, t3))),
              "TypeError: unsupported types for : 'KeyError', 'int'");
    zn_obj_t t4[] = {lookup, I(3)};
    EXPECT_EQ(binop(ZN_BINARY_OP_EXCEPTION_MATCH, exc, zn_obj_new_tuple(2, t4)).value, zn_const_true);
    EXPECT_EQ(exc_text(binop(ZN_BINARY_OP_EXCEPTION_MATCH, exc, zn_const_none)),
              "TypeError: unsupported types for : 'KeyError', 'NoneType'");
}

} // namespace
