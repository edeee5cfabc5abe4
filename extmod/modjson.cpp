// The json module: writing through the object printer's JSON kind, reading with a single-pass
// parser that pulls one byte at a time, so load() takes one value from a stream and leaves the
// rest of it unread. Containers being built are kept on an explicit stack (a list), never on the
// machine stack, so deep nesting ends in MemoryError rather than an overflow.
#include <cstring>

#include "py/builtin.h"
#include "py/objdict.h"
#include "py/objarray.h"
#include "py/objlist.h"
#include "py/objstr.h"
#include "py/parsenum.h"
#include "py/runtime.h"
#include "py/stream.h"

// ---- Writing ----

// The separators argument (a 2-sequence of str) or the defaults ", " and ": ".
static void json_separators(zn_obj_t seps, zn_print_ext_t *out) {
    out->item_separator = ", ";
    out->key_separator = ": ";
    if (seps == zn_const_none) {
        return;
    }
    size_t n;
    zn_obj_t *items;
    zn_obj_get_array(seps, &n, &items);
    if (n != 2) {
        zn_raise_ValueError(nullptr);
    }
    out->item_separator = zn_obj_str_get_str(items[0]);
    out->key_separator = zn_obj_str_get_str(items[1]);
}

static zn_obj_t json_dump_helper(zn_obj_t obj, zn_obj_t seps, const zn_print_t *target) {
    zn_print_ext_t print_ext;
    json_separators(seps, &print_ext);
    print_ext.base = *target;
    zn_obj_print_helper(&print_ext.base, obj, PRINT_JSON);
    return zn_const_none;
}

enum { ARG_separators };
static const zn_arg_t json_dump_allowed_args[] = {
    {ZN_QSTR_separators, ZN_ARG_OBJ | ZN_ARG_KW_ONLY, {.u_rom_obj = zn_const_none}},
};

static zn_obj_t json_dump(size_t n_args, const zn_obj_t *pos_args, zn_map_t *kw_args) {
    zn_arg_val_t args[ZN_ARRAY_SIZE(json_dump_allowed_args)];
    zn_arg_parse_all(n_args - 2, pos_args + 2, kw_args, ZN_ARRAY_SIZE(json_dump_allowed_args), json_dump_allowed_args, args);
    zn_get_stream_raise(pos_args[1], ZN_STREAM_OP_WRITE);
    zn_print_t print = {ZN_OBJ_TO_PTR(pos_args[1]), zn_stream_write_adaptor};
    return json_dump_helper(pos_args[0], args[ARG_separators].u_obj, &print);
}
static ZN_DEFINE_CONST_FUN_OBJ_KW(json_dump_obj, 2, json_dump);

// The text of dumps grows by half its size at a time (and is shrunk to fit when it becomes a
// str), so writing a large document does not reallocate at every few pieces.
static void json_vstr_print_strn(void *data, const char *str, size_t len) {
    vstr_t *vstr = static_cast<vstr_t *>(data);
    if (vstr->alloc - vstr->len < len) {
        vstr_ensure_extra(vstr, len + vstr->len / 2);
    }
    memcpy(vstr->buf + vstr->len, str, len);
    vstr->len += len;
}

static zn_obj_t json_dumps(size_t n_args, const zn_obj_t *pos_args, zn_map_t *kw_args) {
    zn_arg_val_t args[ZN_ARRAY_SIZE(json_dump_allowed_args)];
    zn_arg_parse_all(n_args - 1, pos_args + 1, kw_args, ZN_ARRAY_SIZE(json_dump_allowed_args), json_dump_allowed_args, args);
    vstr_t vstr;
    vstr_init(&vstr, 64);
    zn_print_t print = {&vstr, json_vstr_print_strn};
    json_dump_helper(pos_args[0], args[ARG_separators].u_obj, &print);
    return zn_obj_new_str_from_utf8_vstr(&vstr);
}
static ZN_DEFINE_CONST_FUN_OBJ_KW(json_dumps_obj, 1, json_dumps);

// ---- Reading source ----

#define JSON_STREAM_BUF_SIZE (64)
// Number texts longer than this are an error, never cut short.
#define JSON_NUMBER_MAX (128)

// The reader: bytes come from [start, end) of a window; when it is used up, refill() asks the
// source for more (0 bytes: the end). loads() lends the whole text as the window, so it never
// refills; load() refills one byte at a time through the stream protocol, or 64 bytes at a time
// through the object's readinto method.
typedef struct _json_stream_t {
    zn_obj_t stream_obj;
    zn_uint_t (*read)(zn_obj_t obj, void *buf, zn_uint_t size, int *errcode);
    zn_obj_t python_readinto[3]; // bound readinto and its bytearray argument
    const byte *start;
    const byte *end;
    byte *buf; // the 1-byte buffer of a stream read
    int cur;   // the current byte, 0 at the end
    bool pending; // the current byte ends a finished token: move on before looking again
} json_stream_t;

static void json_refill(json_stream_t *s) {
    s->cur = 0;
    if (s->read != nullptr) {
        int errcode = 0;
        zn_uint_t n = s->read(s->stream_obj, s->buf, 1, &errcode);
        if (n == ZN_STREAM_ERROR) {
            zn_raise_OSError(errcode);
        }
        s->start = s->buf;
        s->end = s->buf + (n == 1 ? 1 : 0);
    } else if (s->python_readinto[0] != ZN_OBJ_NULL) {
        zn_obj_t ret = zn_call_method_n_kw(1, 0, s->python_readinto);
        if (ret == zn_const_none) {
            zn_raise_OSError(ZN_EAGAIN);
        }
        // The bytearray is Python's to keep or resize: its storage is looked up after every call.
        zn_buffer_info_t bufinfo;
        zn_get_buffer_raise(s->python_readinto[2], &bufinfo, ZN_BUFFER_READ);
        zn_int_t n = zn_obj_get_int(ret);
        if (n < 0 || static_cast<size_t>(n) > bufinfo.len) {
            zn_raise_OSError(ZN_EINVAL);
        }
        s->start = static_cast<const byte *>(bufinfo.buf);
        s->end = s->start + n;
    } else {
        s->start = s->end;
    }
    if (s->start < s->end) {
        s->cur = *s->start;
    }
}

// Moves to the next byte and returns it (0 at the end of input).
static inline int json_next(json_stream_t *s) {
    if (++s->start < s->end) {
        return s->cur = *s->start;
    }
    json_refill(s);
    return s->cur;
}

// The byte to look at next. A finished string, word or container leaves its last byte current
// and only marks it as used, so load() reads nothing past the end of the value.
static inline int json_cur(json_stream_t *s) {
    if (s->pending) {
        s->pending = false;
        return json_next(s);
    }
    return s->cur;
}

// ---- Parsing ----

ZN_NORETURN static void json_fail(void) { zn_raise_ValueError(ZN_ERROR_TEXT("syntax error in JSON")); }

static void json_expect_word(json_stream_t *s, const char *rest) {
    for (; *rest; ++rest) {
        if (json_next(s) != *rest) {
            json_fail();
        }
    }
    s->pending = true;
}

static int json_hex_digit(int c) {
    c |= 0x20; // case-insensitive; not validated further
    return c >= 'a' ? c - 'a' + 10 : c - '0';
}

// A string: the current byte is the opening quote; ends past the closing quote.
static zn_obj_t json_parse_string(json_stream_t *s, vstr_t *vstr) {
    vstr_reset(vstr);
    for (;;) {
        // Plain bytes are copied in runs straight from the window.
        const byte *run = s->start + 1;
        const byte *p = run;
        while (p < s->end && *p != '"' && *p != '\\' && *p != 0) {
            ++p;
        }
        if (p > run) {
            vstr_add_strn(vstr, reinterpret_cast<const char *>(run), static_cast<size_t>(p - run));
            s->start = p - 1;
        }
        int c = json_next(s);
        if (c == '"') {
            break;
        }
        if (c == 0) {
            json_fail();
        }
        if (c == '\\') {
            c = json_next(s);
            switch (c) {
                case 'b': c = 8; break;
                case 'f': c = 12; break;
                case 'n': c = '\n'; break;
                case 'r': c = '\r'; break;
                case 't': c = '\t'; break;
                case 'u': {
                    uint32_t cp = 0;
                    for (int i = 0; i < 4; ++i) {
                        int h = json_next(s);
                        if (h == 0) {
                            json_fail();
                        }
                        cp = (cp << 4) | static_cast<uint32_t>(json_hex_digit(h) & 15);
                    }
                    vstr_add_char(vstr, cp);
                    continue;
                }
                case 0: json_fail();
                default: break;
            }
        }
        vstr_add_byte(vstr, static_cast<byte>(c));
    }
    s->pending = true;
    return zn_obj_new_str(vstr->buf, vstr->len);
}

static inline bool json_is_number_byte(int c) {
    return (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' || c == 'e' || c == 'E';
}

// A number: collected into a fixed buffer (too long a text is an error); small plain integers
// are made at once, the rest through the number-literal parsers.
static zn_obj_t json_parse_number(json_stream_t *s) {
    char buf[JSON_NUMBER_MAX];
    size_t len = 0;
    bool is_float = false;
    int c = s->cur;
    do {
        if (len == JSON_NUMBER_MAX) {
            json_fail();
        }
        is_float |= c == '.' || c == 'e' || c == 'E';
        buf[len++] = static_cast<char>(c);
        c = json_next(s);
    } while (json_is_number_byte(c));
    if (is_float) {
        return zn_parse_num_decimal(buf, len, false, false, nullptr);
    }
    size_t i = buf[0] == '-' ? 1 : 0;
    if (len > i && len - i <= 9) {
        zn_int_t v = 0;
        for (size_t k = i; k < len; ++k) {
            unsigned d = static_cast<unsigned>(buf[k] - '0');
            if (d > 9) {
                return zn_parse_num_integer(buf, len, 10, nullptr);
            }
            v = v * 10 + static_cast<zn_int_t>(d);
        }
        return ZN_OBJ_NEW_SMALL_INT(i ? -v : v);
    }
    return zn_parse_num_integer(buf, len, 10, nullptr);
}

// The parse state: the open containers (innermost last) and the key waiting for its value.
typedef struct _json_parse_t {
    zn_obj_list_t *stack;
    zn_obj_t stack_top;
    zn_obj_t key; // null while no key is waiting
} json_parse_t;

// Puts a finished value into the innermost container; true when it is the top-level value.
static bool json_take_value(json_parse_t *p, zn_obj_t val) {
    if (p->stack_top == ZN_OBJ_NULL) {
        return true;
    }
    if (zn_obj_is_type(p->stack_top, &zn_type_list)) {
        zn_obj_list_append(p->stack_top, val);
    } else if (p->key == ZN_OBJ_NULL) {
        if (zn_obj_is_type(val, &zn_type_list) || zn_obj_is_type(val, &zn_type_dict)) {
            json_fail();
        }
        p->key = val;
    } else {
        zn_obj_dict_store(p->stack_top, p->key, val);
        p->key = ZN_OBJ_NULL;
    }
    return false;
}

// Parses one value; returns with the current byte just past it.
static zn_obj_t json_parse_value(json_stream_t *s) {
    vstr_t vstr;
    vstr_init(&vstr, 16);
    json_parse_t p = {static_cast<zn_obj_list_t *>(ZN_OBJ_TO_PTR(zn_obj_new_list(0, nullptr))), ZN_OBJ_NULL, ZN_OBJ_NULL};
    for (;;) {
        zn_obj_t val = ZN_OBJ_NULL;
        int c = json_cur(s);
        switch (c) {
            case ' ': case '\t': case '\r': case '\n': case ',': case ':':
                json_next(s);
                continue;
            case 'n': json_expect_word(s, "ull"); val = zn_const_none; break;
            case 't': json_expect_word(s, "rue"); val = zn_const_true; break;
            case 'f': json_expect_word(s, "alse"); val = zn_const_false; break;
            case '"': val = json_parse_string(s, &vstr); break;
            case '[': case '{': {
                if (p.stack_top != ZN_OBJ_NULL) {
                    // A container as a dict key is refused before it is filled.
                    if (!zn_obj_is_type(p.stack_top, &zn_type_list) && p.key == ZN_OBJ_NULL) {
                        json_fail();
                    }
                    // The outer container is kept with the key that waits in it (None for a list).
                    zn_obj_list_append(ZN_OBJ_FROM_PTR(p.stack), p.stack_top);
                    zn_obj_list_append(ZN_OBJ_FROM_PTR(p.stack), p.key == ZN_OBJ_NULL ? zn_const_none : p.key);
                }
                p.stack_top = c == '[' ? zn_obj_new_list(0, nullptr) : zn_obj_new_dict(0);
                p.key = ZN_OBJ_NULL;
                json_next(s);
                continue;
            }
            case ']': case '}': {
                if (p.stack_top == ZN_OBJ_NULL) {
                    json_fail();
                }
                val = p.stack_top;
                if (p.stack->len == 0) {
                    p.stack_top = ZN_OBJ_NULL;
                } else {
                    size_t n = p.stack->len;
                    zn_obj_t key = p.stack->items[n - 1];
                    p.stack_top = p.stack->items[n - 2];
                    p.stack->items[n - 1] = p.stack->items[n - 2] = ZN_OBJ_NULL;
                    p.stack->len = n - 2;
                    p.key = zn_obj_is_type(p.stack_top, &zn_type_list) ? ZN_OBJ_NULL : key;
                }
                s->pending = true;
                break;
            }
            default:
                if (c == '-' || (c >= '0' && c <= '9')) {
                    val = json_parse_number(s);
                    break;
                }
                json_fail(); // the end of input, or a byte that starts no value
        }
        if (json_take_value(&p, val)) {
            vstr_clear(&vstr);
            return val;
        }
    }
}

static zn_obj_t json_loads(zn_obj_t text) {
    zn_buffer_info_t bufinfo;
    zn_get_buffer_raise(text, &bufinfo, ZN_BUFFER_READ);
    const byte *data = static_cast<const byte *>(bufinfo.buf);
    json_stream_t s = {ZN_OBJ_NULL, nullptr, {ZN_OBJ_NULL, ZN_OBJ_NULL, ZN_OBJ_NULL}, data, data + bufinfo.len, nullptr, 0, false};
    s.cur = bufinfo.len > 0 ? data[0] : 0;
    zn_obj_t val = json_parse_value(&s);
    int c = json_cur(&s);
    while (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
        c = json_next(&s);
    }
    if (c != 0) {
        json_fail();
    }
    return val;
}
static ZN_DEFINE_CONST_FUN_OBJ_1(json_loads_obj, json_loads);

static zn_obj_t json_load(zn_obj_t stream_obj) {
    byte buf[1];
    json_stream_t s = {stream_obj, nullptr, {ZN_OBJ_NULL, ZN_OBJ_NULL, ZN_OBJ_NULL}, buf, buf, buf, 0, false};
    const zn_stream_p_t *stream_p = zn_get_stream(stream_obj);
    if (stream_p != nullptr && stream_p->read != nullptr) {
        s.read = stream_p->read;
    } else {
        zn_load_method(stream_obj, ZN_QSTR_readinto, s.python_readinto);
        s.python_readinto[2] = zn_obj_new_bytearray_of_zeros(JSON_STREAM_BUF_SIZE);
    }
    json_refill(&s);
    return json_parse_value(&s);
}
static ZN_DEFINE_CONST_FUN_OBJ_1(json_load_obj, json_load);

static const zn_rom_map_elem_t zn_module_json_globals_table[] = {
    {ZN_ROM_QSTR(ZN_QSTR___name__), ZN_ROM_QSTR(ZN_QSTR_json)},
    {ZN_ROM_QSTR(ZN_QSTR_dump), ZN_ROM_PTR(&json_dump_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_dumps), ZN_ROM_PTR(&json_dumps_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_load), ZN_ROM_PTR(&json_load_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_loads), ZN_ROM_PTR(&json_loads_obj)},
};
static ZN_DEFINE_CONST_DICT(zn_module_json_globals, zn_module_json_globals_table);

const zn_obj_module_t zn_module_json = {{&zn_type_module}, const_cast<zn_obj_dict_t *>(&zn_module_json_globals)};
