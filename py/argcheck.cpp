// Argument checking for built-in functions: arity signatures, table-driven parsing of positional
// and keyword arguments, and validators that raise with fixed texts naming the argument.
#include "py/objstr.h"
#include "py/runtime.h"

// Checks what a caller passed to a built-in and raises a Python exception when it does not fit, so
// code after a check can rely on it. A packed signature word settles the argument counts alone,
// while a table of declared arguments drives the full parse, which fills one output slot per table
// entry from positions, then keywords, then defaults. The validators work on single values
// afterwards and hand them back unchanged or converted, so calls can be nested inside an
// assignment. No state is kept between calls.
void zn_arg_check_num_sig(size_t n_args, size_t n_kw, uint32_t sig) {
    // Bit 0 of sig allows keywords, bits 1 to 16 hold the maximum and the bits from 17 up the
    // minimum. For example 131076 is (1 << 17) | (2 << 1): at least 1 argument, at most 2, no
    // keywords.
    size_t n_args_min = sig >> 17;
    size_t n_args_max = (sig >> 1) & 0xffff;
    bool takes_kw = sig & 1;

    // Tested before the counts, so a call that is wrong in both ways is reported for its keywords.
    if (n_kw > 0 && !takes_kw) {
        zn_raise_TypeError(ZN_ERROR_TEXT("function doesn't take keyword arguments"));
    }
    if (n_args_min == n_args_max) {
        if (n_args != n_args_min) {
            zn_raise_TypeError_varg(ZN_ERROR_TEXT("function takes %d positional arguments but %d were given"),
                                    static_cast<int>(n_args_min), static_cast<int>(n_args));
        }
    } else {
        // The comparison comes first because the counts are unsigned: the subtraction in the
        // message cannot wrap here.
        if (n_args < n_args_min) {
            zn_raise_TypeError_varg(ZN_ERROR_TEXT("function missing %d required positional arguments"),
                                    static_cast<int>(n_args_min - n_args));
        } else if (n_args > n_args_max) {
            zn_raise_TypeError_varg(ZN_ERROR_TEXT("function expected at most %d arguments, got %d"),
                                    static_cast<int>(n_args_max), static_cast<int>(n_args));
        }
    }
}

// The interned name of a keyword key (keys of keyword maps are names; a heap str is interned for
// the error message).
static qstr kw_key_qstr(zn_obj_t key) {
    if (zn_obj_is_qstr(key)) {
        return ZN_OBJ_QSTR_VALUE(key);
    }
    return zn_obj_str_intern_checked(key);
}

// The order of the table is the positional order: entry i takes pos[i] while i < n_pos, and later
// entries are looked up by name. out_vals needs room for n_allowed values. An error raised midway
// leaves it partly filled.
void zn_arg_parse_all(size_t n_pos, const zn_obj_t *pos, zn_map_t *kws, size_t n_allowed, const zn_arg_t *allowed,
                      zn_arg_val_t *out_vals) {
    size_t pos_found = 0;
    size_t kws_found = 0;
    for (size_t i = 0; i < n_allowed; i++) {
        zn_obj_t given;
        if (i < n_pos) {
            // Positions run into the keyword-only part of the table. With two ordinary entries and
            // a third that is keyword-only, three positional arguments raise here at i = 2.
            if (allowed[i].flags & ZN_ARG_KW_ONLY) {
                zn_raise_TypeError(ZN_ERROR_TEXT("extra positional arguments given"));
            }
            pos_found++;
            given = pos[i];
        } else {
            zn_map_elem_t *kw = nullptr;
            if (kws != nullptr) {
                // Only entries beyond the positional ones are looked up, so a keyword that repeats
                // a positional argument stays uncounted and shows up in the tally after the loop.
                kw = zn_map_lookup(kws, ZN_OBJ_NEW_QSTR(allowed[i].qst), ZN_MAP_LOOKUP);
            }
            if (kw == nullptr) {
                if (allowed[i].flags & ZN_ARG_REQUIRED) {
                    zn_raise_TypeError_varg(ZN_ERROR_TEXT("'%q' argument required"), static_cast<qstr>(allowed[i].qst));
                }
                // The default is copied as it stands, without the conversion below, so the table
                // must set the union member that matches the entry's kind.
                out_vals[i] = allowed[i].defval;
                continue;
            }
            kws_found++;
            given = kw->value;
        }
        // An entry whose kind is neither bool nor int receives the object itself, with no type
        // check; the caller has to validate it.
        switch (allowed[i].flags & ZN_ARG_KIND_MASK) {
            case ZN_ARG_BOOL:
                out_vals[i].u_bool = zn_obj_is_true(given);
                break;
            case ZN_ARG_INT:
                out_vals[i].u_int = zn_obj_get_int(given);
                break;
            default:
                out_vals[i].u_obj = given;
                break;
        }
    }
    // The loop stops at the end of the table, so three positional arguments for two entries give
    // pos_found 2 and raise here.
    if (pos_found < n_pos) {
        zn_raise_TypeError(ZN_ERROR_TEXT("extra positional arguments given"));
    }
    // Unused keywords are detected by count alone, which keeps a correct call free of a second
    // search. With entries a and b, one positional argument and the keyword a, kws_found is 0
    // against 1 used.
    if (kws != nullptr && kws_found < kws->used) {
        // Name the first keyword that no declared argument (after the positional ones) takes;
        // a keyword repeating a positional argument is reported the same way.
        for (size_t j = 0; j < kws->alloc; j++) {
            // Filled slots need not be contiguous in a map, hence the walk over alloc with a test
            // per slot.
            if (!zn_map_slot_is_filled(kws, j)) {
                continue;
            }
            qstr key = kw_key_qstr(kws->table[j].key);
            bool found = false;
            for (size_t i = n_pos; i < n_allowed; i++) {
                if (allowed[i].qst == key) {
                    found = true;
                    break;
                }
            }
            if (!found) {
                zn_raise_TypeError_varg(ZN_ERROR_TEXT("unexpected keyword argument '%q'"), key);
            }
        }
        // Reached when the filled slots all name acceptable arguments and the counts still differ,
        // as when a fixed table holds the same key twice.
        zn_raise_TypeError(ZN_ERROR_TEXT("extra keyword arguments given"));
    }
}

void zn_arg_parse_all_kw_array(size_t n_pos, size_t n_kw, const zn_obj_t *args, size_t n_allowed, const zn_arg_t *allowed,
                               zn_arg_val_t *out_vals) {
    // The key/value pairs after the positional words, wrapped in place: nothing is allocated.
    zn_map_t kw_args;
    // The map borrows the caller's words, so args must stay valid until the parse returns. With
    // n_pos 2 and n_kw 1 the key is args[2] and its value args[3].
    zn_map_init_fixed_table(&kw_args, n_kw, args + n_pos);
    zn_arg_parse_all(n_pos, args, &kw_args, n_allowed, allowed, out_vals);
}

void zn_arg_error_terse_mismatch(void) {
    zn_raise_TypeError(ZN_ERROR_TEXT("argument num/types mismatch"));
}

void zn_arg_error_unimpl_kw(void) {
    zn_raise_NotImplementedError(ZN_ERROR_TEXT("keyword argument(s) not implemented - use normal args instead"));
}

void zn_arg_error_invalid(qstr arg_name) {
    zn_raise_ValueError_varg(ZN_ERROR_TEXT("Invalid %q"), arg_name);
}

// ---- Validators: each returns its checked input ----

zn_int_t zn_arg_validate_int(zn_int_t i, zn_int_t required_i, qstr arg_name) {
    if (i != required_i) {
        // The comparison uses the full zn_int_t; just the printed number is narrowed, because %d
        // takes an int from the variadic list.
        zn_raise_ValueError_varg(ZN_ERROR_TEXT("%q must be %d"), arg_name, static_cast<int>(required_i));
    }
    return i;
}

zn_int_t zn_arg_validate_int_min(zn_int_t i, zn_int_t min, qstr arg_name) {
    if (i < min) {
        zn_raise_ValueError_varg(ZN_ERROR_TEXT("%q must be >= %d"), arg_name, static_cast<int>(min));
    }
    return i;
}

zn_int_t zn_arg_validate_int_max(zn_int_t i, zn_int_t max, qstr arg_name) {
    if (i > max) {
        zn_raise_ValueError_varg(ZN_ERROR_TEXT("%q must be <= %d"), arg_name, static_cast<int>(max));
    }
    return i;
}

// Both limits are inclusive: for 1-5, the value 5 passes and 6 raises.
zn_int_t zn_arg_validate_int_range(zn_int_t i, zn_int_t min, zn_int_t max, qstr arg_name) {
    if (i < min || i > max) {
        zn_raise_ValueError_varg(ZN_ERROR_TEXT("%q must be %d-%d"), arg_name, static_cast<int>(min), static_cast<int>(max));
    }
    return i;
}

// The limits are whole numbers and inclusive, so with 0-1 the value 1.0 passes and 1.01 raises.
zn_float_t zn_arg_validate_float_range(zn_float_t f, zn_int_t min, zn_int_t max, qstr arg_name) {
    // Written so that a NaN fails the check.
    if (!(f >= static_cast<zn_float_t>(min) && f <= static_cast<zn_float_t>(max))) {
        zn_raise_ValueError_varg(ZN_ERROR_TEXT("%q must be %d-%d"), arg_name, static_cast<int>(min), static_cast<int>(max));
    }
    return f;
}

zn_float_t zn_arg_validate_type_float(zn_obj_t obj, qstr arg_name) {
    zn_float_t f;
    // The test is whether the object converts to a float, not whether its type is exactly float.
    if (!zn_obj_get_float_maybe(obj, &f)) {
        zn_raise_TypeError_varg(ZN_ERROR_TEXT("%q must be of type %q, not %q"), arg_name, static_cast<qstr>(ZN_QSTR_float),
                                static_cast<qstr>(zn_obj_get_type_qstr(obj)));
    }
    return f;
}

zn_float_t zn_arg_validate_obj_float_non_negative(zn_obj_t float_in, zn_float_t default_for_null, qstr arg_name) {
    // A null object stands for an omitted argument. The default goes through the same sign check,
    // so a negative default raises too.
    zn_float_t f = float_in == ZN_OBJ_NULL ? default_for_null : zn_arg_validate_type_float(float_in, arg_name);
    // A NaN is not >= 0 either (it would become an endless or undefined wait further on).
    if (!(f >= 0.0f)) {
        zn_raise_ValueError_varg(ZN_ERROR_TEXT("%q must be >= %d"), arg_name, 0);
    }
    return f;
}

zn_int_t zn_arg_validate_type_int(zn_obj_t obj, qstr arg_name) {
    zn_int_t i;
    if (!zn_obj_get_int_maybe(obj, &i)) {
        zn_raise_TypeError_varg(ZN_ERROR_TEXT("%q must be of type %q, not %q"), arg_name, static_cast<qstr>(ZN_QSTR_int),
                                static_cast<qstr>(zn_obj_get_type_qstr(obj)));
    }
    return i;
}

// Lengths are unsigned, so a minimum of 0 accepts any length, including that of empty input.
size_t zn_arg_validate_length_min(size_t length, size_t min, qstr arg_name) {
    if (length < min) {
        zn_raise_ValueError_varg(ZN_ERROR_TEXT("%q length must be >= %d"), arg_name, static_cast<int>(min));
    }
    return length;
}

size_t zn_arg_validate_length_max(size_t length, size_t max, qstr arg_name) {
    if (length > max) {
        zn_raise_ValueError_varg(ZN_ERROR_TEXT("%q length must be <= %d"), arg_name, static_cast<int>(max));
    }
    return length;
}

size_t zn_arg_validate_length(size_t length, size_t required_length, qstr arg_name) {
    if (length != required_length) {
        zn_raise_ValueError_varg(ZN_ERROR_TEXT("%q length must be %d"), arg_name, static_cast<int>(required_length));
    }
    return length;
}

// Differs from the integer range check in raising IndexError. max is itself a valid index, so a
// sequence of 4 items needs max 3, and a negative index is not wrapped to the end.
zn_int_t zn_arg_validate_index_range(zn_int_t index, zn_int_t min, zn_int_t max, qstr arg_name) {
    if (index < min || index > max) {
        zn_raise_IndexError_varg(ZN_ERROR_TEXT("%q out of range"), arg_name);
    }
    return index;
}

zn_obj_t zn_arg_validate_type(zn_obj_t obj, const zn_obj_type_t *type, qstr arg_name) {
    // Compares type pointers for identity, so an object of a derived type is refused.
    if (zn_obj_get_type(obj) != type) {
        zn_raise_TypeError_varg(ZN_ERROR_TEXT("%q must be of type %q, not %q"), arg_name, static_cast<qstr>(type->name),
                                static_cast<qstr>(zn_obj_get_type_qstr(obj)));
    }
    return obj;
}

zn_obj_t zn_arg_validate_type_or_none(zn_obj_t obj, const zn_obj_type_t *type, qstr arg_name) {
    // None passes before its type is looked at and is returned as is, so the caller must test for
    // it before using the result as the given type.
    if (obj != zn_const_none && zn_obj_get_type(obj) != type) {
        zn_raise_TypeError_varg(ZN_ERROR_TEXT("%q must be of type %q or %q, not %q"), arg_name, static_cast<qstr>(type->name),
                                static_cast<qstr>(ZN_QSTR_None), static_cast<qstr>(zn_obj_get_type_qstr(obj)));
    }
    return obj;
}

zn_obj_t zn_arg_validate_type_string(zn_obj_t obj, qstr arg_name) {
    if (!zn_obj_is_str(obj)) {
        zn_raise_TypeError_varg(ZN_ERROR_TEXT("%q must be of type %q, not %q"), arg_name, static_cast<qstr>(ZN_QSTR_str),
                                static_cast<qstr>(zn_obj_get_type_qstr(obj)));
    }
    // The same object comes back, neither copied nor interned.
    return obj;
}
