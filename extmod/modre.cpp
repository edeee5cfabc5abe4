// The re module: compiled patterns (class re), match objects (class match), match, search,
// split and sub over str and bytes subjects.
#include <cstring>

#include "extmod/re_prog.h"
#include "py/builtin.h"
#include "py/objlist.h"
#include "py/objstr.h"
#include "py/runtime.h"

typedef struct _zn_obj_re_t {
    zn_obj_base_t base;
    // The last str subject given a pos, with that position in bytes and characters: a search
    // that goes on from a later pos in the same (immutable, and kept alive here) str counts on
    // from there instead of from the start.
    zn_obj_t last_subject;
    size_t last_byte;
    size_t last_char;
    re_prog_t re; // the code follows inline
} zn_obj_re_t;

typedef struct _zn_obj_match_t {
    zn_obj_base_t base;
    int num_matches; // groups + 1
    zn_obj_t str;    // the subject, kept alive for the capture pointers
    const char *begin;  // where matching started, and its offset in characters (for a str),
    size_t begin_chars; // so that offsets are counted from there
    const char *caps[]; // start and end per group, null for a group that did not take part
} zn_obj_match_t;

extern const zn_obj_type_t zn_type_re;
extern const zn_obj_type_t zn_type_match;

static zn_obj_re_t *get_re(zn_obj_t self_in) {
    return static_cast<zn_obj_re_t *>(ZN_OBJ_TO_PTR(zn_arg_validate_type(self_in, &zn_type_re, ZN_QSTR_self)));
}

static zn_obj_match_t *get_match(zn_obj_t self_in) {
    return static_cast<zn_obj_match_t *>(ZN_OBJ_TO_PTR(zn_arg_validate_type(self_in, &zn_type_match, ZN_QSTR_self)));
}

static int re_ncaps(const zn_obj_re_t *self) { return (self->re.sub + 1) * 2; }

// ---- Character offsets of str subjects ----
// Bytes are matched, offsets are characters: the conversions take ASCII runs 4 bytes at a time.

static uint32_t load_word(const byte *p) {
    uint32_t w;
    memcpy(&w, p, sizeof(w));
    return w;
}

// Characters in [p, top): the bytes that are not UTF-8 continuation bytes (10xxxxxx).
static size_t count_chars(const byte *p, const byte *top) {
    size_t n = 0;
    for (; top - p >= 4; p += 4) {
        uint32_t w = load_word(p);
        uint32_t cont = (w & 0x80808080u) & ((~w & 0x40404040u) << 1);
        n += 4 - static_cast<size_t>(__builtin_popcount(cont));
    }
    for (; p < top; p++) {
        n += (*p & 0xC0) != 0x80;
    }
    return n;
}

// The position n characters on from p, at most top; *n is left with the characters not skipped.
static const byte *skip_chars(const byte *p, const byte *top, size_t *n) {
    size_t left = *n;
    while (left > 0 && p < top) {
        if (left >= 4 && top - p >= 4 && (load_word(p) & 0x80808080u) == 0) {
            p += 4;
            left -= 4;
            continue;
        }
        p = utf8_next_char(p);
        left--;
    }
    *n = left;
    return p > top ? top : p;
}

// ---- Match objects ----

static void match_print(const zn_print_t *print, zn_obj_t self_in, zn_print_kind_t kind) {
    zn_printf(print, "<match num=%d>", get_match(self_in)->num_matches);
}

static zn_obj_match_t *match_new(int ncaps, zn_obj_t subject, const char *begin, size_t begin_chars) {
    zn_obj_match_t *m = zn_obj_malloc_var<zn_obj_match_t, const char *>(static_cast<size_t>(ncaps), &zn_type_match);
    m->num_matches = ncaps / 2;
    m->str = subject;
    m->begin = begin;
    m->begin_chars = begin_chars;
    memset(m->caps, 0, sizeof(const char *) * static_cast<size_t>(ncaps));
    return m;
}

// The group number n (an int argument), checked: IndexError(n) when out of range.
static int match_group_index(const zn_obj_match_t *self, zn_obj_t n_in) {
    zn_int_t n = zn_obj_get_int(n_in);
    if (n < 0 || n >= self->num_matches) {
        zn_raise_type_arg(&zn_type_IndexError, n_in);
    }
    return static_cast<int>(n);
}

static zn_obj_t match_group_text(const zn_obj_match_t *self, int n) {
    const char *start = self->caps[2 * n];
    if (start == nullptr) {
        return zn_const_none;
    }
    return zn_obj_new_str_of_type(zn_obj_get_type(self->str), reinterpret_cast<const byte *>(start),
                                  static_cast<size_t>(self->caps[2 * n + 1] - start));
}

static zn_obj_t match_group(size_t n_args, const zn_obj_t *args) {
    zn_obj_match_t *self = get_match(args[0]);
    int n = n_args > 1 ? match_group_index(self, args[1]) : 0;
    return match_group_text(self, n);
}
static ZN_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(match_group_obj, 1, 2, match_group);

static zn_obj_t match_groups(zn_obj_t self_in) {
    zn_obj_match_t *self = get_match(self_in);
    if (self->num_matches <= 1) {
        return zn_const_empty_tuple;
    }
    zn_obj_tuple_t *t = static_cast<zn_obj_tuple_t *>(ZN_OBJ_TO_PTR(zn_obj_new_tuple(static_cast<size_t>(self->num_matches - 1), nullptr)));
    for (int i = 1; i < self->num_matches; i++) {
        t->items[i - 1] = match_group_text(self, i);
    }
    return ZN_OBJ_FROM_PTR(t);
}
static ZN_DEFINE_CONST_FUN_OBJ_1(match_groups_obj, match_groups);

// The offset of a capture pointer from the start of the subject: characters for a str.
static zn_int_t match_offset(const zn_obj_match_t *self, const char *p) {
    size_t len;
    const char *data = zn_obj_str_get_data(self->str, &len);
    if (zn_obj_get_type(self->str) != &zn_type_str) {
        return static_cast<zn_int_t>(p - data);
    }
    const char *from = p >= self->begin ? self->begin : data;
    size_t base = p >= self->begin ? self->begin_chars : 0;
    return static_cast<zn_int_t>(base + count_chars(reinterpret_cast<const byte *>(from), reinterpret_cast<const byte *>(p)));
}

static void match_span_of(size_t n_args, const zn_obj_t *args, zn_obj_t span[2]) {
    zn_obj_match_t *self = get_match(args[0]);
    int n = n_args > 1 ? match_group_index(self, args[1]) : 0;
    zn_int_t s = -1, e = -1;
    if (self->caps[2 * n] != nullptr) {
        s = match_offset(self, self->caps[2 * n]);
        e = match_offset(self, self->caps[2 * n + 1]);
    }
    span[0] = ZN_OBJ_NEW_SMALL_INT(s);
    span[1] = ZN_OBJ_NEW_SMALL_INT(e);
}

static zn_obj_t match_span(size_t n_args, const zn_obj_t *args) {
    zn_obj_t span[2];
    match_span_of(n_args, args, span);
    return zn_obj_new_tuple(2, span);
}
static ZN_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(match_span_obj, 1, 2, match_span);

static zn_obj_t match_start(size_t n_args, const zn_obj_t *args) {
    zn_obj_t span[2];
    match_span_of(n_args, args, span);
    return span[0];
}
static ZN_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(match_start_obj, 1, 2, match_start);

static zn_obj_t match_end(size_t n_args, const zn_obj_t *args) {
    zn_obj_t span[2];
    match_span_of(n_args, args, span);
    return span[1];
}
static ZN_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(match_end_obj, 1, 2, match_end);

static const zn_rom_map_elem_t match_locals_dict_table[] = {
    {ZN_ROM_QSTR(ZN_QSTR_end), ZN_ROM_PTR(&match_end_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_group), ZN_ROM_PTR(&match_group_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_groups), ZN_ROM_PTR(&match_groups_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_span), ZN_ROM_PTR(&match_span_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_start), ZN_ROM_PTR(&match_start_obj)},
};
static ZN_DEFINE_CONST_DICT(match_locals_dict, match_locals_dict_table);

ZN_DEFINE_CONST_OBJ_TYPE(zn_type_match, ZN_QSTR_match, ZN_TYPE_FLAG_NONE, print, match_print, locals_dict, &match_locals_dict);

// ---- Compiled patterns ----

static void re_print(const zn_print_t *print, zn_obj_t self_in, zn_print_kind_t kind) {
    zn_printf(print, "<re %p>", ZN_OBJ_TO_PTR(self_in));
}

static zn_obj_t re_compile_pattern(zn_obj_t pattern) {
    size_t len;
    const char *text = zn_obj_str_get_data(pattern, &len);
    re_prog_t sizing;
    const char *stop;
    if (!re_compile(text, len, &sizing, true, &stop)) {
        zn_raise_ValueError(ZN_ERROR_TEXT("regex too complex"));
    }
    zn_obj_re_t *o = zn_obj_malloc_var<zn_obj_re_t, uint8_t>(static_cast<size_t>(sizing.bytelen), &zn_type_re);
    o->last_subject = ZN_OBJ_NULL;
    if (!re_compile(text, len, &o->re, false, &stop) || stop != text + len) {
        zn_raise_ValueError(ZN_ERROR_TEXT("Error in regex"));
    }
    return ZN_OBJ_FROM_PTR(o);
}

// The byte offset of index i of a subject (characters for a str), clamped to [0, len]; *chars
// gets the clamped index in characters.
static size_t subject_offset(zn_obj_re_t *self, zn_obj_t subject, const char *data, size_t len, zn_obj_t index, size_t *chars) {
    zn_int_t i = zn_obj_get_int(index);
    size_t n = i < 0 ? 0 : static_cast<size_t>(i);
    if (zn_obj_get_type(subject) != &zn_type_str) {
        *chars = n > len ? len : n;
        return *chars;
    }
    const byte *p = reinterpret_cast<const byte *>(data);
    size_t from_byte = 0, from_char = 0;
    if (self->last_subject == subject && self->last_char <= n) {
        from_byte = self->last_byte;
        from_char = self->last_char;
    }
    size_t left = n - from_char;
    size_t b = static_cast<size_t>(skip_chars(p + from_byte, p + len, &left) - p);
    *chars = n - left;
    self->last_subject = subject;
    self->last_byte = b;
    self->last_char = *chars;
    return b;
}

// match (anchored) and search: args are self, string[, pos[, endpos]].
static zn_obj_t re_exec_helper(bool anchored, size_t n_args, const zn_obj_t *args) {
    zn_obj_re_t *self = get_re(args[0]);
    zn_obj_t subject_obj = args[1];
    size_t len;
    const char *data = zn_obj_str_get_data(subject_obj, &len);
    size_t pos_chars = 0, end_chars;
    size_t pos = n_args > 2 ? subject_offset(self, subject_obj, data, len, args[2], &pos_chars) : 0;
    size_t endpos = len;
    if (n_args > 3) {
        // Counted on from pos; the remembered position stays at pos for the next search.
        size_t keep_byte = self->last_byte, keep_char = self->last_char;
        endpos = subject_offset(self, subject_obj, data, len, args[3], &end_chars);
        endpos = endpos < pos ? pos : endpos;
        self->last_byte = keep_byte;
        self->last_char = keep_char;
    }
    re_subject_t subject = {data, data + pos, data + endpos};
    int ncaps = re_ncaps(self);
    zn_obj_match_t *m = match_new(ncaps, subject_obj, subject.begin, pos_chars);
    if (!re_exec(&self->re, anchored ? RE_ANCHORED_START : 0, &subject, m->caps, ncaps)) {
        m_free(m);
        return zn_const_none;
    }
    return ZN_OBJ_FROM_PTR(m);
}

static zn_obj_t re_match(size_t n_args, const zn_obj_t *args) { return re_exec_helper(true, n_args, args); }
static ZN_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(re_match_obj, 2, 4, re_match);

static zn_obj_t re_search(size_t n_args, const zn_obj_t *args) { return re_exec_helper(false, n_args, args); }
static ZN_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(re_search_obj, 2, 4, re_search);

// Searches from start on; false when there is no match or the match is empty (both end split
// and sub).
static bool re_next_match(zn_obj_re_t *self, const char *data, const char *start, const char *end, const char **caps) {
    int ncaps = re_ncaps(self);
    memset(caps, 0, sizeof(const char *) * static_cast<size_t>(ncaps));
    re_subject_t subject = {data, start, end};
    return re_exec(&self->re, 0, &subject, caps, ncaps) && caps[0] != caps[1];
}

static zn_obj_t re_split(size_t n_args, const zn_obj_t *args) {
    zn_obj_re_t *self = get_re(args[0]);
    zn_obj_t subject_obj = args[1];
    const zn_obj_type_t *type = zn_obj_get_type(subject_obj);
    size_t len;
    const char *data = zn_obj_str_get_data(subject_obj, &len);
    zn_int_t maxsplit = n_args > 2 ? zn_obj_get_int(args[2]) : 0;
    const char *end = data + len;
    const char *start = data;
    size_t ncaps = static_cast<size_t>(re_ncaps(self));
    const char **caps = static_cast<const char **>(zn_pystack_alloc(sizeof(const char *) * ncaps));
    zn_obj_t list = zn_obj_new_list(0, nullptr);
    while (re_next_match(self, data, start, end, caps)) {
        if (self->re.sub > 0) {
            zn_raise_NotImplementedError(ZN_ERROR_TEXT("splitting with sub-captures"));
        }
        zn_obj_list_append(list, zn_obj_new_str_of_type(type, reinterpret_cast<const byte *>(start), static_cast<size_t>(caps[0] - start)));
        start = caps[1];
        if (maxsplit > 0 && --maxsplit == 0) {
            break;
        }
    }
    zn_pystack_free(caps);
    zn_obj_list_append(list, zn_obj_new_str_of_type(type, reinterpret_cast<const byte *>(start), static_cast<size_t>(end - start)));
    return list;
}
static ZN_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(re_split_obj, 2, 3, re_split);

// Appends a replacement text: \digits and \g<digits> insert a group, \\ a backslash, and a
// backslash before anything else is dropped.
static void re_sub_append_repl(vstr_t *out, const char *r, const char *r_end, const zn_obj_match_t *m) {
    while (r < r_end) {
        const char *plain = r;
        while (r < r_end && *r != '\\') {
            r++;
        }
        vstr_add_strn(out, plain, static_cast<size_t>(r - plain));
        if (r >= r_end) {
            break;
        }
        if (++r >= r_end) {
            break; // a backslash at the end is dropped
        }
        const char *digits = r;
        bool bracketed = false;
        if (*r == 'g' && r + 1 < r_end && r[1] == '<') {
            digits = r + 2;
            bracketed = true;
        }
        const char *d = digits;
        size_t n = 0;
        while (d < r_end && *d >= '0' && *d <= '9') {
            n = n > 1000 ? n : n * 10 + static_cast<size_t>(*d - '0');
            d++;
        }
        if (d == digits || (bracketed && (d >= r_end || *d != '>'))) {
            // Not a group reference: the backslash goes, the character after it stays.
            if (*r == '\\') {
                vstr_add_byte(out, '\\');
                r++;
            }
            continue;
        }
        r = bracketed ? d + 1 : d;
        if (n >= static_cast<size_t>(m->num_matches)) {
            zn_raise_type_arg(&zn_type_IndexError, ZN_OBJ_NEW_SMALL_INT(static_cast<zn_int_t>(n)));
        }
        const char *s = m->caps[2 * n];
        if (s != nullptr) {
            vstr_add_strn(out, s, static_cast<size_t>(m->caps[2 * n + 1] - s));
        }
    }
}

// sub: self, repl, string[, count].
static zn_obj_t re_sub_helper(size_t n_args, const zn_obj_t *args) {
    zn_obj_re_t *self = get_re(args[0]);
    zn_obj_t repl = args[1];
    zn_obj_t subject_obj = args[2];
    zn_int_t count = n_args > 3 ? zn_obj_get_int(args[3]) : 0;
    size_t len;
    const char *data = zn_obj_str_get_data(subject_obj, &len);
    const char *end = data + len;
    const char *start = data;
    int ncaps = re_ncaps(self);
    bool callable = zn_obj_is_callable(repl);
    // The capture record: handed to repl as a fresh match object each time when repl is
    // called (it must stay valid after the call), else reused.
    zn_obj_match_t *m = match_new(ncaps, subject_obj, data, 0);
    vstr_t out;
    bool started = false;
    while (re_next_match(self, data, start, end, m->caps)) {
        if (!started) {
            vstr_init(&out, len + 16);
            started = true;
        }
        vstr_add_strn(&out, start, static_cast<size_t>(m->caps[0] - start));
        start = m->caps[1];
        zn_obj_t r = repl;
        if (callable) {
            r = zn_call_function_1(repl, ZN_OBJ_FROM_PTR(m));
            zn_obj_match_t *next = match_new(ncaps, subject_obj, data, 0);
            memcpy(next->caps, m->caps, sizeof(const char *) * static_cast<size_t>(ncaps));
            m = next;
        }
        size_t r_len;
        const char *r_text = zn_obj_str_get_data(r, &r_len);
        re_sub_append_repl(&out, r_text, r_text + r_len, m);
        if (count > 0 && --count == 0) {
            break;
        }
    }
    if (!started) {
        return subject_obj;
    }
    vstr_add_strn(&out, start, static_cast<size_t>(end - start));
    if (zn_obj_get_type(subject_obj) == &zn_type_str) {
        // Checked: matching goes by bytes, so a replacement may have cut a character.
        return zn_obj_new_str_from_vstr(&out);
    }
    return zn_obj_new_bytes_from_vstr(&out);
}

static zn_obj_t re_sub(size_t n_args, const zn_obj_t *args) { return re_sub_helper(n_args, args); }
static ZN_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(re_sub_obj, 3, 4, re_sub);

static const zn_rom_map_elem_t re_locals_dict_table[] = {
    {ZN_ROM_QSTR(ZN_QSTR_match), ZN_ROM_PTR(&re_match_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_search), ZN_ROM_PTR(&re_search_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_split), ZN_ROM_PTR(&re_split_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_sub), ZN_ROM_PTR(&re_sub_obj)},
};
static ZN_DEFINE_CONST_DICT(re_locals_dict, re_locals_dict_table);

ZN_DEFINE_CONST_OBJ_TYPE(zn_type_re, ZN_QSTR_re, ZN_TYPE_FLAG_NONE, print, re_print, locals_dict, &re_locals_dict);

// ---- Module functions: the pattern is compiled on the fly ----

static zn_obj_t mod_re_compile(size_t n_args, const zn_obj_t *args) { return re_compile_pattern(args[0]); }
static ZN_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(mod_re_compile_obj, 1, 2, mod_re_compile);

// match and search: (pattern, string, ...); up to two further arguments are ignored.
static zn_obj_t mod_re_exec(bool anchored, const zn_obj_t *args) {
    zn_obj_t a[2] = {re_compile_pattern(args[0]), args[1]};
    return re_exec_helper(anchored, 2, a);
}

static zn_obj_t mod_re_match(size_t n_args, const zn_obj_t *args) { return mod_re_exec(true, args); }
static ZN_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(mod_re_match_obj, 2, 4, mod_re_match);

static zn_obj_t mod_re_search(size_t n_args, const zn_obj_t *args) { return mod_re_exec(false, args); }
static ZN_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(mod_re_search_obj, 2, 4, mod_re_search);

// sub(pattern, repl, string, count=0[, x]).
static zn_obj_t mod_re_sub(size_t n_args, const zn_obj_t *args) {
    zn_obj_t a[4] = {re_compile_pattern(args[0]), args[1], args[2], n_args > 3 ? args[3] : ZN_OBJ_NEW_SMALL_INT(0)};
    return re_sub_helper(4, a);
}
static ZN_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(mod_re_sub_obj, 3, 5, mod_re_sub);

static const zn_rom_map_elem_t zn_module_re_globals_table[] = {
    {ZN_ROM_QSTR(ZN_QSTR___name__), ZN_ROM_QSTR(ZN_QSTR_re)},
    {ZN_ROM_QSTR(ZN_QSTR_compile), ZN_ROM_PTR(&mod_re_compile_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_match), ZN_ROM_PTR(&mod_re_match_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_search), ZN_ROM_PTR(&mod_re_search_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_sub), ZN_ROM_PTR(&mod_re_sub_obj)},
};
static ZN_DEFINE_CONST_DICT(zn_module_re_globals, zn_module_re_globals_table);

const zn_obj_module_t zn_module_re = {{&zn_type_module}, const_cast<zn_obj_dict_t *>(&zn_module_re_globals)};
