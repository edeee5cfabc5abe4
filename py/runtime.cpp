// The interpreter state and the operations the VM and native code perform on any object: names,
// unary and binary operators, containment, iteration, resumption and sequence unpacking.
//
// Functions here can be left by an nlr jump at almost any call: their frames hold plain data only.

#include "py/runtime.h"
#include "py/objdict.h"
#include "py/objexcept.h"
#include "py/objfun.h"
#include "py/objgenerator.h"
#include "py/objint.h"
#include "py/objlist.h"
#include "py/objmodule.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/objtype.h"
#include "py/gc.h"
#include "py/sequence.h"
#include "py/stackctrl.h"
#include "py/map.h"

// Static storage, so the whole state is zero at program load, before zn_init runs. On a later
// start there is no such zeroing: zn_init has to assign again each field that must not carry a
// value over from the previous run.
zn_state_ctx_t zn_state_ctx;

// ---- Interpreter lifetime ----

static void dict_init(zn_obj_dict_t *dict, size_t n) {
    // These dicts are embedded in the interpreter state instead of coming from an allocator, so
    // the type pointer is set by hand. Without it the dict would not work as a Python object, for
    // instance when a program asks for its globals.
    dict->base.type = &zn_type_dict;
    zn_map_init(&dict->map, n);
}

// Needs a working heap, because the sys.path list is allocated here. qstr_reset comes first since
// the later steps use interned names as keys and values, and the main dict must be filled before
// any code is run in it.
void zn_init(void) {
    qstr_reset();
    // ZN_OBJ_NULL means that nothing is pending. An exception left from an earlier run would
    // otherwise surface in the new program.
    ZN_STATE_THREAD(zn_pending_exception) = ZN_OBJ_NULL;

    // Both exception objects live inside the state, so they exist without a heap allocation at the
    // moment they are wanted.
    zn_obj_exception_initialize0(&ZN_STATE_VM(zn_kbd_exception), &zn_type_KeyboardInterrupt);
    zn_obj_exception_initialize0(&ZN_STATE_VM(zn_reload_exception), &zn_type_ReloadException);

    ZN_STATE_VM(zn_optimise_value) = 0;

    dict_init(&ZN_STATE_VM(zn_loaded_modules_dict), 3);
    dict_init(&ZN_STATE_VM(dict_main), 1);
    // The adding lookup returns the entry itself, new or old, so the value can be written through
    // the result. This gives the main module its __name__ of "__main__", which the usual script
    // test compares against.
    zn_map_lookup(&ZN_STATE_VM(dict_main).map, ZN_OBJ_NEW_QSTR(ZN_QSTR___name__), ZN_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value =
        ZN_OBJ_NEW_QSTR(ZN_QSTR___main__);
    // At module level locals and globals are one and the same dict. zn_load_name relies on
    // comparing these two pointers, so equal contents in two separate dicts would cost a second
    // search.
    zn_locals_set(&ZN_STATE_VM(dict_main));
    zn_globals_set(&ZN_STATE_VM(dict_main));

    // Null means no override: load_builtin and zn_load_build_class then skip that step and go
    // directly to the built-in definitions.
    ZN_STATE_VM(zn_module_builtins_override_dict) = nullptr;
    ZN_STATE_VM(asyncio_context) = ZN_OBJ_NULL;

    // sys.path starts as [""]; the supervisor appends "/" and "/lib".
    zn_obj_t empty = ZN_OBJ_NEW_QSTR(ZN_QSTR_);
    ZN_STATE_VM(sys_mutable)[0] = zn_obj_new_list(1, &empty);
    zn_obj_list_init(&ZN_STATE_VM(zn_sys_argv_obj), 0);
}

void zn_deinit(void) {
    // Nothing to do: the supervisor discards the heap and the Python stack.
}

// ---- Names ----

// A name missing from the globals: the builtins override dict, then the builtins.
static zn_obj_t load_builtin(qstr qst);

// Shared by zn_load_name and zn_load_global, so that a module-level name costs one call.
static inline zn_obj_t load_global(qstr qst) {
    // The dict is searched on each load and no entry is cached here, so a global that is rebound
    // or deleted is seen by the very next load.
    zn_map_elem_t *elem = zn_map_find_qstr(&ZN_STATE_THREAD(dict_globals)->map, qst);
    if (ZN_LIKELY(elem != nullptr)) {
        return elem->value;
    }
    return load_builtin(qst);
}

// Searches locals, then globals, then the builtins, and raises NameError from load_builtin when
// all of them miss. The result is the stored object itself, not a copy.
zn_obj_t zn_load_name(qstr qst) {
    zn_obj_dict_t *locals = ZN_STATE_THREAD(dict_locals);
    // With locals and globals the same dict, as in module code, a first search here would only be
    // repeated by load_global, so it is skipped. In a class body the two differ and the local
    // entry wins.
    if (locals != ZN_STATE_THREAD(dict_globals)) {
        zn_map_elem_t *elem = zn_map_find_qstr(&locals->map, qst);
        if (elem != nullptr) {
            return elem->value;
        }
    }
    return load_global(qst);
}

zn_obj_t zn_load_global(qstr qst) {
    return load_global(qst);
}

static zn_obj_t load_builtin(qstr qst) {
    zn_map_elem_t *elem;
    // The override is looked up before the fixed builtins, so a program can replace a builtin such
    // as print without the constant table being written. A name missing from the override still
    // falls through to the table.
    zn_obj_dict_t *override = ZN_STATE_VM(zn_module_builtins_override_dict);
    if (override != nullptr) {
        elem = zn_map_find_qstr(&override->map, qst);
        if (elem != nullptr) {
            return elem->value;
        }
    }
    elem = zn_map_find_qstr(&zn_module_builtins.globals->map, qst);
    if (elem == nullptr) {
        zn_raise_msg_varg(&zn_type_NameError, ZN_ERROR_TEXT("name '%q' isn't defined"), qst);
    }
    return elem->value;
}

// Unlike an ordinary name load this ignores locals and globals: only the override dict can replace
// the class builder. Its fallback is a constant object, so there is no NameError path.
zn_obj_t zn_load_build_class(void) {
    zn_obj_dict_t *override = ZN_STATE_VM(zn_module_builtins_override_dict);
    if (override != nullptr) {
        zn_map_elem_t *elem = zn_map_find_qstr(&override->map, ZN_QSTR___build_class__);
        if (elem != nullptr) {
            return elem->value;
        }
    }
    return ZN_OBJ_FROM_PTR(&zn_builtin___build_class___obj);
}

static inline void dict_store_qstr(zn_obj_dict_t *dict, qstr qst, zn_obj_t obj) {
    // Adds the key if it is missing and returns its entry, so one search serves both a new name
    // and a rebinding. The value must be written at once, before anything else can read the fresh
    // entry.
    zn_map_elem_t *elem = zn_map_lookup_qstr_add(&dict->map, ZN_OBJ_NEW_QSTR(qst));
    if (ZN_UNLIKELY(elem == nullptr)) {
        // Only a constant (fixed) dict refuses an entry.
        zn_ensure_not_fixed(dict);
    }
    elem->value = obj;
}

static void dict_delete_qstr(zn_obj_dict_t *dict, qstr qst) {
    // The check comes before the lookup here, unlike in dict_store_qstr, because the lookup itself
    // removes the entry. Deleting from a constant dict is thus refused whether or not the name
    // exists.
    zn_ensure_not_fixed(dict);
    if (zn_map_lookup(&dict->map, ZN_OBJ_NEW_QSTR(qst), ZN_MAP_LOOKUP_REMOVE_IF_FOUND) == nullptr) {
        // The missing name becomes the argument of the KeyError. Both delete functions report it
        // this way, for locals and for globals.
        zn_raise_type_arg(&zn_type_KeyError, ZN_OBJ_NEW_QSTR(qst));
    }
}

void zn_store_name(qstr qst, zn_obj_t obj) { dict_store_qstr(ZN_STATE_THREAD(dict_locals), qst, obj); }
void zn_store_global(qstr qst, zn_obj_t obj) { dict_store_qstr(ZN_STATE_THREAD(dict_globals), qst, obj); }
void zn_delete_name(qstr qst) { dict_delete_qstr(ZN_STATE_THREAD(dict_locals), qst); }
void zn_delete_global(qstr qst) { dict_delete_qstr(ZN_STATE_THREAD(dict_globals), qst); }

// ---- Unary operations ----

ZN_NORETURN static void raise_unsupported_unary(zn_unary_op_t op, const char *type_name) {
    // The type name is a C string, so the small-int path can pass "int" directly without looking
    // up a type. The operator appears under its special method name from the table.
    zn_raise_TypeError_varg(ZN_ERROR_TEXT("unsupported type for %q: '%s'"), static_cast<qstr>(zn_unary_op_method_name[op]),
                            type_name);
}

// True when the type's binary_op slot is the one of str and bytes: its objects are zn_obj_str_t.
static inline bool type_is_str_like(const zn_obj_type_t *type) {
    return ZN_OBJ_TYPE_HAS_SLOT(type, binary_op) && ZN_OBJ_TYPE_GET_SLOT(type, binary_op) == zn_obj_str_binary_op;
}

// Tries the truth test, then small ints, then string hashes, then the type's own slot, and last a
// default per operator. The three MAYBE operators may return ZN_OBJ_NULL for "no such conversion",
// which callers must test for; other unsupported operators raise TypeError.
zn_obj_t zn_unary_op(zn_unary_op_t op, zn_obj_t arg) {
    if (op == ZN_UNARY_OP_NOT) {
        return zn_obj_new_bool(!zn_obj_is_true(arg));
    }
    if (zn_obj_is_small_int(arg)) {
        zn_int_t val = ZN_OBJ_SMALL_INT_VALUE(arg);
        switch (op) {
            case ZN_UNARY_OP_BOOL:
                return zn_obj_new_bool(val != 0);
            // A small int is its own hash, so hash(5) is 5, and the same word also answers unary
            // plus and conversion to int.
            case ZN_UNARY_OP_HASH:
            case ZN_UNARY_OP_POSITIVE:
            case ZN_UNARY_OP_INT_MAYBE:
                return arg;
            case ZN_UNARY_OP_ABS:
                if (val >= 0) {
                    return arg;
                }
                // A negative value needs exactly the negation below, including its range check:
                // abs(-7) arrives there with -7 and leaves as 7.
                [[fallthrough]];
            case ZN_UNARY_OP_NEGATIVE:
                // Only -(-2^30) leaves the small-int range.
                if (ZN_UNLIKELY(val == ZN_SMALL_INT_MIN)) {
                    // The positive counterpart, 2^30, still fits the machine word, so negating is
                    // well defined; only the tagged form has no room for it.
                    return zn_obj_new_int(-val);
                }
                return ZN_OBJ_NEW_SMALL_INT(-val);
            case ZN_UNARY_OP_INVERT:
                // Inverting cannot leave the small range, as ~v is -v - 1: the lowest value -2^30
                // becomes 2^30 - 1, which is the highest.
                return ZN_OBJ_NEW_SMALL_INT(~val);
            case ZN_UNARY_OP_FLOAT_MAYBE:
            case ZN_UNARY_OP_COMPLEX_MAYBE:
                return ZN_OBJ_NULL;
            default:
                raise_unsupported_unary(op, "int");
        }
    }
    if (op == ZN_UNARY_OP_HASH) {
        // An interned string is a tagged word and not a zn_obj_str_t, so it must be dealt with
        // before the pointer is followed. Its hash comes from the intern table.
        if (zn_obj_is_qstr(arg)) {
            return ZN_OBJ_NEW_SMALL_INT(static_cast<zn_int_t>(qstr_hash(ZN_OBJ_QSTR_VALUE(arg))));
        }
        if (zn_obj_is_obj(arg) && type_is_str_like(zn_obj_get_type(arg))) {
            zn_obj_str_t *str = static_cast<zn_obj_str_t *>(ZN_OBJ_TO_PTR(arg));
            size_t h = str->hash;
            // Zero stands for a hash not yet computed, so it is worked out on demand.
            if (h == 0) {
                h = zn_obj_str_compute_hash(str);
            }
            return ZN_OBJ_NEW_SMALL_INT(static_cast<zn_int_t>(h));
        }
    }
    const zn_obj_type_t *type = zn_obj_get_type(arg);
    // A slot may decline an operator by returning ZN_OBJ_NULL. For a hash that means TypeError
    // below: the identity hash is given only to types without the slot, so a type that defines
    // operators but refuses to hash stays unhashable.
    if (ZN_OBJ_TYPE_HAS_SLOT(type, unary_op)) {
        zn_obj_t result = ZN_OBJ_TYPE_GET_SLOT(type, unary_op)(op, arg);
        if (result != ZN_OBJ_NULL) {
            return result;
        }
    } else if (op == ZN_UNARY_OP_HASH) {
        // Identity hash for types that know no operations at all.
        return ZN_OBJ_NEW_SMALL_INT(static_cast<zn_int_t>(zn_obj_word(arg)));
    }
    switch (op) {
        case ZN_UNARY_OP_BOOL:
            // An object whose type offers no truth test counts as true, as Python defines it.
            return zn_const_true;
        case ZN_UNARY_OP_INT_MAYBE:
        case ZN_UNARY_OP_FLOAT_MAYBE:
        case ZN_UNARY_OP_COMPLEX_MAYBE:
            return ZN_OBJ_NULL;
        default:
            raise_unsupported_unary(op, qstr_str(type->name));
    }
}

// ---- Binary operations ----

ZN_NORETURN static void raise_unsupported_binary(zn_binary_op_t op, qstr lhs_type, qstr rhs_type) {
    zn_raise_TypeError_varg(ZN_ERROR_TEXT("unsupported types for %q: '%q', '%q'"),
                            static_cast<qstr>(zn_binary_op_method_name[op]), lhs_type, rhs_type);
}

ZN_NORETURN static void raise_negative_shift(void) {
    // Raised for both shift directions before the count is used, since shifting a machine word by
    // a negative count is undefined in C++.
    zn_raise_ValueError(ZN_ERROR_TEXT("negative shift count"));
}

// Small-int result of a machine-word value, a big int when it leaves the 31-bit range.
static inline zn_obj_t small_int_result(zn_int_t v) {
    if (ZN_LIKELY(ZN_SMALL_INT_FITS(v))) {
        // The tagged form has one bit less than the word: 2^30 - 1 is stored in the object word,
        // while 2^30 takes the call below.
        return ZN_OBJ_NEW_SMALL_INT(v);
    }
    return zn_obj_new_int(v);
}

// Continue an operation of two small ints with big ints: lhs becomes an int object.
static zn_obj_t small_int_promote(zn_binary_op_t op, zn_int_t lhs, zn_obj_t rhs) {
    // Callers pass the original left operand, not a partial result, so the big-int code redoes the
    // whole operation. A multiplication that has already wrapped therefore cannot leak into the
    // answer.
    return zn_obj_int_binary_op(op, zn_obj_new_int_from_ll(lhs), rhs);
}

// Both operands small ints.
static zn_obj_t small_int_binary_op(zn_binary_op_t op, zn_obj_t lhs, zn_obj_t rhs) {
    zn_int_t lhs_val = ZN_OBJ_SMALL_INT_VALUE(lhs);
    zn_int_t rhs_val = ZN_OBJ_SMALL_INT_VALUE(rhs);
    // In-place operations of two small ints are their plain forms.
    if (op >= ZN_BINARY_OP_INPLACE_OR && op <= ZN_BINARY_OP_INPLACE_POWER) {
        // The plain, in-place and reflected operators sit in three runs of the enum with the same
        // inner order, so a constant offset maps one to the other. Inserting an operator in one
        // run alone would shift the mapping of those after it.
        op = static_cast<zn_binary_op_t>(op + (ZN_BINARY_OP_OR - ZN_BINARY_OP_INPLACE_OR));
    }
    switch (op) {
        case ZN_BINARY_OP_LESS:
            return zn_obj_new_bool(lhs_val < rhs_val);
        case ZN_BINARY_OP_MORE:
            return zn_obj_new_bool(lhs_val > rhs_val);
        case ZN_BINARY_OP_LESS_EQUAL:
            return zn_obj_new_bool(lhs_val <= rhs_val);
        case ZN_BINARY_OP_MORE_EQUAL:
            return zn_obj_new_bool(lhs_val >= rhs_val);
        case ZN_BINARY_OP_EQUAL:
        case ZN_BINARY_OP_IS:
            // Equal small ints have identical tagged words, so comparing the words answers both
            // equality and identity without decoding.
            return zn_obj_new_bool(lhs == rhs);
        case ZN_BINARY_OP_NOT_EQUAL:
            return zn_obj_new_bool(lhs != rhs);
        case ZN_BINARY_OP_OR:
            // The tag bit survives or and and of the words.
            return zn_obj_from_word(zn_obj_word(lhs) | zn_obj_word(rhs));
        case ZN_BINARY_OP_AND:
            return zn_obj_from_word(zn_obj_word(lhs) & zn_obj_word(rhs));
        case ZN_BINARY_OP_XOR:
            // Xor goes through the decoded values: the tag bits of the two words are equal and
            // would cancel, leaving something that no longer reads as a small int.
            return ZN_OBJ_NEW_SMALL_INT(lhs_val ^ rhs_val);
        case ZN_BINARY_OP_ADD:
            return small_int_result(lhs_val + rhs_val); // |sum| < 2^31: no machine overflow
        case ZN_BINARY_OP_SUBTRACT:
            return small_int_result(lhs_val - rhs_val);
        case ZN_BINARY_OP_MULTIPLY: {
            // Widened before multiplying, as two factors near 2^30 give about 2^60, far beyond a
            // 32-bit word but well inside 64 bits.
            long long product = static_cast<long long>(lhs_val) * rhs_val;
            if (ZN_LIKELY(product >= ZN_SMALL_INT_MIN && product <= ZN_SMALL_INT_MAX)) {
                return ZN_OBJ_NEW_SMALL_INT(static_cast<zn_int_t>(product));
            }
            return zn_obj_new_int_from_ll(product); // outside the small range: a big int
        }
        case ZN_BINARY_OP_LSHIFT:
            if (rhs_val < 0) {
                raise_negative_shift();
            }
            // Shifting the limits right instead of the value left tests for overflow without
            // causing it. For a count of 28 the upper limit becomes 3: 3 << 28 passes, while 4 <<
            // 28 is 2^30 and takes the wider path. The unsigned cast keeps the shift of a negative
            // value defined.
            if (rhs_val <= 31 && lhs_val >= (ZN_SMALL_INT_MIN >> rhs_val) && lhs_val <= (ZN_SMALL_INT_MAX >> rhs_val)) {
                return small_int_result(static_cast<zn_int_t>(static_cast<zn_uint_t>(lhs_val) << rhs_val));
            }
            if (rhs_val <= 32) {
                // |lhs| <= 2^30: the value fits 63 bits, and it left the small range.
                return zn_obj_new_int_from_ll(static_cast<long long>(static_cast<unsigned long long>(static_cast<long long>(lhs_val)) << rhs_val));
            }
            return small_int_promote(op, lhs_val, rhs);
        case ZN_BINARY_OP_RSHIFT:
            if (rhs_val < 0) {
                raise_negative_shift();
            }
            // Counts beyond 31 are clamped, because a shift by the word's width or more is
            // undefined. The outcome is the same as for an unlimited shift: 5 >> 100 gives 0 and
            // -5 >> 100 gives -1.
            return ZN_OBJ_NEW_SMALL_INT(lhs_val >> (rhs_val > 31 ? 31 : rhs_val));
        case ZN_BINARY_OP_FLOOR_DIVIDE:
            if (rhs_val == 0) {
                zn_raise_ZeroDivisionError();
            }
            // Only -2^30 // -1 leaves the small range, with a quotient of 2^30, so the range check
            // is needed here. The remainder below is smaller in size than the divisor and can be
            // tagged without one.
            return small_int_result(zn_small_int_floor_divide(lhs_val, rhs_val));
        case ZN_BINARY_OP_MODULO:
            if (rhs_val == 0) {
                zn_raise_ZeroDivisionError();
            }
            return ZN_OBJ_NEW_SMALL_INT(zn_small_int_modulo(lhs_val, rhs_val));
        case ZN_BINARY_OP_DIVMOD: {
            if (rhs_val == 0) {
                zn_raise_ZeroDivisionError();
            }
            zn_obj_t items[2] = {small_int_result(zn_small_int_floor_divide(lhs_val, rhs_val)),
                                 ZN_OBJ_NEW_SMALL_INT(zn_small_int_modulo(lhs_val, rhs_val))};
            return zn_obj_new_tuple(2, items);
        }
        case ZN_BINARY_OP_TRUE_DIVIDE:
            if (rhs_val == 0) {
                zn_raise_ZeroDivisionError();
            }
            return zn_obj_new_float(static_cast<zn_float_t>(lhs_val) / static_cast<zn_float_t>(rhs_val));
        case ZN_BINARY_OP_POWER: {
            if (rhs_val < 0) {
                // A negative exponent gives a fraction in general, so 2 ** -1 is handed to the
                // float code with the base converted.
                return zn_obj_float_binary_op(op, static_cast<zn_float_t>(lhs_val), rhs);
            }
            zn_int_t ans = 1;
            zn_int_t base = lhs_val;
            zn_int_t exp = rhs_val;
            // Square and multiply, one exponent bit per round. For 3 ** 5: ans becomes 3, base
            // goes 9 then 81, and the last bit gives 3 * 81 = 243. An exponent of zero skips the
            // loop and leaves 1, also for 0 ** 0.
            while (exp > 0) {
                if ((exp & 1) && __builtin_mul_overflow(ans, base, &ans)) {
                    return small_int_promote(op, lhs_val, rhs);
                }
                exp >>= 1;
                // Leaving here avoids one squaring too many. For 2 ** 16 the answer 65536 is ready
                // at this point, but squaring base again would give 2^32, overflow a 32-bit word
                // and force a needless big-int computation.
                if (exp == 0) {
                    break;
                }
                if (__builtin_mul_overflow(base, base, &base)) {
                    return small_int_promote(op, lhs_val, rhs);
                }
            }
            return small_int_result(ans);
        }
        case ZN_BINARY_OP_IN:
            // Named as the containment test it stands for.
            raise_unsupported_binary(ZN_BINARY_OP_CONTAINS, ZN_QSTR_int, ZN_QSTR_int);
        default:
            if (op >= ZN_BINARY_OP_REVERSE_OR && op <= ZN_BINARY_OP_REVERSE_POWER) {
                // A reflected operation (an int subclass's native int on the right of an int):
                // the plain one with the operands swapped.
                return small_int_binary_op(static_cast<zn_binary_op_t>(op - (ZN_BINARY_OP_REVERSE_OR - ZN_BINARY_OP_OR)), rhs, lhs);
            }
            raise_unsupported_binary(op, ZN_QSTR_int, ZN_QSTR_int);
    }
}

static zn_obj_t exception_match(zn_obj_t lhs, zn_obj_t rhs) {
    // Accepts a single exception class or a tuple of them, the forms an except clause allows.
    // Anything else raises TypeError instead of counting as no match.
    if (zn_obj_is_exception_type(rhs)) {
        return zn_obj_new_bool(zn_obj_exception_match(lhs, rhs));
    }
    if (zn_obj_is_type(rhs, &zn_type_tuple)) {
        const zn_obj_tuple_t *tuple = static_cast<const zn_obj_tuple_t *>(ZN_OBJ_TO_PTR(rhs));
        for (size_t i = 0; i < tuple->len; i++) {
            zn_obj_t item = tuple->items[i];
            // Items are checked only as they are reached: an earlier match returns before a later
            // invalid entry is noticed. A nested tuple is not an exception type and is refused,
            // and an empty tuple matches nothing.
            if (!zn_obj_is_exception_type(item)) {
                raise_unsupported_binary(ZN_BINARY_OP_EXCEPTION_MATCH, zn_obj_get_type_qstr(lhs), zn_obj_get_type_qstr(item));
            }
            if (zn_obj_exception_match(lhs, item)) {
                return zn_const_true;
            }
        }
        return zn_const_false;
    }
    raise_unsupported_binary(ZN_BINARY_OP_EXCEPTION_MATCH, zn_obj_get_type_qstr(lhs), zn_obj_get_type_qstr(rhs));
}

// Ordered from cheap to general: small ints, other ints, equality and identity, int with float or
// complex, then the type slots. Each stage either answers, raises or leaves the operands to the
// next, so the special operators must be answered before the slot loop sees them.
zn_obj_t zn_binary_op(zn_binary_op_t op, zn_obj_t lhs, zn_obj_t rhs) {
    // Two small ints first: the hottest case, answered without any memory access.
    if (zn_obj_is_small_int(lhs)) {
        if (ZN_LIKELY(zn_obj_is_small_int(rhs))) {
            return small_int_binary_op(op, lhs, rhs);
        }
    }
    // Ints of either kind go straight to the int operators (NULL: not an int operator, and the
    // general dispatch below reports or redirects it).
    if (zn_obj_is_int(lhs) && zn_obj_is_int(rhs) && op != ZN_BINARY_OP_IN && op != ZN_BINARY_OP_IS &&
        op != ZN_BINARY_OP_EXCEPTION_MATCH) {
        zn_obj_t result = zn_obj_int_binary_op(op, lhs, rhs);
        if (result != ZN_OBJ_NULL) {
            return result;
        }
    }
    if (op == ZN_BINARY_OP_EQUAL || op == ZN_BINARY_OP_NOT_EQUAL) {
        return zn_obj_equal_not_equal(op, lhs, rhs);
    }
    // Identity is a comparison of the object words and consults no type, so a class cannot
    // redefine it.
    if (op == ZN_BINARY_OP_IS) {
        return zn_obj_new_bool(lhs == rhs);
    }
    if (op == ZN_BINARY_OP_EXCEPTION_MATCH) {
        return exception_match(lhs, rhs);
    }
    if (zn_obj_is_small_int(lhs)) {
        zn_float_t lhs_val = static_cast<zn_float_t>(ZN_OBJ_SMALL_INT_VALUE(lhs));
        zn_obj_t result = ZN_OBJ_NULL;
        // An int is immutable: its in-place operations are the plain ones.
        if (op >= ZN_BINARY_OP_INPLACE_OR && op <= ZN_BINARY_OP_INPLACE_POWER) {
            op = static_cast<zn_binary_op_t>(op + (ZN_BINARY_OP_OR - ZN_BINARY_OP_INPLACE_OR));
        }
        bool handled = false;
        // EQUAL has been answered above, so this range test leaves only the four orderings.
        // Rounding would matter: 16777217 becomes 16777216.0 in single precision, and 16777217 >
        // 16777216.0 would wrongly be false.
        if (zn_obj_is_float(rhs) && op <= ZN_BINARY_OP_MORE_EQUAL) {
            // An ordering: exact, the int not rounded to single precision first (as with the
            // int on the right).
            return zn_obj_int_compare_float(op, lhs, zn_obj_float_get(rhs));
        }
        if (zn_obj_is_float(rhs)) {
            result = zn_obj_float_binary_op(op, lhs_val, rhs);
            handled = true;
        } else if (zn_obj_is_type(rhs, &zn_type_complex)) {
            // The complex object comes first and the int follows as its real and imaginary parts,
            // the latter 0. The call therefore has the operands in a different argument order from
            // the float case.
            result = zn_obj_complex_binary_op(op, rhs, lhs_val, 0);
            handled = true;
        }
        if (handled) {
            if (result == ZN_OBJ_NULL) {
                raise_unsupported_binary(op, ZN_QSTR_int, zn_obj_get_type_qstr(rhs));
            }
            return result;
        }
    }

    // General dispatch through lhs's type, with the in-place and reflected fallbacks.
    if (op == ZN_BINARY_OP_IN) {
        // "x in c" is written with the item on the left, but it is the container's type that must
        // answer, so the operands change places. From here on lhs is the container.
        op = ZN_BINARY_OP_CONTAINS;
        zn_obj_t t = lhs;
        lhs = rhs;
        rhs = t;
    }
    // At most three rounds. For a += b: the in-place add on a's type, then the plain add on a's
    // type, then the reflected add on b's type with the operands swapped. ZN_OBJ_NULL from a slot,
    // or no slot at all, moves on to the next form.
    for (;;) {
        const zn_obj_type_t *type = zn_obj_get_type(lhs);
        if (ZN_OBJ_TYPE_HAS_SLOT(type, binary_op)) {
            zn_obj_t result = ZN_OBJ_TYPE_GET_SLOT(type, binary_op)(op, lhs, rhs);
            if (result != ZN_OBJ_NULL) {
                return result;
            }
        }
        if (op >= ZN_BINARY_OP_INPLACE_OR && op <= ZN_BINARY_OP_INPLACE_POWER) {
            op = static_cast<zn_binary_op_t>(op + (ZN_BINARY_OP_OR - ZN_BINARY_OP_INPLACE_OR));
            continue;
        }
        if (op >= ZN_BINARY_OP_OR && op <= ZN_BINARY_OP_POWER) {
            op = static_cast<zn_binary_op_t>(op + (ZN_BINARY_OP_REVERSE_OR - ZN_BINARY_OP_OR));
            zn_obj_t t = lhs;
            lhs = rhs;
            rhs = t;
            continue;
        }
        break;
    }
    if (op >= ZN_BINARY_OP_REVERSE_OR && op <= ZN_BINARY_OP_REVERSE_POWER) {
        // Report the operation as written.
        op = static_cast<zn_binary_op_t>(op - (ZN_BINARY_OP_REVERSE_OR - ZN_BINARY_OP_OR));
        // The reflected round left the operands swapped, so they are put back for the message to
        // name the types in source order. An operation that began as in-place is reported under
        // its plain name.
        zn_obj_t t = lhs;
        lhs = rhs;
        rhs = t;
    }
    if (op == ZN_BINARY_OP_CONTAINS) {
        // Containment by iteration; the iterator lives in a buffer on this frame.
        zn_obj_iter_buf_t iter_buf;
        // A container that is not iterable either raises TypeError here, so containment does not
        // get to the raise at the end. The search stops at the first equal item, and on an endless
        // iterator without a match it does not return.
        zn_obj_t iterable = zn_getiter(lhs, &iter_buf);
        zn_obj_t item;
        while ((item = zn_iternext(iterable)) != ZN_OBJ_NULL) {
            if (zn_obj_equal(item, rhs)) {
                return zn_const_true;
            }
        }
        return zn_const_false;
    }
    raise_unsupported_binary(op, zn_obj_get_type_qstr(lhs), zn_obj_get_type_qstr(rhs));
}

// ---- Iteration ----

zn_fun_1_t type_get_iternext(const zn_obj_type_t *type) {
    // What the slot holds depends on the type's iteration flags: an iternext function, a pair of
    // functions, or just a getiter. Null is returned for the last kind and for a missing slot.
    const zn_type_slot_value_t *slot = zn_type_slot(type, ZN_SLOT_iter);
    if (slot == nullptr) {
        return nullptr;
    }
    switch (type->flags & ZN_TYPE_FLAG_ITER_MASK) {
        case ZN_TYPE_FLAG_ITER_NEXT:
        case ZN_TYPE_FLAG_ITER_STREAM: // the slot holds the stream's line reader
            return slot->iternext;
        case ZN_TYPE_FLAG_ITER_PAIR:
            return slot->iter_custom->iternext;
        default:
            return nullptr;
    }
}

// The iterator may be built inside iter_buf, so a caller passing a buffer on its frame must not
// let the iterator outlive that frame. With a null buffer one is taken from the heap when needed,
// and the iterator may be kept.
zn_obj_t zn_getiter(zn_obj_t o_in, zn_obj_iter_buf_t *iter_buf) {
    const zn_obj_type_t *type = zn_obj_get_type(o_in);
    // Kinds 1 and 3 (both have the ITER_NEXT bit): the object is its own iterator.
    if (type->flags & ZN_TYPE_FLAG_ITER_NEXT) {
        return o_in;
    }
    const zn_type_slot_value_t *slot = zn_type_slot(type, ZN_SLOT_iter);
    if (slot != nullptr) {
        zn_getiter_fun_t getiter =
            (type->flags & ZN_TYPE_FLAG_ITER_MASK) == ZN_TYPE_FLAG_ITER_PAIR ? slot->iter_custom->getiter : slot->iter;
        if (getiter != nullptr) {
            // The getiter of class instances gets the null passed on, which saves an allocation;
            // the other getiter functions are given real storage.
            if (iter_buf == nullptr && getiter != zn_obj_instance_getiter) {
                iter_buf = m_new_obj(zn_obj_iter_buf_t);
            }
            zn_obj_t iter = getiter(o_in, iter_buf);
            if (iter != ZN_OBJ_NULL) {
                return iter;
            }
        }
    }
    // An object with __getitem__ is iterated by index.
    zn_obj_t dest[2];
    // Also reached when a getiter returned ZN_OBJ_NULL. dest receives the method and its self, and
    // dest[0] stays ZN_OBJ_NULL if there is no such method.
    zn_load_method_maybe(o_in, ZN_QSTR___getitem__, dest);
    if (dest[0] != ZN_OBJ_NULL) {
        if (iter_buf == nullptr) {
            iter_buf = m_new_obj(zn_obj_iter_buf_t);
        }
        return zn_obj_new_getitem_iter(dest, iter_buf);
    }
    zn_raise_TypeError_varg(ZN_ERROR_TEXT("'%q' object isn't iterable"), static_cast<qstr>(type->name));
}

ZN_NORETURN static void raise_not_an_iterator(const zn_obj_type_t *type) {
    zn_raise_TypeError_varg(ZN_ERROR_TEXT("'%q' object isn't an iterator"), static_cast<qstr>(type->name));
}

// A native iterator signals its end with ZN_OBJ_NULL, but a StopIteration raised by a __next__
// method passes through to the caller. Use it where such an exception may travel on; zn_iternext
// absorbs it at the price of an nlr frame.
zn_obj_t zn_iternext_allow_raise(zn_obj_t o_in) {
    const zn_obj_type_t *type = zn_obj_get_type(o_in);
    if (type->flags & ZN_TYPE_FLAG_ITER_MASK) {
        // Cleared before the call so that a return value left by an earlier iteration is not taken
        // for this one's. The flag alone is tested here, so a type that sets an iteration flag
        // must also fill the slot, or a null function is called.
        ZN_STATE_THREAD(stop_iteration_arg) = ZN_OBJ_NULL;
        return type_get_iternext(type)(o_in);
    }
    zn_obj_t dest[2];
    zn_load_method_maybe(o_in, ZN_QSTR___next__, dest);
    if (dest[0] == ZN_OBJ_NULL) {
        raise_not_an_iterator(type);
    }
    return zn_call_method_n_kw(0, 0, dest);
}

zn_obj_t zn_iternext(zn_obj_t o_in) {
    const zn_obj_type_t *type = zn_obj_get_type(o_in);
    if (type == &zn_type_gen_instance) {
        // A generator is resumed directly; the resume checks the machine stack itself.
        ZN_STATE_THREAD(stop_iteration_arg) = ZN_OBJ_NULL;
        return zn_obj_gen_iternext(o_in);
    }
    // Iterators can be nested in one another, each level recursing on the machine stack, so the
    // depth is checked before going further down.
    zn_cstack_check_inline();
    if (type->flags & ZN_TYPE_FLAG_ITER_MASK) {
        ZN_STATE_THREAD(stop_iteration_arg) = ZN_OBJ_NULL;
        return type_get_iternext(type)(o_in);
    }
    zn_obj_t dest[2];
    zn_load_method_maybe(o_in, ZN_QSTR___next__, dest);
    if (dest[0] == ZN_OBJ_NULL) {
        raise_not_an_iterator(type);
    }
    nlr_buf_t nlr;
    // Only the __next__ path needs this guard. On a normal return the nlr frame must be popped
    // before the function is left, since it lives on this stack frame; a jump arrives in the part
    // below, which does not pop it.
    if (nlr_push(&nlr) == 0) {
        zn_obj_t ret = zn_call_method_n_kw(0, 0, dest);
        nlr_pop();
        return ret;
    }
    zn_obj_t exc = static_cast<zn_obj_t>(nlr.ret_val);
    if (zn_obj_exception_match(exc, &zn_type_StopIteration)) {
        // The exception's value is moved to the place where native iterators leave theirs, so a
        // caller finds it the same way for both kinds. Other exceptions are passed on unchanged.
        ZN_STATE_THREAD(stop_iteration_arg) = zn_obj_exception_get_value(exc);
        return ZN_OBJ_NULL;
    }
    nlr_jump(exc);
}

// A send_value of ZN_OBJ_NULL means that throw_value is to be thrown; otherwise the value is sent,
// None being a plain next. The outcome goes to *ret_val and its kind is returned. Exceptions
// raised by the methods called here leave by an nlr jump, not as ZN_VM_RETURN_EXCEPTION.
zn_vm_return_kind_t zn_resume(zn_obj_t self_in, zn_obj_t send_value, zn_obj_t throw_value, zn_obj_t *ret_val) {
    const zn_obj_type_t *type = zn_obj_get_type(self_in);
    if (type == &zn_type_gen_instance || type == &zn_type_coro_instance) {
        return zn_obj_gen_resume(self_in, send_value, throw_value, ret_val);
    }

    if ((type->flags & ZN_TYPE_FLAG_ITER_MASK) && send_value == zn_const_none) {
        ZN_STATE_THREAD(stop_iteration_arg) = ZN_OBJ_NULL;
        zn_obj_t ret = type_get_iternext(type)(self_in);
        if (ret != ZN_OBJ_NULL) {
            *ret_val = ret;
            return ZN_VM_RETURN_YIELD;
        }
        // Read right after the iterator has ended, before another iteration clears it. No value
        // means None, as with a generator that ends without a return statement.
        zn_obj_t arg = ZN_STATE_THREAD(stop_iteration_arg);
        *ret_val = arg == ZN_OBJ_NULL ? zn_const_none : arg;
        return ZN_VM_RETURN_NORMAL;
    }

    zn_obj_t dest[3]; // method, self, argument
    if (send_value == zn_const_none) {
        zn_load_method_maybe(self_in, ZN_QSTR___next__, dest);
        if (dest[0] != ZN_OBJ_NULL) {
            *ret_val = zn_call_method_n_kw(0, 0, dest);
            return ZN_VM_RETURN_YIELD;
        }
    }
    if (send_value != ZN_OBJ_NULL) {
        // Also reached for None when there is no __next__. This lookup is the raising one, so dest
        // needs no test afterwards.
        zn_load_method(self_in, ZN_QSTR_send, dest);
        dest[2] = send_value;
        *ret_val = zn_call_method_n_kw(1, 0, dest);
        return ZN_VM_RETURN_YIELD;
    }

    // A throw.
    if (zn_obj_exception_match(throw_value, &zn_type_GeneratorExit)) {
        // Closing ends the delegate, so the result counts as a normal finish and not as a yield.
        // An object without close is still offered the exception through throw below.
        zn_load_method_maybe(self_in, ZN_QSTR_close, dest);
        if (dest[0] != ZN_OBJ_NULL) {
            *ret_val = zn_call_method_n_kw(0, 0, dest);
            return ZN_VM_RETURN_NORMAL;
        }
    }
    zn_load_method_maybe(self_in, ZN_QSTR_throw, dest);
    if (dest[0] != ZN_OBJ_NULL) {
        dest[2] = throw_value;
        *ret_val = zn_call_method_n_kw(1, 0, dest);
        return ZN_VM_RETURN_YIELD;
    }
    // With no throw method the exception is handed back for the caller to raise. A StopIteration
    // is turned into a RuntimeError, as it would otherwise look like an ordinary end of the
    // iteration.
    if (zn_obj_exception_match(throw_value, &zn_type_StopIteration)) {
        *ret_val = zn_obj_new_exception_msg(&zn_type_RuntimeError, ZN_ERROR_TEXT("generator raised StopIteration"));
    } else {
        *ret_val = zn_make_raise_obj(throw_value);
    }
    return ZN_VM_RETURN_EXCEPTION;
}

zn_obj_t zn_make_stop_iteration(zn_obj_t o) {
    // The end of an iteration that carries a value (a generator's return value).
    ZN_STATE_THREAD(stop_iteration_arg) = o;
    return ZN_OBJ_NULL;
}

// ---- Unpacking ----

ZN_NORETURN static void raise_need_more(size_t n) {
    zn_raise_ValueError_varg(ZN_ERROR_TEXT("need more than %d values to unpack"), static_cast<int>(n));
}

ZN_NORETURN static void raise_too_many(size_t n) {
    zn_raise_ValueError_varg(ZN_ERROR_TEXT("too many values to unpack (expected %d)"), static_cast<int>(n));
}

// The items of an exact tuple or list, or false for anything else.
static inline bool get_tuple_or_list_items(zn_obj_t seq, size_t *len, zn_obj_t **items) {
    // Exact types only: a subclass may define its own __iter__, so it has to go through the
    // iterator. The pointer handed out aliases the object's storage and is good only while the
    // sequence is not resized.
    if (zn_obj_is_type(seq, &zn_type_tuple)) {
        zn_obj_tuple_t *t = static_cast<zn_obj_tuple_t *>(ZN_OBJ_TO_PTR(seq));
        *len = t->len;
        *items = t->items;
        return true;
    }
    if (zn_obj_is_type(seq, &zn_type_list)) {
        zn_obj_list_t *l = static_cast<zn_obj_list_t *>(ZN_OBJ_TO_PTR(seq));
        *len = l->len;
        *items = l->items;
        return true;
    }
    return false;
}

// Items are stored last first: unpacking (a, b, c) puts c in items[0] and a in items[2]. For an
// exact tuple or list the length is checked before anything is written; with an iterator, items
// may be partly filled when an error is raised.
void zn_unpack_sequence(zn_obj_t seq, size_t num, zn_obj_t *items) {
    size_t seq_len;
    zn_obj_t *seq_items;
    if (get_tuple_or_list_items(seq, &seq_len, &seq_items)) {
        if (seq_len < num) {
            raise_need_more(seq_len);
        }
        if (seq_len > num) {
            raise_too_many(num);
        }
        for (size_t i = 0; i < num; i++) {
            items[i] = seq_items[num - 1 - i];
        }
        return;
    }
    zn_obj_iter_buf_t iter_buf;
    zn_obj_t iterable = zn_getiter(seq, &iter_buf);
    for (size_t i = 0; i < num; i++) {
        zn_obj_t item = zn_iternext(iterable);
        if (item == ZN_OBJ_NULL) {
            raise_need_more(i);
        }
        items[num - 1 - i] = item;
    }
    // One extra item is requested to detect a surplus. Such an item is consumed and lost, but an
    // endless iterator is refused at once instead of being drained.
    if (zn_iternext(iterable) != ZN_OBJ_NULL) {
        raise_too_many(num);
    }
}

// The low byte of num_in counts the names before the starred one, the next byte those after it.
// For a, *b, c = (1, 2, 3, 4) num_in is 0x101 and items becomes 4, [2, 3], 1: last name first,
// with the list at index num_right.
void zn_unpack_ex(zn_obj_t seq, size_t num_in, zn_obj_t *items) {
    size_t num_left = num_in & 0xff;
    size_t num_right = (num_in >> 8) & 0xff;
    size_t seq_len;
    zn_obj_t *seq_items;
    if (get_tuple_or_list_items(seq, &seq_len, &seq_items)) {
        if (seq_len < num_left + num_right) {
            raise_need_more(seq_len);
        }
        for (size_t i = 0; i < num_right; i++) {
            items[i] = seq_items[seq_len - 1 - i];
        }
        // The list may be allocated while seq_items still points into seq (kept alive by seq).
        items[num_right] = zn_obj_new_list(seq_len - num_left - num_right, seq_items + num_left);
        for (size_t i = 0; i < num_left; i++) {
            items[num_right + 1 + i] = seq_items[num_left - 1 - i];
        }
        return;
    }
    zn_obj_iter_buf_t iter_buf;
    zn_obj_t iterable = zn_getiter(seq, &iter_buf);
    for (size_t i = 0; i < num_left; i++) {
        zn_obj_t item = zn_iternext(iterable);
        if (item == ZN_OBJ_NULL) {
            raise_need_more(i);
        }
        items[num_left + num_right - i] = item;
    }
    // The number of items left is unknown, so all of them are collected and the trailing names are
    // then taken off the end. An endless iterator does not finish here.
    zn_obj_t rest_in = zn_obj_new_list(0, nullptr);
    zn_obj_t item;
    while ((item = zn_iternext(iterable)) != ZN_OBJ_NULL) {
        zn_obj_list_append(rest_in, item);
    }
    zn_obj_list_t *rest = static_cast<zn_obj_list_t *>(ZN_OBJ_TO_PTR(rest_in));
    if (rest->len < num_right) {
        raise_need_more(num_left);
    }
    size_t rest_len = rest->len;
    for (size_t i = 0; i < num_right; i++) {
        // For a rest of [2, 3, 4] and one trailing name, 4 moves to items[0] and the list shrinks
        // to [2, 3]. The storage is kept, so the vacated slot must be cleared or the collector
        // could keep its object alive.
        items[i] = rest->items[rest_len - 1 - i];
        rest->items[rest_len - 1 - i] = ZN_OBJ_NULL; // no stale reference past the new length
    }
    rest->len = rest_len - num_right;
    items[num_right] = rest_in;
}

// ---- Jump callbacks ----

void zn_globals_locals_set_from_nlr_jump_callback(void *ctx_in) {
    nlr_jump_callback_node_globals_locals_t *ctx = static_cast<nlr_jump_callback_node_globals_locals_t *>(ctx_in);
    // Puts back the pair of dicts saved in the context, so code that switched modules cannot leave
    // the wrong names in force when it is left by a jump.
    zn_globals_set(ctx->globals);
    zn_locals_set(ctx->locals);
}

void zn_call_function_1_from_nlr_jump_callback(void *ctx_in) {
    nlr_jump_callback_node_call_function_1_t *ctx = static_cast<nlr_jump_callback_node_call_function_1_t *>(ctx_in);
    // The result is discarded. An exception raised by the function is not caught here.
    zn_call_function_1(ctx->func, ctx->arg);
}
