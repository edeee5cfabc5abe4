// The generic operations of the object layer: type of a word, printing, truth, equality,
// length, subscription, conversions, buffers, protocols and identity.
#include "py/gc.h"
#include "py/obj.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/objtype.h"
#include "py/runtime.h"
#include "py/sequence.h"
#include "supervisor/shared/background_callback.h"

// ---- Special-method names of the operations (static interned strings: 8-bit cells) ----
const uint8_t zn_unary_op_method_name[ZN_UNARY_OP_NUM_RUNTIME] = {
    [ZN_UNARY_OP_POSITIVE] = ZN_QSTR___pos__,
    [ZN_UNARY_OP_NEGATIVE] = ZN_QSTR___neg__,
    [ZN_UNARY_OP_INVERT] = ZN_QSTR___invert__,
    [ZN_UNARY_OP_NOT] = ZN_QSTR_NULL,
    [ZN_UNARY_OP_BOOL] = ZN_QSTR___bool__,
    [ZN_UNARY_OP_LEN] = ZN_QSTR___len__,
    [ZN_UNARY_OP_HASH] = ZN_QSTR___hash__,
    [ZN_UNARY_OP_ABS] = ZN_QSTR___abs__,
    [ZN_UNARY_OP_INT_MAYBE] = ZN_QSTR___int__,
    [ZN_UNARY_OP_FLOAT_MAYBE] = ZN_QSTR___float__,
    [ZN_UNARY_OP_COMPLEX_MAYBE] = ZN_QSTR___complex__,
    [ZN_UNARY_OP_SIZEOF] = ZN_QSTR_NULL,
};

// A ZN_QSTR_NULL cell means the operation has no method name to look up. Of the in-place group
// only += and -= have one. The membership method sits on ZN_BINARY_OP_CONTAINS, while the cells of
// IN and NOT_IN stay null.
const uint8_t zn_binary_op_method_name[ZN_BINARY_OP_IS_NOT + 1] = {
    [ZN_BINARY_OP_LESS] = ZN_QSTR___lt__,
    [ZN_BINARY_OP_MORE] = ZN_QSTR___gt__,
    [ZN_BINARY_OP_EQUAL] = ZN_QSTR___eq__,
    [ZN_BINARY_OP_LESS_EQUAL] = ZN_QSTR___le__,
    [ZN_BINARY_OP_MORE_EQUAL] = ZN_QSTR___ge__,
    [ZN_BINARY_OP_NOT_EQUAL] = ZN_QSTR___ne__,
    [ZN_BINARY_OP_IN] = ZN_QSTR_NULL,
    [ZN_BINARY_OP_IS] = ZN_QSTR_NULL,
    [ZN_BINARY_OP_EXCEPTION_MATCH] = ZN_QSTR_NULL,
    [ZN_BINARY_OP_INPLACE_OR] = ZN_QSTR_NULL,
    [ZN_BINARY_OP_INPLACE_XOR] = ZN_QSTR_NULL,
    [ZN_BINARY_OP_INPLACE_AND] = ZN_QSTR_NULL,
    [ZN_BINARY_OP_INPLACE_LSHIFT] = ZN_QSTR_NULL,
    [ZN_BINARY_OP_INPLACE_RSHIFT] = ZN_QSTR_NULL,
    [ZN_BINARY_OP_INPLACE_ADD] = ZN_QSTR___iadd__,
    [ZN_BINARY_OP_INPLACE_SUBTRACT] = ZN_QSTR___isub__,
    [ZN_BINARY_OP_INPLACE_MULTIPLY] = ZN_QSTR_NULL,
    [ZN_BINARY_OP_INPLACE_MAT_MULTIPLY] = ZN_QSTR_NULL,
    [ZN_BINARY_OP_INPLACE_FLOOR_DIVIDE] = ZN_QSTR_NULL,
    [ZN_BINARY_OP_INPLACE_TRUE_DIVIDE] = ZN_QSTR_NULL,
    [ZN_BINARY_OP_INPLACE_MODULO] = ZN_QSTR_NULL,
    [ZN_BINARY_OP_INPLACE_POWER] = ZN_QSTR_NULL,
    [ZN_BINARY_OP_OR] = ZN_QSTR___or__,
    [ZN_BINARY_OP_XOR] = ZN_QSTR___xor__,
    [ZN_BINARY_OP_AND] = ZN_QSTR___and__,
    [ZN_BINARY_OP_LSHIFT] = ZN_QSTR___lshift__,
    [ZN_BINARY_OP_RSHIFT] = ZN_QSTR___rshift__,
    [ZN_BINARY_OP_ADD] = ZN_QSTR___add__,
    [ZN_BINARY_OP_SUBTRACT] = ZN_QSTR___sub__,
    [ZN_BINARY_OP_MULTIPLY] = ZN_QSTR___mul__,
    [ZN_BINARY_OP_MAT_MULTIPLY] = ZN_QSTR___matmul__,
    [ZN_BINARY_OP_FLOOR_DIVIDE] = ZN_QSTR___floordiv__,
    [ZN_BINARY_OP_TRUE_DIVIDE] = ZN_QSTR___truediv__,
    [ZN_BINARY_OP_MODULO] = ZN_QSTR___mod__,
    [ZN_BINARY_OP_POWER] = ZN_QSTR___pow__,
    [ZN_BINARY_OP_DIVMOD] = ZN_QSTR___divmod__,
    [ZN_BINARY_OP_CONTAINS] = ZN_QSTR___contains__,
    [ZN_BINARY_OP_REVERSE_OR] = ZN_QSTR___ror__,
    [ZN_BINARY_OP_REVERSE_XOR] = ZN_QSTR___rxor__,
    [ZN_BINARY_OP_REVERSE_AND] = ZN_QSTR___rand__,
    [ZN_BINARY_OP_REVERSE_LSHIFT] = ZN_QSTR___rlshift__,
    [ZN_BINARY_OP_REVERSE_RSHIFT] = ZN_QSTR___rrshift__,
    [ZN_BINARY_OP_REVERSE_ADD] = ZN_QSTR___radd__,
    [ZN_BINARY_OP_REVERSE_SUBTRACT] = ZN_QSTR___rsub__,
    [ZN_BINARY_OP_REVERSE_MULTIPLY] = ZN_QSTR___rmul__,
    [ZN_BINARY_OP_REVERSE_MAT_MULTIPLY] = ZN_QSTR___rmatmul__,
    [ZN_BINARY_OP_REVERSE_FLOOR_DIVIDE] = ZN_QSTR___rfloordiv__,
    [ZN_BINARY_OP_REVERSE_TRUE_DIVIDE] = ZN_QSTR___rtruediv__,
    [ZN_BINARY_OP_REVERSE_MODULO] = ZN_QSTR___rmod__,
    [ZN_BINARY_OP_REVERSE_POWER] = ZN_QSTR___rpow__,
    [ZN_BINARY_OP_NOT_IN] = ZN_QSTR_NULL,
    [ZN_BINARY_OP_IS_NOT] = ZN_QSTR_NULL,
};

// Every special-method name must be a static interned string: the tables hold 8-bit numbers
// and compiled-module files rely on the static numbering.
static_assert(ZN_QSTR___rpow__ < 217 && ZN_QSTR___complex__ < 217 && ZN_QSTR___contains__ < 217);

// ---- Type of a word ----

// Interned-string and immediate words by bits 3 and 4: only None has bit 4 clear with bit 3 set.
static const zn_obj_type_t *const immediate_types[4] = {
    &zn_type_str,      // interned string, even number
    &zn_type_NoneType, // 0x0e
    &zn_type_str,      // interned string, odd number
    &zn_type_bool,     // 0x1e, 0x3e
};

// Sorts a word that is not a pointer by its tag bits. The order matters: small ints own the odd
// words, strings and immediates are picked out next, and whatever is left counts as a float. A
// pointer passed here would also end up as a float, so callers go through zn_obj_get_type.
const zn_obj_type_t *zn_obj_get_type_of_value_word(zn_const_obj_t o_in) {
    uintptr_t w = zn_obj_word(o_in);
    if (w & 1) {
        return &zn_type_int;
    }
    // The mask leaves out bit 3, so one test catches both interned strings (low nibble 6) and
    // immediates (low nibble e). Bits 3 and 4 then pick the table entry: None 0x0e gives index 1,
    // True 0x3e gives 7 & 3 = 3, and string number 5, word 0x56, gives 10 & 3 = 2.
    if ((w & 0xff800007u) == 6) {
        return immediate_types[(w >> 3) & 3];
    }
    return &zn_type_float;
}

const char *zn_obj_get_type_str(zn_const_obj_t o_in) {
    return qstr_str(zn_obj_get_type(o_in)->name);
}

// ---- Allocation ----
void *zn_obj_malloc_helper(size_t num_bytes, const zn_obj_type_t *type) {
    // m_malloc's body (raising and scanned; an object is never 0 bytes) without its call.
    zn_obj_base_t *base = static_cast<zn_obj_base_t *>(gc_alloc_or_raise(num_bytes, 0, num_bytes));
    // Only the header is set here; the other fields are the caller's to fill. There is no null
    // test because the allocation raises instead of returning null.
    base->type = type;
    return base;
}

void *zn_obj_malloc_with_finaliser_helper(size_t num_bytes, const zn_obj_type_t *type) {
    zn_obj_base_t *base = static_cast<zn_obj_base_t *>(
        m_malloc_helper(num_bytes, M_MALLOC_RAISE_ERROR | M_MALLOC_ENSURE_SCANNED | M_MALLOC_WITH_FINALISER));
    base->type = type;
    return base;
}

// ---- Printing ----
void zn_obj_print_helper(const zn_print_t *print, zn_obj_t o_in, zn_print_kind_t kind) {
    // Deep structures recurse through here: check the machine stack, and keep background work
    // going while long output is produced.
    zn_cstack_check();
    background_callback_run_all();
    if (zn_hal_is_interrupted()) {
        // The pending interrupt is raised at the VM's next check, not from inside a print.
        return;
    }
    // Must come before the type lookup: the null word has the low bits of a pointer, so
    // zn_obj_get_type would read through address 0.
    if (o_in == ZN_OBJ_NULL) {
        zn_print_str(print, "(nil)");
        return;
    }
    const zn_obj_type_t *type = zn_obj_get_type(o_in);
    // Types opt in to JSON output through a flag. Testing it ahead of the print slot means that a
    // type without the flag raises TypeError before it writes text of its own.
    if (kind == PRINT_JSON && !(type->flags & ZN_TYPE_FLAG_JSON)) {
        zn_raise_TypeError_varg(ZN_ERROR_TEXT("can't convert %q to %q"), static_cast<qstr>(type->name), static_cast<qstr>(ZN_QSTR_json));
    }
    if (ZN_OBJ_TYPE_HAS_SLOT(type, print)) {
        ZN_OBJ_TYPE_GET_SLOT(type, print)(print, o_in, kind);
    } else {
        zn_printf(print, "<%q>", static_cast<qstr>(type->name));
    }
}

void zn_obj_print(zn_obj_t o_in, zn_print_kind_t kind) {
    zn_obj_print_helper(&zn_sys_stdout_print, o_in, kind);
}

// ---- Truth and callability ----
bool zn_obj_is_true(zn_obj_t arg) {
    // Words that answer for themselves are settled before a type lookup: the three constants by
    // exact comparison, small ints by value. Interned strings and floats are value words too but
    // go on to their type's unary_op slot.
    uintptr_t w = zn_obj_word(arg);
    if (w == ZN_OBJ_IMMEDIATE_FALSE || w == ZN_OBJ_IMMEDIATE_NONE) {
        return false;
    }
    if (w == ZN_OBJ_IMMEDIATE_TRUE) {
        return true;
    }
    if (w & 1) {
        return ZN_OBJ_SMALL_INT_VALUE(arg) != 0;
    }
    const zn_obj_type_t *type = zn_obj_get_type(arg);
    if (ZN_OBJ_TYPE_HAS_SLOT(type, unary_op)) {
        // A null result means the type gives no truth value, and the length is tried instead. A
        // result other than the True word itself counts as false, so a slot has to answer with a
        // proper bool.
        zn_obj_t result = ZN_OBJ_TYPE_GET_SLOT(type, unary_op)(ZN_UNARY_OP_BOOL, arg);
        if (result != ZN_OBJ_NULL) {
            return result == zn_const_true;
        }
    }
    // No truth value of its own: false exactly when it has length 0.
    zn_obj_t len = zn_obj_len_maybe(arg);
    // The length 0 is the word 1. A null from zn_obj_len_maybe differs from it as well, so an
    // object with neither a truth value nor a length is true.
    return len != ZN_OBJ_NEW_SMALL_INT(0);
}

bool zn_obj_is_callable(zn_obj_t o_in) {
    const zn_obj_type_t *type = zn_obj_get_type(o_in);
    if (!ZN_OBJ_TYPE_HAS_SLOT(type, call)) {
        return false;
    }
    // Having the slot is not enough for these instances, as they share one call function whatever
    // their class defines. Comparing the function pointer tells them apart from the other callable
    // types.
    if (ZN_OBJ_TYPE_GET_SLOT(type, call) == zn_obj_instance_call) {
        // A class-statement instance is callable only when its class defines __call__.
        return zn_obj_instance_is_callable(o_in);
    }
    return true;
}

// ---- Equality ----

// Asks the type of c whether c == x (or c != x); ZN_OBJ_NULL when it gives no answer.
static zn_obj_t equal_ask_type(zn_binary_op_t op, zn_obj_t c, zn_obj_t x) {
    const zn_obj_type_t *type = zn_obj_get_type(c);
    if (!ZN_OBJ_TYPE_HAS_SLOT(type, binary_op)) {
        return ZN_OBJ_NULL;
    }
    // Without the any-type flag the slot is asked only about an operand of its own type, so such a
    // slot may read x with its own object layout.
    if (!(type->flags & ZN_TYPE_FLAG_EQ_ANY_TYPE) && zn_obj_get_type(x) != type) {
        return ZN_OBJ_NULL;
    }
    zn_binary_op_fun_t fun = ZN_OBJ_TYPE_GET_SLOT(type, binary_op);
    // A type with its own != is asked for that first. If it declines with null, the code falls
    // through to negating its == answer.
    if (op == ZN_BINARY_OP_NOT_EQUAL && (type->flags & ZN_TYPE_FLAG_EQ_OWN_NE)) {
        zn_obj_t r = fun(ZN_BINARY_OP_NOT_EQUAL, c, x);
        if (r != ZN_OBJ_NULL) {
            return r;
        }
    }
    zn_obj_t r = fun(ZN_BINARY_OP_EQUAL, c, x);
    if (r == ZN_OBJ_NULL) {
        return ZN_OBJ_NULL;
    }
    if (op == ZN_BINARY_OP_EQUAL) {
        return r; // need not be a bool
    }
    return zn_obj_new_bool(!zn_obj_is_true(r));
}

// Works in stages: identity, then the built-in string and small-int cases, then the types' own
// slots, and identity again if no type answers. An op other than ZN_BINARY_OP_NOT_EQUAL is treated
// as equality.
zn_obj_t zn_obj_equal_not_equal(zn_binary_op_t op, zn_obj_t o1, zn_obj_t o2) {
    // These are the answers for equal and for unequal operands, not truth as such: under != equal
    // operands give False, so local_true then holds the False word.
    zn_obj_t local_true = op == ZN_BINARY_OP_NOT_EQUAL ? zn_const_false : zn_const_true;
    zn_obj_t local_false = op == ZN_BINARY_OP_NOT_EQUAL ? zn_const_true : zn_const_false;

    if (o1 == o2) {
        // A type flagged irreflexive can hold a value that differs from itself, so for it the same
        // word proves nothing and its slot is asked. Small ints are tested first, which spares
        // them the type lookup.
        if (zn_obj_is_small_int(o1) || !(zn_obj_get_type(o1)->flags & ZN_TYPE_FLAG_EQ_IRREFLEXIVE)) {
            return local_true;
        }
    }

    zn_obj_t r;
    if (zn_obj_is_str(o1)) {
        if (zn_obj_is_str(o2)) {
            return zn_obj_str_equal(o1, o2) ? local_true : local_false;
        }
        r = equal_ask_type(op, o2, o1);
    } else if (zn_obj_is_small_int(o1)) {
        if (zn_obj_is_small_int(o2)) {
            return local_false; // distinct small ints (the same word was handled above)
        }
        // A small int does not ask its own type about a foreign operand. The other side is asked
        // with the operands swapped, which works because == and != read the same both ways.
        r = equal_ask_type(op, o2, o1);
    } else {
        r = equal_ask_type(op, o1, o2);
        if (r == ZN_OBJ_NULL) {
            r = equal_ask_type(op, o2, o1);
        }
    }
    if (r != ZN_OBJ_NULL) {
        return r;
    }
    // The same word gets this far only for an irreflexive type whose slot declined. Different
    // words that neither type can compare count as unequal.
    return o1 == o2 ? local_true : local_false;
}

bool zn_obj_equal(zn_obj_t o1, zn_obj_t o2) {
    return zn_obj_is_true(zn_obj_equal_not_equal(ZN_BINARY_OP_EQUAL, o1, o2));
}

// ---- Conversions ----
bool zn_obj_get_int_maybe(zn_const_obj_t arg, zn_int_t *value) {
    // Tries the cheap word tests first, then a heap int, then the type's own conversion. *value is
    // written only on the paths that return true, so after false the caller's variable is
    // unchanged.
    uintptr_t w = zn_obj_word(arg);
    if (w == ZN_OBJ_IMMEDIATE_FALSE) {
        *value = 0;
        return true;
    }
    if (w == ZN_OBJ_IMMEDIATE_TRUE) {
        *value = 1;
        return true;
    }
    if (w & 1) {
        *value = ZN_OBJ_SMALL_INT_VALUE(arg);
        return true;
    }
    if (zn_obj_is_type(arg, &zn_type_int)) {
        *value = zn_obj_int_get_checked(arg);
        return true;
    }
    zn_obj_t o = const_cast<zn_obj_t>(arg);
    const zn_obj_type_t *type = zn_obj_get_type(o);
    if (!ZN_OBJ_TYPE_HAS_SLOT(type, unary_op)) {
        return false;
    }
    // The slot's answer is itself an object word: a small int, a heap int or a bool is unpacked,
    // and another kind of object makes the conversion fail rather than being converted again.
    zn_obj_t r = ZN_OBJ_TYPE_GET_SLOT(type, unary_op)(ZN_UNARY_OP_INT_MAYBE, o);
    if (r == ZN_OBJ_NULL) {
        return false;
    }
    if (zn_obj_is_small_int(r)) {
        *value = ZN_OBJ_SMALL_INT_VALUE(r);
        return true;
    }
    if (zn_obj_is_type(r, &zn_type_int)) {
        *value = zn_obj_int_get_checked(r);
        return true;
    }
    if (zn_obj_is_bool(r)) {
        *value = r == zn_const_true;
        return true;
    }
    return false;
}

zn_int_t zn_obj_get_int(zn_const_obj_t arg) {
    zn_int_t value;
    if (!zn_obj_get_int_maybe(arg, &value)) {
        zn_raise_TypeError_varg(ZN_ERROR_TEXT("can't convert %s to int"), zn_obj_get_type_str(arg));
    }
    return value;
}

// Only real ints take the truncating route. Bools and objects that convert through their type go
// to zn_obj_get_int, which raises TypeError when there is no conversion.
zn_int_t zn_obj_get_int_truncated(zn_const_obj_t arg) {
    if (zn_obj_is_small_int(arg)) {
        return ZN_OBJ_SMALL_INT_VALUE(arg);
    }
    if (zn_obj_is_type(arg, &zn_type_int)) {
        return zn_obj_int_get_truncated(arg);
    }
    return zn_obj_get_int(arg);
}

bool zn_obj_get_float_maybe(zn_obj_t arg, zn_float_t *value) {
    uintptr_t w = zn_obj_word(arg);
    if (w == ZN_OBJ_IMMEDIATE_FALSE) {
        *value = 0.0f;
        return true;
    }
    if (w == ZN_OBJ_IMMEDIATE_TRUE) {
        *value = 1.0f;
        return true;
    }
    // Single precision holds 24 significant bits, so larger small ints may be rounded: 16777217
    // becomes 16777216.
    if (w & 1) {
        *value = static_cast<zn_float_t>(ZN_OBJ_SMALL_INT_VALUE(arg));
        return true;
    }
    if (zn_obj_is_float(arg)) {
        *value = zn_obj_float_get(arg);
        return true;
    }
    if (zn_obj_is_type(arg, &zn_type_int)) {
        *value = zn_obj_int_as_float_impl(arg);
        return true;
    }
    const zn_obj_type_t *type = zn_obj_get_type(arg);
    if (!ZN_OBJ_TYPE_HAS_SLOT(type, unary_op)) {
        return false;
    }
    // Stricter than the int conversion: the slot has to answer with a float, and an int or bool
    // answer is refused.
    zn_obj_t r = ZN_OBJ_TYPE_GET_SLOT(type, unary_op)(ZN_UNARY_OP_FLOAT_MAYBE, arg);
    if (r != ZN_OBJ_NULL && zn_obj_is_float(r)) {
        *value = zn_obj_float_get(r);
        return true;
    }
    return false;
}

zn_float_t zn_obj_get_float(zn_obj_t arg) {
    zn_float_t value;
    if (!zn_obj_get_float_maybe(arg, &value)) {
        zn_raise_TypeError_varg(ZN_ERROR_TEXT("can't convert %s to float"), zn_obj_get_type_str(arg));
    }
    return value;
}

bool zn_obj_get_complex_maybe(zn_obj_t arg, zn_float_t *real, zn_float_t *imag) {
    // Ask the complex type before the float conversion would try __float__ on a complex.
    if (zn_obj_is_type(arg, &zn_type_complex)) {
        zn_obj_complex_get(arg, real, imag);
        return true;
    }
    // A value that converts to float is a complex number with imaginary part 0. If this conversion
    // fails, neither output has been written yet.
    if (zn_obj_get_float_maybe(arg, real)) {
        *imag = 0.0f;
        return true;
    }
    const zn_obj_type_t *type = zn_obj_get_type(arg);
    if (!ZN_OBJ_TYPE_HAS_SLOT(type, unary_op)) {
        return false;
    }
    zn_obj_t r = ZN_OBJ_TYPE_GET_SLOT(type, unary_op)(ZN_UNARY_OP_COMPLEX_MAYBE, arg);
    if (r != ZN_OBJ_NULL && zn_obj_is_type(r, &zn_type_complex)) {
        zn_obj_complex_get(r, real, imag);
        return true;
    }
    return false;
}

void zn_obj_get_complex(zn_obj_t arg, zn_float_t *real, zn_float_t *imag) {
    if (!zn_obj_get_complex_maybe(arg, real, imag)) {
        zn_raise_TypeError_varg(ZN_ERROR_TEXT("can't convert %s to complex"), zn_obj_get_type_str(arg));
    }
}

// ---- Direct access to tuple and list items ----
void zn_obj_get_array(zn_obj_t o, size_t *len, zn_obj_t **items) {
    const zn_obj_type_t *type = zn_obj_get_type(o);
    // The slot must be known to exist before it is read, since an absent slot has index 0 and
    // ZN_OBJ_TYPE_GET_SLOT would read in front of the array. The flag test comes next because only
    // in getiter mode does the union hold a getiter function.
    if (ZN_OBJ_TYPE_HAS_SLOT(type, iter) && (type->flags & ZN_TYPE_FLAG_ITER_MASK) == ZN_TYPE_FLAG_ITER_IS_GETITER &&
        ZN_OBJ_TYPE_GET_SLOT(type, iter) == zn_obj_tuple_getiter) {
        // tuple and the tuple-like record types share the tuple layout.
        zn_obj_tuple_t *t = static_cast<zn_obj_tuple_t *>(ZN_OBJ_TO_PTR(o));
        *len = t->len;
        *items = t->items;
    } else if (type == &zn_type_list) {
        // No items are copied: both branches hand out a pointer into the object's own storage, so
        // writes through it change the list or tuple itself.
        zn_obj_list_t *l = static_cast<zn_obj_list_t *>(ZN_OBJ_TO_PTR(o));
        *len = l->len;
        *items = l->items;
    } else {
        zn_raise_TypeError_varg(ZN_ERROR_TEXT("object '%s' isn't a tuple or list"), qstr_str(type->name));
    }
}

void zn_obj_get_array_fixed_n(zn_obj_t o, size_t len, zn_obj_t **items) {
    size_t seq_len;
    zn_obj_get_array(o, &seq_len, items);
    if (seq_len != len) {
        zn_raise_ValueError_varg(ZN_ERROR_TEXT("requested length %d but object has length %d"), static_cast<int>(len),
                                 static_cast<int>(seq_len));
    }
}

// ---- Index normalisation ----
size_t zn_get_index(const zn_obj_type_t *type, size_t len, zn_obj_t index, bool is_slice) {
    // Turns a Python index into an offset. With length 5, index -2 becomes 3. Index -9 becomes -4,
    // which is clamped to 0 for a slice bound and handed to the range check as -4 for a plain
    // index.
    zn_int_t i;
    if (zn_obj_is_small_int(index)) {
        i = ZN_OBJ_SMALL_INT_VALUE(index);
    } else if (!zn_obj_get_int_maybe(index, &i)) {
        zn_raise_TypeError_varg(ZN_ERROR_TEXT("%q indices must be integers, not %s"), static_cast<qstr>(type->name),
                                zn_obj_get_type_str(index));
    }
    // Sequence lengths stay far below 2^31; the sums are done in the signed word.
    zn_int_t slen = static_cast<zn_int_t>(len);
    if (i < 0) {
        i += slen;
    }
    // A slice bound may equal the length, as it marks an end, so 9 on length 5 becomes 5.
    if (is_slice) {
        if (i < 0) {
            i = 0;
        } else if (i > slen) {
            i = slen;
        }
    } else {
        // For an empty sequence the range is 0 to -1, which no index satisfies.
        i = zn_arg_validate_index_range(i, 0, slen - 1, ZN_QSTR_index);
    }
    return static_cast<size_t>(i);
}

// ---- Identity ----
zn_obj_t zn_obj_id(zn_obj_t o_in) {
    uintptr_t w = zn_obj_word(o_in);
    // An object pointer has both low bits clear, so either bit marks a value word. The id of the
    // small int 5 is therefore its word, 11.
    if ((w & 3) != 0) {
        // Small int, interned string, immediate or float: the word read as a signed number.
        return zn_obj_new_int(static_cast<zn_int_t>(w));
    }
    if (static_cast<zn_int_t>(w) >= 0) {
        // Object addresses lie below 2^30 on this system; anything above still gets an int.
        return zn_obj_new_int(static_cast<zn_int_t>(w));
    }
    return zn_obj_new_int_from_uint(w);
}

// ---- Length ----
zn_obj_t zn_obj_len_maybe(zn_obj_t o_in) {
    if (zn_obj_is_type(o_in, &zn_type_bytes)) {
        return ZN_OBJ_NEW_SMALL_INT(static_cast<zn_int_t>(static_cast<zn_obj_str_t *>(ZN_OBJ_TO_PTR(o_in))->len));
    }
    const zn_obj_type_t *type = zn_obj_get_type(o_in);
    if (ZN_OBJ_TYPE_HAS_SLOT(type, unary_op)) {
        // A null from the slot is passed on and means the same as having no slot: no length.
        return ZN_OBJ_TYPE_GET_SLOT(type, unary_op)(ZN_UNARY_OP_LEN, o_in);
    }
    return ZN_OBJ_NULL;
}

zn_obj_t zn_obj_len(zn_obj_t o_in) {
    zn_obj_t len = zn_obj_len_maybe(o_in);
    if (len == ZN_OBJ_NULL) {
        zn_raise_TypeError_varg(ZN_ERROR_TEXT("object of type '%s' has no len()"), zn_obj_get_type_str(o_in));
    }
    return len;
}

// ---- Subscription ----
zn_obj_t zn_obj_subscr(zn_obj_t base, zn_obj_t index, zn_obj_t value) {
    // value selects the operation: ZN_OBJ_NULL deletes, ZN_OBJ_SENTINEL loads, and another word is
    // stored. A slot that returns null has refused, and then the same errors are raised as for a
    // type with no slot.
    const zn_obj_type_t *type = zn_obj_get_type(base);
    if (ZN_OBJ_TYPE_HAS_SLOT(type, subscr)) {
        zn_obj_t r = ZN_OBJ_TYPE_GET_SLOT(type, subscr)(base, index, value);
        if (r != ZN_OBJ_NULL) {
            return r;
        }
    }
    if (value == ZN_OBJ_NULL) {
        zn_raise_TypeError_varg(ZN_ERROR_TEXT("'%s' object doesn't support item deletion"), qstr_str(type->name));
    } else if (value == ZN_OBJ_SENTINEL) {
        zn_raise_TypeError_varg(ZN_ERROR_TEXT("'%s' object isn't subscriptable"), qstr_str(type->name));
    } else {
        zn_raise_TypeError_varg(ZN_ERROR_TEXT("'%s' object doesn't support item assignment"), qstr_str(type->name));
    }
}

// ---- Buffers and protocols ----
bool zn_get_buffer(zn_obj_t obj, zn_buffer_info_t *bufinfo, zn_uint_t flags) {
    const zn_obj_type_t *type = zn_obj_get_type(obj);
    // The mask keeps ZN_BUFFER_RAISE away from the slot, which sees only the access bits. A return
    // of 0 means success.
    if (ZN_OBJ_TYPE_HAS_SLOT(type, buffer) && ZN_OBJ_TYPE_GET_SLOT(type, buffer)(obj, bufinfo, flags & ZN_BUFFER_RW) == 0) {
        return true;
    }
    if (flags & ZN_BUFFER_RAISE) {
        zn_raise_TypeError(ZN_ERROR_TEXT("object with buffer protocol required"));
    }
    return false;
}

// The result can be ignored: with the raise flag added, a failure does not return.
void zn_get_buffer_raise(zn_obj_t obj, zn_buffer_info_t *bufinfo, zn_uint_t flags) {
    zn_get_buffer(obj, bufinfo, flags | ZN_BUFFER_RAISE);
}

const void *zn_proto_get(uint16_t name, zn_const_obj_t obj) {
    const zn_obj_type_t *type = zn_obj_get_type(obj);
    if (!ZN_OBJ_TYPE_HAS_SLOT(type, protocol)) {
        return nullptr;
    }
    const void *proto = ZN_OBJ_TYPE_GET_SLOT(type, protocol);
    // A protocol record starts with its 16-bit name. Comparing it keeps a caller from casting the
    // record of one protocol to the layout of another.
    if (proto == nullptr || *static_cast<const uint16_t *>(proto) != name) {
        return nullptr;
    }
    return proto;
}

const void *zn_proto_get_or_throw(uint16_t name, zn_const_obj_t obj) {
    const void *proto = zn_proto_get(name, obj);
    if (proto == nullptr) {
        zn_raise_TypeError_varg(ZN_ERROR_TEXT("'%q' object does not support '%q'"), static_cast<qstr>(zn_obj_get_type(obj)->name),
                                static_cast<qstr>(name));
    }
    return proto;
}

// ---- The iterator of anything with a length and load-by-index ----
namespace {
// State of an iterator that indexes obj from 0 upwards. It is laid over the caller's
// zn_obj_iter_buf_t, so it must not outgrow the four words there, and iternext must sit where
// zn_obj_polymorph_iter_t has it, because the object carries that shared type. The two assertions
// below enforce this.
struct generic_subscript_iter_t {
    zn_obj_base_t base;
    zn_fun_1_t iternext;
    zn_obj_t obj;
    size_t cur;
};
static_assert(sizeof(generic_subscript_iter_t) <= sizeof(zn_obj_iter_buf_t));
static_assert(offsetof(generic_subscript_iter_t, iternext) == offsetof(zn_obj_polymorph_iter_t, iternext));
} // namespace

static zn_obj_t generic_subscript_iternext(zn_obj_t self_in) {
    generic_subscript_iter_t *self = static_cast<generic_subscript_iter_t *>(ZN_OBJ_TO_PTR(self_in));
    const zn_obj_type_t *type = zn_obj_get_type(self->obj);
    if (!ZN_OBJ_TYPE_HAS_SLOT(type, unary_op) || !ZN_OBJ_TYPE_HAS_SLOT(type, subscr)) {
        return ZN_OBJ_NULL;
    }
    // The length is asked afresh each time, so items appended during the loop are visited.
    zn_obj_t len = ZN_OBJ_TYPE_GET_SLOT(type, unary_op)(ZN_UNARY_OP_LEN, self->obj);
    // A null or heap-int length ends the loop, as does cur reaching the length. An object that
    // shrinks during the loop therefore stops it early.
    if (len == ZN_OBJ_NULL || !zn_obj_is_small_int(len) || static_cast<zn_int_t>(self->cur) >= ZN_OBJ_SMALL_INT_VALUE(len)) {
        return ZN_OBJ_NULL;
    }
    zn_obj_t item = ZN_OBJ_TYPE_GET_SLOT(type, subscr)(self->obj, ZN_OBJ_NEW_SMALL_INT(static_cast<zn_int_t>(self->cur)),
                                                       ZN_OBJ_SENTINEL);
    // Advances only after the load has returned, so a load that raises leaves the position where
    // it was.
    self->cur += 1;
    return item;
}

// The caller must lend iter_buf: the iterator is built inside it and is valid only as long as that
// storage.
zn_obj_t zn_obj_generic_subscript_getiter(zn_obj_t obj, zn_obj_iter_buf_t *iter_buf) {
    generic_subscript_iter_t *o = reinterpret_cast<generic_subscript_iter_t *>(iter_buf);
    o->base.type = &zn_type_polymorph_iter;
    o->iternext = generic_subscript_iternext;
    o->obj = obj;
    o->cur = 0;
    return ZN_OBJ_FROM_PTR(o);
}

// ---- Identity function ----
zn_obj_t zn_identity(zn_obj_t self) {
    return self;
}
ZN_DEFINE_CONST_FUN_OBJ_1(zn_identity_obj, zn_identity);

// ---- Small-int division (callers have rejected a zero divisor; operands are small ints, so
// the adjustments below cannot overflow the machine word) ----
zn_int_t zn_small_int_floor_divide(zn_int_t num, zn_int_t denom) {
    // C++ division rounds toward zero, so with mixed signs the numerator is first moved away from
    // zero by one less than the divisor's size. For 7 by -2, 7 + 1 = 8 and 8 / -2 = -4; for -7 by
    // 2, -7 - 1 = -8, again giving -4. An exact quotient is unaffected: for 6 by -2, 7 / -2 = -3.
    // Equal signs need no change.
    if (num >= 0) {
        if (denom < 0) {
            num += -denom - 1;
        }
    } else {
        if (denom >= 0) {
            num += -denom + 1;
        }
    }
    return num / denom;
}

zn_int_t zn_small_int_modulo(zn_int_t dividend, zn_int_t divisor) {
    // The truncating remainder takes the divisor's sign when it is not zero.
    zn_int_t r = dividend % divisor;
    // C++ gives the remainder the dividend's sign, while Python wants the divisor's. -7 by 3
    // leaves -1, and adding 3 gives 2; 7 by -3 leaves 1, and adding -3 gives -2.
    if (r != 0 && ((r < 0) != (divisor < 0))) {
        r += divisor;
    }
    return r;
}
