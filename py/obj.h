// The object word, type records and the generic object operations.
//
// Every Python value is one 32-bit word (zn_obj_t). Small ints, interned strings, None/False/True
// and single-precision floats live inside the word; anything else is a pointer to an object whose
// first member (zn_obj_base_t) names its type record.
#pragma once

#include "py/misc.h"
#include "py/qstr.h"

// A word to be tested, not a pointer to be followed: only a word with both low bits clear, other
// than the two reserved ones below, is an address. The others carry their value in their bits.
typedef void *zn_obj_t;
typedef const void *zn_const_obj_t;

struct zn_obj_type_t;
struct zn_print_t;
struct zn_map_t;

// Has to be the first member of an object, because zn_obj_get_type casts the object's address to
// this struct and reads the type from it.
typedef struct _zn_obj_base_t {
    const struct zn_obj_type_t *type;
} zn_obj_base_t;

// ---- Words that are never Python values ----
#define ZN_OBJ_NULL (static_cast<zn_obj_t>(nullptr))
// Has the low bits of a pointer, so it must be ruled out before a type lookup, as must null. In
// subscription it stands for a load; in map and set tables a cell holding it does not count as
// filled.
#define ZN_OBJ_SENTINEL (reinterpret_cast<zn_obj_t>(static_cast<uintptr_t>(4)))

static inline uintptr_t zn_obj_word(zn_const_obj_t o) { return reinterpret_cast<uintptr_t>(o); }
static inline zn_obj_t zn_obj_from_word(uintptr_t w) { return reinterpret_cast<zn_obj_t>(w); }

// ---- Small ints: low bit 1, value << 1 | 1 ----
#define ZN_SMALL_INT_MIN (-(zn_int_t(1) << 30))
#define ZN_SMALL_INT_MAX ((zn_int_t(1) << 30) - 1)
#define ZN_SMALL_INT_BITS 31
static inline bool zn_obj_is_small_int(zn_const_obj_t o) { return (zn_obj_word(o) & 1) != 0; }
// The signed shift drops the tag and keeps the sign: word 0xfffffffd is -3, and -3 >> 1 is -2, the
// value it was made from.
static inline zn_int_t ZN_OBJ_SMALL_INT_VALUE(zn_const_obj_t o) {
    return static_cast<zn_int_t>(zn_obj_word(o)) >> 1;
}
// 5 becomes 11. The shift is done on the unsigned word so that negative values are well defined.
// There is no range check, and a value outside the small-int range loses its top bit, so callers
// that may hold one need ZN_SMALL_INT_FITS first.
static inline zn_obj_t ZN_OBJ_NEW_SMALL_INT(zn_int_t v) {
    return zn_obj_from_word((static_cast<uintptr_t>(v) << 1) | 1);
}
static inline bool ZN_SMALL_INT_FITS(zn_int_t v) { return v >= ZN_SMALL_INT_MIN && v <= ZN_SMALL_INT_MAX; }

// ---- Interned strings: (q << 4) | 6; immediates: None 0x0e, False 0x1e, True 0x3e ----
static inline bool zn_obj_is_qstr(zn_const_obj_t o) { return (zn_obj_word(o) & 0xff80000f) == 6; }
// The number occupies bits 4 to 22, since the test above wants the top nine bits clear. The
// largest number still recognised as a string is therefore 524287. Number 5 has the word 0x56.
static inline qstr ZN_OBJ_QSTR_VALUE(zn_const_obj_t o) { return zn_obj_word(o) >> 4; }
static inline zn_obj_t ZN_OBJ_NEW_QSTR(qstr q) { return zn_obj_from_word((static_cast<uintptr_t>(q) << 4) | 6); }
static inline bool zn_obj_is_immediate_obj(zn_const_obj_t o) { return (zn_obj_word(o) & 0xff80000f) == 0xe; }
// Both bools have bit 4 set and None has it clear; the type table in obj.cpp is indexed by bits 3
// and 4 and depends on this. Code also compares these words as a whole, so each constant must have
// exactly one word.
#define ZN_OBJ_IMMEDIATE_NONE 0x0eu
#define ZN_OBJ_IMMEDIATE_FALSE 0x1eu
#define ZN_OBJ_IMMEDIATE_TRUE 0x3eu
#define zn_const_none (zn_obj_from_word(ZN_OBJ_IMMEDIATE_NONE))
#define zn_const_false (zn_obj_from_word(ZN_OBJ_IMMEDIATE_FALSE))
#define zn_const_true (zn_obj_from_word(ZN_OBJ_IMMEDIATE_TRUE))
static inline zn_obj_t zn_obj_new_bool(bool b) { return b ? zn_const_true : zn_const_false; }
static inline bool zn_obj_is_bool(zn_const_obj_t o) {
    return zn_obj_word(o) == ZN_OBJ_IMMEDIATE_FALSE || zn_obj_word(o) == ZN_OBJ_IMMEDIATE_TRUE;
}

// ---- Floats: low bits 10 (and not a string or immediate); two low mantissa bits dropped ----
static inline bool zn_obj_is_float(zn_const_obj_t o) {
    // A word ending in binary 10 is a float unless its top nine bits are clear and its low three
    // bits are 110, which is the space of strings and immediates. zn_obj_new_float keeps floats
    // out of that space.
    return (zn_obj_word(o) & 3) == 2 && (zn_obj_word(o) & 0xff800007) != 6;
}
static inline zn_float_t zn_obj_float_get(zn_const_obj_t o) {
    uint32_t w = static_cast<uint32_t>(zn_obj_word(o));
    // Undoes the offset and clears the tag. The two lost mantissa bits are filled with a copy of
    // the two above them, bits 2 and 3, rather than with zeros. 0.1, bits 0x3dcccccd, therefore
    // comes back as 0x3dcccccf, while 1.0, word 0xc0000002, comes back exactly.
    uint32_t bits = ((w + 0x7f800000u) & ~3u) + ((w >> 2) & 3u);
    zn_float_t f;
    memcpy(&f, &bits, sizeof(f));
    return f;
}
// -arg for a small int other than the smallest (whose negation leaves the range) and for a
// float, else null. A float's word is its bits less a constant, so flipping the word's top bit
// flips the sign; the one NaN word stays itself.
static inline zn_obj_t zn_obj_negative_fast(zn_const_obj_t arg) {
    if (zn_obj_is_small_int(arg)) {
        return arg != ZN_OBJ_NEW_SMALL_INT(ZN_SMALL_INT_MIN) ? ZN_OBJ_NEW_SMALL_INT(-ZN_OBJ_SMALL_INT_VALUE(arg)) : nullptr;
    }
    // The NaN word is left out and ends at the null return, since flipping its top bit would make
    // a second NaN pattern. For 1.0 the flip turns 0xc0000002 into 0x40000002, the word of -1.0.
    if (zn_obj_is_float(arg) && zn_obj_word(arg) != 0x00400002u) {
        return zn_obj_from_word(zn_obj_word(arg) ^ 0x80000000u);
    }
    return nullptr;
}
static inline zn_obj_t zn_obj_new_float(zn_float_t f) {
    // All NaNs are folded into one word, because other NaN patterns could collide with strings:
    // bits 0x7f800054 would encode to 0x56, which is interned string 5.
    if (f != f) {
        return zn_obj_from_word(0x00400002u);
    }
    uint32_t bits;
    memcpy(&bits, &f, sizeof(bits));
    // Puts the tag 10 in place of the two low mantissa bits and subtracts the bits of infinity,
    // wrapping modulo 2^32. Only +infinity and the NaN word end up with the top nine bits clear.
    // +infinity becomes 2, whose low three bits 010 keep it apart from strings.
    return zn_obj_from_word(((bits & ~3u) + 2u - 0x7f800000u));
}

// ---- Pointers: low bits 00, not 0 ----
static inline bool zn_obj_is_obj(zn_const_obj_t o) { return (zn_obj_word(o) & 3) == 0; }
#define ZN_OBJ_TO_PTR(o) (reinterpret_cast<void *>(o))
#define ZN_OBJ_FROM_PTR(p) (reinterpret_cast<zn_obj_t>(const_cast<void *>(static_cast<const void *>(p))))

// Constant tables: words usable in static const data.
#define ZN_ROM_INT(i) (reinterpret_cast<zn_obj_t>((static_cast<uintptr_t>(i) << 1) | 1))
#define ZN_ROM_QSTR(q) (reinterpret_cast<zn_obj_t>((static_cast<uintptr_t>(q) << 4) | 6))
#define ZN_ROM_PTR(p) (const_cast<zn_obj_t>(static_cast<const void *>(p)))
#define ZN_ROM_NONE (reinterpret_cast<zn_obj_t>(static_cast<uintptr_t>(ZN_OBJ_IMMEDIATE_NONE)))
#define ZN_ROM_FALSE (reinterpret_cast<zn_obj_t>(static_cast<uintptr_t>(ZN_OBJ_IMMEDIATE_FALSE)))
#define ZN_ROM_TRUE (reinterpret_cast<zn_obj_t>(static_cast<uintptr_t>(ZN_OBJ_IMMEDIATE_TRUE)))

// ---- Print kinds ----
typedef enum {
    PRINT_STR = 0,
    PRINT_REPR = 1,
    PRINT_EXC = 2,
    PRINT_JSON = 3,
    PRINT_RAW = 4,
    PRINT_EXC_SUBCLASS = 0x80,
} zn_print_kind_t;

// ---- Unary and binary operations (numbering fixed: the bytecode uses it) ----
typedef enum {
    // These numbers also index zn_unary_op_method_name, so a new operation needs a cell there.
    ZN_UNARY_OP_POSITIVE,
    ZN_UNARY_OP_NEGATIVE,
    ZN_UNARY_OP_INVERT,
    ZN_UNARY_OP_NOT,
    ZN_UNARY_OP_BOOL,
    ZN_UNARY_OP_LEN,
    ZN_UNARY_OP_HASH,
    ZN_UNARY_OP_ABS,
    // The three MAYBE operations ask a type for a conversion it may not have. A null answer means
    // it has none, and the matching zn_obj_get function with the maybe suffix then returns false.
    ZN_UNARY_OP_INT_MAYBE,
    ZN_UNARY_OP_FLOAT_MAYBE,
    ZN_UNARY_OP_COMPLEX_MAYBE,
    ZN_UNARY_OP_SIZEOF,
    ZN_UNARY_OP_NUM_RUNTIME = ZN_UNARY_OP_SIZEOF + 1,
} zn_unary_op_t;

typedef enum {
    ZN_BINARY_OP_LESS,
    ZN_BINARY_OP_MORE,
    ZN_BINARY_OP_EQUAL,
    ZN_BINARY_OP_LESS_EQUAL,
    ZN_BINARY_OP_MORE_EQUAL,
    ZN_BINARY_OP_NOT_EQUAL,
    ZN_BINARY_OP_IN,
    ZN_BINARY_OP_IS,
    ZN_BINARY_OP_EXCEPTION_MATCH,
    // The in-place, plain and reverse groups list the same thirteen operators in the same order,
    // so fixed distances link them: plain is in-place + 13 (14 and 27 for add), and reverse is
    // plain + 15 (42 for add). An operator added to one group has to be added to all three at the
    // same place.
    ZN_BINARY_OP_INPLACE_OR,
    ZN_BINARY_OP_INPLACE_XOR,
    ZN_BINARY_OP_INPLACE_AND,
    ZN_BINARY_OP_INPLACE_LSHIFT,
    ZN_BINARY_OP_INPLACE_RSHIFT,
    ZN_BINARY_OP_INPLACE_ADD,
    ZN_BINARY_OP_INPLACE_SUBTRACT,
    ZN_BINARY_OP_INPLACE_MULTIPLY,
    ZN_BINARY_OP_INPLACE_MAT_MULTIPLY,
    ZN_BINARY_OP_INPLACE_FLOOR_DIVIDE,
    ZN_BINARY_OP_INPLACE_TRUE_DIVIDE,
    ZN_BINARY_OP_INPLACE_MODULO,
    ZN_BINARY_OP_INPLACE_POWER,
    ZN_BINARY_OP_OR,
    ZN_BINARY_OP_XOR,
    ZN_BINARY_OP_AND,
    ZN_BINARY_OP_LSHIFT,
    ZN_BINARY_OP_RSHIFT,
    ZN_BINARY_OP_ADD,
    ZN_BINARY_OP_SUBTRACT,
    ZN_BINARY_OP_MULTIPLY,
    ZN_BINARY_OP_MAT_MULTIPLY,
    ZN_BINARY_OP_FLOOR_DIVIDE,
    ZN_BINARY_OP_TRUE_DIVIDE,
    ZN_BINARY_OP_MODULO,
    ZN_BINARY_OP_POWER,
    // DIVMOD and CONTAINS have no in-place or reverse form. 35 + 15 is 50, which is NOT_IN, so the
    // reverse distance must not be applied to them.
    ZN_BINARY_OP_DIVMOD,
    ZN_BINARY_OP_CONTAINS,
    ZN_BINARY_OP_REVERSE_OR,
    ZN_BINARY_OP_REVERSE_XOR,
    ZN_BINARY_OP_REVERSE_AND,
    ZN_BINARY_OP_REVERSE_LSHIFT,
    ZN_BINARY_OP_REVERSE_RSHIFT,
    ZN_BINARY_OP_REVERSE_ADD,
    ZN_BINARY_OP_REVERSE_SUBTRACT,
    ZN_BINARY_OP_REVERSE_MULTIPLY,
    ZN_BINARY_OP_REVERSE_MAT_MULTIPLY,
    ZN_BINARY_OP_REVERSE_FLOOR_DIVIDE,
    ZN_BINARY_OP_REVERSE_TRUE_DIVIDE,
    ZN_BINARY_OP_REVERSE_MODULO,
    ZN_BINARY_OP_REVERSE_POWER,
    ZN_BINARY_OP_NOT_IN,
    ZN_BINARY_OP_IS_NOT,
} zn_binary_op_t;
// The build stops if an insertion moves these anchors, which would change the meaning of existing
// bytecode and the distances between the operator groups.
static_assert(ZN_BINARY_OP_INPLACE_ADD == 14 && ZN_BINARY_OP_ADD == 27 && ZN_BINARY_OP_REVERSE_ADD == 42);
static_assert(ZN_BINARY_OP_CONTAINS == 36 && ZN_BINARY_OP_IS_NOT == 51);
static_assert(ZN_UNARY_OP_BOOL == 4 && ZN_UNARY_OP_HASH == 6 && ZN_UNARY_OP_SIZEOF == 11);

extern const uint8_t zn_unary_op_method_name[ZN_UNARY_OP_NUM_RUNTIME];
extern const uint8_t zn_binary_op_method_name[ZN_BINARY_OP_IS_NOT + 1];

// ---- Slot function types ----
typedef zn_obj_t (*zn_make_new_fun_t)(const struct zn_obj_type_t *type, size_t n_args, size_t n_kw, const zn_obj_t *args);
typedef void (*zn_print_fun_t)(const struct zn_print_t *print, zn_obj_t o, zn_print_kind_t kind);
typedef zn_obj_t (*zn_call_fun_t)(zn_obj_t fun, size_t n_args, size_t n_kw, const zn_obj_t *args);
// A null result means that the type does not support op. The generic operations then try another
// route or report failure instead of using it as a value.
typedef zn_obj_t (*zn_unary_op_fun_t)(zn_unary_op_t op, zn_obj_t);
typedef zn_obj_t (*zn_binary_op_fun_t)(zn_binary_op_t op, zn_obj_t, zn_obj_t);
typedef void (*zn_attr_fun_t)(zn_obj_t self_in, qstr attr, zn_obj_t *dest);
// value doubles as the operation: null deletes, ZN_OBJ_SENTINEL loads, other words are stored. A
// null result means the slot refused.
typedef zn_obj_t (*zn_subscr_fun_t)(zn_obj_t self_in, zn_obj_t index, zn_obj_t value);
typedef zn_obj_t (*zn_fun_1_t)(zn_obj_t);

// Storage lent to getiter so that small iterators need no heap.
typedef struct _zn_obj_iter_buf_t {
    zn_obj_base_t base;
    // With the header this makes four words, 16 bytes, the largest iterator state that a lent
    // buffer can hold.
    zn_obj_t buf[3];
} zn_obj_iter_buf_t;
#define ZN_OBJ_ITER_BUF_NSLOTS ((sizeof(zn_obj_iter_buf_t) + sizeof(zn_obj_t) - 1) / sizeof(zn_obj_t))

typedef zn_obj_t (*zn_getiter_fun_t)(zn_obj_t self_in, zn_obj_iter_buf_t *iter_buf);
// For types that need both functions of their own; the slot then holds a pointer to this record
// instead of a function.
typedef struct _zn_getiter_iternext_custom_t {
    zn_getiter_fun_t getiter;
    zn_fun_1_t iternext;
} zn_getiter_iternext_custom_t;

// ---- Buffer protocol ----
typedef struct _zn_buffer_info_t {
    void *buf;
    size_t len;
    int typecode;
} zn_buffer_info_t;
#define ZN_BUFFER_READ (1)
#define ZN_BUFFER_WRITE (2)
// zn_get_buffer masks with this, so the slot sees the access bits and not ZN_BUFFER_RAISE.
#define ZN_BUFFER_RW (ZN_BUFFER_READ | ZN_BUFFER_WRITE)
// Handled by zn_get_buffer itself: a failure raises TypeError instead of returning false.
#define ZN_BUFFER_RAISE (4)
// Returns 0 on success. Another value makes zn_get_buffer treat the object as having no suitable
// buffer.
typedef zn_int_t (*zn_buffer_fun_t)(zn_obj_t obj, zn_buffer_info_t *bufinfo, zn_uint_t flags);

// ---- Type flags ----
#define ZN_TYPE_FLAG_NONE (0x0000)
#define ZN_TYPE_FLAG_HAS_SUBCLASS (0x0001)
#define ZN_TYPE_FLAG_ACCESSORS (0x0002)
// Turns off the shortcut in zn_obj_equal_not_equal by which an object equals itself.
#define ZN_TYPE_FLAG_EQ_IRREFLEXIVE (0x0004)
// Lets binary_op be asked for equality with an operand of another type. The slot then has to check
// that operand's type itself before reading it.
#define ZN_TYPE_FLAG_EQ_ANY_TYPE (0x0008)
// Makes != go to the slot first; without it != is the negated == answer.
#define ZN_TYPE_FLAG_EQ_OWN_NE (0x0010)
#define ZN_TYPE_FLAG_BIND_SELF (0x0020)
#define ZN_TYPE_FLAG_NATIVE_FUN (0x0040)
// The iteration mode is a two-bit field, not separate flags: ZN_TYPE_FLAG_ITER_STREAM has the bits
// of both NEXT and PAIR. Mask with ZN_TYPE_FLAG_ITER_MASK and compare whole values, as
// zn_obj_get_array does before it reads the slot as a getiter function.
#define ZN_TYPE_FLAG_ITER_IS_GETITER (0x0000)
#define ZN_TYPE_FLAG_ITER_NEXT (0x0080)
#define ZN_TYPE_FLAG_ITER_PAIR (0x0100)
#define ZN_TYPE_FLAG_ITER_STREAM (0x0180)
#define ZN_TYPE_FLAG_ITER_MASK (0x0180)
#define ZN_TYPE_FLAG_USER_CLASS (0x0200)
#define ZN_TYPE_FLAG_STACK_SLICE (0x0400)
#define ZN_TYPE_FLAG_JSON (0x0800)

// ---- The type record ----
// Slot indices, in record order; 0 = absent, n = slots[n - 1].
enum zn_type_slot_t : uint8_t {
    // The part after ZN_SLOT_ must match the union member of the same slot, because the macros
    // paste one name into both. The order gives the position in slot_index.
    ZN_SLOT_make_new,
    ZN_SLOT_print,
    ZN_SLOT_call,
    ZN_SLOT_unary_op,
    ZN_SLOT_binary_op,
    ZN_SLOT_attr,
    ZN_SLOT_subscr,
    ZN_SLOT_iter,
    ZN_SLOT_buffer,
    ZN_SLOT_protocol,
    ZN_SLOT_parent,
    ZN_SLOT_locals_dict,
    ZN_SLOT_COUNT,
};

struct _zn_obj_dict_t;
struct _zn_obj_tuple_t;

// One slot value. The member names are the slot names, so a type definition names each slot once;
// the iteration slot has three spellings (getiter function, iternext function, custom record).
union zn_type_slot_value_t {
    // The union carries no tag of its own. slot_index tells whether a value is present, and the
    // slot's name tells which member to read.
    zn_make_new_fun_t make_new;
    zn_print_fun_t print;
    zn_call_fun_t call;
    zn_unary_op_fun_t unary_op;
    zn_binary_op_fun_t binary_op;
    zn_attr_fun_t attr;
    zn_subscr_fun_t subscr;
    zn_getiter_fun_t iter;
    zn_fun_1_t iternext;
    const zn_getiter_iternext_custom_t *iter_custom;
    zn_buffer_fun_t buffer;
    // Points to a record whose first 16 bits are the protocol's name, which zn_proto_get checks.
    const void *protocol;
    const void *parent; // a type, or a tuple of types
    const struct _zn_obj_dict_t *locals_dict;
};

// Describes one Python type. Finding an operation takes two steps: slot_index gives a one-based
// position, and slots holds the value there. If print is the second pair of a definition,
// slot_index[ZN_SLOT_print] is 2 and the function is in slots[1].
struct zn_obj_type_t {
    zn_obj_base_t base; // always zn_type_type
    uint16_t flags;
    // An interned-string number kept in 16 bits, so a type's name must have a number below 65536.
    uint16_t name;
    uint8_t slot_index[ZN_SLOT_COUNT];
    // The slot values, packed in the order the definition gives them (a heap class uses all
    // twelve in record order).
    zn_type_slot_value_t slots[ZN_SLOT_COUNT];
};
typedef struct zn_obj_type_t zn_obj_type_t;
// 4 + 2 + 2 + 12 = 20 bytes, with no padding before slots.
static_assert(offsetof(zn_obj_type_t, slots) == 20, "type record header: base, flags, name, twelve slot indices");

// Spellings of the iteration slot.
#define ZN_SLOT_iternext ZN_SLOT_iter
// The aliases share one index, so a definition can name iternext or iter_custom and still set the
// right union member. Naming two of the three spellings in one definition counts as giving the
// slot twice.
#define ZN_SLOT_iter_custom ZN_SLOT_iter

static inline bool zn_type_has_slot(const zn_obj_type_t *t, zn_type_slot_t s) { return t->slot_index[s] != 0; }
static inline const zn_type_slot_value_t *zn_type_slot(const zn_obj_type_t *t, zn_type_slot_t s) {
    uint8_t i = t->slot_index[s];
    return i ? &t->slots[i - 1] : nullptr;
}
#define ZN_OBJ_TYPE_HAS_SLOT(t, f) (zn_type_has_slot((t), ZN_SLOT_##f))
// The slot's value; only valid when the slot is present.
#define ZN_OBJ_TYPE_GET_SLOT(t, f) ((t)->slots[(t)->slot_index[ZN_SLOT_##f] - 1].f)
// The slot's value, or a null value when absent.
#define ZN_OBJ_TYPE_GET_SLOT_OR_NULL(t, f) (ZN_OBJ_TYPE_HAS_SLOT(t, f) ? ZN_OBJ_TYPE_GET_SLOT(t, f) : decltype(ZN_OBJ_TYPE_GET_SLOT(t, f)){})

namespace zn_type_detail {
struct slot_pair {
    zn_type_slot_t slot;
    zn_type_slot_value_t value;
};
} // namespace zn_type_detail
extern const zn_obj_type_t zn_type_type;
namespace zn_type_detail {
// Never defined and not constexpr: reaching it during constant evaluation stops the build.
void slot_given_twice_in_type_definition(void);
// Builds a type record during compilation from its slot pairs. Being consteval it has no run-time
// form, so a failure in it is a build error.
template <typename... Pairs>
consteval zn_obj_type_t make(uint16_t name, uint16_t flags, Pairs... pairs) {
    // Starts with all slot indices at 0, which means absent; only the slots listed in pairs get
    // another value.
    zn_obj_type_t t{};
    t.base.type = &zn_type_type;
    t.flags = flags;
    t.name = name;
    // An array of length zero is not allowed, so a type without slots skips this part.
    if constexpr (sizeof...(Pairs) > 0) {
        slot_pair arr[] = {pairs...};
        for (size_t i = 0; i < sizeof...(Pairs); ++i) {
            if (t.slot_index[arr[i].slot] != 0) {
                slot_given_twice_in_type_definition();
            }
            // One-based, to keep 0 free for absent: the first pair gets index 1 and its value goes
            // to slots[0].
            t.slot_index[arr[i].slot] = static_cast<uint8_t>(i + 1);
            t.slots[i] = arr[i].value;
        }
    }
    return t;
}
} // namespace zn_type_detail

// Defines a constant type record, built at compile time:
//   ZN_DEFINE_CONST_OBJ_TYPE(zn_type_list, ZN_QSTR_list, ZN_TYPE_FLAG_NONE, make_new, list_make_new, print, list_print, ...)
// with up to twelve (slot, value) pairs, packed in the order given.
#define ZN_TYPE_SLOT_PAIR_(slot, value) zn_type_detail::slot_pair{ZN_SLOT_##slot, zn_type_slot_value_t{.slot = (value)}}
// The non-empty forms start with a comma and this one expands to nothing, so the call in
// ZN_DEFINE_CONST_OBJ_TYPE is well formed with or without slots.
#define ZN_TYPE_PAIRS_0()
#define ZN_TYPE_PAIRS_2(s1, v1) , ZN_TYPE_SLOT_PAIR_(s1, v1)
// Peels off one pair and passes the rest to the form two arguments shorter, ending at
// ZN_TYPE_PAIRS_2. A macro cannot expand itself again, hence one form for each even count.
#define ZN_TYPE_PAIRS_4(s1, v1, ...) , ZN_TYPE_SLOT_PAIR_(s1, v1) ZN_TYPE_PAIRS_2(__VA_ARGS__)
#define ZN_TYPE_PAIRS_6(s1, v1, ...) , ZN_TYPE_SLOT_PAIR_(s1, v1) ZN_TYPE_PAIRS_4(__VA_ARGS__)
#define ZN_TYPE_PAIRS_8(s1, v1, ...) , ZN_TYPE_SLOT_PAIR_(s1, v1) ZN_TYPE_PAIRS_6(__VA_ARGS__)
#define ZN_TYPE_PAIRS_10(s1, v1, ...) , ZN_TYPE_SLOT_PAIR_(s1, v1) ZN_TYPE_PAIRS_8(__VA_ARGS__)
#define ZN_TYPE_PAIRS_12(s1, v1, ...) , ZN_TYPE_SLOT_PAIR_(s1, v1) ZN_TYPE_PAIRS_10(__VA_ARGS__)
#define ZN_TYPE_PAIRS_14(s1, v1, ...) , ZN_TYPE_SLOT_PAIR_(s1, v1) ZN_TYPE_PAIRS_12(__VA_ARGS__)
#define ZN_TYPE_PAIRS_16(s1, v1, ...) , ZN_TYPE_SLOT_PAIR_(s1, v1) ZN_TYPE_PAIRS_14(__VA_ARGS__)
#define ZN_TYPE_PAIRS_18(s1, v1, ...) , ZN_TYPE_SLOT_PAIR_(s1, v1) ZN_TYPE_PAIRS_16(__VA_ARGS__)
#define ZN_TYPE_PAIRS_20(s1, v1, ...) , ZN_TYPE_SLOT_PAIR_(s1, v1) ZN_TYPE_PAIRS_18(__VA_ARGS__)
#define ZN_TYPE_PAIRS_22(s1, v1, ...) , ZN_TYPE_SLOT_PAIR_(s1, v1) ZN_TYPE_PAIRS_20(__VA_ARGS__)
#define ZN_TYPE_PAIRS_24(s1, v1, ...) , ZN_TYPE_SLOT_PAIR_(s1, v1) ZN_TYPE_PAIRS_22(__VA_ARGS__)
// Yields its twenty-fifth argument. ZN_TYPE_NARGS puts a countdown behind the real arguments, so
// each real one moves the result up by one: with four arguments the twenty-fifth is 4.
#define ZN_TYPE_NARGS_(_1, _2, _3, _4, _5, _6, _7, _8, _9, _10, _11, _12, _13, _14, _15, _16, _17, _18, _19, _20, _21, _22, _23, _24, N, ...) N
// __VA_OPT__ drops the comma when there are no arguments, so that the result is then 0 rather than
// 1.
#define ZN_TYPE_NARGS(...) ZN_TYPE_NARGS_(__VA_ARGS__ __VA_OPT__(, ) 24, 23, 22, 21, 20, 19, 18, 17, 16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0)
#define ZN_TYPE_CAT_(a, b) a##b
// Two steps, so that the count is expanded before ## pastes it. An odd count, from a slot without
// a value, pastes to a name that is not defined and stops the build.
#define ZN_TYPE_CAT(a, b) ZN_TYPE_CAT_(a, b)
#define ZN_TYPE_PAIRS(...) ZN_TYPE_CAT(ZN_TYPE_PAIRS_, ZN_TYPE_NARGS(__VA_ARGS__))(__VA_ARGS__)

// No comma stands before ZN_TYPE_PAIRS because the pairs bring their own. constinit makes the
// compiler reject a record that would need code at startup to fill it.
#define ZN_DEFINE_CONST_OBJ_TYPE(type_name, name_qstr, type_flags, ...) \
    constinit const zn_obj_type_t type_name = zn_type_detail::make((name_qstr), (type_flags) ZN_TYPE_PAIRS(__VA_ARGS__))

// ---- Maps (dict, module globals, instance attributes, keyword arguments, constant tables) ----
typedef struct _zn_map_elem_t {
    // Null or ZN_OBJ_SENTINEL here marks a cell without an entry.
    zn_obj_t key;
    zn_obj_t value;
} zn_map_elem_t;

// Must keep the layout of zn_map_elem_t, because ZN_DEFINE_CONST_DICT casts a constant table to
// that type.
typedef struct _zn_rom_map_elem_t {
    zn_obj_t key;
    zn_obj_t value;
} zn_rom_map_elem_t;

typedef struct zn_map_t {
    // ZN_DEFINE_CONST_DICT fills these members by position, so their order must not change without
    // it. A constant dict sets all three flags, and its table is constant data with the const cast
    // away, so it must not be written.
    size_t all_keys_are_qstrs : 1;
    size_t is_fixed : 1;
    size_t is_ordered : 1;
    // Takes what the three flags leave of the word, 29 bits when size_t has 32.
    size_t used : (8 * sizeof(size_t) - 3);
    size_t alloc;
    zn_map_elem_t *table;
} zn_map_t;

typedef struct _zn_set_t {
    size_t alloc;
    size_t used;
    zn_obj_t *table;
} zn_set_t;

// Bit 0 asks for an add and bit 1 for a removal; the last kind, 3, is both together.
typedef enum _zn_map_lookup_kind_t {
    ZN_MAP_LOOKUP = 0,
    ZN_MAP_LOOKUP_ADD_IF_NOT_FOUND = 1,
    ZN_MAP_LOOKUP_REMOVE_IF_FOUND = 2,
    ZN_MAP_LOOKUP_ADD_IF_NOT_FOUND_OR_REMOVE_IF_FOUND = 3,
} zn_map_lookup_kind_t;

// Null and the sentinel both mean no entry. pos is not checked here and has to lie inside the
// table.
static inline bool zn_map_slot_is_filled(const zn_map_t *map, size_t pos) {
    return map->table[pos].key != ZN_OBJ_NULL && map->table[pos].key != ZN_OBJ_SENTINEL;
}
static inline bool zn_set_slot_is_filled(const zn_set_t *set, size_t pos) {
    return set->table[pos] != ZN_OBJ_NULL && set->table[pos] != ZN_OBJ_SENTINEL;
}

void zn_map_init(zn_map_t *map, size_t n);
void zn_map_init_fixed_table(zn_map_t *map, size_t n, const zn_obj_t *table);
zn_map_t *zn_map_new(size_t n);
void zn_map_deinit(zn_map_t *map);
void zn_map_free(zn_map_t *map);
zn_map_elem_t *zn_map_lookup(zn_map_t *map, zn_obj_t index, zn_map_lookup_kind_t lookup_kind);
void zn_map_clear(zn_map_t *map);
void zn_map_rehash(zn_map_t *map);

void zn_set_init(zn_set_t *set, size_t n);
zn_obj_t zn_set_lookup(zn_set_t *set, zn_obj_t index, zn_map_lookup_kind_t lookup_kind);
void zn_set_rehash(zn_set_t *set);
zn_obj_t zn_set_remove_first(zn_set_t *set);
void zn_set_clear(zn_set_t *set);

// ---- Core object layouts shared across the runtime ----
typedef struct _zn_obj_str_t {
    zn_obj_base_t base;
    size_t hash; // 8-bit text hash, 0 = not yet computed
    // Bytes objects are read through this layout too, by zn_obj_len_maybe.
    size_t len;  // length in bytes
    const byte *data;
} zn_obj_str_t;

typedef struct _zn_obj_tuple_t {
    zn_obj_base_t base;
    size_t len;
    // The items follow the header in the same block, so the room for them is fixed when the block
    // is allocated; zn_obj_malloc_var computes such sizes.
    zn_obj_t items[];
} zn_obj_tuple_t;

typedef struct _zn_rom_obj_tuple_t {
    zn_obj_base_t base;
    size_t len;
    zn_obj_t items[];
} zn_rom_obj_tuple_t;

typedef struct _zn_obj_list_t {
    zn_obj_base_t base;
    size_t alloc;
    size_t len;
    // A separate block, unlike a tuple's items: the array can be replaced while the list object
    // keeps its address.
    zn_obj_t *items;
} zn_obj_list_t;

typedef struct _zn_obj_dict_t {
    zn_obj_base_t base;
    zn_map_t map;
} zn_obj_dict_t;

typedef struct _zn_obj_module_t {
    zn_obj_base_t base;
    zn_obj_dict_t *globals;
} zn_obj_module_t;

typedef struct _zn_obj_cell_t {
    zn_obj_base_t base;
    zn_obj_t obj;
} zn_obj_cell_t;

// staticmethod and classmethod objects: a wrapped function.
typedef struct _zn_obj_static_class_method_t {
    zn_obj_base_t base;
    zn_obj_t fun;
} zn_obj_static_class_method_t;
typedef zn_obj_static_class_method_t zn_rom_obj_static_class_method_t;

// Exceptions and their tracebacks.
typedef struct _zn_obj_traceback_t {
    zn_obj_base_t base;
    // Sixteen bits allow up to 65535 words, that is 21845 triples.
    uint16_t alloc; // words allocated
    uint16_t len;   // words used: (file qstr, line, block qstr) triples
    size_t *data;
} zn_obj_traceback_t;

typedef struct _zn_obj_exception_t {
    zn_obj_base_t base;
    zn_obj_tuple_t *args; // never null: the shared empty tuple when there are none
    zn_obj_traceback_t *traceback;
    // cause and context point to further exceptions, so one exception can head a chain of them.
    struct _zn_obj_exception_t *cause;
    struct _zn_obj_exception_t *context;
    bool suppress_context;
    bool marked;
} zn_obj_exception_t;

// A constant dict over a constant ordered table: the locals dict of a constant type and the
// globals of a built-in module.
#define ZN_DEFINE_CONST_DICT(dict_name, table_name)                                                   \
    const zn_obj_dict_t dict_name = {                                                                 \
        {&zn_type_dict},                                                                              \
        {1, 1, 1, ZN_ARRAY_SIZE(table_name), ZN_ARRAY_SIZE(table_name), (zn_map_elem_t *)(table_name)}, \
    }

// Built-in functions. Their signature word: n_args_min << 17 | n_args_max << 1 | takes_kw.
typedef zn_obj_t (*zn_fun_0_t)(void);
typedef zn_obj_t (*zn_fun_2_t)(zn_obj_t, zn_obj_t);
typedef zn_obj_t (*zn_fun_3_t)(zn_obj_t, zn_obj_t, zn_obj_t);
typedef zn_obj_t (*zn_fun_var_t)(size_t n, const zn_obj_t *);
typedef zn_obj_t (*zn_fun_kw_t)(size_t n, const zn_obj_t *, zn_map_t *);

// The header's type, not a field, says how many arguments the function takes and so which union
// member is valid; the macros below set both together.
typedef struct _zn_obj_fun_builtin_fixed_t {
    zn_obj_base_t base;
    union {
        zn_fun_0_t _0;
        zn_fun_1_t _1;
        zn_fun_2_t _2;
        zn_fun_3_t _3;
    } fun;
} zn_obj_fun_builtin_fixed_t;

typedef struct _zn_obj_fun_builtin_var_t {
    zn_obj_base_t base;
    // At least 1 and at most 3 arguments without keywords gives 1 << 17 | 3 << 1 = 0x20006. The
    // low bit also goes with the union member: the macros set it with kw and leave it clear with
    // var.
    uint32_t sig;
    union {
        zn_fun_var_t var;
        zn_fun_kw_t kw;
    } fun;
} zn_obj_fun_builtin_var_t;

// The largest value the 16-bit maximum field can hold; the macros that take no upper limit pass
// it.
#define ZN_OBJ_FUN_ARGS_MAX (0xffff)
// The fields are not masked: a maximum above 0xffff would run into the minimum. The minimum itself
// has 15 bits, so it must stay below 32768.
#define ZN_OBJ_FUN_MAKE_SIG(n_args_min, n_args_max, takes_kw) \
    ((uint32_t)((((uint32_t)(n_args_min)) << 17) | (((uint32_t)(n_args_max)) << 1) | ((takes_kw) ? 1 : 0)))

extern const zn_obj_type_t zn_type_fun_builtin_0;
extern const zn_obj_type_t zn_type_fun_builtin_1;
extern const zn_obj_type_t zn_type_fun_builtin_2;
extern const zn_obj_type_t zn_type_fun_builtin_3;
extern const zn_obj_type_t zn_type_fun_builtin_var;

#define ZN_DEFINE_CONST_FUN_OBJ_0(obj_name, fun_name) \
    const zn_obj_fun_builtin_fixed_t obj_name = {{&zn_type_fun_builtin_0}, {._0 = fun_name}}
#define ZN_DEFINE_CONST_FUN_OBJ_1(obj_name, fun_name) \
    const zn_obj_fun_builtin_fixed_t obj_name = {{&zn_type_fun_builtin_1}, {._1 = fun_name}}
#define ZN_DEFINE_CONST_FUN_OBJ_2(obj_name, fun_name) \
    const zn_obj_fun_builtin_fixed_t obj_name = {{&zn_type_fun_builtin_2}, {._2 = fun_name}}
#define ZN_DEFINE_CONST_FUN_OBJ_3(obj_name, fun_name) \
    const zn_obj_fun_builtin_fixed_t obj_name = {{&zn_type_fun_builtin_3}, {._3 = fun_name}}
#define ZN_DEFINE_CONST_FUN_OBJ_VAR(obj_name, n_args_min, fun_name) \
    const zn_obj_fun_builtin_var_t obj_name = {{&zn_type_fun_builtin_var}, ZN_OBJ_FUN_MAKE_SIG(n_args_min, ZN_OBJ_FUN_ARGS_MAX, false), {.var = fun_name}}
#define ZN_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(obj_name, n_args_min, n_args_max, fun_name) \
    const zn_obj_fun_builtin_var_t obj_name = {{&zn_type_fun_builtin_var}, ZN_OBJ_FUN_MAKE_SIG(n_args_min, n_args_max, false), {.var = fun_name}}
#define ZN_DEFINE_CONST_FUN_OBJ_KW(obj_name, n_args_min, fun_name) \
    const zn_obj_fun_builtin_var_t obj_name = {{&zn_type_fun_builtin_var}, ZN_OBJ_FUN_MAKE_SIG(n_args_min, ZN_OBJ_FUN_ARGS_MAX, true), {.kw = fun_name}}

// The generic operator methods (__getitem__, __setitem__, __delitem__) of built-in containers.
extern const zn_obj_fun_builtin_fixed_t zn_op_getitem_obj;
extern const zn_obj_fun_builtin_fixed_t zn_op_setitem_obj;
extern const zn_obj_fun_builtin_fixed_t zn_op_delitem_obj;
extern const zn_obj_fun_builtin_fixed_t zn_op_contains_obj;

// ---- Singletons and core types ----
typedef struct _zn_obj_singleton_t {
    zn_obj_base_t base;
    uint16_t name;
} zn_obj_singleton_t;
extern const zn_obj_singleton_t zn_const_ellipsis_obj;
extern const zn_obj_singleton_t zn_const_notimplemented_obj;
#define zn_const_ellipsis (ZN_OBJ_FROM_PTR(&zn_const_ellipsis_obj))
#define zn_const_notimplemented (ZN_OBJ_FROM_PTR(&zn_const_notimplemented_obj))
extern const zn_obj_str_t zn_const_empty_bytes_obj;
extern const zn_obj_tuple_t zn_const_empty_tuple_obj;
#define zn_const_empty_bytes (ZN_OBJ_FROM_PTR(&zn_const_empty_bytes_obj))
#define zn_const_empty_tuple (ZN_OBJ_FROM_PTR(&zn_const_empty_tuple_obj))

// A type is identified by the address of its record, as in zn_obj_is_type, so a copy of a record
// would count as a different type.
extern const zn_obj_type_t zn_type_object;
extern const zn_obj_type_t zn_type_NoneType;
extern const zn_obj_type_t zn_type_bool;
extern const zn_obj_type_t zn_type_int;
extern const zn_obj_type_t zn_type_str;
extern const zn_obj_type_t zn_type_bytes;
extern const zn_obj_type_t zn_type_bytearray;
extern const zn_obj_type_t zn_type_memoryview;
extern const zn_obj_type_t zn_type_float;
extern const zn_obj_type_t zn_type_complex;
extern const zn_obj_type_t zn_type_tuple;
extern const zn_obj_type_t zn_type_list;
extern const zn_obj_type_t zn_type_map;
extern const zn_obj_type_t zn_type_enumerate;
extern const zn_obj_type_t zn_type_filter;
extern const zn_obj_type_t zn_type_deque;
extern const zn_obj_type_t zn_type_dict;
extern const zn_obj_type_t zn_type_ordereddict;
extern const zn_obj_type_t zn_type_range;
extern const zn_obj_type_t zn_type_set;
extern const zn_obj_type_t zn_type_frozenset;
extern const zn_obj_type_t zn_type_slice;
extern const zn_obj_type_t zn_type_zip;
extern const zn_obj_type_t zn_type_array;
extern const zn_obj_type_t zn_type_super;
extern const zn_obj_type_t zn_type_gen_wrap;
extern const zn_obj_type_t zn_type_gen_instance;
extern const zn_obj_type_t zn_type_fun_bc;
extern const zn_obj_type_t zn_type_module;
extern const zn_obj_type_t zn_type_staticmethod;
extern const zn_obj_type_t zn_type_classmethod;
extern const zn_obj_type_t zn_type_bound_meth;
extern const zn_obj_type_t zn_type_property;
extern const zn_obj_type_t zn_type_stringio;
extern const zn_obj_type_t zn_type_bytesio;
extern const zn_obj_type_t zn_type_reversed;
extern const zn_obj_type_t zn_type_polymorph_iter;
extern const zn_obj_type_t zn_type_closure;
extern const zn_obj_type_t zn_type_cell;
extern const zn_obj_type_t zn_type_singleton;

// Exception types.
extern const zn_obj_type_t zn_type_BaseException;
extern const zn_obj_type_t zn_type_ArithmeticError;
extern const zn_obj_type_t zn_type_AssertionError;
extern const zn_obj_type_t zn_type_AttributeError;
extern const zn_obj_type_t zn_type_EOFError;
extern const zn_obj_type_t zn_type_Exception;
extern const zn_obj_type_t zn_type_GeneratorExit;
extern const zn_obj_type_t zn_type_ImportError;
extern const zn_obj_type_t zn_type_IndentationError;
extern const zn_obj_type_t zn_type_IndexError;
extern const zn_obj_type_t zn_type_KeyboardInterrupt;
extern const zn_obj_type_t zn_type_ReloadException;
extern const zn_obj_type_t zn_type_KeyError;
extern const zn_obj_type_t zn_type_LookupError;
extern const zn_obj_type_t zn_type_MemoryError;
extern const zn_obj_type_t zn_type_NameError;
extern const zn_obj_type_t zn_type_NotImplementedError;
extern const zn_obj_type_t zn_type_OSError;
extern const zn_obj_type_t zn_type_ConnectionError;
extern const zn_obj_type_t zn_type_OverflowError;
extern const zn_obj_type_t zn_type_RuntimeError;
extern const zn_obj_type_t zn_type_StopAsyncIteration;
extern const zn_obj_type_t zn_type_StopIteration;
extern const zn_obj_type_t zn_type_SyntaxError;
extern const zn_obj_type_t zn_type_SystemExit;
extern const zn_obj_type_t zn_type_TimeoutError;
extern const zn_obj_type_t zn_type_TypeError;
extern const zn_obj_type_t zn_type_UnicodeError;
extern const zn_obj_type_t zn_type_ValueError;
extern const zn_obj_type_t zn_type_ZeroDivisionError;

// ---- Generic object operations ----
// The type of a word that is not a pointer (small int, interned string, immediate, float).
const zn_obj_type_t *zn_obj_get_type_of_value_word(zn_const_obj_t o_in);
// A pointer's type is read from the object at once; only value words take the call.
static inline const zn_obj_type_t *zn_obj_get_type(zn_const_obj_t o_in) {
    // Null and ZN_OBJ_SENTINEL also have clear low bits and would be followed as addresses, so
    // callers must not pass them.
    if (ZN_LIKELY((zn_obj_word(o_in) & 3) == 0)) {
        return static_cast<const zn_obj_base_t *>(o_in)->type;
    }
    return zn_obj_get_type_of_value_word(o_in);
}
const char *zn_obj_get_type_str(zn_const_obj_t o_in);
static inline qstr zn_obj_get_type_qstr(zn_const_obj_t o_in);
bool zn_obj_is_subclass_fast(zn_const_obj_t object, zn_const_obj_t classinfo);
// The native object inside an instance of a Python subclass of a built-in type, or null.
zn_obj_t zn_obj_cast_to_native_base(zn_obj_t self_in, zn_const_obj_t native_type);
static inline bool zn_obj_is_type(zn_const_obj_t o, const zn_obj_type_t *t) {
    // Value words answer false even for their own type: a small int does not match zn_type_int
    // here, nor an interned string zn_type_str. zn_obj_is_int and zn_obj_is_str cover both forms.
    return zn_obj_is_obj(o) && o != ZN_OBJ_NULL && static_cast<const zn_obj_base_t *>(o)->type == t;
}
static inline bool zn_obj_is_str(zn_const_obj_t o) { return zn_obj_is_qstr(o) || zn_obj_is_type(o, &zn_type_str); }
static inline bool zn_obj_is_int(zn_const_obj_t o) { return zn_obj_is_small_int(o) || zn_obj_is_type(o, &zn_type_int); }
// Unlike zn_obj_is_type this also matches value words, but o must not be null, because the type is
// read from it. In both, an instance of a subclass does not match.
static inline bool zn_obj_is_exact_type(zn_const_obj_t o, const zn_obj_type_t *t) { return zn_obj_get_type(o) == t; }

void *zn_obj_malloc_helper(size_t num_bytes, const zn_obj_type_t *type);
void *zn_obj_malloc_with_finaliser_helper(size_t num_bytes, const zn_obj_type_t *type);
template <typename T>
inline T *zn_obj_malloc(const zn_obj_type_t *type) {
    return static_cast<T *>(zn_obj_malloc_helper(sizeof(T), type));
}
template <typename T, typename Item>
inline T *zn_obj_malloc_var(size_t n_items, const zn_obj_type_t *type) {
    size_t extra, total;
    // Without the checks a huge n_items would wrap and yield a block that is too small: 0x40000000
    // items of 4 bytes are 2^32 bytes, which is 0 in a 32-bit size_t.
    if (__builtin_mul_overflow(n_items, sizeof(Item), &extra) || __builtin_add_overflow(sizeof(T), extra, &total)) {
        // The true size does not fit in size_t, so the largest size is reported in its place.
        m_malloc_fail(SIZE_MAX);
    }
    return static_cast<T *>(zn_obj_malloc_helper(total, type));
}
template <typename T>
inline T *zn_obj_malloc_with_finaliser(const zn_obj_type_t *type) {
    return static_cast<T *>(zn_obj_malloc_with_finaliser_helper(sizeof(T), type));
}

void zn_obj_print_helper(const struct zn_print_t *print, zn_obj_t o_in, zn_print_kind_t kind);
void zn_obj_print(zn_obj_t o, zn_print_kind_t kind);
void zn_obj_print_exception(const struct zn_print_t *print, zn_obj_t exc);

bool zn_obj_is_true(zn_obj_t arg);
bool zn_obj_is_callable(zn_obj_t o_in);
zn_obj_t zn_obj_equal_not_equal(zn_binary_op_t op, zn_obj_t o1, zn_obj_t o2);
bool zn_obj_equal(zn_obj_t o1, zn_obj_t o2);

zn_int_t zn_obj_get_int(zn_const_obj_t arg);
zn_int_t zn_obj_get_int_truncated(zn_const_obj_t arg);
bool zn_obj_get_int_maybe(zn_const_obj_t arg, zn_int_t *value);
zn_float_t zn_obj_get_float(zn_obj_t self_in);
bool zn_obj_get_float_maybe(zn_obj_t arg, zn_float_t *value);
void zn_obj_get_complex(zn_obj_t self_in, zn_float_t *real, zn_float_t *imag);
bool zn_obj_get_complex_maybe(zn_obj_t self_in, zn_float_t *real, zn_float_t *imag);
void zn_obj_get_array(zn_obj_t o, size_t *len, zn_obj_t **items);
void zn_obj_get_array_fixed_n(zn_obj_t o, size_t len, zn_obj_t **items);
// is_slice selects clamping to the range 0 to len; otherwise the index has to name an existing
// item.
size_t zn_get_index(const zn_obj_type_t *type, size_t len, zn_obj_t index, bool is_slice);
zn_obj_t zn_obj_id(zn_obj_t o_in);
zn_obj_t zn_obj_len(zn_obj_t o_in);
zn_obj_t zn_obj_len_maybe(zn_obj_t o_in);
zn_obj_t zn_obj_subscr(zn_obj_t base, zn_obj_t index, zn_obj_t val);
bool zn_get_buffer(zn_obj_t obj, zn_buffer_info_t *bufinfo, zn_uint_t flags);
void zn_get_buffer_raise(zn_obj_t obj, zn_buffer_info_t *bufinfo, zn_uint_t flags);
const void *zn_proto_get(uint16_t name, zn_const_obj_t obj);
const void *zn_proto_get_or_throw(uint16_t name, zn_const_obj_t obj);
zn_obj_t zn_obj_generic_subscript_getiter(zn_obj_t obj, zn_obj_iter_buf_t *iter_buf);

// Storage for an iterator: the caller's buffer when one is lent, else a heap buffer of that size.
template <typename T>
inline T *zn_obj_iter_storage(zn_obj_iter_buf_t *iter_buf) {
    // An iterator type that outgrows the buffer stops the build, since a lent buffer cannot be
    // enlarged.
    static_assert(sizeof(T) <= sizeof(zn_obj_iter_buf_t));
    if (iter_buf == nullptr) {
        iter_buf = static_cast<zn_obj_iter_buf_t *>(m_malloc(sizeof(zn_obj_iter_buf_t)));
    }
    // Only the storage is provided; the caller has to set the type in the header before the
    // iterator is used as an object.
    return reinterpret_cast<T *>(iter_buf);
}

// The getter, setter and deleter of a property (count 3).
const zn_obj_t *zn_obj_property_get(zn_obj_t self_in, size_t *n_proxy);

zn_obj_t zn_identity(zn_obj_t self);
extern const zn_obj_fun_builtin_fixed_t zn_identity_obj;

// Rounds toward minus infinity and agrees with zn_small_int_modulo, so that quotient * denom +
// remainder gives num back: 7 by -2 gives -4 and -1, and 8 - 1 = 7.
zn_int_t zn_small_int_floor_divide(zn_int_t num, zn_int_t denom);
zn_int_t zn_small_int_modulo(zn_int_t dividend, zn_int_t divisor);

static inline qstr zn_obj_get_type_qstr(zn_const_obj_t o_in) { return zn_obj_get_type(o_in)->name; }

// ---- Constructors of the core value types (defined with their types) ----
zn_obj_t zn_obj_new_int(zn_int_t value);
// For words whose top bit is part of the value, such as the address in zn_obj_id; read as signed
// they would come out negative.
zn_obj_t zn_obj_new_int_from_uint(zn_uint_t value);
zn_obj_t zn_obj_new_int_from_ll(long long val);
zn_obj_t zn_obj_new_int_from_ull(unsigned long long val);
zn_obj_t zn_obj_new_int_from_str_len(const char **str, size_t len, bool neg, unsigned int base);
zn_obj_t zn_obj_new_int_from_float(zn_float_t val);
zn_int_t zn_obj_int_get_truncated(zn_const_obj_t self_in);
zn_int_t zn_obj_int_get_checked(zn_const_obj_t self_in);
zn_float_t zn_obj_int_as_float_impl(zn_const_obj_t self_in); // a big int, rounded to single precision
void zn_obj_complex_get(zn_obj_t self_in, zn_float_t *real, zn_float_t *imag);
zn_obj_t zn_obj_new_str(const char *data, size_t len);
zn_obj_t zn_obj_new_str_via_qstr(const char *data, size_t len);
zn_obj_t zn_obj_new_str_from_vstr(vstr_t *vstr);
zn_obj_t zn_obj_new_bytes(const byte *data, size_t len);
zn_obj_t zn_obj_new_bytes_from_vstr(vstr_t *vstr);
zn_obj_t zn_obj_new_bytearray(size_t n, const void *items);
zn_obj_t zn_obj_new_complex(zn_float_t real, zn_float_t imag);
zn_obj_t zn_obj_new_exception(const zn_obj_type_t *exc_type);
zn_obj_t zn_obj_new_exception_args(const zn_obj_type_t *exc_type, size_t n_args, const zn_obj_t *args);
zn_obj_t zn_obj_new_range(zn_int_t start, zn_int_t stop, zn_int_t step);
zn_obj_t zn_obj_new_tuple(size_t n, const zn_obj_t *items);
zn_obj_t zn_obj_new_list(size_t n, zn_obj_t *items);
zn_obj_t zn_obj_new_dict(size_t n_args);
zn_obj_t zn_obj_new_set(size_t n_args, zn_obj_t *items);
void zn_obj_set_store(zn_obj_t self_in, zn_obj_t item);
zn_obj_t zn_obj_new_slice(zn_obj_t start, zn_obj_t stop, zn_obj_t step);
zn_obj_t zn_obj_new_cell(zn_obj_t obj);
zn_obj_t zn_obj_new_bound_meth(zn_obj_t meth, zn_obj_t self);
zn_obj_t zn_obj_new_module(qstr module_name);
zn_obj_t zn_obj_new_memoryview(byte typecode, size_t nitems, void *items);

// ---- Operator slots of the number and string types that the runtime's dispatch calls directly ----
zn_obj_t zn_obj_int_binary_op(zn_binary_op_t op, zn_obj_t lhs_in, zn_obj_t rhs_in);
// The left operand arrives already unpacked, while the right one is still an object word.
zn_obj_t zn_obj_float_binary_op(zn_binary_op_t op, zn_float_t lhs_val, zn_obj_t rhs_in);
// Takes the right operand before the two parts of the left one, the other way round from its
// neighbours.
zn_obj_t zn_obj_complex_binary_op(zn_binary_op_t op, zn_obj_t rhs_in, zn_float_t lhs_real, zn_float_t lhs_imag);
zn_obj_t zn_obj_str_binary_op(zn_binary_op_t op, zn_obj_t lhs_in, zn_obj_t rhs_in);
extern const zn_obj_type_t zn_type_coro_instance;
