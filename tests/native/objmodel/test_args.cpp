// Argument checking: arity signatures, the table parser and the validators with their texts;
// enumeration values; index normalisation, subscription, length and array access errors.
#include <math.h>

#include <string>

#include "objmodel_support.h"
#include "py/enum.h"
#include "py/objlist.h"
#include "py/objtuple.h"

using objmodel::Interp;
using objmodel::print_as;
using objmodel::raised_by;

namespace {

// Checks the runtime's C-level argument, index and object helpers by calling them directly,
// without running script code. A call expected to fail goes through raised_by, which takes a
// function and one context pointer, so each group pairs a small context struct with a thin wrapper
// that unpacks it. raised_by gives back the raised object, or ZN_OBJ_NULL when nothing was raised,
// and EXPECT_RAISES then compares type and full text. Most groups are tables of such contexts,
// with calls that must succeed made directly beside them.
class Args : public Interp {};

struct sig_ctx {
    size_t n_args, n_kw;
    // Packed arity: the minimum count from bit 17 up, the maximum from bit 1 up, and the keyword
    // flag in bit 0. For example 0x20006 is 1 << 17 plus 3 << 1, so one to three positional
    // arguments and no keywords, while 0x20003 is exactly one with keywords allowed.
    uint32_t sig;
};
void check_sig(sig_ctx *c) { zn_arg_check_num_sig(c->n_args, c->n_kw, c->sig); }

// First fixes the bit layout of the signature word, then uses literal words in that layout to
// drive the checker. The wording depends on the range: equal minimum and maximum give "takes N
// positional", unequal ones give "missing" or "expected at most". In 0x60008 the range is 3 to 4,
// so one argument leaves 2 missing.
TEST_F(Args, SignatureWords) {
    EXPECT_EQ(ZN_OBJ_FUN_MAKE_SIG(0, 1, false), 2u);
    EXPECT_EQ(ZN_OBJ_FUN_MAKE_SIG(1, 1, false), 0x20002u);
    EXPECT_EQ(ZN_OBJ_FUN_MAKE_SIG(1, 3, false), 0x20006u);
    struct {
        sig_ctx c;
        const char *error; // null: accepted
    } cases[] = {
        {{2, 0, 0x20002}, "function takes 1 positional arguments but 2 were given"},
        {{0, 0, 0x20002}, "function takes 1 positional arguments but 0 were given"},
        {{1, 0, 0x20002}, nullptr},
        {{0, 1, 0x20002}, "function doesn't take keyword arguments"},
        {{0, 2, 0x20003}, "function takes 1 positional arguments but 0 were given"},
        {{1, 2, 0x20003}, nullptr},
        {{0, 0, 0x20006}, "function missing 1 required positional arguments"},
        {{4, 0, 0x20006}, "function expected at most 3 arguments, got 4"},
        {{3, 0, 0x20006}, nullptr},
        {{3, 0, 0x60006}, nullptr},
        {{0, 0, 0x60006}, "function takes 3 positional arguments but 0 were given"},
        {{1, 0, 0x60008}, "function missing 2 required positional arguments"},
        {{0, 0, 2}, nullptr},
        {{2, 0, 2}, "function expected at most 1 arguments, got 2"},
    };
    for (auto &k : cases) {
        zn_obj_t exc = raised_by(check_sig, &k.c);
        if (k.error == nullptr) {
            EXPECT_EQ(exc, ZN_OBJ_NULL) << k.c.n_args << "/" << k.c.sig;
        } else {
            EXPECT_RAISES(exc, &zn_type_TypeError, k.error);
        }
    }
}

// A table: pos (required int), flag (bool, default true), obj (object, default None),
// kw (keyword-only, required).
const zn_arg_t table[] = {
    {ZN_QSTR_start, ZN_ARG_REQUIRED | ZN_ARG_INT, {.u_int = 0}},
    {ZN_QSTR_stop, ZN_ARG_BOOL, {.u_bool = true}},
    {ZN_QSTR_value, ZN_ARG_OBJ, {.u_rom_obj = ZN_ROM_NONE}},
    {ZN_QSTR_key, ZN_ARG_KW_ONLY | ZN_ARG_REQUIRED | ZN_ARG_OBJ, {.u_obj = ZN_OBJ_NULL}},
};

// Input and output of one table parse. args holds the n_pos positional values first, followed by
// n_kw key and value pairs, so it uses n_pos + 2 * n_kw slots; the largest case here, four pairs,
// fills all eight.
struct parse_ctx {
    size_t n_pos, n_kw;
    zn_obj_t args[8];
    // Filled in table order, one entry per row of table, whatever order the caller supplied the
    // arguments in.
    zn_arg_val_t out[4];
};
// The literal 4 has to match both the number of rows in table and the size of out; adding a row
// means changing all three.
void parse(parse_ctx *c) { zn_arg_parse_all_kw_array(c->n_pos, c->n_kw, c->args, 4, table, c->out); }

zn_obj_t q(qstr s) { return ZN_OBJ_NEW_QSTR(s); }

// Covers the successful parses first, then one failing input per kind of error. The failing rows
// still supply enough valid arguments for the parser to reach the fault being tested.
TEST_F(Args, TableParse) {
    // Positional, defaults, keyword-only by keyword.
    parse_ctx c{1, 1, {ZN_OBJ_NEW_SMALL_INT(5), q(ZN_QSTR_key), ZN_OBJ_NEW_SMALL_INT(9)}, {}};
    // ASSERT rather than EXPECT, because out holds nothing worth checking if the parse raised.
    ASSERT_EQ(raised_by(parse, &c), ZN_OBJ_NULL);
    EXPECT_EQ(c.out[0].u_int, 5);
    EXPECT_TRUE(c.out[1].u_bool);
    // The default was stored through u_rom_obj but comes back as an ordinary object in u_obj, so
    // callers need not know that it was a default.
    EXPECT_EQ(c.out[2].u_obj, zn_const_none);
    // The key value was the second argument supplied but lands in slot 3, its row in the table.
    EXPECT_EQ(c.out[3].u_obj, ZN_OBJ_NEW_SMALL_INT(9));

    // Everything by keyword, in any order; BOOL takes the truth, INT accepts True as 1.
    c = parse_ctx{0, 4, {q(ZN_QSTR_value), zn_const_ellipsis, q(ZN_QSTR_key), zn_const_false, q(ZN_QSTR_stop),
                         zn_obj_new_list(0, nullptr), q(ZN_QSTR_start), zn_const_true}, {}};
    ASSERT_EQ(raised_by(parse, &c), ZN_OBJ_NULL);
    // The start keyword was given True, and the integer conversion turns it into 1.
    EXPECT_EQ(c.out[0].u_int, 1);
    // An empty list was given for stop; its truth value is false, which replaces the default of
    // true.
    EXPECT_FALSE(c.out[1].u_bool);
    EXPECT_EQ(c.out[2].u_obj, zn_const_ellipsis);
    EXPECT_EQ(c.out[3].u_obj, zn_const_false);

    struct {
        parse_ctx c;
        const char *error;
    } bad[] = {
        // Required keyword-only argument missing.
        {{1, 0, {ZN_OBJ_NEW_SMALL_INT(1)}, {}}, "'key' argument required"},
        // Given positionally.
        {{4, 0, {ZN_OBJ_NEW_SMALL_INT(1), zn_const_true, zn_const_none, zn_const_none}, {}}, "extra positional arguments given"},
        // More positional words than declared arguments before the keyword-only one.
        {{0, 1, {q(ZN_QSTR_key), zn_const_none}, {}}, "'start' argument required"},
        {{1, 2, {ZN_OBJ_NEW_SMALL_INT(1), q(ZN_QSTR_key), zn_const_none, q(ZN_QSTR_zip), zn_const_none}, {}},
         "unexpected keyword argument 'zip'"},
        // A keyword repeating a positional argument is reported as unexpected.
        {{1, 2, {ZN_OBJ_NEW_SMALL_INT(1), q(ZN_QSTR_key), zn_const_none, q(ZN_QSTR_start), zn_const_none}, {}},
         "unexpected keyword argument 'start'"},
        // INT argument given a float.
        {{1, 1, {zn_obj_new_float(2.5f), q(ZN_QSTR_key), zn_const_none}, {}}, "can't convert float to int"},
    };
    // The loop variable is a mutable reference since parse writes its results into the same
    // context it reads from.
    for (auto &b : bad) {
        EXPECT_RAISES(raised_by(parse, &b.c), &zn_type_TypeError, b.error);
    }
}

struct extra_ctx {
    size_t n_pos, n_kw;
    zn_obj_t args[6];
    zn_arg_val_t out[2];
};
// Neither row is required or keyword-only, so an error with this table comes from surplus
// arguments. The defaults differ, 7 and 8, so that swapped output slots would show up.
const zn_arg_t two[] = {
    {ZN_QSTR_start, ZN_ARG_INT, {.u_int = 7}},
    {ZN_QSTR_stop, ZN_ARG_INT, {.u_int = 8}},
};
void parse_two(extra_ctx *c) { zn_arg_parse_all_kw_array(c->n_pos, c->n_kw, c->args, 2, two, c->out); }

TEST_F(Args, ExtraArguments) {
    extra_ctx c{0, 0, {}, {}};
    ASSERT_EQ(raised_by(parse_two, &c), ZN_OBJ_NULL);
    EXPECT_EQ(c.out[0].u_int, 7);
    EXPECT_EQ(c.out[1].u_int, 8);
    c = extra_ctx{3, 0, {ZN_OBJ_NEW_SMALL_INT(1), ZN_OBJ_NEW_SMALL_INT(2), ZN_OBJ_NEW_SMALL_INT(3)}, {}};
    // Two rows can take two positional values; the third has no row left to go to.
    EXPECT_RAISES(raised_by(parse_two, &c), &zn_type_TypeError, "extra positional arguments given");
    // A declared name given twice: every key is known, one entry was not consumed.
    c = extra_ctx{0, 2, {q(ZN_QSTR_stop), ZN_OBJ_NEW_SMALL_INT(1), q(ZN_QSTR_stop), ZN_OBJ_NEW_SMALL_INT(2)}, {}};
    EXPECT_RAISES(raised_by(parse_two, &c), &zn_type_TypeError, "extra keyword arguments given");
    c = extra_ctx{1, 1, {ZN_OBJ_NEW_SMALL_INT(4), q(ZN_QSTR_start), ZN_OBJ_NEW_SMALL_INT(1)}, {}};
    // The positional 4 has already filled start, so the keyword of the same name is left
    // unconsumed and is reported by name, unlike the duplicate above.
    EXPECT_RAISES(raised_by(parse_two, &c), &zn_type_TypeError, "unexpected keyword argument 'start'");
    // A keyword map given directly.
    zn_map_t kw;
    // The map starts with no slots; the first add allocates them.
    zn_map_init(&kw, 0);
    // The lookup returns the slot for the key, and the value is stored through it. With this
    // lookup kind the slot is created when the key is absent.
    zn_map_lookup(&kw, q(ZN_QSTR_stop), ZN_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = ZN_OBJ_NEW_SMALL_INT(-3);
    zn_arg_val_t out[2];
    zn_obj_t pos[1] = {ZN_OBJ_NEW_SMALL_INT(5)};
    // Same parser contract with the positional values and the keyword map passed separately; stop
    // is found in the map and start by position.
    zn_arg_parse_all(1, pos, &kw, 2, two, out);
    EXPECT_EQ(out[0].u_int, 5);
    EXPECT_EQ(out[1].u_int, -3);
    zn_map_deinit(&kw);
}

// ---- Validators ----
struct val_ctx {
    // Selects the case in validate; the numbers in the ValidatorTexts table must follow the
    // switch.
    int which;
    // Read only by the type-checking cases 5, 8, 13 and 14; other rows leave it zeroed.
    zn_obj_t obj;
};
// The argument name handed to the validators, which is why the expected texts contain the word
// "value".
const qstr NAME = ZN_QSTR_value;
// Runs one validator call that is expected to raise, so return values are dropped. There is no
// default branch: a number without a case raises nothing, and the row that uses it then fails its
// check.
void validate(val_ctx *c) {
    switch (c->which) {
        case 0: zn_arg_validate_int_min(3, 4, NAME); break;
        case 1: zn_arg_validate_int_range(5, 0, 4, NAME); break;
        case 2: zn_arg_validate_int_range(-1, 0, 4, NAME); break;
        case 3: zn_arg_validate_float_range(4.5f, 0, 4, NAME); break;
        // NaN compares false with both limits, so a test of the form "below minimum or above
        // maximum" would let it through. The validator has to reject it all the same.
        case 4: zn_arg_validate_float_range(NAN, 0, 4, NAME); break;
        case 5: zn_arg_validate_type_float(c->obj, NAME); break;
        // A null object means the argument was not given, so the default is used. The default is
        // validated as well: -1.0 raises.
        case 6: zn_arg_validate_obj_float_non_negative(ZN_OBJ_NULL, -1.0f, NAME); break;
        // The default of 1.0 would pass, so the error can only come from the object's own value.
        case 7: zn_arg_validate_obj_float_non_negative(zn_obj_new_float(-0.5f), 1.0f, NAME); break;
        case 8: zn_arg_validate_type_int(c->obj, NAME); break;
        case 9: zn_arg_validate_length_min(2, 3, NAME); break;
        case 10: zn_arg_validate_length_max(5, 4, NAME); break;
        case 11: zn_arg_validate_length(5, 4, NAME); break;
        // The upper limit is inclusive, so 10 is the first index refused for 0 to 9. This
        // validator raises IndexError where the other range checks raise ValueError.
        case 12: zn_arg_validate_index_range(10, 0, 9, NAME); break;
        case 13: zn_arg_validate_type(c->obj, &zn_type_list, NAME); break;
        case 14: zn_arg_validate_type_or_none(c->obj, &zn_type_list, NAME); break;
        case 15: zn_arg_error_invalid(NAME); break;
        case 16: zn_arg_error_unimpl_kw(); break;
        case 17: zn_arg_validate_obj_float_non_negative(zn_obj_new_float(NAN), 1.0f, NAME); break;
    }
}

TEST_F(Args, ValidatorTexts) {
    // Only the type of this tuple matters to the cases below; its item is never looked at.
    zn_obj_t tuple = zn_obj_new_tuple(1, nullptr);
    struct {
        val_ctx c;
        const zn_obj_type_t *type;
        const char *text;
    } cases[] = {
        {{0, {}}, &zn_type_ValueError, "value must be >= 4"},
        {{1, {}}, &zn_type_ValueError, "value must be 0-4"},
        {{2, {}}, &zn_type_ValueError, "value must be 0-4"},
        {{3, {}}, &zn_type_ValueError, "value must be 0-4"},
        {{4, {}}, &zn_type_ValueError, "value must be 0-4"},
        {{5, tuple}, &zn_type_TypeError, "value must be of type float, not tuple"},
        {{6, {}}, &zn_type_ValueError, "value must be >= 0"},
        {{7, {}}, &zn_type_ValueError, "value must be >= 0"},
        {{8, zn_obj_new_float(1.0f)}, &zn_type_TypeError, "value must be of type int, not float"},
        {{9, {}}, &zn_type_ValueError, "value length must be >= 3"},
        {{10, {}}, &zn_type_ValueError, "value length must be <= 4"},
        {{11, {}}, &zn_type_ValueError, "value length must be 4"},
        {{12, {}}, &zn_type_IndexError, "value out of range"},
        {{13, tuple}, &zn_type_TypeError, "value must be of type list, not tuple"},
        {{14, tuple}, &zn_type_TypeError, "value must be of type list or None, not tuple"},
        {{15, {}}, &zn_type_ValueError, "Invalid value"},
        {{16, {}}, &zn_type_NotImplementedError, "keyword argument(s) not implemented - use normal args instead"},
        {{17, {}}, &zn_type_ValueError, "value must be >= 0"},
    };
    for (auto &k : cases) {
        EXPECT_RAISES(raised_by(validate, &k.c), k.type, k.text);
    }
}

// The accepting side of the same validators, tested mostly at the exact limits to show that both
// ends are inclusive. The calls are made directly since none of them should raise.
TEST_F(Args, ValidatorsReturnTheirInput) {
    EXPECT_EQ(zn_arg_validate_int_min(4, 4, NAME), 4);
    EXPECT_EQ(zn_arg_validate_int_range(0, 0, 4, NAME), 0);
    EXPECT_EQ(zn_arg_validate_int_range(4, 0, 4, NAME), 4);
    EXPECT_EQ(zn_arg_validate_float_range(4.0f, 0, 4, NAME), 4.0f);
    // Integers and booleans are accepted where a float is wanted and are converted, 3 to 3.0 and
    // True to 1.0.
    EXPECT_EQ(zn_arg_validate_type_float(ZN_OBJ_NEW_SMALL_INT(3), NAME), 3.0f);
    EXPECT_EQ(zn_arg_validate_type_float(zn_const_true, NAME), 1.0f);
    EXPECT_EQ(zn_arg_validate_obj_float_non_negative(ZN_OBJ_NULL, 2.5f, NAME), 2.5f);
    // Zero counts as non-negative, and a given object wins over the default: the result is 0.0 and
    // not 2.5.
    EXPECT_EQ(zn_arg_validate_obj_float_non_negative(ZN_OBJ_NEW_SMALL_INT(0), 2.5f, NAME), 0.0f);
    EXPECT_EQ(zn_arg_validate_type_int(zn_const_true, NAME), 1);
    EXPECT_EQ(zn_arg_validate_length_min(3, 3, NAME), 3u);
    EXPECT_EQ(zn_arg_validate_length_max(4, 4, NAME), 4u);
    EXPECT_EQ(zn_arg_validate_length(4, 4, NAME), 4u);
    EXPECT_EQ(zn_arg_validate_index_range(9, 0, 9, NAME), 9);
    zn_obj_t list = zn_obj_new_list(0, nullptr);
    // The validator hands back the very object it was given, so the comparison is of identity.
    EXPECT_EQ(zn_arg_validate_type(list, &zn_type_list, NAME), list);
    EXPECT_EQ(zn_arg_validate_type_or_none(zn_const_none, &zn_type_list, NAME), zn_const_none);
    EXPECT_EQ(zn_arg_validate_type_or_none(list, &zn_type_list, NAME), list);
}

// A heap "subclass" of list: a type record whose parent is list. Exact-type validation refuses it.
ZN_DEFINE_CONST_OBJ_TYPE(test_type_list_sub, ZN_QSTR_list, ZN_TYPE_FLAG_NONE, parent, &zn_type_list);
// Uses only the obj field of the context; which is ignored.
void validate_sub(val_ctx *c) { zn_arg_validate_type(c->obj, &zn_type_list, NAME); }

TEST_F(Args, ExactTypeRefusesSubtypes) {
    zn_obj_list_t *l = static_cast<zn_obj_list_t *>(ZN_OBJ_TO_PTR(zn_obj_new_list(0, nullptr)));
    // Swaps the type pointer of a real list, so the object keeps a list's memory layout and
    // differs from one only in its type record.
    l->base.type = &test_type_list_sub;
    val_ctx c{0, ZN_OBJ_FROM_PTR(l)};
    // The text reads "list, not list" because the substitute type record carries the same name as
    // the real one; the check compares type records, not names.
    EXPECT_RAISES(raised_by(validate_sub, &c), &zn_type_TypeError, "value must be of type list, not list");
}

// ---- Index normalisation, subscription, length, arrays ----
struct idx_ctx {
    size_t len;
    zn_obj_t index;
    // Chooses what happens out of range: true clamps to the nearest bound, false raises
    // IndexError.
    bool is_slice;
    size_t result;
};
// The type argument supplies the name in the error text, as in "list indices must be integers"; no
// list object is involved.
void get_index(idx_ctx *c) { c->result = zn_get_index(&zn_type_list, c->len, c->index, c->is_slice); }

// A negative index has the length added once: with length 5, -1 becomes 4 and -5 becomes 0, while
// -6 is still negative and fails. In slice mode -100 clamps to 0 and 100 to 5, which is the length
// itself, a valid slice end but not a valid item index. With length 0 no plain index is valid.
TEST_F(Args, IndexNormalisation) {
    struct {
        size_t len;
        zn_obj_t index;
        bool is_slice;
        // SIZE_MAX is free to serve as the error mark, since a normalised index cannot exceed the
        // length and the lengths here are at most 5.
        size_t result; // SIZE_MAX: IndexError
    } cases[] = {
        {5, ZN_OBJ_NEW_SMALL_INT(0), false, 0},     {5, ZN_OBJ_NEW_SMALL_INT(4), false, 4},
        {5, ZN_OBJ_NEW_SMALL_INT(-1), false, 4},    {5, ZN_OBJ_NEW_SMALL_INT(-5), false, 0},
        {5, ZN_OBJ_NEW_SMALL_INT(5), false, SIZE_MAX}, {5, ZN_OBJ_NEW_SMALL_INT(-6), false, SIZE_MAX},
        {0, ZN_OBJ_NEW_SMALL_INT(0), false, SIZE_MAX}, {0, ZN_OBJ_NEW_SMALL_INT(-1), false, SIZE_MAX},
        {5, ZN_OBJ_NEW_SMALL_INT(-100), true, 0},   {5, ZN_OBJ_NEW_SMALL_INT(100), true, 5},
        {5, ZN_OBJ_NEW_SMALL_INT(-2), true, 3},     {5, zn_const_true, false, 1},
    };
    for (auto &k : cases) {
        idx_ctx c{k.len, k.index, k.is_slice, 0};
        zn_obj_t exc = raised_by(get_index, &c);
        if (k.result == SIZE_MAX) {
            EXPECT_RAISES(exc, &zn_type_IndexError, "index out of range");
        } else {
            EXPECT_EQ(exc, ZN_OBJ_NULL);
            EXPECT_EQ(c.result, k.result);
        }
    }
    // A float is refused even when its value is a whole number.
    idx_ctx c{5, zn_obj_new_float(1.0f), false, 0};
    EXPECT_RAISES(raised_by(get_index, &c), &zn_type_TypeError, "list indices must be integers, not float");
}

struct op_ctx {
    int which;
    zn_obj_t obj;
};
// Runs one object operation chosen by number, for use under raised_by. Cases 0 to 2 are the same
// subscript call: the third argument makes it a load when it is the sentinel, a deletion when
// null, and a store for an ordinary object.
void object_op(op_ctx *c) {
    zn_obj_t *items;
    size_t len;
    switch (c->which) {
        case 0: zn_obj_subscr(c->obj, ZN_OBJ_NEW_SMALL_INT(0), ZN_OBJ_SENTINEL); break;
        case 1: zn_obj_subscr(c->obj, ZN_OBJ_NEW_SMALL_INT(0), ZN_OBJ_NULL); break;
        case 2: zn_obj_subscr(c->obj, ZN_OBJ_NEW_SMALL_INT(0), zn_const_none); break;
        case 3: zn_obj_len(c->obj); break;
        case 4: zn_obj_get_array(c->obj, &len, &items); break;
        // Demands exactly two items. A tuple of three has the right type but the wrong length,
        // hence ValueError and not TypeError in the table.
        case 5: zn_obj_get_array_fixed_n(c->obj, 2, &items); break;
        case 6: {
            zn_buffer_info_t info;
            // ZN_BUFFER_RAISE turns a refusal into an exception; without it the call just returns
            // false.
            zn_get_buffer(c->obj, &info, ZN_BUFFER_READ | ZN_BUFFER_RAISE);
            break;
        }
        case 7: zn_proto_get_or_throw(ZN_QSTR_read, c->obj); break;
    }
}

TEST_F(Args, ObjectOperationErrors) {
    zn_obj_t none = zn_const_none;
    // The items are left unset, so this tuple is used for its type and length only.
    zn_obj_t tuple3 = zn_obj_new_tuple(3, nullptr);
    zn_obj_t ellipsis = zn_const_ellipsis;
    struct {
        op_ctx c;
        const zn_obj_type_t *type;
        const char *text;
    } cases[] = {
        {{0, none}, &zn_type_TypeError, "'NoneType' object isn't subscriptable"},
        {{1, none}, &zn_type_TypeError, "'NoneType' object doesn't support item deletion"},
        {{2, none}, &zn_type_TypeError, "'NoneType' object doesn't support item assignment"},
        {{2, tuple3}, &zn_type_TypeError, "'tuple' object doesn't support item assignment"},
        {{3, ellipsis}, &zn_type_TypeError, "object of type '' has no len()"},
        {{3, none}, &zn_type_TypeError, "object of type 'NoneType' has no len()"},
        {{4, none}, &zn_type_TypeError, "object 'NoneType' isn't a tuple or list"},
        {{5, tuple3}, &zn_type_ValueError, "requested length 2 but object has length 3"},
        {{6, none}, &zn_type_TypeError, "object with buffer protocol required"},
        {{7, tuple3}, &zn_type_TypeError, "'tuple' object does not support 'read'"},
    };
    for (auto &k : cases) {
        EXPECT_RAISES(raised_by(object_op, &k.c), k.type, k.text);
    }
    zn_buffer_info_t info;
    // The quiet forms of the last two operations: without the raise flag the result is false, and
    // zn_proto_get answers with null where zn_proto_get_or_throw raises.
    EXPECT_FALSE(zn_get_buffer(none, &info, ZN_BUFFER_READ));
    EXPECT_EQ(zn_proto_get(0, none), nullptr);
}

// A type with a buffer slot that records the flags it was given and refuses writes, and a
// protocol record named "read".
zn_uint_t buffer_flags_seen;
// Buffer slot for the test type. Zero means success and non-zero a refusal, in which case info is
// left untouched. The flags are recorded before the write test, so a refused request is visible
// too.
zn_int_t test_buffer(zn_obj_t obj, zn_buffer_info_t *info, zn_uint_t flags) {
    // Static, because info keeps a pointer to these bytes after the function has returned.
    static byte data[3] = {1, 2, 3};
    buffer_flags_seen = flags;
    if (flags & ZN_BUFFER_WRITE) {
        return 1;
    }
    info->buf = data;
    info->len = sizeof data;
    info->typecode = 'B';
    return 0;
}
// Protocol record as the type's protocol slot points to it. The name is what a lookup is matched
// against: asking for ZN_QSTR_read finds this record, ZN_QSTR_write gives null. The payload shows
// that the caller reaches the whole record.
struct test_proto_t {
    uint16_t name;
    int payload;
};
const test_proto_t test_proto = {ZN_QSTR_read, 42};
ZN_DEFINE_CONST_OBJ_TYPE(test_type_buffered, ZN_QSTR_bytes, ZN_TYPE_FLAG_NONE, buffer, test_buffer, protocol, &test_proto);
// An object made of nothing but its header, enough because test_buffer never reads the object.
const zn_obj_base_t buffered_obj = {&test_type_buffered};

// The succeeding counterpart of the buffer and protocol rows in ObjectOperationErrors, using an
// object whose type fills both slots.
TEST_F(Args, BuffersProtocolsCallability) {
    zn_obj_t o = ZN_OBJ_FROM_PTR(&buffered_obj);
    zn_buffer_info_t info{};
    EXPECT_TRUE(zn_get_buffer(o, &info, ZN_BUFFER_READ | ZN_BUFFER_RAISE));
    // The request was READ together with RAISE, yet exact equality with READ is required: raising
    // is the business of zn_get_buffer and not of the slot.
    EXPECT_EQ(buffer_flags_seen, zn_uint_t(ZN_BUFFER_READ)) << "the raise bit is never passed to the slot";
    EXPECT_EQ(info.len, 3u);
    EXPECT_EQ(info.typecode, 'B');
    // Read-write access includes the write bit, so the slot returns 1, which comes back as false
    // since raising was not asked for.
    EXPECT_FALSE(zn_get_buffer(o, &info, ZN_BUFFER_RW));
    op_ctx c{6, o};
    c.which = 6;
    EXPECT_EQ(raised_by(object_op, &c), ZN_OBJ_NULL) << "read access is given";

    const test_proto_t *p = static_cast<const test_proto_t *>(zn_proto_get(ZN_QSTR_read, o));
    // Compares addresses: the lookup returns the type's own record and not a copy. ASSERT guards
    // the dereference that follows.
    ASSERT_EQ(p, &test_proto);
    EXPECT_EQ(p->payload, 42);
    EXPECT_EQ(zn_proto_get(ZN_QSTR_write, o), nullptr) << "another protocol name";
    EXPECT_EQ(zn_proto_get_or_throw(ZN_QSTR_read, o), &test_proto);

    EXPECT_TRUE(zn_obj_is_callable(ZN_OBJ_FROM_PTR(&zn_identity_obj)));
    EXPECT_FALSE(zn_obj_is_callable(zn_obj_new_tuple(1, nullptr)));
    EXPECT_FALSE(zn_obj_is_callable(ZN_OBJ_NEW_SMALL_INT(1)));
    EXPECT_EQ(zn_identity(ZN_OBJ_NEW_SMALL_INT(8)), ZN_OBJ_NEW_SMALL_INT(8));
}

TEST_F(Args, ArraysOfTuplesAndLists) {
    zn_obj_t items[3] = {ZN_OBJ_NEW_SMALL_INT(1), ZN_OBJ_NEW_SMALL_INT(2), ZN_OBJ_NEW_SMALL_INT(3)};
    zn_obj_t t = zn_obj_new_tuple(3, items);
    // Takes only the first two of the three items, so the list and the tuple have different
    // lengths.
    zn_obj_t l = zn_obj_new_list(2, items);
    size_t len;
    zn_obj_t *got;
    zn_obj_get_array(t, &len, &got);
    EXPECT_EQ(len, 3u);
    // The array handed out is the tuple's own storage, not a copy, so writing through it would
    // change the tuple.
    EXPECT_EQ(got, static_cast<zn_obj_tuple_t *>(ZN_OBJ_TO_PTR(t))->items);
    zn_obj_get_array(l, &len, &got);
    EXPECT_EQ(len, 2u);
    EXPECT_EQ(got[1], ZN_OBJ_NEW_SMALL_INT(2));
    zn_obj_get_array_fixed_n(l, 2, &got);
    EXPECT_EQ(got[0], ZN_OBJ_NEW_SMALL_INT(1));
    // A list "subclass" (a different type record) is refused.
    static_cast<zn_obj_list_t *>(ZN_OBJ_TO_PTR(l))->base.type = &test_type_list_sub;
    op_ctx c{4, l};
    EXPECT_RAISES(raised_by(object_op, &c), &zn_type_TypeError, "object 'list' isn't a tuple or list");
    EXPECT_EQ(zn_obj_len(t), ZN_OBJ_NEW_SMALL_INT(3));
    // The "maybe" form reports a missing length as null, where zn_obj_len raises TypeError for
    // None.
    EXPECT_EQ(zn_obj_len_maybe(zn_const_none), ZN_OBJ_NULL);
}

// The iterator fetches items by subscript and finds the end only when a fetch fails, so a list
// that grows during iteration is followed to its new end.
TEST_F(Args, GenericSubscriptIteratorSeesAppendedItems) {
    zn_obj_t items[2] = {ZN_OBJ_NEW_SMALL_INT(10), ZN_OBJ_NEW_SMALL_INT(20)};
    zn_obj_t l = zn_obj_new_list(2, items);
    // Storage supplied by the caller for the iterator; it must last as long as the iterator is
    // used.
    zn_obj_iter_buf_t buf;
    zn_obj_t it = zn_obj_generic_subscript_getiter(l, &buf);
    EXPECT_EQ(zn_obj_get_type(it), &zn_type_polymorph_iter);
    // This flag value says that the iternext slot holds the next function directly, which is what
    // allows the slot to be fetched and called below.
    EXPECT_EQ(zn_type_polymorph_iter.flags & ZN_TYPE_FLAG_ITER_MASK, ZN_TYPE_FLAG_ITER_NEXT);
    zn_fun_1_t next = ZN_OBJ_TYPE_GET_SLOT(&zn_type_polymorph_iter, iternext);
    std::vector<zn_int_t> seen;
    for (zn_obj_t x; (x = next(it)) != ZN_OBJ_NULL;) {
        seen.push_back(ZN_OBJ_SMALL_INT_VALUE(x));
        // Appends once only, after the first item. Appending on every pass would keep the end out
        // of reach and the loop would not finish.
        if (seen.size() == 1) {
            zn_obj_list_append(l, ZN_OBJ_NEW_SMALL_INT(30));
        }
    }
    EXPECT_EQ(seen, (std::vector<zn_int_t>{10, 20, 30}));
    // Asking again after the end gives null again and does not restart.
    EXPECT_EQ(next(it), ZN_OBJ_NULL);
}

// ---- Enumeration values (names taken from the static set: module zarnic, class range) ----
extern const zn_obj_type_t test_enum_type;
// Defines the constant object test_enum_start_obj. Value objects point to their type while the
// type's locals table points back to them, so the type is declared before it is defined.
VQ_ENUM_VALUE(test_enum, start, 0);
VQ_ENUM_VALUE(test_enum, stop, 1);
VQ_ENUM_VALUE(test_enum, step, 2);
const vq_enum_obj_t test_enum_end_obj = {{&test_enum_type}, 2, ZN_QSTR_end}; // a second name for 2
// Row order matters: step stands before end, and since both have the number 2, a search by number
// returns step.
const zn_rom_map_elem_t test_enum_locals_table[] = {
    VQ_ENUM_MAP_ENTRY(test_enum, start),
    VQ_ENUM_MAP_ENTRY(test_enum, stop),
    VQ_ENUM_MAP_ENTRY(test_enum, step),
    VQ_ENUM_MAP_ENTRY(test_enum, end),
};
ZN_DEFINE_CONST_DICT(test_enum_locals_dict, test_enum_locals_table);
// Passes the module name on to the shared helper, which adds the type name and the value name,
// giving "zarnic.range.start". The result is the same for str and repr.
void test_enum_print(const zn_print_t *print, zn_obj_t self, zn_print_kind_t kind) {
    vq_enum_obj_print_helper(ZN_QSTR_zarnic, print, self, kind);
}
ZN_DEFINE_CONST_OBJ_TYPE(test_enum_type, ZN_QSTR_range, ZN_TYPE_FLAG_NONE, print, test_enum_print, locals_dict,
                         &test_enum_locals_dict);

struct enum_ctx {
    zn_obj_t obj;
    int value;
};
// ZN_QSTR_value is the argument name for the error text.
void enum_value(enum_ctx *c) { c->value = vq_enum_value(&test_enum_type, c->obj, ZN_QSTR_value); }

TEST_F(Args, EnumerationValues) {
    zn_obj_t start = ZN_OBJ_FROM_PTR(&test_enum_start_obj);
    EXPECT_EQ(print_as(start, PRINT_STR), "zarnic.range.start");
    EXPECT_EQ(print_as(start, PRINT_REPR), "zarnic.range.start");
    EXPECT_EQ(vq_enum_find(&test_enum_type, 1), ZN_OBJ_FROM_PTR(&test_enum_stop_obj));
    // Two names for one number: the first in table order.
    EXPECT_EQ(vq_enum_find(&test_enum_type, 2), ZN_OBJ_FROM_PTR(&test_enum_step_obj));
    // A number with no matching value yields None and raises nothing.
    EXPECT_EQ(vq_enum_find(&test_enum_type, 7), zn_const_none);
    EXPECT_EQ(vq_enum_find(&test_enum_type, -1), zn_const_none);
    // The value starts at -1 so that the 0 expected below must have been written by the call.
    enum_ctx c{start, -1};
    ASSERT_EQ(raised_by(enum_value, &c), ZN_OBJ_NULL);
    EXPECT_EQ(c.value, 0);
    // The plain integer 0 is refused although start has that number: the conversion goes by type.
    c.obj = ZN_OBJ_NEW_SMALL_INT(0);
    EXPECT_RAISES(raised_by(enum_value, &c), &zn_type_TypeError, "value must be of type range, not int");
}

TEST_F(Args, BoolConstructorAndOperations) {
    const zn_obj_type_t *b = &zn_type_bool;
    // The constructor is called through its slot with the type, the positional count, the keyword
    // count and the argument array.
    zn_make_new_fun_t make = ZN_OBJ_TYPE_GET_SLOT(b, make_new);
    zn_obj_t empty_list = zn_obj_new_list(0, nullptr);
    zn_obj_t one[1] = {ZN_OBJ_NEW_SMALL_INT(3)};
    EXPECT_EQ(make(b, 0, 0, nullptr), zn_const_false);
    EXPECT_EQ(make(b, 1, 0, one), zn_const_true);
    // The address of a single object serves as an array of one argument.
    EXPECT_EQ(make(b, 1, 0, &empty_list), zn_const_false);
    // True acts as the integer 1 in arithmetic: negation gives -1, inversion gives -2, and the
    // hash is 1, in line with True and 1 being equal.
    EXPECT_EQ(zn_unary_op(ZN_UNARY_OP_NEGATIVE, zn_const_true), ZN_OBJ_NEW_SMALL_INT(-1));
    EXPECT_EQ(zn_unary_op(ZN_UNARY_OP_INVERT, zn_const_true), ZN_OBJ_NEW_SMALL_INT(-2));
    EXPECT_EQ(zn_unary_op(ZN_UNARY_OP_HASH, zn_const_true), ZN_OBJ_NEW_SMALL_INT(1));
    // Calls the slot itself to see its raw answer; null is how it says that an operation is not
    // supported.
    EXPECT_EQ(ZN_OBJ_TYPE_GET_SLOT(b, unary_op)(ZN_UNARY_OP_LEN, zn_const_true), ZN_OBJ_NULL);
    EXPECT_EQ(zn_binary_op(ZN_BINARY_OP_ADD, zn_const_true, ZN_OBJ_NEW_SMALL_INT(1)), ZN_OBJ_NEW_SMALL_INT(2));
    EXPECT_EQ(zn_binary_op(ZN_BINARY_OP_ADD, zn_const_true, zn_const_true), ZN_OBJ_NEW_SMALL_INT(2));
    EXPECT_EQ(zn_binary_op(ZN_BINARY_OP_EQUAL, zn_const_true, ZN_OBJ_NEW_SMALL_INT(1)), zn_const_true);
}

TEST_F(Args, OperationNameTables) {
    EXPECT_EQ(zn_unary_op_method_name[ZN_UNARY_OP_NEGATIVE], ZN_QSTR___neg__);
    // Zero in these tables marks an operation that has no method name.
    EXPECT_EQ(zn_unary_op_method_name[ZN_UNARY_OP_NOT], 0);
    EXPECT_EQ(zn_unary_op_method_name[ZN_UNARY_OP_SIZEOF], 0);
    EXPECT_EQ(zn_unary_op_method_name[ZN_UNARY_OP_COMPLEX_MAYBE], ZN_QSTR___complex__);
    EXPECT_EQ(zn_binary_op_method_name[ZN_BINARY_OP_NOT_EQUAL], ZN_QSTR___ne__);
    EXPECT_EQ(zn_binary_op_method_name[ZN_BINARY_OP_INPLACE_ADD], ZN_QSTR___iadd__);
    EXPECT_EQ(zn_binary_op_method_name[ZN_BINARY_OP_INPLACE_MULTIPLY], 0);
    EXPECT_EQ(zn_binary_op_method_name[ZN_BINARY_OP_CONTAINS], ZN_QSTR___contains__);
    // Plain and reflected names line up: op + 15 is the reflected form.
    for (int op = ZN_BINARY_OP_OR; op <= ZN_BINARY_OP_POWER; op++) {
        // Works on the text of the names: "__add__" without its first two characters is "add__",
        // and "__r" in front makes "__radd__". Reordering the binary operations or changing the
        // distance of 15 breaks the pairing.
        std::string plain = qstr_str(zn_binary_op_method_name[op]);
        std::string refl = qstr_str(zn_binary_op_method_name[op + 15]);
        EXPECT_EQ("__r" + plain.substr(2), refl) << op;
    }
    EXPECT_EQ(zn_binary_op_method_name[ZN_BINARY_OP_DIVMOD], ZN_QSTR___divmod__);
    EXPECT_EQ(zn_binary_op_method_name[ZN_BINARY_OP_IS_NOT], 0);
}

} // namespace
