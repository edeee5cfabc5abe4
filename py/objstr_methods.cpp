// The methods that str, bytes, bytearray and array share through one constant table: searching,
// counting, splitting and joining, stripping and centring, replacing, case mapping and class
// tests, and the hexadecimal conversions of bytes.
//
// Positions are code points for str (walked through the UTF-8 data) and bytes otherwise.
// Results of a mutable bytearray are always new objects; str and bytes return themselves when
// nothing changes.
#include "py/binary.h"
#include "py/objarray.h"
#include "py/objlist.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/runtime.h"
#include "py/sequence.h"

// ---- Self and argument reading ----

// The native str, bytes or bytearray of an instance of a Python subclass of one of them.
static zn_obj_t native_self(zn_obj_t s) {
    // The first of the three types that the object has as a base wins. An object with none of
    // them, reached when a method is called on a foreign self, ends in the TypeError.
    static const zn_obj_type_t *const natives[] = {&zn_type_str, &zn_type_bytes, &zn_type_bytearray};
    for (const zn_obj_type_t *nt : natives) {
        zn_obj_t n = zn_obj_cast_to_native_base(s, ZN_OBJ_FROM_PTR(nt));
        if (n != ZN_OBJ_NULL) {
            return n;
        }
    }
    zn_raise_TypeError(nullptr);
}

// The data of a method's self; an instance of a Python subclass gives its native str, bytes or
// bytearray. *self_in becomes the native object. Interned and native selves are read in place.
static inline const byte *get_self(zn_obj_t *self_in, const zn_obj_type_t **type, size_t *len) {
    zn_obj_t s = *self_in;
    // An interned str carries its word in the object value itself instead of pointing at a struct,
    // so it must be handled before anything below reads a type field.
    if (zn_obj_is_qstr(s)) {
        *type = &zn_type_str;
        return qstr_data(ZN_OBJ_QSTR_VALUE(s), len);
    }
    // A heap object's type is read straight from its header. The null test keeps that read from
    // going through a null pointer; all other values go through the general lookup.
    const zn_obj_type_t *t = zn_obj_is_obj(s) && s != ZN_OBJ_NULL ? static_cast<const zn_obj_base_t *>(s)->type : zn_obj_get_type(s);
    if (ZN_UNLIKELY(t != &zn_type_str && t != &zn_type_bytes && t != &zn_type_bytearray)) {
        // From here on the caller works with the native object, so a method that returns self
        // unchanged hands back the plain str or bytes and not the subclass instance.
        s = native_self(s); // may be an interned word
        *self_in = s;
        *type = zn_obj_get_type(s);
        return zn_obj_str_get_data_no_check(s, len);
    }
    *type = t;
    // str, bytes and bytearray keep their length and data pointer in the same places.
    const zn_obj_str_t *o = static_cast<const zn_obj_str_t *>(ZN_OBJ_TO_PTR(s));
    *len = o->len;
    return o->data;
}

static bool is_bytes_kind(const zn_obj_type_t *t) { return t == &zn_type_bytes || t == &zn_type_bytearray; }

// Does not return, so get_arg can go on to read the data after its check. The message names bytes
// as the target for a bytearray self too, as the two count as one kind.
ZN_NORETURN static void bad_implicit_conversion(zn_obj_t arg, const zn_obj_type_t *self_type) {
    qstr target = self_type == &zn_type_str ? ZN_QSTR_str : ZN_QSTR_bytes;
    zn_raise_TypeError_varg(ZN_ERROR_TEXT("can't convert '%q' object to %q implicitly"), zn_obj_get_type_qstr(arg), target);
}

// Reads an argument that must be of self's kind (bytes and bytearray count as one kind).
static const byte *get_arg(zn_obj_t arg, const zn_obj_type_t *self_type, size_t *len) {
    // An interned argument to a bytes or bytearray self is not taken here; it falls through to the
    // type check and is rejected as a str.
    if (zn_obj_is_qstr(arg) && self_type == &zn_type_str) {
        return qstr_data(ZN_OBJ_QSTR_VALUE(arg), len);
    }
    // The comparison is with the exact native types. Unlike get_self, this does not unwrap an
    // instance of a Python subclass, so such an argument raises TypeError.
    const zn_obj_type_t *t = zn_obj_get_type(arg);
    if (self_type == &zn_type_str ? t != &zn_type_str : !is_bytes_kind(t)) {
        bad_implicit_conversion(arg, self_type);
    }
    return zn_obj_str_get_data_no_check(arg, len);
}

// Gives an empty result of self's type. str and bytes can share one constant because they are
// immutable; a bytearray needs a new object each time, or appending to one empty result would show
// up in the others.
static zn_obj_t empty_of(const zn_obj_type_t *type) {
    if (type == &zn_type_str) {
        return ZN_OBJ_NEW_QSTR(ZN_QSTR_);
    }
    if (type == &zn_type_bytearray) {
        return zn_obj_new_bytearray(0, nullptr);
    }
    return zn_const_empty_bytes;
}

// Self unchanged: str and bytes are immutable and return themselves; a bytearray is copied.
static zn_obj_t same_as_self(zn_obj_t self, const zn_obj_type_t *type, const byte *data, size_t len) {
    if (type == &zn_type_bytearray) {
        return zn_obj_new_bytearray(len, data);
    }
    return self;
}

// A piece of self (or of an argument of self's kind). Pieces of a str are cut at character
// boundaries (at ASCII bytes or around a whole separator), so they need no UTF-8 check.
static zn_obj_t new_of_type(const zn_obj_type_t *type, const byte *data, size_t len) {
    // Empty pieces are frequent when splitting, for instance around adjacent separators, and go to
    // the shared constants where the type allows it.
    if (len == 0) {
        return empty_of(type);
    }
    if (type == &zn_type_str) {
        return zn_obj_new_str_unchecked(reinterpret_cast<const char *>(data), len);
    }
    return zn_obj_new_str_of_type(type, data, len);
}

// Only ASCII bytes qualify. Every byte of a multi-byte UTF-8 character is 0x80 or above, so
// testing a str byte by byte cannot match inside a character; non-ASCII spaces are not counted as
// whitespace.
static bool is_ws(byte c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Byte pointers for optional start/end arguments (slice rules: clamped, negative from the end).
static void get_range(const zn_obj_type_t *type, const byte *data, size_t len, size_t n_args, const zn_obj_t *args,
                      size_t first, const byte **pstart, const byte **pend) {
    // The argument first is the index in args where the optional start sits, with end right after
    // it. Missing or None bounds leave the whole text selected.
    const byte *start = data, *end = data + len;
    if (n_args > first && args[first] != zn_const_none) {
        start = str_index_to_ptr(type, data, len, args[first], true);
    }
    if (n_args > first + 1 && args[first + 1] != zn_const_none) {
        end = str_index_to_ptr(type, data, len, args[first + 1], true);
    }
    // An end before the start becomes an empty range at start, so callers can subtract the two
    // pointers without the unsigned length wrapping round.
    if (end < start) {
        end = start;
    }
    *pstart = start;
    *pend = end;
}

// Length in the units that positions use: code points for str, bytes for the others. For "é" as a
// str this is 1, while its UTF-8 data is 2 bytes long.
static size_t char_count(const zn_obj_type_t *type, const byte *s, size_t len) {
    return type == &zn_type_str ? utf8_charlen(s, len) : len;
}

// ---- Searching ----

static zn_obj_t str_finder(size_t n_args, const zn_obj_t *args, zn_int_t direction, bool is_index) {
    // Shared by find, rfind, index and rindex. A direction of 1 looks for the leftmost match and
    // -1 for the rightmost; is_index chooses whether a miss raises ValueError or gives -1.
    zn_obj_t self = args[0];
    const zn_obj_type_t *type;
    size_t haystack_len;
    const byte *haystack = get_self(&self, &type, &haystack_len);
    // Holds the needle when it is given as an integer. It is declared at this level because needle
    // may point to it until the search is done.
    byte one;
    const byte *needle;
    size_t needle_len;
    // bytes and bytearray also accept one byte value from 0 to 255 as the needle. For a str an
    // integer is not special and goes to get_arg, which raises TypeError.
    if (type != &zn_type_str && zn_obj_is_int(args[1])) {
        zn_int_t v = zn_obj_get_int(args[1]);
        if (v < 0 || v > 255) {
            zn_raise_ValueError(ZN_ERROR_TEXT("bytes value out of range"));
        }
        one = static_cast<byte>(v);
        needle = &one;
        needle_len = 1;
    } else {
        needle = get_arg(args[1], type, &needle_len);
    }
    const byte *start, *end;
    // Set when start lies after end. Unlike get_range, which makes such a range empty, this makes
    // the search fail outright, so even an empty needle is not found: "abc".find("", 3, 1) is -1.
    // It also keeps end - start from being computed as a negative distance.
    bool inverted = false;
    {
        const byte *s = haystack, *e = haystack + haystack_len;
        if (n_args > 2 && args[2] != zn_const_none) {
            s = str_index_to_ptr(type, haystack, haystack_len, args[2], true);
        }
        if (n_args > 3 && args[3] != zn_const_none) {
            e = str_index_to_ptr(type, haystack, haystack_len, args[3], true);
        }
        if (e < s) {
            inverted = true;
        }
        start = s;
        end = e;
    }
    const byte *p = inverted ? nullptr : zn_find_subbytes(start, static_cast<size_t>(end - start), needle, needle_len, direction);
    if (p == nullptr) {
        if (is_index) {
            zn_raise_ValueError(ZN_ERROR_TEXT("substring not found"));
        }
        return ZN_OBJ_NEW_SMALL_INT(-1);
    }
    // The position counts from the beginning of the whole text, not from the start argument. For a
    // str the byte pointer is turned into a code point index: in "éa" the "a" is at byte 2 but the
    // result is 1.
    if (type == &zn_type_str) {
        return ZN_OBJ_NEW_SMALL_INT(static_cast<zn_int_t>(utf8_ptr_to_index(haystack, p)));
    }
    return ZN_OBJ_NEW_SMALL_INT(static_cast<zn_int_t>(p - haystack));
}

static zn_obj_t str_find(size_t n_args, const zn_obj_t *args) { return str_finder(n_args, args, 1, false); }
// The limits 2 and 4 guarantee self and the needle, so args[1] can be read without a check; start
// and end are optional. The three wrappers that follow use the same limits.
static ZN_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(str_find_obj, 2, 4, str_find);
static zn_obj_t str_rfind(size_t n_args, const zn_obj_t *args) { return str_finder(n_args, args, -1, false); }
static ZN_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(str_rfind_obj, 2, 4, str_rfind);
static zn_obj_t str_index(size_t n_args, const zn_obj_t *args) { return str_finder(n_args, args, 1, true); }
static ZN_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(str_index_obj, 2, 4, str_index);
static zn_obj_t str_rindex(size_t n_args, const zn_obj_t *args) { return str_finder(n_args, args, -1, true); }
static ZN_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(str_rindex_obj, 2, 4, str_rindex);

// Counts matches that do not overlap, within the optional start and end.
static zn_obj_t str_count(size_t n_args, const zn_obj_t *args) {
    zn_obj_t self = args[0];
    const zn_obj_type_t *type;
    size_t len;
    const byte *data = get_self(&self, &type, &len);
    size_t needle_len;
    const byte *needle = get_arg(args[1], type, &needle_len);
    const byte *start, *end;
    get_range(type, data, len, n_args, args, 2, &start, &end);
    size_t range_len = static_cast<size_t>(end - start);
    // An empty needle matches before each character and once at the end, so "abc" gives 4.
    // Handling it here also protects the loop below, which would never advance on a match of
    // length 0.
    if (needle_len == 0) {
        return ZN_OBJ_NEW_SMALL_INT(static_cast<zn_int_t>(char_count(type, start, range_len) + 1));
    }
    zn_int_t n = 0;
    const byte *p = start;
    // After a match the scan jumps over the whole needle: "aaaa" with "aa" matches at 0 and 2 and
    // gives 2, and "aaa" gives 1. The loop ends when fewer bytes remain than the needle has, so
    // memcmp stays inside the range.
    while (static_cast<size_t>(end - p) >= needle_len) {
        if (memcmp(p, needle, needle_len) == 0) {
            n++;
            p += needle_len;
        } else if (type == &zn_type_str) {
            // For a str the next comparison starts at the next character, never in the middle of
            // one.
            p = utf8_next_char(p);
        } else {
            p++;
        }
    }
    return ZN_OBJ_NEW_SMALL_INT(n);
}
static ZN_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(str_count_obj, 2, 4, str_count);

// Shared by startswith and endswith; the flag ends decides which end of the range is compared.
static zn_obj_t str_starts_ends(size_t n_args, const zn_obj_t *args, bool ends) {
    zn_obj_t self = args[0];
    const zn_obj_type_t *type;
    size_t len;
    const byte *data = get_self(&self, &type, &len);
    const byte *start = data, *end = data + len;
    if (n_args > 2) {
        get_range(type, data, len, n_args, args, 2, &start, &end);
    }
    size_t range_len = static_cast<size_t>(end - start);
    // A single argument is treated as a list of one candidate, so one loop serves both forms. A
    // tuple replaces the list with its own items, and an empty tuple gives False because the loop
    // does not run.
    size_t n_cand = 1;
    const zn_obj_t *cands = &args[1];
    zn_obj_t *tuple_items;
    if (!zn_obj_is_qstr(args[1]) && zn_obj_is_type(args[1], &zn_type_tuple)) {
        zn_obj_tuple_get(args[1], &n_cand, &tuple_items);
        cands = tuple_items;
    }
    for (size_t i = 0; i < n_cand; i++) {
        size_t plen;
        // A candidate of the other kind (bytes for a str) is a TypeError, not a mismatch.
        const byte *prefix = zn_obj_is_qstr(cands[i]) && type == &zn_type_str
                                 ? qstr_data(ZN_OBJ_QSTR_VALUE(cands[i]), &plen)
                                 : get_arg(cands[i], type, &plen);
        // The length test must come first: with a candidate longer than the range, end - plen
        // would point before its start. An empty candidate compares zero bytes and so matches. The
        // first match returns at once, and later tuple items are then not examined or
        // type-checked.
        if (plen <= range_len && memcmp(ends ? end - plen : start, prefix, plen) == 0) {
            return zn_const_true;
        }
    }
    return zn_const_false;
}

static zn_obj_t str_startswith(size_t n_args, const zn_obj_t *args) { return str_starts_ends(n_args, args, false); }
static ZN_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(str_startswith_obj, 2, 4, str_startswith);
static zn_obj_t str_endswith(size_t n_args, const zn_obj_t *args) { return str_starts_ends(n_args, args, true); }
static ZN_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(str_endswith_obj, 2, 4, str_endswith);

// Shared by partition and rpartition, and gives a tuple of three in either case. Direction 1 cuts
// at the first separator and -1 at the last: "a.b.c" with "." gives "a", ".", "b.c" or "a.b", ".",
// "c".
static zn_obj_t str_partitioner(zn_obj_t self_in, zn_obj_t arg, zn_int_t direction) {
    zn_obj_t self = self_in;
    const zn_obj_type_t *type;
    size_t len;
    const byte *data = get_self(&self, &type, &len);
    size_t sep_len;
    const byte *sep = get_arg(arg, type, &sep_len);
    if (sep_len == 0) {
        zn_raise_ValueError(ZN_ERROR_TEXT("empty separator"));
    }
    zn_obj_t result[3];
    const byte *p = zn_find_subbytes(data, len, sep, sep_len, direction);
    if (p == nullptr) {
        // Without a match, partition puts the whole text first and rpartition puts it last, with
        // two empties filling the other places.
        if (direction > 0) {
            result[0] = same_as_self(self, type, data, len);
            result[1] = empty_of(type);
            result[2] = empty_of(type);
        } else {
            result[0] = empty_of(type);
            result[1] = empty_of(type);
            result[2] = same_as_self(self, type, data, len);
        }
    } else {
        result[0] = new_of_type(type, data, static_cast<size_t>(p - data));
        // The separator object itself is reused when it is immutable and already of self's type.
        // Otherwise a copy is made in self's type, so a bytes self with a bytearray separator
        // still gets three bytes objects, and a bytearray result does not share the argument.
        result[1] = zn_obj_get_type(arg) == type && type != &zn_type_bytearray ? arg : new_of_type(type, sep, sep_len);
        size_t after = static_cast<size_t>(p - data) + sep_len;
        result[2] = new_of_type(type, data + after, len - after);
    }
    return zn_obj_new_tuple(3, result);
}

static zn_obj_t str_partition(zn_obj_t self_in, zn_obj_t arg) { return str_partitioner(self_in, arg, 1); }
static ZN_DEFINE_CONST_FUN_OBJ_2(str_partition_obj, str_partition);
static zn_obj_t str_rpartition(zn_obj_t self_in, zn_obj_t arg) { return str_partitioner(self_in, arg, -1); }
static ZN_DEFINE_CONST_FUN_OBJ_2(str_rpartition_obj, str_rpartition);

// ---- Splitting and joining ----

zn_obj_t zn_obj_str_split(size_t n_args, const zn_obj_t *args) {
    // Also does the work of rsplit when that has no limit. With no separator or None it splits on
    // runs of whitespace; otherwise it splits on each occurrence of the separator.
    zn_obj_t self = args[0];
    const zn_obj_type_t *type;
    size_t len;
    const byte *s = get_self(&self, &type, &len);
    const byte *top = s + len;
    // Splits still allowed. A negative value means no limit: the countdown below only touches
    // positive values, so it stays negative and never reaches the 0 that stops splitting.
    zn_int_t splits = -1;
    zn_obj_t sep = zn_const_none;
    if (n_args > 1) {
        sep = args[1];
        if (n_args > 2) {
            splits = zn_obj_get_int(args[2]);
        }
    }
    zn_obj_t res = zn_obj_new_list(0, nullptr);
    if (sep == zn_const_none) {
        // Leading whitespace makes no empty piece, and a text of whitespace alone gives an empty
        // list.
        while (s < top && is_ws(*s)) {
            s++;
        }
        // Each turn takes one word and then skips the whole run of whitespace after it. With "  a
        // b  c " and a limit of 1, the word "a" is taken, the cursor stops at "b", and the limit
        // reaches 0.
        while (s < top && splits != 0) {
            const byte *start = s;
            while (s < top && !is_ws(*s)) {
                s++;
            }
            zn_obj_list_append(res, new_of_type(type, start, static_cast<size_t>(s - start)));
            while (s < top && is_ws(*s)) {
                s++;
            }
            if (splits > 0) {
                splits--;
            }
        }
        // Text is left over only when the limit ran out. It becomes the last piece with its inner
        // and trailing whitespace kept, "b  c " in the example above.
        if (s < top) {
            zn_obj_list_append(res, new_of_type(type, s, static_cast<size_t>(top - s)));
        }
        return res;
    }
    size_t sep_len;
    const byte *sep_str = get_arg(sep, type, &sep_len);
    // An empty separator must be refused, as a match of length 0 would not move the cursor
    // forward.
    if (sep_len == 0) {
        zn_raise_ValueError(ZN_ERROR_TEXT("empty separator"));
    }
    for (;;) {
        // Once the limit is used up, the rest counts as having no separator and becomes the last
        // piece. That piece is added even when empty, so the result has at least one item: "a,"
        // gives "a" and "", and an empty text gives one empty piece.
        const byte *p = splits == 0 ? nullptr : zn_find_subbytes(s, static_cast<size_t>(top - s), sep_str, sep_len, 1);
        if (p == nullptr) {
            zn_obj_list_append(res, new_of_type(type, s, static_cast<size_t>(top - s)));
            break;
        }
        zn_obj_list_append(res, new_of_type(type, s, static_cast<size_t>(p - s)));
        s = p + sep_len;
        if (splits > 0) {
            splits--;
        }
    }
    return res;
}
static ZN_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(str_split_obj, 1, 3, zn_obj_str_split);

static zn_obj_t str_rsplit(size_t n_args, const zn_obj_t *args) {
    // Which end the splitting starts from matters when a limit leaves text unsplit, so a call
    // without a count, or with a negative one, is passed to the plain split.
    if (n_args < 3) {
        return zn_obj_str_split(n_args, args);
    }
    zn_int_t splits = zn_obj_get_int(args[2]);
    if (splits < 0) {
        return zn_obj_str_split(n_args, args);
    }
    zn_obj_t self = args[0];
    const zn_obj_type_t *type;
    size_t len;
    const byte *s = get_self(&self, &type, &len);
    zn_obj_t sep = args[1];
    // Only a count of zero or more gets this far, and splitting on whitespace from the right with
    // a limit is not implemented. rsplit() and rsplit(None) have already been served above.
    if (sep == zn_const_none) {
        zn_raise_NotImplementedError(ZN_ERROR_TEXT("rsplit(None,n)"));
    }
    size_t sep_len;
    const byte *sep_str = get_arg(sep, type, &sep_len);
    if (sep_len == 0) {
        zn_raise_ValueError(ZN_ERROR_TEXT("empty separator"));
    }
    size_t slots;
    // A limit of n gives at most n + 1 pieces. The cap keeps a huge limit from asking for a huge
    // list: the separator has at least one byte, so a text of len bytes holds at most len
    // separators and len + 1 pieces.
    if (__builtin_add_overflow(static_cast<size_t>(splits), static_cast<size_t>(1), &slots) || slots > len + 1) {
        // More pieces than bytes + 1 can never be made.
        slots = len + 1;
    }
    zn_obj_t res = zn_obj_new_list(slots, nullptr);
    zn_obj_t *items;
    size_t n_items;
    zn_obj_list_get(res, &n_items, &items);
    // The list is filled from its back, with idx as the lowest slot used so far. For "a,b,c" and a
    // limit of 1 there are 2 slots: "c" goes to slot 1, and the rest, "a,b", to slot 0.
    size_t idx = slots;
    const byte *top = s + len;
    const byte *end = top;
    // Stopping at 1 keeps a slot free for the text in front of the last separator found, which is
    // stored after the loop.
    while (idx > 1) {
        const byte *p = zn_find_subbytes(s, static_cast<size_t>(end - s), sep_str, sep_len, -1);
        if (p == nullptr) {
            break;
        }
        items[--idx] = new_of_type(type, p + sep_len, static_cast<size_t>(end - (p + sep_len)));
        end = p;
    }
    items[--idx] = new_of_type(type, s, static_cast<size_t>(end - s));
    // Fewer separators than the limit leave unused slots at the front. "a,b" with a limit of 3 has
    // 4 slots and fills 2 and 3; the pieces are moved down to 0 and 1 and the list is cut to 2.
    // The source and target may overlap, hence memmove.
    if (idx > 0) {
        size_t made = slots - idx;
        memmove(items, items + idx, made * sizeof(zn_obj_t));
        zn_obj_list_set_len(res, made);
    }
    return res;
}
static ZN_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(str_rsplit_obj, 1, 3, str_rsplit);

static zn_obj_t str_splitlines(size_t n_args, const zn_obj_t *pos_args, zn_map_t *kw_args) {
    static const zn_arg_t allowed_args[] = {
        {ZN_QSTR_keepends, ZN_ARG_BOOL, {.u_bool = false}},
    };
    zn_arg_val_t vals[ZN_ARRAY_SIZE(allowed_args)];
    // Self is left out of the parsing, so keepends can be given by position or by keyword.
    zn_arg_parse_all(n_args - 1, pos_args + 1, kw_args, ZN_ARRAY_SIZE(allowed_args), allowed_args, vals);
    bool keepends = vals[0].u_bool;
    zn_obj_t self = pos_args[0];
    const zn_obj_type_t *type;
    size_t len;
    const byte *s = get_self(&self, &type, &len);
    const byte *top = s + len;
    zn_obj_t res = zn_obj_new_list(0, nullptr);
    // A piece is made only while text remains, so a line end at the very end adds no empty piece:
    // "a\n" gives just "a", and an empty text gives an empty list. An empty line in the middle
    // still gives an empty piece.
    while (s < top) {
        const byte *start = s;
        while (s < top && *s != '\n' && *s != '\r') {
            s++;
        }
        const byte *line_end = s;
        if (s < top) {
            // A carriage return followed by a newline is one line end, not two. The check on s + 1
            // comes before s[1] is read, so a carriage return as the last byte is handled alone.
            if (*s == '\r' && s + 1 < top && s[1] == '\n') {
                s += 2;
            } else {
                s++;
            }
        }
        // At this point s is past the line end and line_end is before it, so the choice between
        // them keeps or drops the line end.
        const byte *piece_end = keepends ? s : line_end;
        zn_obj_list_append(res, new_of_type(type, start, static_cast<size_t>(piece_end - start)));
    }
    return res;
}
static ZN_DEFINE_CONST_FUN_OBJ_KW(str_splitlines_obj, 1, str_splitlines);

// The data of one item to join: of self's kind, or an instance of a Python subclass of it.
static const byte *join_item(zn_obj_t item, const zn_obj_type_t *self_type, size_t *len) {
    const zn_obj_type_t *t = zn_obj_get_type(item);
    if (t != &zn_type_str && !is_bytes_kind(t)) {
        // For a str self only a str base will do. For a bytes or bytearray self the bytes base is
        // tried first and then bytearray, as either kind may be joined to either.
        zn_obj_t n = zn_obj_cast_to_native_base(item, ZN_OBJ_FROM_PTR(self_type == &zn_type_str ? &zn_type_str : &zn_type_bytes));
        if (n == ZN_OBJ_NULL && self_type != &zn_type_str) {
            n = zn_obj_cast_to_native_base(item, ZN_OBJ_FROM_PTR(&zn_type_bytearray));
        }
        if (n != ZN_OBJ_NULL) {
            item = n;
            t = zn_obj_get_type(item);
        }
    }
    // Runs after the unwrapping, so it judges the native type. A str among bytes items, or the
    // reverse, is rejected here, as is anything that is not text or bytes at all.
    if (self_type == &zn_type_str ? t != &zn_type_str : !is_bytes_kind(t)) {
        zn_raise_TypeError(ZN_ERROR_TEXT("join expects a list of str/bytes objects consistent with self object"));
    }
    return zn_obj_str_get_data_no_check(item, len);
}

// The same, reading items of self's own type (the common case) without the general checks.
static inline const byte *join_data(zn_obj_t item, const zn_obj_type_t *self_type, size_t *len) {
    // An interned item has no header to read, so for it the test is only whether self is a str.
    // Items that miss this test are not yet errors: a bytearray joined by a bytes separator, or a
    // subclass instance, is accepted by join_item.
    if (zn_obj_is_qstr(item) ? self_type == &zn_type_str
                             : zn_obj_is_obj(item) && static_cast<const zn_obj_base_t *>(item)->type == self_type) {
        return zn_obj_str_get_data_no_check(item, len);
    }
    return join_item(item, self_type, len);
}

static zn_obj_t str_join(zn_obj_t self_in, zn_obj_t arg) {
    zn_obj_t self = self_in;
    const zn_obj_type_t *type;
    size_t sep_len;
    const byte *sep = get_self(&self, &type, &sep_len);
    size_t seq_len;
    zn_obj_t *seq_items;
    // The items are read twice, and an iterator could supply them only once, so anything but a
    // list or tuple is first collected into a list.
    if (!zn_obj_is_type(arg, &zn_type_list) && !zn_obj_is_type(arg, &zn_type_tuple)) {
        zn_obj_t list = zn_obj_new_list(0, nullptr);
        zn_obj_list_extend(list, arg);
        arg = list;
    }
    zn_obj_get_array(arg, &seq_len, &seq_items);
    // Measure first, then fill one buffer of the exact size.
    size_t required = 0;
    // Adds the length of each item, and one separator for each item after the first: "a" and "bc"
    // joined by ", " need 1 + 2 + 2 = 5 bytes. Items of the wrong type raise here, before the
    // buffer exists. A sum too large for size_t is reported as a failed allocation instead of
    // giving a buffer that is too small.
    for (size_t i = 0; i < seq_len; i++) {
        size_t l;
        join_data(seq_items[i], type, &l);
        if (__builtin_add_overflow(required, l, &required) ||
            (i > 0 && __builtin_add_overflow(required, sep_len, &required))) {
            m_malloc_fail(SIZE_MAX);
        }
    }
    vstr_t vstr;
    vstr_init_len(&vstr, required);
    byte *data = reinterpret_cast<byte *>(vstr.buf);
    // The writes have no bounds check of their own. They fit because this loop visits the same
    // items with the same lengths, and places separators by the same rule, as the measuring loop.
    for (size_t i = 0; i < seq_len; i++) {
        if (i > 0) {
            // Separators of one byte, such as a comma or a space, are stored directly, without a
            // copy call for each item.
            if (sep_len == 1) {
                *data = sep[0];
            } else {
                zn_copy_bytes(data, sep, sep_len);
            }
            data += sep_len;
        }
        size_t l;
        const byte *s = join_data(seq_items[i], type, &l);
        zn_copy_bytes(data, s, l);
        data += l;
    }
    return zn_obj_new_str_type_from_vstr(type, &vstr);
}
static ZN_DEFINE_CONST_FUN_OBJ_2(str_join_obj, str_join);

// ---- Transforming ----

static zn_obj_t str_replace(size_t n_args, const zn_obj_t *args) {
    zn_obj_t self = args[0];
    const zn_obj_type_t *type;
    size_t str_len;
    const byte *str = get_self(&self, &type, &str_len);
    // A value of -1 means no limit; every negative count is turned into it. A count of 0 can
    // change nothing and returns at once.
    zn_int_t max_rep = -1;
    if (n_args == 4) {
        max_rep = zn_obj_get_int(args[3]);
        if (max_rep == 0) {
            return same_as_self(self, type, str, str_len);
        }
        if (max_rep < 0) {
            max_rep = -1;
        }
    }
    size_t old_len, new_len;
    const byte *old = get_arg(args[1], type, &old_len);
    const byte *repl = get_arg(args[2], type, &new_len);
    // A pattern longer than the text cannot match. An empty pattern on an empty text passes this
    // test and is replaced once, so "".replace("", "x") gives "x".
    if (str_len < old_len) {
        return same_as_self(self, type, str, str_len);
    }
    // Pass 1 measures the result; pass 2 writes it into a buffer of exactly that size.
    byte *data = nullptr;
    vstr_t vstr;
    // Both passes run the same code and differ only in whether they copy, so they find the same
    // matches and reach the same total. Any change to how out grows must hold for both, or pass 2
    // would write outside the buffer. For "abc" with "b" to "xy", pass 1 adds 1 + 2 and then 1 for
    // the tail, giving 4.
    for (int pass = 1; pass <= 2; pass++) {
        size_t num_replacements = 0;
        size_t out = 0;
        const byte *p = str;
        const byte *top = str + str_len;
        for (;;) {
            if (max_rep >= 0 && num_replacements >= static_cast<size_t>(max_rep)) {
                break;
            }
            const byte *match;
            if (old_len == 0) {
                // An empty pattern matches before every character and at the end.
                if (p > top) {
                    break;
                }
                match = p;
            } else {
                match = zn_find_subbytes(p, static_cast<size_t>(top - p), old, old_len, 1);
                if (match == nullptr) {
                    break;
                }
            }
            // The text between the previous match and this one is kept and goes in front of the
            // replacement.
            size_t before = static_cast<size_t>(match - p);
            if (pass == 2) {
                memcpy(data + out, p, before);
                memcpy(data + out + before, repl, new_len);
            }
            if (__builtin_add_overflow(out, before + new_len, &out)) {
                m_malloc_fail(SIZE_MAX);
            }
            num_replacements++;
            // The cursor has to move on by itself here, since the pattern has no length to skip.
            // "ab" with "" to "-" becomes "-a-b-": a replacement before each character and a last
            // one at the end. With a count of 2 it becomes "-a-b".
            if (old_len == 0) {
                if (match == top) {
                    p = top + 1;
                    break;
                }
                // Step over one character (a code point for str), copied as it is.
                const byte *next = type == &zn_type_str ? utf8_next_char(match) : match + 1;
                // Keeps the step within the text, so the copied character never takes bytes from
                // beyond its end.
                if (next > top) {
                    next = top;
                }
                size_t cl = static_cast<size_t>(next - match);
                if (pass == 2) {
                    memcpy(data + out, match, cl);
                }
                out += cl;
                p = next;
            } else {
                p = match + old_len;
            }
        }
        // Copies what follows the last replacement, whether the matches or the count ran out.
        if (p < top) {
            if (pass == 2) {
                memcpy(data + out, p, static_cast<size_t>(top - p));
            }
            out += static_cast<size_t>(top - p);
        }
        if (pass == 1) {
            // With no match the method ends after pass 1, before any buffer is allocated.
            if (num_replacements == 0) {
                return same_as_self(self, type, str, str_len);
            }
            vstr_init_len(&vstr, out);
            data = reinterpret_cast<byte *>(vstr.buf);
        }
    }
    return zn_obj_new_str_type_from_vstr(type, &vstr);
}
static ZN_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(str_replace_obj, 3, 4, str_replace);

// The values are bits: STRIP_BOTH is the other two combined, so strip_range can test each end
// separately.
enum strip_kind_t { STRIP_LEFT = 1, STRIP_RIGHT = 2, STRIP_BOTH = 3 };

// Narrows [*first, *last) of data by the bytes that in_set holds, from the ends kind names.
template <typename InSet>
static inline void strip_range(int kind, const byte *data, size_t *first, size_t *last, InSet in_set) {
    size_t f = *first, l = *last;
    if (kind & STRIP_LEFT) {
        // The bound against the other end stops the two scans from crossing. If every byte is in
        // the set, the left scan ends with f equal to l and the right scan does nothing, which the
        // caller recognises as an empty result. "  a " stripped at both ends gives 2 and 3.
        while (f < l && in_set(data[f])) {
            f++;
        }
    }
    if (kind & STRIP_RIGHT) {
        while (l > f && in_set(data[l - 1])) {
            l--;
        }
    }
    *first = f;
    *last = l;
}

static zn_obj_t str_uni_strip(int kind, size_t n_args, const zn_obj_t *args) {
    zn_obj_t self = args[0];
    const zn_obj_type_t *type;
    size_t len;
    const byte *data = get_self(&self, &type, &len);
    size_t first = 0, last = len;
    // None is the same as leaving the argument out. The given characters act as a set and not as a
    // prefix or suffix: "xyaxy" stripped of "yx" gives "a". An empty set strips nothing.
    if (n_args > 1 && args[1] != zn_const_none) {
        size_t chars_len;
        const byte *chars = get_arg(args[1], type, &chars_len);
        auto in_set = [chars, chars_len](byte c) {
            for (size_t i = 0; i < chars_len; i++) {
                if (chars[i] == c) {
                    return true;
                }
            }
            return false;
        };
        strip_range(kind, data, &first, &last, in_set);
    } else {
        // The six whitespace bytes: space, and tab to carriage return.
        strip_range(kind, data, &first, &last, is_ws);
    }
    if (first == last) {
        return empty_of(type);
    }
    // Reached only for a result that is not empty; nothing was stripped, so no piece has to be
    // cut.
    if (first == 0 && last == len) {
        return same_as_self(self, type, data, len);
    }
    return zn_obj_new_str_of_type(type, data + first, last - first);
}

static zn_obj_t str_strip(size_t n_args, const zn_obj_t *args) { return str_uni_strip(STRIP_BOTH, n_args, args); }
static ZN_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(str_strip_obj, 1, 2, str_strip);
static zn_obj_t str_lstrip(size_t n_args, const zn_obj_t *args) { return str_uni_strip(STRIP_LEFT, n_args, args); }
static ZN_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(str_lstrip_obj, 1, 2, str_lstrip);
static zn_obj_t str_rstrip(size_t n_args, const zn_obj_t *args) { return str_uni_strip(STRIP_RIGHT, n_args, args); }
static ZN_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(str_rstrip_obj, 1, 2, str_rstrip);

// Pads with spaces to the given width. When the padding is odd the extra space goes to the right:
// "ab" at width 5 gets 1 space on the left and 2 on the right.
static zn_obj_t str_center(zn_obj_t self_in, zn_obj_t width_in) {
    zn_obj_t self = self_in;
    const zn_obj_type_t *type;
    size_t len;
    const byte *data = get_self(&self, &type, &len);
    zn_int_t width = zn_obj_get_int(width_in);
    size_t chars = utf8_charlen(data, len);
    // The sign is tested before the cast, because a negative width would become a very large
    // unsigned number.
    if (width <= 0 || static_cast<size_t>(width) <= chars) {
        return same_as_self(self, type, data, len);
    }
    size_t total;
    // The width counts characters but the buffer counts bytes, so the extra bytes of multi-byte
    // characters are added. The str "é" at width 4 has len 2 and chars 1, which gives 4 + 1 = 5
    // bytes: one space, the 2 bytes of the character, and two spaces.
    if (__builtin_add_overflow(static_cast<size_t>(width), len - chars, &total)) {
        m_malloc_fail(SIZE_MAX);
    }
    vstr_t vstr;
    vstr_init_len(&vstr, total);
    // The whole buffer is filled with spaces first, so that only the text has to be placed and
    // both margins are already done.
    memset(vstr.buf, ' ', total);
    size_t left = (static_cast<size_t>(width) - chars) / 2;
    memcpy(vstr.buf + left, data, len);
    return zn_obj_new_str_type_from_vstr(type, &vstr);
}
static ZN_DEFINE_CONST_FUN_OBJ_2(str_center_obj, str_center);

// The result of lower or upper that changes no byte. An interned self is that result already; a
// heap str is the interned word when its text has been interned since it was made, else self
// (immutable, so it serves as the copy); bytes are self, a bytearray a new copy.
static zn_obj_t caseconv_unchanged(zn_obj_t self, const zn_obj_type_t *type, const byte *data, size_t len) {
    if (type == &zn_type_str && !zn_obj_is_qstr(self)) {
        qstr q = qstr_find_strn(reinterpret_cast<const char *>(data), len);
        if (q != ZN_QSTR_NULL) {
            return ZN_OBJ_NEW_QSTR(q);
        }
    }
    return same_as_self(self, type, data, len);
}

// lower and upper: ASCII letters change case, every other byte is kept. A short text is
// converted on the stack, so that a result that is an interned name costs no heap at all.
static zn_obj_t str_caseconv(bool upper, zn_obj_t self_in) {
    zn_obj_t self = self_in;
    const zn_obj_type_t *type;
    size_t len;
    const byte *data = get_self(&self, &type, &len);
    // The letters of the case to change.
    byte first = upper ? 'a' : 'A';
    size_t same = 0; // bytes before the first that changes
    // One unsigned comparison tests for a letter of the case to change. With 'A' as first, 'Z'
    // gives 25 and matches, 'a' gives 32, and '@' wraps round to 255. Bytes of 0x80 and above also
    // give 26 or more, so multi-byte characters are left whole.
    while (same < len && static_cast<byte>(data[same] - first) >= 26) {
        same++;
    }
    if (same == len) {
        return caseconv_unchanged(self, type, data, len);
    }
    // A text of up to 48 bytes is converted here. For a longer one the vstr is set up instead; it
    // stays uninitialized in the short case and must not be touched there.
    char small[48];
    vstr_t vstr;
    bool on_stack = len <= sizeof(small);
    char *out = small;
    if (!on_stack) {
        vstr_init_len(&vstr, len);
        out = vstr.buf;
    }
    // The part already known not to change is copied in one go, and the loop starts at the first
    // letter that does. Lowering "abC" copies "ab" and then converts only "C".
    zn_copy_bytes(reinterpret_cast<byte *>(out), data, same);
    for (size_t i = same; i < len; i++) {
        byte c = data[i];
        // The two cases of an ASCII letter differ only in bit 0x20, as in 0x41 for 'A' and 0x61
        // for 'a', so the same flip serves both directions.
        out[i] = static_cast<char>(static_cast<byte>(c - first) < 26 ? c ^ 0x20 : c);
    }
    if (on_stack) {
        // Only ASCII letters were exchanged for ASCII letters, so valid UTF-8 stays valid and
        // new_of_type can build the str without a check.
        return new_of_type(type, reinterpret_cast<const byte *>(small), len);
    }
    return zn_obj_new_str_type_from_vstr(type, &vstr);
}

static zn_obj_t str_lower(zn_obj_t self_in) { return str_caseconv(false, self_in); }
static ZN_DEFINE_CONST_FUN_OBJ_1(str_lower_obj, str_lower);
static zn_obj_t str_upper(zn_obj_t self_in) { return str_caseconv(true, self_in); }
static ZN_DEFINE_CONST_FUN_OBJ_1(str_upper_obj, str_upper);

// Bytes of 0x80 and above fail every test, so a str with any non-ASCII character is not alphabetic
// here, even if that character is a letter.
static bool ascii_test(bool (*f)(unichar), byte c) { return c < 0x80 && f(c); }

static zn_obj_t str_uni_istype(bool (*f)(unichar), zn_obj_t self_in) {
    zn_obj_t self = self_in;
    const zn_obj_type_t *type;
    size_t len;
    const byte *data = get_self(&self, &type, &len);
    // An empty text answers False to every test, where the loop at the end would otherwise let it
    // through as True.
    if (len == 0) {
        return zn_const_false;
    }
    // The case tests look only at letters, must not meet one of the other case, and need at least
    // one: "A1" is upper, "Aa" is not, and "12" is neither upper nor lower. The remaining tests
    // require every byte to pass.
    if (f == unichar_isupper || f == unichar_islower) {
        bool any_alpha = false;
        for (size_t i = 0; i < len; i++) {
            if (ascii_test(unichar_isalpha, data[i])) {
                if (!f(data[i])) {
                    return zn_const_false;
                }
                any_alpha = true;
            }
        }
        return zn_obj_new_bool(any_alpha);
    }
    for (size_t i = 0; i < len; i++) {
        if (!ascii_test(f, data[i])) {
            return zn_const_false;
        }
    }
    return zn_const_true;
}

static zn_obj_t str_isspace(zn_obj_t self_in) { return str_uni_istype(unichar_isspace, self_in); }
static ZN_DEFINE_CONST_FUN_OBJ_1(str_isspace_obj, str_isspace);
static zn_obj_t str_isalpha(zn_obj_t self_in) { return str_uni_istype(unichar_isalpha, self_in); }
static ZN_DEFINE_CONST_FUN_OBJ_1(str_isalpha_obj, str_isalpha);
static zn_obj_t str_isdigit(zn_obj_t self_in) { return str_uni_istype(unichar_isdigit, self_in); }
static ZN_DEFINE_CONST_FUN_OBJ_1(str_isdigit_obj, str_isdigit);
static zn_obj_t str_isupper(zn_obj_t self_in) { return str_uni_istype(unichar_isupper, self_in); }
static ZN_DEFINE_CONST_FUN_OBJ_1(str_isupper_obj, str_isupper);
static zn_obj_t str_islower(zn_obj_t self_in) { return str_uni_istype(unichar_islower, self_in); }
static ZN_DEFINE_CONST_FUN_OBJ_1(str_islower_obj, str_islower);

// ---- Hexadecimal ----

zn_obj_t zn_obj_bytes_hex(size_t n_args, const zn_obj_t *args, const zn_obj_type_t *type) {
    zn_buffer_info_t bufinfo;
    zn_get_buffer_raise(args[0], &bufinfo, ZN_BUFFER_READ);
    // Zero stands for no separator. Only the first byte of a separator argument is used, and an
    // empty one leaves this at zero.
    char sep = 0;
    if (n_args > 1) {
        size_t l;
        const char *s = zn_obj_str_get_data(args[1], &l);
        if (l > 0) {
            sep = s[0];
        }
    }
    // Must come before the size is computed: with a separator and no input, the subtraction of 1
    // below would wrap round.
    if (bufinfo.len == 0) {
        return empty_of(type);
    }
    // Each byte takes two digits, or three characters with a separator, less the one that would
    // follow the last byte. Two bytes give 4 characters without a separator and 5 with one, as in
    // "ab:cd".
    size_t out_len = zn_seq_checked_bytes(bufinfo.len, sep ? 3 : 2) - (sep ? 1 : 0);
    vstr_t vstr;
    vstr_init_len(&vstr, out_len);
    static const char hexdig[] = "0123456789abcdef";
    const byte *in = static_cast<const byte *>(bufinfo.buf);
    char *out = vstr.buf;
    for (size_t i = 0; i < bufinfo.len; i++) {
        // The separator is written in front of every byte but the first, which matches the size
        // computed above. The high half of the byte comes first, so 0x1f gives "1f".
        if (i > 0 && sep) {
            *out++ = sep;
        }
        *out++ = hexdig[in[i] >> 4];
        *out++ = hexdig[in[i] & 15];
    }
    return zn_obj_new_str_type_from_vstr(type, &vstr);
}

// The method in the table gives a str; the type parameter of the shared function is what allows a
// caller to ask for another result type.
static zn_obj_t bytes_hex_as_str(size_t n_args, const zn_obj_t *args) { return zn_obj_bytes_hex(n_args, args, &zn_type_str); }
static ZN_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(bytes_hex_as_str_obj, 1, 2, bytes_hex_as_str);

zn_obj_t zn_obj_bytes_fromhex(zn_obj_t type_in, zn_obj_t data) {
    zn_buffer_info_t bufinfo;
    zn_get_buffer_raise(data, &bufinfo, ZN_BUFFER_READ);
    const byte *in = static_cast<const byte *>(bufinfo.buf);
    const byte *top = in + bufinfo.len;
    vstr_t vstr;
    // Two digits make one byte, so half the input length is the most that can be produced;
    // whitespace only lowers it. The added 1 keeps the size above zero for empty input.
    vstr_init(&vstr, bufinfo.len / 2 + 1);
    while (in < top) {
        // Whitespace is skipped only between pairs of digits. "1f 2a" gives two bytes, but in "1
        // f" the space stands where a second digit is needed and raises ValueError.
        if (is_ws(*in)) {
            in++;
            continue;
        }
        // The length is tested first so that in[1] is not read past the end. A single digit left
        // over, as in "abc", is therefore an error too.
        if (top - in < 2 || !unichar_isxdigit(in[0]) || !unichar_isxdigit(in[1])) {
            zn_raise_ValueError(ZN_ERROR_TEXT("non-hex digit"));
        }
        // The first digit is the high half of the byte: "1f" becomes 1 * 16 + 15 = 31.
        vstr_add_byte(&vstr, static_cast<byte>((unichar_xdigit_value(in[0]) << 4) | unichar_xdigit_value(in[1])));
        in += 2;
    }
    const zn_obj_type_t *type = static_cast<const zn_obj_type_t *>(ZN_OBJ_TO_PTR(type_in));
    // The class on which the method was called decides the result. Only bytearray itself gives a
    // bytearray; any other type gives bytes.
    if (type == &zn_type_bytearray) {
        return zn_obj_new_bytearray_by_ref_vstr(&vstr);
    }
    return zn_obj_new_bytes_from_vstr(&vstr);
}
static ZN_DEFINE_CONST_FUN_OBJ_2(bytes_fromhex_fun_obj, zn_obj_bytes_fromhex);
// fromhex is a class method: the table entry wraps the function.
static const zn_rom_obj_static_class_method_t bytes_fromhex_obj = {{&zn_type_classmethod}, ZN_ROM_PTR(&bytes_fromhex_fun_obj)};

// ---- encode and decode ----

static zn_obj_t bytes_decode(size_t n_args, const zn_obj_t *args) {
    // Builds the argument list for the str constructor. An encoding is always passed, UTF-8 by
    // default, because str() of a bytes object alone gives its printed form and does not decode
    // it. The third place is counted only when the caller gave an error mode.
    zn_obj_t a[3] = {args[0], n_args > 1 ? args[1] : ZN_OBJ_NEW_QSTR(ZN_QSTR_utf_dash_8), n_args > 2 ? args[2] : zn_const_none};
    return zn_obj_str_make_new(&zn_type_str, n_args > 2 ? 3 : 2, 0, a);
}
static ZN_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(bytes_decode_obj, 1, 3, bytes_decode);

static zn_obj_t str_encode(size_t n_args, const zn_obj_t *args) {
    zn_obj_t a[3] = {args[0], n_args > 1 ? args[1] : ZN_OBJ_NEW_QSTR(ZN_QSTR_utf_dash_8), n_args > 2 ? args[2] : zn_const_none};
    // The mirror of bytes_decode: the bytes constructor needs an encoding to accept a str. It is
    // reached through the make_new slot of the type.
    return ZN_OBJ_TYPE_GET_SLOT(&zn_type_bytes, make_new)(&zn_type_bytes, n_args > 2 ? 3 : 2, 0, a);
}
static ZN_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(str_encode_obj, 1, 3, str_encode);

static ZN_DEFINE_CONST_FUN_OBJ_KW(str_format_obj, 1, zn_obj_str_format);

// ---- The shared table and its slices ----

extern const zn_rom_map_elem_t array_bytearray_str_bytes_locals_table[32];
// The order is part of the contract, since each type's methods are one unbroken run of entries.
// The two for arrays come first, then three for bytes and bytearray, then those shared with str,
// and last encode, for str alone. Adding, removing or moving an entry means adjusting the starts
// and counts of the slices below, and the size of 32 in both declarations.
const zn_rom_map_elem_t array_bytearray_str_bytes_locals_table[32] = {
    {ZN_ROM_QSTR(ZN_QSTR_append), ZN_ROM_PTR(&zn_obj_array_append_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_extend), ZN_ROM_PTR(&zn_obj_array_extend_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_hex), ZN_ROM_PTR(&bytes_hex_as_str_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_fromhex), ZN_ROM_PTR(&bytes_fromhex_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_decode), ZN_ROM_PTR(&bytes_decode_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_find), ZN_ROM_PTR(&str_find_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_rfind), ZN_ROM_PTR(&str_rfind_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_index), ZN_ROM_PTR(&str_index_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_rindex), ZN_ROM_PTR(&str_rindex_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_join), ZN_ROM_PTR(&str_join_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_split), ZN_ROM_PTR(&str_split_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_splitlines), ZN_ROM_PTR(&str_splitlines_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_rsplit), ZN_ROM_PTR(&str_rsplit_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_startswith), ZN_ROM_PTR(&str_startswith_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_endswith), ZN_ROM_PTR(&str_endswith_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_strip), ZN_ROM_PTR(&str_strip_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_lstrip), ZN_ROM_PTR(&str_lstrip_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_rstrip), ZN_ROM_PTR(&str_rstrip_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_format), ZN_ROM_PTR(&str_format_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_replace), ZN_ROM_PTR(&str_replace_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_count), ZN_ROM_PTR(&str_count_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_partition), ZN_ROM_PTR(&str_partition_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_rpartition), ZN_ROM_PTR(&str_rpartition_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_center), ZN_ROM_PTR(&str_center_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_lower), ZN_ROM_PTR(&str_lower_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_upper), ZN_ROM_PTR(&str_upper_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_isspace), ZN_ROM_PTR(&str_isspace_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_isalpha), ZN_ROM_PTR(&str_isalpha_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_isdigit), ZN_ROM_PTR(&str_isdigit_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_isupper), ZN_ROM_PTR(&str_isupper_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_islower), ZN_ROM_PTR(&str_islower_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_encode), ZN_ROM_PTR(&str_encode_obj)},
};

// A fixed, ordered, all-interned-key dict over entries [start, start + n) of the shared table.
#define ZN_DEFINE_TABLE_SLICE_DICT(dict_name, start, n)                                                        \
    const zn_obj_dict_t dict_name = {                                                                           \
        {&zn_type_dict},                                                                                        \
        {1, 1, 1, (n), (n), (zn_map_elem_t *)(array_bytearray_str_bytes_locals_table + (start))},              \
    }

// Only append and extend, at positions 0 and 1.
ZN_DEFINE_TABLE_SLICE_DICT(zn_obj_array_locals_dict, 0, 2);
// Everything except encode, which stands at position 31.
ZN_DEFINE_TABLE_SLICE_DICT(zn_obj_bytearray_locals_dict, 0, 31);
// Starts at hex, past the two methods that change the object in place, and ends with islower at
// position 30.
ZN_DEFINE_TABLE_SLICE_DICT(zn_obj_bytes_locals_dict, 2, 29);
// Starts at find, past hex, fromhex and decode; 5 + 27 = 32 reaches the end of the table and so
// takes in encode.
ZN_DEFINE_TABLE_SLICE_DICT(zn_obj_str_locals_dict, 5, 27);
