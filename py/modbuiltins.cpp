// The builtins module: the last scope of every name lookup.
#include "py/builtin.h"
#include "py/objdict.h"
#include "py/objexcept.h"
#include "py/objint.h"
#include "py/objlist.h"
#include "py/objmodule.h"
#include "py/objstr.h"
#include "py/objtype.h"
#include "py/runtime.h"
#include "py/stream.h"
#include "shared/readline/readline.h"

#include <math.h>

// __build_class__(body, name, *bases): runs the class body with a fresh dict as its locals.
static zn_obj_t zn_builtin___build_class__(size_t n_args, const zn_obj_t *args) {
    // The body fills this dict by running with it as its locals. The same dict is later handed to
    // the metaclass as the namespace of the new class, so names bound in the body become class
    // attributes.
    zn_obj_t class_locals = zn_obj_new_dict(0);
    // The caller's locals are saved before the switch on the next line, since afterwards the fresh
    // dict is what zn_locals_get returns.
    zn_obj_dict_t *old_locals = zn_locals_get();
    zn_locals_set(static_cast<zn_obj_dict_t *>(ZN_OBJ_TO_PTR(class_locals)));
    // The previous locals come back also when the body raises.
    nlr_jump_callback_node_globals_locals_t ctx;
    // The callback restores globals and locals together, so the current globals are recorded too
    // although this function does not change them.
    ctx.globals = zn_globals_get();
    ctx.locals = old_locals;
    nlr_push_jump_callback(&ctx.callback, zn_globals_locals_set_from_nlr_jump_callback);
    zn_obj_t cell = zn_call_function_0(args[0]);
    // Passing true also runs the callback on the normal path, so the caller's locals are back
    // before the metaclass is called. Without that, code run by the metaclass would see the class
    // dict as its locals.
    nlr_pop_jump_callback(true);

    // The metaclass is type without bases, else the class of the first base.
    zn_obj_t meta;
    // Two arguments mean body and name alone, so args[2] exists just in the other branch. For
    // class B(A) the arguments are body, "B", A, and the metaclass is the type of A.
    if (n_args == 2) {
        meta = ZN_OBJ_FROM_PTR(&zn_type_type);
    } else {
        meta = ZN_OBJ_FROM_PTR(zn_obj_get_type(args[2]));
    }
    // These are the three arguments of type(name, bases, dict). The registration demands at least
    // two arguments, so n_args - 2 cannot wrap; with no bases it is 0 and the tuple is empty.
    zn_obj_t meta_args[3];
    meta_args[0] = args[1];
    meta_args[1] = zn_obj_new_tuple(n_args - 2, args + 2);
    meta_args[2] = class_locals;
    zn_obj_t new_class = zn_call_function_n_kw(meta, 3, 0, meta_args);
    // A class that uses __class__ gets itself stored in the cell the body returned.
    if (zn_obj_is_type(cell, &zn_type_cell)) {
        // The cell can be filled no earlier than here, because the class does not exist until the
        // metaclass returns. Methods that captured the cell see the class through it from now on.
        // A body that returns something other than a cell has its result ignored.
        static_cast<zn_obj_cell_t *>(ZN_OBJ_TO_PTR(cell))->obj = new_class;
    }
    return new_class;
}
ZN_DEFINE_CONST_FUN_OBJ_VAR(zn_builtin___build_class___obj, 2, zn_builtin___build_class__);

// Goes through the general unary operator, so the operand decides what its absolute value is and
// no type is tested here.
static zn_obj_t zn_builtin_abs(zn_obj_t o_in) { return zn_unary_op(ZN_UNARY_OP_ABS, o_in); }
ZN_DEFINE_CONST_FUN_OBJ_1(zn_builtin_abs_obj, zn_builtin_abs);

// Stops at the first false item and leaves the rest of the iterator unread. An empty iterable
// never enters the loop body and gives True.
static zn_obj_t zn_builtin_all(zn_obj_t o_in) {
    // Stack space offered to zn_getiter for the iterator's state. The iterator may live in it, so
    // it must not be kept after this function returns; the same holds for the other iter_buf
    // variables here.
    zn_obj_iter_buf_t iter_buf;
    zn_obj_t iterable = zn_getiter(o_in, &iter_buf);
    zn_obj_t item;
    while ((item = zn_iternext(iterable)) != ZN_OBJ_NULL) {
        if (!zn_obj_is_true(item)) {
            return zn_const_false;
        }
    }
    return zn_const_true;
}
ZN_DEFINE_CONST_FUN_OBJ_1(zn_builtin_all_obj, zn_builtin_all);

// The mirror of all: the first true item ends the loop, and an empty iterable gives False.
static zn_obj_t zn_builtin_any(zn_obj_t o_in) {
    zn_obj_iter_buf_t iter_buf;
    zn_obj_t iterable = zn_getiter(o_in, &iter_buf);
    zn_obj_t item;
    while ((item = zn_iternext(iterable)) != ZN_OBJ_NULL) {
        if (zn_obj_is_true(item)) {
            return zn_const_true;
        }
    }
    return zn_const_false;
}
ZN_DEFINE_CONST_FUN_OBJ_1(zn_builtin_any_obj, zn_builtin_any);

// Equivalent to "{:#b}".format(o_in). args[0] is the format string, standing where the method
// expects its self, and args[1] is the value; 5 gives "0b101".
static zn_obj_t zn_builtin_bin(zn_obj_t o_in) {
    zn_obj_t args[] = {ZN_OBJ_NEW_QSTR(ZN_QSTR__brace_open__colon__hash_b_brace_close_), o_in};
    return zn_obj_str_format(ZN_ARRAY_SIZE(args), args, nullptr);
}
ZN_DEFINE_CONST_FUN_OBJ_1(zn_builtin_bin_obj, zn_builtin_bin);

static zn_obj_t zn_builtin_callable(zn_obj_t o_in) { return zn_obj_new_bool(zn_obj_is_callable(o_in)); }
ZN_DEFINE_CONST_FUN_OBJ_1(zn_builtin_callable_obj, zn_builtin_callable);

static zn_obj_t zn_builtin_chr(zn_obj_t o_in) {
    // The cast to unsigned lets one comparison reject both ends of the range: -1 becomes the
    // largest word value, which is above 0x10ffff.
    zn_uint_t c = static_cast<zn_uint_t>(zn_obj_get_int(o_in));
    if (c > 0x10ffff) {
        zn_raise_ValueError(ZN_ERROR_TEXT("char not in range(0x110000)"));
    }
    vstr_t vstr;
    // Four bytes are enough because a code point up to 0x10ffff takes at most four in UTF-8, so
    // the range check above must come first. The buffer is fixed and cannot grow.
    char buf[4];
    vstr_init_fixed_buf(&vstr, sizeof(buf), buf);
    vstr_add_char(&vstr, static_cast<uint32_t>(c));
    // The length is passed because buf holds no terminator: chr(0x20ac) fills three bytes, and
    // chr(0) is one zero byte that must still count as a character.
    return zn_obj_new_str_via_qstr(buf, vstr.len);
}
ZN_DEFINE_CONST_FUN_OBJ_1(zn_builtin_chr_obj, zn_builtin_chr);

// Without an argument the result is the keys of the current locals. With one, names are found by
// trying to load them from the object, so the list follows the numbering of the interned strings
// and is not sorted.
static zn_obj_t zn_builtin_dir(size_t n_args, const zn_obj_t *args) {
    zn_obj_t dir = zn_obj_new_list(0, nullptr);
    if (n_args == 0) {
        // The names of the current locals.
        zn_map_t *map = &zn_locals_get()->map;
        // The table is walked by its capacity, not by its count of entries, because filled slots
        // may have empty ones between them.
        for (size_t i = 0; i < map->alloc; i++) {
            if (zn_map_slot_is_filled(map, i)) {
                zn_obj_list_append(dir, map->table[i].key);
            }
        }
        return dir;
    }
    // Every interned string that loads as an attribute, unless the object has its own __dir__.
    // Every pool, the constant one included: the newest pool's numbers end the range.
    const qstr_pool_t *last = ZN_STATE_VM(last_pool);
    // total_prev_len counts the strings of the older pools, so adding the newest pool's own length
    // gives the end of the numbering. It is read once: strings interned while the loop runs are
    // not tried.
    size_t n_qstr = last->total_prev_len + last->len;
    for (size_t i = 2; i < n_qstr; i++) {
        zn_obj_t dest[2];
        zn_load_method_protected(args[0], i, dest, true);
        if (dest[0] != ZN_OBJ_NULL) {
            // A non-null dest[1] means that __dir__ was found as a method with its self. Its
            // result then replaces the whole list, and the names gathered so far are dropped.
            if (i == ZN_QSTR___dir__ && dest[1] != ZN_OBJ_NULL) {
                return zn_call_method_n_kw(0, 0, dest);
            }
            zn_obj_list_append(dir, ZN_OBJ_NEW_QSTR(i));
        }
    }
    return dir;
}
ZN_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(zn_builtin_dir_obj, 0, 1, zn_builtin_dir);

static zn_obj_t zn_builtin_divmod(zn_obj_t o1_in, zn_obj_t o2_in) { return zn_binary_op(ZN_BINARY_OP_DIVMOD, o1_in, o2_in); }
ZN_DEFINE_CONST_FUN_OBJ_2(zn_builtin_divmod_obj, zn_builtin_divmod);

static zn_obj_t zn_builtin_hash(zn_obj_t o_in) { return zn_unary_op(ZN_UNARY_OP_HASH, o_in); }
ZN_DEFINE_CONST_FUN_OBJ_1(zn_builtin_hash_obj, zn_builtin_hash);

// Equivalent to "%#x" % o_in, where the # asks for the prefix: 255 gives "0xff".
static zn_obj_t zn_builtin_hex(zn_obj_t o_in) {
    return zn_obj_str_modulo(ZN_OBJ_NEW_QSTR(ZN_QSTR__percent__hash_x), o_in);
}
ZN_DEFINE_CONST_FUN_OBJ_1(zn_builtin_hex_obj, zn_builtin_hex);

// The same route as hex with the octal format, so 8 gives "0o10".
static zn_obj_t zn_builtin_oct(zn_obj_t o_in) {
    return zn_obj_str_modulo(ZN_OBJ_NEW_QSTR(ZN_QSTR__percent__hash_o), o_in);
}
ZN_DEFINE_CONST_FUN_OBJ_1(zn_builtin_oct_obj, zn_builtin_oct);

// No stack buffer is offered here, unlike in the loops above: the iterator is returned to the
// caller and must outlive this call.
static zn_obj_t zn_builtin_iter(zn_obj_t o_in) { return zn_getiter(o_in, nullptr); }
ZN_DEFINE_CONST_FUN_OBJ_1(zn_builtin_iter_obj, zn_builtin_iter);

// Shared by max and min, which differ just in op: "more" for max, "less" for min. A candidate
// replaces the best when op holds strictly between its key and the best key, so ties keep the
// earlier one. The key function is called once per candidate, and the candidate itself is
// returned, not its key.
static zn_obj_t min_max(size_t n_args, const zn_obj_t *args, zn_map_t *kwargs, zn_binary_op_t op) {
    zn_map_elem_t *key_elem = kwargs != nullptr ? zn_map_lookup(kwargs, ZN_OBJ_NEW_QSTR(ZN_QSTR_key), ZN_MAP_LOOKUP) : nullptr;
    zn_map_elem_t *default_elem = nullptr;
    zn_obj_t key_fn = key_elem == nullptr ? ZN_OBJ_NULL : key_elem->value;
    // key=None means the same as no key argument: the candidates are compared directly.
    if (key_fn == zn_const_none) {
        key_fn = ZN_OBJ_NULL;
    }
    if (n_args == 1) {
        // One iterable: among equal keys the first wins.
        zn_obj_iter_buf_t iter_buf;
        zn_obj_t iterable = zn_getiter(args[0], &iter_buf);
        // best_obj doubles as the mark for "nothing seen yet": the first item is taken without a
        // comparison, as best_key is still null then. With min([3, 1, 2], key=lambda x: -x) the
        // keys are -3, -1 and -2, so 3 is taken first and stays.
        zn_obj_t best_key = ZN_OBJ_NULL;
        zn_obj_t best_obj = ZN_OBJ_NULL;
        zn_obj_t item;
        while ((item = zn_iternext(iterable)) != ZN_OBJ_NULL) {
            zn_obj_t key = key_fn == ZN_OBJ_NULL ? item : zn_call_function_1(key_fn, item);
            if (best_obj == ZN_OBJ_NULL || zn_binary_op(op, key, best_key) == zn_const_true) {
                best_key = key;
                best_obj = item;
            }
        }
        if (best_obj == ZN_OBJ_NULL) {
            // The default is looked up just for an empty iterable and is returned as it is,
            // without passing through the key function.
            default_elem = kwargs != nullptr ? zn_map_lookup(kwargs, ZN_OBJ_NEW_QSTR(ZN_QSTR_default), ZN_MAP_LOOKUP) : nullptr;
            if (default_elem != nullptr) {
                best_obj = default_elem->value;
            } else {
                zn_raise_ValueError(ZN_ERROR_TEXT("arg is an empty sequence"));
            }
        }
        return best_obj;
    }
    // Several arguments: they are the candidates.
    zn_obj_t best_obj = args[0];
    // The first argument seeds the search, so the loop starts at index 1. Here n_args is at least
    // 2, as both registrations require one argument and the single-argument case has returned.
    zn_obj_t best_key = key_fn == ZN_OBJ_NULL ? best_obj : zn_call_function_1(key_fn, best_obj);
    for (size_t i = 1; i < n_args; i++) {
        zn_obj_t key = key_fn == ZN_OBJ_NULL ? args[i] : zn_call_function_1(key_fn, args[i]);
        if (zn_binary_op(op, key, best_key) == zn_const_true) {
            best_key = key;
            best_obj = args[i];
        }
    }
    return best_obj;
}

static zn_obj_t zn_builtin_max(size_t n_args, const zn_obj_t *args, zn_map_t *kwargs) {
    return min_max(n_args, args, kwargs, ZN_BINARY_OP_MORE);
}
ZN_DEFINE_CONST_FUN_OBJ_KW(zn_builtin_max_obj, 1, zn_builtin_max);

static zn_obj_t zn_builtin_min(size_t n_args, const zn_obj_t *args, zn_map_t *kwargs) {
    return min_max(n_args, args, kwargs, ZN_BINARY_OP_LESS);
}
ZN_DEFINE_CONST_FUN_OBJ_KW(zn_builtin_min_obj, 1, zn_builtin_min);

static zn_obj_t zn_builtin_next(size_t n_args, const zn_obj_t *args) {
    (void)n_args;
    // This call can report the end in two ways: by raising StopIteration itself or by returning
    // null. The null case is turned into the exception below, so Python code sees the same thing
    // either way.
    zn_obj_t ret = zn_iternext_allow_raise(args[0]);
    if (ret == ZN_OBJ_NULL) {
        // The value that goes with the end of the iteration is left in the thread state, not in
        // the return value. It is shared, so it is read before anything else can iterate.
        zn_raise_StopIteration(ZN_STATE_THREAD(stop_iteration_arg));
    }
    return ret;
}
ZN_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(zn_builtin_next_obj, 1, 1, zn_builtin_next);

// A str is measured in characters and other accepted inputs in bytes, so the two are told apart
// after the data pointer and length have been fetched.
static zn_obj_t zn_builtin_ord(zn_obj_t o_in) {
    size_t len;
    const byte *str;
    if (zn_obj_is_type(o_in, &zn_type_bytearray)) {
        // A bytearray of one byte gives that byte, as bytes does.
        zn_buffer_info_t bufinfo;
        zn_get_buffer_raise(o_in, &bufinfo, ZN_BUFFER_READ);
        str = static_cast<const byte *>(bufinfo.buf);
        len = bufinfo.len;
    } else {
        str = reinterpret_cast<const byte *>(zn_obj_str_get_data(o_in, &len));
    }
    if (zn_obj_is_str(o_in)) {
        // Characters are counted, not bytes: "€" has three bytes but one character and gives 8364.
        size_t charlen = utf8_charlen(str, len);
        if (charlen == 1) {
            return ZN_OBJ_NEW_SMALL_INT(static_cast<zn_int_t>(utf8_get_char(str)));
        }
        // The error text should report what the user sees, so for a str the byte length is
        // replaced by the character count. An empty str arrives here with 0.
        len = charlen;
    } else if (len == 1) {
        return ZN_OBJ_NEW_SMALL_INT(str[0]);
    }
    zn_raise_TypeError_varg(ZN_ERROR_TEXT("ord() expected a character, but string of length %d found"), static_cast<int>(len));
}
ZN_DEFINE_CONST_FUN_OBJ_1(zn_builtin_ord_obj, zn_builtin_ord);

static zn_obj_t zn_builtin_pow(size_t n_args, const zn_obj_t *args) {
    // The third argument is accepted by the registration so that it can be refused with this
    // specific message instead of a general argument-count error.
    if (n_args == 3) {
        zn_raise_NotImplementedError(ZN_ERROR_TEXT("3-arg pow() not supported"));
    }
    return zn_binary_op(ZN_BINARY_OP_POWER, args[0], args[1]);
}
ZN_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(zn_builtin_pow_obj, 2, 3, zn_builtin_pow);

// The positional arguments are the values to print and are not parsed; just the keywords go
// through the argument parser, which is why it is given 0 and a null pointer. print(1, 2) writes
// "1", " ", "2" and "\n" as separate writes; print() writes the end text alone.
static zn_obj_t zn_builtin_print(size_t n_args, const zn_obj_t *pos_args, zn_map_t *kw_args) {
    // These indices select entries of u_args, so their order must match the rows of allowed_args.
    enum { ARG_sep, ARG_end, ARG_flush, ARG_file };
    static const zn_arg_t allowed_args[] = {
        {ZN_QSTR_sep, ZN_ARG_KW_ONLY | ZN_ARG_OBJ, {.u_obj = ZN_ROM_QSTR(ZN_QSTR__space_)}},
        {ZN_QSTR_end, ZN_ARG_KW_ONLY | ZN_ARG_OBJ, {.u_obj = ZN_ROM_QSTR(ZN_QSTR__nl_)}},
        {ZN_QSTR_flush, ZN_ARG_KW_ONLY | ZN_ARG_BOOL, {.u_bool = false}},
        {ZN_QSTR_file, ZN_ARG_KW_ONLY | ZN_ARG_OBJ, {.u_obj = ZN_ROM_PTR(&zn_sys_stdout_obj)}},
    };
    zn_arg_val_t u_args[ZN_ARRAY_SIZE(allowed_args)];
    zn_arg_parse_all(0, nullptr, kw_args, ZN_ARRAY_SIZE(allowed_args), allowed_args, u_args);
    zn_obj_t file = u_args[ARG_file].u_obj;
    // Called for its check: an object that cannot be written to raises here, before any output.
    zn_get_stream_raise(file, ZN_STREAM_OP_WRITE);
    zn_print_t print = {ZN_OBJ_TO_PTR(file), zn_stream_write_adaptor};
    size_t sep_len, end_len;
    // Both texts are fetched before the first write, so a sep or end of a wrong type raises
    // without leaving half a line printed.
    const char *sep_data = zn_obj_str_get_data(u_args[ARG_sep].u_obj, &sep_len);
    const char *end_data = zn_obj_str_get_data(u_args[ARG_end].u_obj, &end_len);
    for (size_t i = 0; i < n_args; i++) {
        if (i > 0) {
            zn_stream_write_adaptor(print.data, sep_data, sep_len);
        }
        zn_obj_print_helper(&print, pos_args[i], PRINT_STR);
    }
    zn_stream_write_adaptor(print.data, end_data, end_len);
    // Flushing is done after the end text, so that it covers the whole line. A failure comes back
    // as an error number and is raised as OSError.
    if (u_args[ARG_flush].u_bool) {
        int error;
        if (zn_stream_flush(file, &error) != 0) {
            zn_raise_OSError(error);
        }
    }
    return zn_const_none;
}
ZN_DEFINE_CONST_FUN_OBJ_KW(zn_builtin_print_obj, 0, zn_builtin_print);

static zn_obj_t zn_builtin___repl_print__(zn_obj_t o) {
    // None is not echoed and leaves the stored last value as it was, so a statement-like call at
    // the prompt does not overwrite it.
    if (o != zn_const_none) {
        zn_obj_print_helper(&zn_sys_stdout_print, o, PRINT_REPR);
        zn_print_str(&zn_sys_stdout_print, "\n");
        // builtins._ holds the last echoed value.
        zn_store_attr(ZN_OBJ_FROM_PTR(&zn_module_builtins), ZN_QSTR__, o);
    }
    return zn_const_none;
}
ZN_DEFINE_CONST_FUN_OBJ_1(zn_builtin___repl_print___obj, zn_builtin___repl_print__);

static zn_obj_t zn_builtin_repr(zn_obj_t o_in) {
    vstr_t vstr;
    zn_print_t print;
    // Connects print to vstr, so that what the print helper writes is appended there. 16 is just
    // the starting capacity.
    vstr_init_print(&vstr, 16, &print);
    zn_obj_print_helper(&print, o_in, PRINT_REPR);
    return zn_obj_new_str_from_utf8_vstr(&vstr);
}
ZN_DEFINE_CONST_FUN_OBJ_1(zn_builtin_repr_obj, zn_builtin_repr);

// Nearest integral value with ties to even, in single precision.
static zn_float_t round_half_even(zn_float_t v) {
    // nearbyintf follows the current rounding mode, which by default is to nearest with ties to
    // even: 2.5 gives 2, 3.5 gives 4. roundf would not do, as it rounds ties away from zero.
    zn_float_t r = nearbyintf(v);
    return r;
}

// Up to this many places an int is rounded by the power of ten directly.
static constexpr int64_t ROUND_INT_PLACES_DIRECT = 20;

// The length of an int's decimal form (its sign included).
static int64_t int_decimal_length(zn_obj_t o) {
    char stack_buf[48];
    char *buf = stack_buf;
    size_t buf_size = sizeof(stack_buf);
    size_t fmt_size = 0;
    // The formatter takes the buffer by address and may replace it with a larger one from the
    // heap. The text itself is not used, just the length left in fmt_size.
    zn_obj_int_formatted(&buf, &buf_size, &fmt_size, o, 10, nullptr, 'a', 0);
    // Freed just when the pointer has changed: the stack buffer does not belong to the heap and
    // must not be passed to m_free.
    if (buf != stack_buf) {
        m_free(buf);
    }
    return static_cast<int64_t>(fmt_size);
}

// Ints stay ints and are computed with object arithmetic, so big ones lose no digits. Other
// numbers go through a single-precision float, and give an int when the number of places is left
// out and a float or the unchanged argument when it is given.
static zn_obj_t zn_builtin_round(size_t n_args, const zn_obj_t *args) {
    zn_obj_t o_in = args[0];
    if (zn_obj_is_int(o_in)) {
        if (n_args <= 1) {
            return o_in;
        }
        zn_int_t num_dig = zn_obj_get_int(args[1]);
        // An int has no digits after the point, so zero or more places change nothing.
        if (num_dig >= 0) {
            return o_in;
        }
        // -n taken in a wider type, as n may be the int minimum.
        int64_t places = -static_cast<int64_t>(num_dig);
        // The limit of 20 is tested first, so the decimal length is computed just for large
        // requests. The shortcut avoids building an enormous power of ten. The comparison must be
        // strict: with as many places as digits the int can still round up, as 7 does to 10 for
        // one place.
        if (places > ROUND_INT_PLACES_DIRECT && places > int_decimal_length(o_in)) {
            // m = 10 ** places has more digits than the int: it rounds to 0 (never a tie).
            return ZN_OBJ_NEW_SMALL_INT(0);
        }
        // Round to a multiple of m = 10 ** -n, ties to even.
        zn_obj_t mult = zn_binary_op(ZN_BINARY_OP_POWER, ZN_OBJ_NEW_SMALL_INT(10), zn_obj_new_int(static_cast<zn_int_t>(places)));
        // The halving is exact, because places is at least 1 here and ten to such a power is even.
        // Comparing against an exact half is what makes a tie recognisable.
        zn_obj_t half_mult = zn_binary_op(ZN_BINARY_OP_FLOOR_DIVIDE, mult, ZN_OBJ_NEW_SMALL_INT(2));
        // With Python's floored modulo the remainder lies from 0 up to mult, also for negative
        // ints, so rounded is the multiple at or below the value. For -25 and mult 10 the
        // remainder is 5 and rounded is -30.
        zn_obj_t modulo = zn_binary_op(ZN_BINARY_OP_MODULO, o_in, mult);
        zn_obj_t rounded = zn_binary_op(ZN_BINARY_OP_SUBTRACT, o_in, modulo);
        if (zn_obj_is_true(zn_binary_op(ZN_BINARY_OP_MORE, half_mult, modulo))) {
            return rounded;
        }
        if (zn_obj_is_true(zn_binary_op(ZN_BINARY_OP_MORE, modulo, half_mult))) {
            return zn_binary_op(ZN_BINARY_OP_ADD, rounded, mult);
        }
        // Reached just on a tie. The quotient tells whether the lower multiple is even: 25 gives
        // 2, so 20 stays; 35 gives 3, which is odd, so 30 becomes 40; -25 gives -3, so -30 becomes
        // -20.
        zn_obj_t floor = zn_binary_op(ZN_BINARY_OP_FLOOR_DIVIDE, o_in, mult);
        if (zn_obj_is_true(zn_binary_op(ZN_BINARY_OP_AND, floor, ZN_OBJ_NEW_SMALL_INT(1)))) {
            return zn_binary_op(ZN_BINARY_OP_ADD, rounded, mult);
        }
        return rounded;
    }
    zn_float_t val = zn_obj_get_float(o_in);
    if (n_args > 1) {
        zn_int_t num_dig = zn_obj_get_int(args[1]);
        // Scaling moves the wanted digit to the units place, and the division below moves it back.
        // For 1.25 and one place, 12.5 rounds to the even 12 and the result is 1.2. A negative
        // number of places gives a scale below 1.
        zn_float_t mult = powf(10.0f, static_cast<zn_float_t>(num_dig));
        // Must come before the underflow test, which would turn a NaN into a zero.
        if (isnan(val)) {
            return o_in;
        }
        // A scale that overflows leaves the value as it is; one that underflows gives a signed zero.
        if (mult == 0.0f) {
            return zn_obj_new_float(signbit(val) ? -0.0f : 0.0f);
        }
        zn_float_t scaled = val * mult;
        // The scale is tested on its own as well, because zero times infinity is NaN, which
        // isinf(scaled) would not catch. Ten to the power 39 already exceeds single precision, so
        // round(0.0, 39) returns its argument here.
        if (isinf(mult) || isinf(scaled)) {
            return o_in;
        }
        return zn_obj_new_float(round_half_even(scaled) / mult);
    }
    return zn_obj_new_int_from_float(round_half_even(val));
}
ZN_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(zn_builtin_round_obj, 1, 2, zn_builtin_round);

static zn_obj_t zn_builtin_sum(size_t n_args, const zn_obj_t *args) {
    // The start value is 0 unless given, and it is the result when the iterable is empty.
    zn_obj_t value = n_args == 1 ? ZN_OBJ_NEW_SMALL_INT(0) : args[1];
    zn_obj_iter_buf_t iter_buf;
    zn_obj_t iterable = zn_getiter(args[0], &iter_buf);
    zn_obj_t item;
    while ((item = zn_iternext(iterable)) != ZN_OBJ_NULL) {
        // Uses plain addition, not the in-place form, so a mutable start value is not asked to
        // change: sum([[1], [2]], []) builds new lists. The first step adds the first item to the
        // start value, so those two must be addable.
        value = zn_binary_op(ZN_BINARY_OP_ADD, value, item);
    }
    return value;
}
ZN_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(zn_builtin_sum_obj, 1, 2, zn_builtin_sum);

static zn_obj_t zn_builtin_sorted(size_t n_args, const zn_obj_t *args, zn_map_t *kwargs) {
    // n_args counts positional arguments alone; the options for sorting arrive in kwargs and are
    // passed on to the list's sort unchanged.
    if (n_args > 1) {
        zn_raise_TypeError(ZN_ERROR_TEXT("must use keyword argument for key function"));
    }
    // The items are copied into a fresh list, so any iterable is accepted and the caller's object
    // keeps its order.
    zn_obj_t self = zn_obj_new_list(0, nullptr);
    zn_obj_list_extend(self, args[0]);
    // The list sort takes its arguments as a method does, with self first, hence the count of 1
    // and the address of self as the array.
    zn_obj_list_sort(1, &self, kwargs);
    return self;
}
ZN_DEFINE_CONST_FUN_OBJ_KW(zn_builtin_sorted_obj, 1, zn_builtin_sorted);

static zn_obj_t zn_builtin_getattr(size_t n_args, const zn_obj_t *args) {
    // Attributes are looked up by interned-string number, so the name is converted first. That
    // also happens when the attribute turns out to be missing.
    qstr attr = zn_obj_str_get_qstr(args[1]);
    zn_obj_t dest[2];
    if (n_args > 2) {
        // With a default, an AttributeError gives the default.
        zn_load_method_protected(args[0], attr, dest, false);
        if (dest[0] == ZN_OBJ_NULL) {
            return args[2];
        }
    } else {
        // Without a default the unprotected load is used, so a missing attribute raises to the
        // caller.
        zn_load_method(args[0], attr, dest);
    }
    // A method is loaded as a pair, the function in dest[0] and its self in dest[1]. A caller of
    // getattr needs one value, so the pair is joined into a bound method; a plain attribute leaves
    // dest[1] null and is returned directly.
    if (dest[1] != ZN_OBJ_NULL) {
        return zn_obj_new_bound_meth(dest[0], dest[1]);
    }
    return dest[0];
}
ZN_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(zn_builtin_getattr_obj, 2, 3, zn_builtin_getattr);

static zn_obj_t zn_builtin_setattr(zn_obj_t base, zn_obj_t attr, zn_obj_t value) {
    zn_store_attr(base, zn_obj_str_get_qstr(attr), value);
    return zn_const_none;
}
ZN_DEFINE_CONST_FUN_OBJ_3(zn_builtin_setattr_obj, zn_builtin_setattr);

// Deleting is a store of the null object, which no Python value can be, so it cannot be confused
// with assigning None.
static zn_obj_t zn_builtin_delattr(zn_obj_t obj, zn_obj_t attr) { return zn_builtin_setattr(obj, attr, ZN_OBJ_NULL); }
ZN_DEFINE_CONST_FUN_OBJ_2(zn_builtin_delattr_obj, zn_builtin_delattr);

static zn_obj_t zn_builtin_hasattr(zn_obj_t object_in, zn_obj_t attr_in) {
    qstr attr = zn_obj_str_get_qstr(attr_in);
    zn_obj_t dest[2];
    // The same protected load as getattr with a default. The attribute is really fetched, and a
    // non-null dest[0] means found, whether it is a plain value or a method.
    zn_load_method_protected(object_in, attr, dest, false);
    return zn_obj_new_bool(dest[0] != ZN_OBJ_NULL);
}
ZN_DEFINE_CONST_FUN_OBJ_2(zn_builtin_hasattr_obj, zn_builtin_hasattr);

// The returned object is the dict in use, not a copy, so writing to it changes the globals
// themselves. locals hands out its dict in the same way.
static zn_obj_t zn_builtin_globals(void) { return ZN_OBJ_FROM_PTR(zn_globals_get()); }
ZN_DEFINE_CONST_FUN_OBJ_0(zn_builtin_globals_obj, zn_builtin_globals);

static zn_obj_t zn_builtin_locals(void) { return ZN_OBJ_FROM_PTR(zn_locals_get()); }
ZN_DEFINE_CONST_FUN_OBJ_0(zn_builtin_locals_obj, zn_builtin_locals);

static zn_obj_t zn_builtin_id(zn_obj_t o_in) { return zn_obj_id(o_in); }
ZN_DEFINE_CONST_FUN_OBJ_1(zn_builtin_id_obj, zn_builtin_id);

static zn_obj_t zn_builtin_len(zn_obj_t o_in) { return zn_obj_len(o_in); }
ZN_DEFINE_CONST_FUN_OBJ_1(zn_builtin_len_obj, zn_builtin_len);

// input([prompt]): the prompt goes to standard output, the line comes from the line editor.
static zn_obj_t zn_builtin_input(size_t n_args, const zn_obj_t *args) {
    if (n_args == 1) {
        // Printed in its str form, so the prompt may be an object of another type than str.
        zn_obj_print_helper(&zn_sys_stdout_print, args[0], PRINT_STR);
    }
    vstr_t line;
    vstr_init(&line, 16);
    int ret = readline(&line, "");
    // Tested first and without regard to the line: an interrupt discards whatever was typed.
    if (ret == CHAR_CTRL_C) {
        zn_raise_msg(&zn_type_KeyboardInterrupt, nullptr);
    }
    // End of input counts just on an empty line. If text was already typed, it is returned as a
    // normal line instead.
    if (line.len == 0 && ret == CHAR_CTRL_D) {
        zn_raise_msg(&zn_type_EOFError, nullptr);
    }
    return zn_obj_new_str_from_vstr(&line);
}
ZN_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(zn_builtin_input_obj, 0, 1, zn_builtin_input);

// ---- help ----

static void help_print_info_about_object(zn_obj_t name_o, zn_obj_t value) {
    zn_print_str(&zn_sys_stdout_print, "  ");
    zn_obj_print_helper(&zn_sys_stdout_print, name_o, PRINT_STR);
    zn_print_str(&zn_sys_stdout_print, " -- ");
    zn_obj_print_helper(&zn_sys_stdout_print, value, PRINT_STR);
    zn_print_str(&zn_sys_stdout_print, "\n");
}

// Appends just the keys. It is called once for each module map, so one list collects the names of
// both before they are sorted together.
static void help_add_modules(zn_obj_t list, const zn_map_t *map) {
    for (size_t i = 0; i < map->alloc; i++) {
        if (zn_map_slot_is_filled(map, i)) {
            zn_obj_list_append(list, map->table[i].key);
        }
    }
}

static void help_print_modules(void) {
    zn_obj_t list = zn_obj_new_list(0, nullptr);
    help_add_modules(list, &zn_builtin_module_map);
    help_add_modules(list, &zn_builtin_extensible_module_map);
    zn_obj_list_sort(1, &list, nullptr);
    size_t len;
    zn_obj_t *items;
    // items is used as the list's own array, so the list must not be changed while the table is
    // printed.
    zn_obj_list_get(list, &len, &items);
    // Four columns filled top to bottom, each padded to the next multiple of 18.
    const size_t columns = 4;
    // Rounded up, so that a partly filled last column gets its row: 10 names give 3 rows, and the
    // first row shows entries 0, 3, 6 and 9. An empty list gives 0 rows.
    size_t rows = (len + columns - 1) / columns;
    for (size_t r = 0; r < rows; r++) {
        size_t col_pos = 0;
        for (size_t c = 0; c < columns; c++) {
            size_t i = r + c * rows;
            // Later columns have still higher indices, so the row ends here: with 10 names, row 1
            // shows 1, 4 and 7 and stops at 10.
            if (i >= len) {
                break;
            }
            size_t l;
            const char *s = zn_obj_str_get_data(items[i], &l);
            zn_print_strn(&zn_sys_stdout_print, s, l, 0, ' ', 0);
            col_pos += l;
            // True for the fourth column or when the next column has no entry in this row. It
            // keeps trailing spaces off the end of the line.
            bool last = c + 1 == columns || r + (c + 1) * rows >= len;
            if (!last) {
                // Strictly beyond the current position, so neighbouring names never touch:
                // position 5 goes to 18, and 18 itself goes to 36.
                size_t next = (col_pos / 18 + 1) * 18;
                while (col_pos < next) {
                    zn_print_str(&zn_sys_stdout_print, " ");
                    col_pos++;
                }
            }
        }
        zn_print_str(&zn_sys_stdout_print, "\n");
    }
    serial_write_compressed(ZN_ERROR_TEXT("Plus any modules on the filesystem\r\n"));
}

static zn_obj_t zn_builtin_help(size_t n_args, const zn_obj_t *args) {
    if (n_args == 0) {
        zn_cprintf(&zn_sys_stdout_print, ZN_ERROR_TEXT("Welcome to Plenwick Velvane %s!\r\n\r\nVisit velvane.org for more information.\r\n\r\nTo list built-in modules type `help(\"modules\")`.\r\n"),
                   "10.4.0-alpha.2");
        return zn_const_none;
    }
    zn_obj_t obj = args[0];
    // Compares the object word with that of the interned string, not the characters, so the topic
    // is recognised by identity.
    if (obj == ZN_OBJ_NEW_QSTR(ZN_QSTR_modules)) {
        help_print_modules();
        return zn_const_none;
    }
    zn_print_str(&zn_sys_stdout_print, "object ");
    zn_obj_print_helper(&zn_sys_stdout_print, obj, PRINT_STR);
    zn_printf(&zn_sys_stdout_print, " is of type %q\r\n", zn_obj_get_type_qstr(obj));
    // Stays null for a type without a locals dict; then the heading line above is the whole
    // output.
    const zn_map_t *map = nullptr;
    if (zn_obj_is_type(obj, &zn_type_module)) {
        map = &static_cast<zn_obj_module_t *>(ZN_OBJ_TO_PTR(obj))->globals->map;
    } else {
        // A type passed directly describes itself; for another object its type is used. So
        // help(str) and help("abc") list the same members.
        const zn_obj_type_t *type = zn_obj_is_type(obj, &zn_type_type) ? static_cast<const zn_obj_type_t *>(ZN_OBJ_TO_PTR(obj))
                                                                        : zn_obj_get_type(obj);
        // Just this type's own dict is listed; base types are not walked, so inherited members do
        // not appear.
        if (ZN_OBJ_TYPE_HAS_SLOT(type, locals_dict)) {
            map = &ZN_OBJ_TYPE_GET_SLOT(type, locals_dict)->map;
        }
    }
    if (map != nullptr) {
        for (size_t i = 0; i < map->alloc; i++) {
            if (zn_map_slot_is_filled(map, i)) {
                help_print_info_about_object(map->table[i].key, map->table[i].value);
            }
        }
    }
    return zn_const_none;
}
ZN_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(zn_builtin_help_obj, 0, 1, zn_builtin_help);

// ---- The module table ----

static const zn_rom_map_elem_t zn_module_builtins_globals_table[] = {
    {ZN_ROM_QSTR(ZN_QSTR___name__), ZN_ROM_QSTR(ZN_QSTR_builtins)},
    {ZN_ROM_QSTR(ZN_QSTR___build_class__), ZN_ROM_PTR(&zn_builtin___build_class___obj)},
    {ZN_ROM_QSTR(ZN_QSTR___import__), ZN_ROM_PTR(&zn_builtin___import___obj)},
    {ZN_ROM_QSTR(ZN_QSTR___repl_print__), ZN_ROM_PTR(&zn_builtin___repl_print___obj)},

    // Classes.
    {ZN_ROM_QSTR(ZN_QSTR_bool), ZN_ROM_PTR(&zn_type_bool)},
    {ZN_ROM_QSTR(ZN_QSTR_bytes), ZN_ROM_PTR(&zn_type_bytes)},
    {ZN_ROM_QSTR(ZN_QSTR_bytearray), ZN_ROM_PTR(&zn_type_bytearray)},
    {ZN_ROM_QSTR(ZN_QSTR_complex), ZN_ROM_PTR(&zn_type_complex)},
    {ZN_ROM_QSTR(ZN_QSTR_dict), ZN_ROM_PTR(&zn_type_dict)},
    {ZN_ROM_QSTR(ZN_QSTR_enumerate), ZN_ROM_PTR(&zn_type_enumerate)},
    {ZN_ROM_QSTR(ZN_QSTR_filter), ZN_ROM_PTR(&zn_type_filter)},
    {ZN_ROM_QSTR(ZN_QSTR_float), ZN_ROM_PTR(&zn_type_float)},
    {ZN_ROM_QSTR(ZN_QSTR_frozenset), ZN_ROM_PTR(&zn_type_frozenset)},
    {ZN_ROM_QSTR(ZN_QSTR_int), ZN_ROM_PTR(&zn_type_int)},
    {ZN_ROM_QSTR(ZN_QSTR_list), ZN_ROM_PTR(&zn_type_list)},
    {ZN_ROM_QSTR(ZN_QSTR_map), ZN_ROM_PTR(&zn_type_map)},
    {ZN_ROM_QSTR(ZN_QSTR_memoryview), ZN_ROM_PTR(&zn_type_memoryview)},
    {ZN_ROM_QSTR(ZN_QSTR_object), ZN_ROM_PTR(&zn_type_object)},
    {ZN_ROM_QSTR(ZN_QSTR_property), ZN_ROM_PTR(&zn_type_property)},
    {ZN_ROM_QSTR(ZN_QSTR_range), ZN_ROM_PTR(&zn_type_range)},
    {ZN_ROM_QSTR(ZN_QSTR_reversed), ZN_ROM_PTR(&zn_type_reversed)},
    {ZN_ROM_QSTR(ZN_QSTR_set), ZN_ROM_PTR(&zn_type_set)},
    {ZN_ROM_QSTR(ZN_QSTR_slice), ZN_ROM_PTR(&zn_type_slice)},
    {ZN_ROM_QSTR(ZN_QSTR_str), ZN_ROM_PTR(&zn_type_str)},
    {ZN_ROM_QSTR(ZN_QSTR_super), ZN_ROM_PTR(&zn_type_super)},
    {ZN_ROM_QSTR(ZN_QSTR_tuple), ZN_ROM_PTR(&zn_type_tuple)},
    {ZN_ROM_QSTR(ZN_QSTR_type), ZN_ROM_PTR(&zn_type_type)},
    {ZN_ROM_QSTR(ZN_QSTR_zip), ZN_ROM_PTR(&zn_type_zip)},
    {ZN_ROM_QSTR(ZN_QSTR_classmethod), ZN_ROM_PTR(&zn_type_classmethod)},
    {ZN_ROM_QSTR(ZN_QSTR_staticmethod), ZN_ROM_PTR(&zn_type_staticmethod)},

    // Constants.
    {ZN_ROM_QSTR(ZN_QSTR_Ellipsis), ZN_ROM_PTR(&zn_const_ellipsis_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_NotImplemented), ZN_ROM_PTR(&zn_const_notimplemented_obj)},

    // Functions.
    {ZN_ROM_QSTR(ZN_QSTR_abs), ZN_ROM_PTR(&zn_builtin_abs_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_all), ZN_ROM_PTR(&zn_builtin_all_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_any), ZN_ROM_PTR(&zn_builtin_any_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_bin), ZN_ROM_PTR(&zn_builtin_bin_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_callable), ZN_ROM_PTR(&zn_builtin_callable_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_compile), ZN_ROM_PTR(&zn_builtin_compile_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_chr), ZN_ROM_PTR(&zn_builtin_chr_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_delattr), ZN_ROM_PTR(&zn_builtin_delattr_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_dir), ZN_ROM_PTR(&zn_builtin_dir_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_divmod), ZN_ROM_PTR(&zn_builtin_divmod_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_eval), ZN_ROM_PTR(&zn_builtin_eval_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_exec), ZN_ROM_PTR(&zn_builtin_exec_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_getattr), ZN_ROM_PTR(&zn_builtin_getattr_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_setattr), ZN_ROM_PTR(&zn_builtin_setattr_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_globals), ZN_ROM_PTR(&zn_builtin_globals_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_hasattr), ZN_ROM_PTR(&zn_builtin_hasattr_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_hash), ZN_ROM_PTR(&zn_builtin_hash_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_help), ZN_ROM_PTR(&zn_builtin_help_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_hex), ZN_ROM_PTR(&zn_builtin_hex_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_id), ZN_ROM_PTR(&zn_builtin_id_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_input), ZN_ROM_PTR(&zn_builtin_input_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_isinstance), ZN_ROM_PTR(&zn_builtin_isinstance_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_issubclass), ZN_ROM_PTR(&zn_builtin_issubclass_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_iter), ZN_ROM_PTR(&zn_builtin_iter_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_len), ZN_ROM_PTR(&zn_builtin_len_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_locals), ZN_ROM_PTR(&zn_builtin_locals_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_max), ZN_ROM_PTR(&zn_builtin_max_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_min), ZN_ROM_PTR(&zn_builtin_min_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_next), ZN_ROM_PTR(&zn_builtin_next_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_oct), ZN_ROM_PTR(&zn_builtin_oct_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_open), ZN_ROM_PTR(&zn_builtin_open_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_ord), ZN_ROM_PTR(&zn_builtin_ord_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_pow), ZN_ROM_PTR(&zn_builtin_pow_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_print), ZN_ROM_PTR(&zn_builtin_print_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_repr), ZN_ROM_PTR(&zn_builtin_repr_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_round), ZN_ROM_PTR(&zn_builtin_round_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_sorted), ZN_ROM_PTR(&zn_builtin_sorted_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_sum), ZN_ROM_PTR(&zn_builtin_sum_obj)},

    // Exception classes.
    {ZN_ROM_QSTR(ZN_QSTR_BaseException), ZN_ROM_PTR(&zn_type_BaseException)},
    {ZN_ROM_QSTR(ZN_QSTR_ArithmeticError), ZN_ROM_PTR(&zn_type_ArithmeticError)},
    {ZN_ROM_QSTR(ZN_QSTR_AssertionError), ZN_ROM_PTR(&zn_type_AssertionError)},
    {ZN_ROM_QSTR(ZN_QSTR_AttributeError), ZN_ROM_PTR(&zn_type_AttributeError)},
    {ZN_ROM_QSTR(ZN_QSTR_EOFError), ZN_ROM_PTR(&zn_type_EOFError)},
    {ZN_ROM_QSTR(ZN_QSTR_Exception), ZN_ROM_PTR(&zn_type_Exception)},
    {ZN_ROM_QSTR(ZN_QSTR_GeneratorExit), ZN_ROM_PTR(&zn_type_GeneratorExit)},
    {ZN_ROM_QSTR(ZN_QSTR_ImportError), ZN_ROM_PTR(&zn_type_ImportError)},
    {ZN_ROM_QSTR(ZN_QSTR_IndentationError), ZN_ROM_PTR(&zn_type_IndentationError)},
    {ZN_ROM_QSTR(ZN_QSTR_IndexError), ZN_ROM_PTR(&zn_type_IndexError)},
    {ZN_ROM_QSTR(ZN_QSTR_KeyboardInterrupt), ZN_ROM_PTR(&zn_type_KeyboardInterrupt)},
    {ZN_ROM_QSTR(ZN_QSTR_ReloadException), ZN_ROM_PTR(&zn_type_ReloadException)},
    {ZN_ROM_QSTR(ZN_QSTR_KeyError), ZN_ROM_PTR(&zn_type_KeyError)},
    {ZN_ROM_QSTR(ZN_QSTR_LookupError), ZN_ROM_PTR(&zn_type_LookupError)},
    {ZN_ROM_QSTR(ZN_QSTR_MemoryError), ZN_ROM_PTR(&zn_type_MemoryError)},
    {ZN_ROM_QSTR(ZN_QSTR_NameError), ZN_ROM_PTR(&zn_type_NameError)},
    {ZN_ROM_QSTR(ZN_QSTR_NotImplementedError), ZN_ROM_PTR(&zn_type_NotImplementedError)},
    {ZN_ROM_QSTR(ZN_QSTR_OSError), ZN_ROM_PTR(&zn_type_OSError)},
    {ZN_ROM_QSTR(ZN_QSTR_TimeoutError), ZN_ROM_PTR(&zn_type_TimeoutError)},
    {ZN_ROM_QSTR(ZN_QSTR_ConnectionError), ZN_ROM_PTR(&zn_type_ConnectionError)},
    {ZN_ROM_QSTR(ZN_QSTR_BrokenPipeError), ZN_ROM_PTR(&zn_type_BrokenPipeError)},
    {ZN_ROM_QSTR(ZN_QSTR_OverflowError), ZN_ROM_PTR(&zn_type_OverflowError)},
    {ZN_ROM_QSTR(ZN_QSTR_RuntimeError), ZN_ROM_PTR(&zn_type_RuntimeError)},
    {ZN_ROM_QSTR(ZN_QSTR_StopAsyncIteration), ZN_ROM_PTR(&zn_type_StopAsyncIteration)},
    {ZN_ROM_QSTR(ZN_QSTR_StopIteration), ZN_ROM_PTR(&zn_type_StopIteration)},
    {ZN_ROM_QSTR(ZN_QSTR_SyntaxError), ZN_ROM_PTR(&zn_type_SyntaxError)},
    {ZN_ROM_QSTR(ZN_QSTR_SystemExit), ZN_ROM_PTR(&zn_type_SystemExit)},
    {ZN_ROM_QSTR(ZN_QSTR_TypeError), ZN_ROM_PTR(&zn_type_TypeError)},
    {ZN_ROM_QSTR(ZN_QSTR_UnicodeError), ZN_ROM_PTR(&zn_type_UnicodeError)},
    {ZN_ROM_QSTR(ZN_QSTR_ValueError), ZN_ROM_PTR(&zn_type_ValueError)},
    {ZN_ROM_QSTR(ZN_QSTR_ZeroDivisionError), ZN_ROM_PTR(&zn_type_ZeroDivisionError)},
    {ZN_ROM_QSTR(ZN_QSTR_Warning), ZN_ROM_PTR(&zn_type_Warning)},
    {ZN_ROM_QSTR(ZN_QSTR_FutureWarning), ZN_ROM_PTR(&zn_type_FutureWarning)},

    // help, input and open again: the first entry wins.
    {ZN_ROM_QSTR(ZN_QSTR_help), ZN_ROM_PTR(&zn_builtin_help_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_input), ZN_ROM_PTR(&zn_builtin_input_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_open), ZN_ROM_PTR(&zn_builtin_open_obj)},
};
ZN_DEFINE_CONST_DICT(zn_module_builtins_globals, zn_module_builtins_globals_table);

// The cast satisfies the non-const globals field of the module object. It does not make the dict
// writable: the object stays constant, so code that reaches it through this pointer must not store
// into it.
const zn_obj_module_t zn_module_builtins = {{&zn_type_module}, const_cast<zn_obj_dict_t *>(&zn_module_builtins_globals)};
