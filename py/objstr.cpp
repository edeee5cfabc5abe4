// str and bytes: one layout, one set of makers, the interning rule, conversions, constructors
// with encode and decode, operators, indexing and iteration of bytes, and the quoted and JSON
// printing forms.
#include "py/objstr.h"
#include "py/gc.h"
#include "py/runtime.h"
#include "py/sequence.h"

// Implements str and bytes over one structure of length, cached hash and data pointer, where a str
// may instead be an interned qstr held directly in the object value. The usual makers look str
// text up among the interned strings first and otherwise copy it or take over the buffer of a
// vstr. Readers and operators fetch the bytes of either form through zn_obj_str_get_data_no_check,
// and operators hand their results back to the makers. A cached hash of 0 means "not computed
// yet", which comparison and the sharing constructors must allow for. The type table at the end
// connects the bytes functions to the runtime.
const zn_obj_str_t zn_const_empty_bytes_obj = {{&zn_type_bytes}, 5, 0, reinterpret_cast<const byte *>("")};

ZN_NORETURN static void bad_implicit_conversion(zn_obj_t self_in) {
    // The target is bytes for a str value and str for anything else.
    qstr target = zn_obj_get_type_qstr(self_in) == ZN_QSTR_str ? ZN_QSTR_bytes : ZN_QSTR_str;
    zn_raise_TypeError_varg(ZN_ERROR_TEXT("can't convert '%q' object to %q implicitly"), zn_obj_get_type_qstr(self_in), target);
}

bool zn_obj_is_str_or_bytes(zn_const_obj_t o) {
    if (zn_obj_is_qstr(o)) {
        return true;
    }
    // The type field may be read only through a real object pointer, so small ints, other
    // immediate values and null have to be turned away first.
    if (!zn_obj_is_obj(o) || o == ZN_OBJ_NULL) {
        return false;
    }
    const zn_obj_type_t *t = static_cast<const zn_obj_base_t *>(o)->type;
    // Membership is decided by the operator function, not by a list of types: whichever type has
    // zn_obj_str_binary_op in its slot is treated as sharing the zn_obj_str_t layout.
    return ZN_OBJ_TYPE_HAS_SLOT(t, binary_op) && ZN_OBJ_TYPE_GET_SLOT(t, binary_op) == zn_obj_str_binary_op;
}

// ---- Makers ----

// A heap str or bytes holding a copy of len bytes whose hash is already known. Every str costs
// two blocks, taken straight from the collector with the flags m_malloc (object) and
// m_malloc_without_collect (text) would give them.
static zn_obj_str_t *new_copy_hashed(const zn_obj_type_t *type, const byte *data, size_t len, size_t hash) {
    size_t n;
    // One extra byte is needed for the terminator. A len of SIZE_MAX would wrap n round to 0, so
    // it is reported as a failed allocation instead.
    if (__builtin_add_overflow(len, static_cast<size_t>(1), &n)) {
        m_malloc_fail(SIZE_MAX);
    }
    zn_obj_str_t *o = static_cast<zn_obj_str_t *>(gc_alloc_or_raise(sizeof(zn_obj_str_t), 0, sizeof(zn_obj_str_t)));
    o->base.type = type;
    o->len = len;
    o->hash = hash;
    // The text block holds no pointers, so the collector is told not to scan it.
    byte *p = static_cast<byte *>(gc_alloc_or_raise(n, GC_ALLOC_FLAG_DO_NOT_SCAN, n));
    zn_copy_bytes(p, data, len);
    // The terminator is not counted in len. It is there so that zn_obj_str_get_str can hand the
    // data out as a C string.
    p[len] = '\0';
    o->data = p;
    return o;
}

size_t zn_obj_str_compute_hash(zn_obj_str_t *str) {
    size_t h = qstr_compute_hash(str->data, str->len);
    // The hash is cached only in heap objects. Constant objects such as zn_const_empty_bytes_obj
    // may lie in read-only memory, so for them it is just returned.
    if (gc_ptr_on_heap(str)) {
        str->hash = h;
    }
    return h;
}

// With null data only the type and length are set, and the caller must fill in data and hash
// before the object is used, as the two constructors do when they share existing text.
zn_obj_str_t *zn_obj_new_str_copy(const zn_obj_type_t *type, const byte *data, size_t len) {
    if (data != nullptr) {
        return new_copy_hashed(type, data, len, qstr_compute_hash(data, len));
    }
    zn_obj_str_t *o = zn_obj_malloc<zn_obj_str_t>(type);
    o->len = len;
    return o;
}

zn_obj_t zn_obj_new_str_unchecked(const char *data, size_t len) {
    // One hash serves the lookup and the new object's cached hash (0 for a long text: computed
    // when first needed).
    size_t hash;
    qstr q = qstr_find_strn_hash(data, len, &hash);
    if (q != ZN_QSTR_NULL) {
        return ZN_OBJ_NEW_QSTR(q);
    }
    return ZN_OBJ_FROM_PTR(new_copy_hashed(&zn_type_str, reinterpret_cast<const byte *>(data), len, hash));
}

zn_obj_t zn_obj_new_str(const char *data, size_t len) {
    // Arbitrary bytes must pass as UTF-8 before they may become a str. Callers that already know
    // the text is valid, such as str_concat, use the unchecked maker to avoid this scan.
    if (!unicode_encoding_check(0, reinterpret_cast<const byte *>(data), len)) {
        zn_raise_msg(&zn_type_UnicodeError, nullptr);
    }
    return zn_obj_new_str_unchecked(data, len);
}

zn_obj_t zn_obj_new_str_from_cstr(const char *s) { return zn_obj_new_str(s, strlen(s)); }

// Interns the text even if it was not in the table before, so the result is a qstr in every case.
// zn_obj_new_str_unchecked only looks for an existing entry.
zn_obj_t zn_obj_new_str_via_qstr(const char *data, size_t len) {
    return ZN_OBJ_NEW_QSTR(qstr_from_strn(data, len));
}

// Adopts a growable buffer whose text hashes to hash: shrunk to len + 1, NUL-terminated and
// detached from the vstr.
static zn_obj_t adopt_vstr_hashed(const zn_obj_type_t *type, vstr_t *vstr, size_t hash) {
    // A fixed buffer belongs to whoever supplied it and cannot be taken over, so its text is
    // copied and the vstr is left as it was.
    if (vstr->fixed_buf) {
        return ZN_OBJ_FROM_PTR(new_copy_hashed(type, reinterpret_cast<const byte *>(vstr->buf), vstr->len, hash));
    }
    byte *data;
    // The block is resized to exactly the text and its terminator: with len 5 and alloc 16 it
    // shrinks to 6 bytes. m_realloc may move the block, so from here on only data is valid, not
    // vstr->buf.
    if (vstr->alloc != vstr->len + 1) {
        data = static_cast<byte *>(m_realloc(vstr->buf, vstr->len + 1));
    } else {
        data = reinterpret_cast<byte *>(vstr->buf);
    }
    data[vstr->len] = '\0';
    zn_obj_str_t *o = zn_obj_malloc<zn_obj_str_t>(type);
    o->len = vstr->len;
    o->hash = hash;
    o->data = data;
    // The new object now owns the block. Clearing the vstr keeps a later use of it from changing
    // or freeing the text of an immutable value.
    vstr->buf = nullptr;
    vstr->alloc = 0;
    return ZN_OBJ_FROM_PTR(o);
}

static zn_obj_t adopt_vstr(const zn_obj_type_t *type, vstr_t *vstr) {
    return adopt_vstr_hashed(type, vstr, qstr_compute_hash(reinterpret_cast<const byte *>(vstr->buf), vstr->len));
}

// Consumes the vstr and picks the representation by type: a bytearray takes the buffer over
// through its own maker, a str may turn into a qstr, and anything else is adopted directly. Str
// text is not checked for valid UTF-8 here; that is up to the caller.
zn_obj_t zn_obj_new_str_type_from_vstr(const zn_obj_type_t *type, vstr_t *vstr) {
    if (type == &zn_type_bytearray) {
        return zn_obj_new_bytearray_by_ref_vstr(vstr);
    }
    if (type == &zn_type_str) {
        // Text already interned is never duplicated on the heap.
        size_t hash;
        qstr q = qstr_find_strn_hash(vstr->buf, vstr->len, &hash);
        if (q != ZN_QSTR_NULL) {
            // The interned copy replaces this text, so the buffer is released and the vstr is left
            // empty, much as adoption leaves it.
            vstr_clear(vstr);
            vstr->alloc = 0;
            return ZN_OBJ_NEW_QSTR(q);
        }
        return adopt_vstr_hashed(type, vstr, hash);
    }
    return adopt_vstr(type, vstr);
}

zn_obj_t zn_obj_new_str_from_vstr(vstr_t *vstr) {
    if (!unicode_encoding_check(0, reinterpret_cast<const byte *>(vstr->buf), vstr->len)) {
        zn_raise_msg(&zn_type_UnicodeError, nullptr);
    }
    return zn_obj_new_str_type_from_vstr(&zn_type_str, vstr);
}

// Skips the check made by zn_obj_new_str_from_vstr, so the caller must guarantee that the vstr
// holds valid UTF-8.
zn_obj_t zn_obj_new_str_from_utf8_vstr(vstr_t *vstr) { return zn_obj_new_str_type_from_vstr(&zn_type_str, vstr); }

zn_obj_t zn_obj_new_bytes(const byte *data, size_t len) {
    return ZN_OBJ_FROM_PTR(zn_obj_new_str_copy(&zn_type_bytes, data, len));
}

zn_obj_t zn_obj_new_bytes_from_vstr(vstr_t *vstr) { return adopt_vstr(&zn_type_bytes, vstr); }

zn_obj_t zn_obj_new_bytes_of_zeros(size_t len) {
    vstr_t vstr;
    vstr_init_len(&vstr, len);
    memset(vstr.buf, 0, len);
    return zn_obj_new_bytes_from_vstr(&vstr);
}

// Only the str route validates, and it raises UnicodeError on bad UTF-8. Any type other than str
// and bytearray yields bytes.
zn_obj_t zn_obj_new_str_of_type(const zn_obj_type_t *type, const byte *data, size_t len) {
    if (type == &zn_type_str) {
        return zn_obj_new_str(reinterpret_cast<const char *>(data), len);
    }
    if (type == &zn_type_bytearray) {
        return zn_obj_new_bytearray(len, data);
    }
    return zn_obj_new_bytes(data, len);
}

// ---- Readers ----

const char *zn_obj_str_get_data(zn_obj_t self_in, size_t *len) {
    if (!zn_obj_is_str_or_bytes(self_in)) {
        bad_implicit_conversion(self_in);
    }
    return reinterpret_cast<const char *>(zn_obj_str_get_data_no_check(self_in, len));
}

// The length is dropped here, so text with an embedded NUL looks shorter to code that treats the
// result as a C string.
const char *zn_obj_str_get_str(zn_obj_t self_in) {
    size_t len;
    return zn_obj_str_get_data(self_in, &len);
}

qstr zn_obj_str_get_qstr(zn_obj_t self_in) {
    if (zn_obj_is_qstr(self_in)) {
        return ZN_OBJ_QSTR_VALUE(self_in);
    }
    if (zn_obj_is_type(self_in, &zn_type_str)) {
        const zn_obj_str_t *self = static_cast<const zn_obj_str_t *>(ZN_OBJ_TO_PTR(self_in));
        // A heap str is interned on demand. A bytes object gets past neither test and raises
        // TypeError, whereas zn_obj_str_intern_checked accepts it.
        return qstr_from_strn(reinterpret_cast<const char *>(self->data), self->len);
    }
    bad_implicit_conversion(self_in);
}

qstr zn_obj_str_intern_checked(zn_obj_t obj) {
    size_t len;
    const char *data = zn_obj_str_get_data(obj, &len);
    return qstr_from_strn(data, len);
}

bool zn_obj_str_equal(zn_obj_t s1, zn_obj_t s2) {
    if (zn_obj_is_qstr(s1) && zn_obj_is_qstr(s2)) {
        // Interned text exists once, so two qstrs are equal exactly when their values are, and no
        // bytes need comparing.
        return s1 == s2;
    }
    size_t h1 = zn_obj_is_qstr(s1) ? qstr_hash(ZN_OBJ_QSTR_VALUE(s1)) : static_cast<const zn_obj_str_t *>(ZN_OBJ_TO_PTR(s1))->hash;
    size_t h2 = zn_obj_is_qstr(s2) ? qstr_hash(ZN_OBJ_QSTR_VALUE(s2)) : static_cast<const zn_obj_str_t *>(ZN_OBJ_TO_PTR(s2))->hash;
    // Different hashes prove different text only when both are known; a 0 on either side says
    // nothing. Equal hashes prove nothing either, so the lengths and bytes are still compared
    // below.
    if (h1 != 0 && h2 != 0 && h1 != h2) {
        return false;
    }
    size_t l1, l2;
    const byte *d1 = zn_obj_str_get_data_no_check(s1, &l1);
    const byte *d2 = zn_obj_str_get_data_no_check(s2, &l2);
    return l1 == l2 && zn_bytes_equal(d1, d2, l1);
}

zn_int_t zn_obj_str_get_buffer(zn_obj_t self_in, zn_buffer_info_t *bufinfo, zn_uint_t flags) {
    if (flags != ZN_BUFFER_READ) {
        // str and bytes are immutable.
        return 1;
    }
    size_t len;
    // The cast only fits the type of the buffer field. The bytes may be shared with other objects
    // or belong to an interned string, so users of the buffer must not write through it.
    bufinfo->buf = const_cast<byte *>(zn_obj_str_get_data_no_check(self_in, &len));
    bufinfo->len = len;
    bufinfo->typecode = 'B';
    return 0;
}

// ---- Constructors, encode and decode ----

// 0 = UTF-8, 1 = ASCII.
static int lookup_encoding(zn_obj_t encoding) {
    // The name is interned so that it can be compared by qstr value. The match is exact, so a
    // different capitalisation ends in the LookupError, and a name that is not a str raises
    // TypeError.
    qstr q = zn_obj_str_get_qstr(encoding);
    if (q == ZN_QSTR_utf_dash_8 || q == ZN_QSTR_utf8) {
        return 0;
    }
    if (q == ZN_QSTR_ascii) {
        return 1;
    }
    zn_raise_msg_varg(&zn_type_LookupError, ZN_ERROR_TEXT("unknown encoding: %q"), q);
}

zn_obj_t zn_obj_str_make_new(const zn_obj_type_t *type_in, size_t n_args, size_t n_kw, const zn_obj_t *args) {
    (void)type_in;
    zn_arg_check_num(n_args, n_kw, 0, 3, false);
    if (n_args == 0) {
        return ZN_OBJ_NEW_QSTR(ZN_QSTR_);
    }
    if (n_args == 1) {
        vstr_t vstr;
        zn_print_t print;
        // With one argument the value is printed in its str form into a buffer that starts at 16
        // bytes and grows as needed. That buffer then becomes the result, or is dropped if the
        // text is already interned.
        vstr_init_print(&vstr, 16, &print);
        zn_obj_print_helper(&print, args[0], PRINT_STR);
        return zn_obj_new_str_type_from_vstr(&zn_type_str, &vstr);
    }
    // str(source, encoding[, errors]): decode.
    zn_buffer_info_t bufinfo;
    zn_get_buffer_raise(args[0], &bufinfo, ZN_BUFFER_READ);
    int encoding = lookup_encoding(args[1]);
    const byte *data = static_cast<const byte *>(bufinfo.buf);
    // Validation comes before any str is made, because the branches below either share the source
    // bytes or copy them without a further check.
    if (!unicode_encoding_check(encoding, data, bufinfo.len)) {
        zn_raise_msg(&zn_type_UnicodeError, nullptr);
    }
    qstr q = qstr_find_strn(reinterpret_cast<const char *>(data), bufinfo.len);
    if (q != ZN_QSTR_NULL) {
        return ZN_OBJ_NEW_QSTR(q);
    }
    if (zn_obj_is_type(args[0], &zn_type_bytes)) {
        // Share the immutable data of the bytes object.
        zn_obj_str_t *src = static_cast<zn_obj_str_t *>(ZN_OBJ_TO_PTR(args[0]));
        // The hash is computed in the source object first, so both objects carry it and later
        // conversions of the same bytes need not repeat the work. The empty bytes constant starts
        // with a nonzero hash, so this line does not write to it.
        if (src->hash == 0) {
            src->hash = qstr_compute_hash(src->data, src->len);
        }
        zn_obj_str_t *o = zn_obj_new_str_copy(&zn_type_str, nullptr, src->len);
        o->data = src->data;
        o->hash = src->hash;
        return ZN_OBJ_FROM_PTR(o);
    }
    return ZN_OBJ_FROM_PTR(zn_obj_new_str_copy(&zn_type_str, data, bufinfo.len));
}

static zn_obj_t bytes_make_new(const zn_obj_type_t *type_in, size_t n_args, size_t n_kw, const zn_obj_t *args) {
    (void)type_in;
    if (n_kw != 0) {
        zn_arg_error_unimpl_kw();
    }
    if (n_args == 0) {
        return zn_const_empty_bytes;
    }
    if (zn_obj_is_type(args[0], &zn_type_bytes)) {
        // Bytes are immutable, so the same object can serve as the result without a copy.
        return args[0];
    }
    // This branch either returns or raises, so a str cannot reach the buffer and iteration cases
    // below and be converted without an encoding.
    if (zn_obj_is_str(args[0])) {
        if (n_args < 2 || n_args > 3) {
            zn_raise_TypeError(ZN_ERROR_TEXT("string argument without an encoding"));
        }
        int encoding = lookup_encoding(args[1]);
        size_t len;
        const byte *data = zn_obj_str_get_data_no_check(args[0], &len);
        // A str is taken to hold UTF-8 already, so only ASCII can fail. For example, "é" is stored
        // as C3 A9, which passes as UTF-8 but raises UnicodeError for ASCII.
        if (encoding == 1 && !unicode_encoding_check(1, data, len)) {
            zn_raise_msg(&zn_type_UnicodeError, nullptr);
        }
        // Share the str's data and hash.
        zn_obj_str_t *o = zn_obj_new_str_copy(&zn_type_bytes, nullptr, len);
        o->data = data;
        o->hash = zn_obj_is_qstr(args[0]) ? qstr_hash(ZN_OBJ_QSTR_VALUE(args[0]))
                                          : static_cast<zn_obj_str_t *>(ZN_OBJ_TO_PTR(args[0]))->hash;
        // The hash of a heap str may still be pending, and then it is computed for the new object.
        if (o->hash == 0) {
            o->hash = qstr_compute_hash(data, len);
        }
        return ZN_OBJ_FROM_PTR(o);
    }
    if (n_args > 1) {
        zn_raise_TypeError(ZN_ERROR_TEXT("wrong number of arguments"));
    }
    if (zn_obj_is_small_int(args[0])) {
        zn_int_t len = ZN_OBJ_SMALL_INT_VALUE(args[0]);
        // An integer is a count, not a value: bytes(3) gives three zero bytes. Negative counts
        // must be refused before the cast to size_t, which would turn -1 into the largest possible
        // length.
        if (len < 0) {
            zn_raise_ValueError(nullptr);
        }
        return zn_obj_new_bytes_of_zeros(static_cast<size_t>(len));
    }
    zn_obj_t dest[2];
    // The object's own __bytes__ takes precedence over its buffer, and iteration comes last.
    // dest[0] stays null if there is no such method.
    zn_load_method_maybe(args[0], ZN_QSTR___bytes__, dest);
    if (dest[0] != ZN_OBJ_NULL) {
        return zn_call_method_n_kw(0, 0, dest);
    }
    zn_buffer_info_t bufinfo;
    if (zn_get_buffer(args[0], &bufinfo, ZN_BUFFER_READ)) {
        return zn_obj_new_bytes(static_cast<const byte *>(bufinfo.buf), bufinfo.len);
    }
    vstr_t vstr;
    zn_obj_t len_in = zn_obj_len_maybe(args[0]);
    // The length, if the object has one, only sizes the first allocation. The loop runs until the
    // iterator ends, and the buffer grows if more items arrive.
    vstr_init(&vstr, len_in == ZN_OBJ_NULL ? 16 : static_cast<size_t>(ZN_OBJ_SMALL_INT_VALUE(len_in)));
    zn_obj_t iterable = zn_getiter(args[0], nullptr);
    zn_obj_t item;
    while ((item = zn_iternext(iterable)) != ZN_OBJ_NULL) {
        zn_int_t val = zn_obj_get_int(item);
        // The range is tested before narrowing, since the cast alone would silently turn 256 into
        // 0.
        if (val < 0 || val > 255) {
            zn_raise_ValueError(ZN_ERROR_TEXT("bytes value out of range"));
        }
        vstr_add_byte(&vstr, static_cast<byte>(val));
    }
    return zn_obj_new_bytes_from_vstr(&vstr);
}

// ---- Operators ----

const byte *zn_find_subbytes(const byte *haystack, size_t hlen, const byte *needle, size_t nlen, zn_int_t direction) {
    // Besides giving the quick answer, this keeps hlen - nlen below from wrapping.
    if (hlen < nlen) {
        return nullptr;
    }
    if (nlen == 0) {
        // An empty needle matches at the first place looked at: the start when searching forwards,
        // the end when searching backwards.
        return direction > 0 ? haystack : haystack + hlen;
    }
    // Candidates are the places of the needle's first byte; only those compare the rest.
    byte first = needle[0];
    const byte *last = haystack + (hlen - nlen); // the last possible start
    if (direction > 0) {
        const byte *p = haystack;
        // The count covers only the possible starts, so the memcmp after a hit cannot read past
        // the haystack. For "nan" in "banana", last is offset 3, memchr searches "bana", finds the
        // n at offset 2, and the "an" behind it matches.
        while ((p = static_cast<const byte *>(memchr(p, first, static_cast<size_t>(last - p) + 1))) != nullptr) {
            if (nlen == 1 || memcmp(p + 1, needle + 1, nlen - 1) == 0) {
                return p;
            }
            if (p == last) {
                break;
            }
            p++;
        }
        return nullptr;
    }
    for (const byte *p = last;; p--) {
        if (*p == first && (nlen == 1 || memcmp(p + 1, needle + 1, nlen - 1) == 0)) {
            return p;
        }
        // Tested before p is decremented, so the pointer does not move below the haystack.
        if (p == haystack) {
            return nullptr;
        }
    }
}

// The text a then b as a new value of type. A short result is put together on the stack: when it
// is an interned name it costs no heap, otherwise one copy of the right size. Out of line, so that
// the buffer does not widen the frame of the operator (which may call Python code).
ZN_NOINLINE static zn_obj_t str_concat(const zn_obj_type_t *type, const byte *a, size_t a_len, const byte *b,
                                       size_t b_len) {
    size_t total;
    // The sum is checked before it sizes anything; a wrapped total would pass as a short result
    // and overrun the stack buffer.
    if (__builtin_add_overflow(a_len, b_len, &total)) {
        m_malloc_fail(SIZE_MAX);
    }
    byte small[48];
    if (total <= sizeof(small)) {
        zn_copy_bytes(small, a, a_len);
        zn_copy_bytes(small + a_len, b, b_len);
        if (type == &zn_type_str) {
            // No UTF-8 check is needed, because joining two valid texts gives a valid text.
            return zn_obj_new_str_unchecked(reinterpret_cast<const char *>(small), total);
        }
        return ZN_OBJ_FROM_PTR(zn_obj_new_str_copy(type, small, total));
    }
    vstr_t vstr;
    // Beyond 48 bytes the text is written straight into a heap buffer, which the maker then takes
    // over instead of copying it again.
    vstr_init_len(&vstr, total);
    memcpy(vstr.buf, a, a_len);
    memcpy(vstr.buf + a_len, b, b_len);
    return zn_obj_new_str_type_from_vstr(type, &vstr);
}

// The text of an exact str (interned word or heap object), or null for anything else.
static inline const byte *exact_str_data(zn_obj_t o, size_t *len) {
    if (zn_obj_is_qstr(o)) {
        return qstr_data(ZN_OBJ_QSTR_VALUE(o), len);
    }
    if (zn_obj_is_obj(o) && o != ZN_OBJ_NULL && static_cast<const zn_obj_base_t *>(o)->type == &zn_type_str) {
        const zn_obj_str_t *s = static_cast<const zn_obj_str_t *>(ZN_OBJ_TO_PTR(o));
        *len = s->len;
        return s->data;
    }
    // Null is the signal for "not a str", and *len is left unset in that case, so callers must
    // test the pointer before using the length.
    return nullptr;
}

zn_obj_t zn_obj_str_binary_op(zn_binary_op_t op, zn_obj_t lhs_in, zn_obj_t rhs_in) {
    if (op == ZN_BINARY_OP_ADD || op == ZN_BINARY_OP_INPLACE_ADD) {
        // str + str, the common case, without the general operand checks below (same results).
        size_t lhs_len, rhs_len;
        const byte *lhs_data = exact_str_data(lhs_in, &lhs_len);
        const byte *rhs_data = lhs_data != nullptr ? exact_str_data(rhs_in, &rhs_len) : nullptr;
        if (rhs_data != nullptr) {
            // Values are immutable, so adding an empty str can return the other operand itself
            // without allocating.
            if (lhs_len == 0) {
                return rhs_in;
            }
            if (rhs_len == 0) {
                return lhs_in;
            }
            return str_concat(&zn_type_str, lhs_data, lhs_len, rhs_data, rhs_len);
        }
    }
    // Formatting takes any kind of right operand, so it must leave before the checks that demand a
    // matching type.
    if (op == ZN_BINARY_OP_MODULO) {
        return zn_obj_str_modulo(lhs_in, rhs_in);
    }
    const zn_obj_type_t *lhs_type = zn_obj_get_type(lhs_in);
    size_t lhs_len;
    const byte *lhs_data = zn_obj_str_get_data_no_check(lhs_in, &lhs_len);

    if (op == ZN_BINARY_OP_MULTIPLY || op == ZN_BINARY_OP_INPLACE_MULTIPLY) {
        zn_int_t n;
        if (!zn_obj_get_int_maybe(rhs_in, &n)) {
            return ZN_OBJ_NULL;
        }
        // Repeating zero or a negative number of times gives the empty value of the left type. It
        // also ensures that n is positive when it is cast to size_t below.
        if (n < 1) {
            return lhs_type == &zn_type_str ? ZN_OBJ_NEW_QSTR(ZN_QSTR_) : zn_const_empty_bytes;
        }
        size_t total = zn_seq_multiply_len(lhs_len, static_cast<size_t>(n));
        vstr_t vstr;
        vstr_init_len(&vstr, total);
        zn_seq_multiply(lhs_data, 1, lhs_len, static_cast<size_t>(n), vstr.buf);
        return zn_obj_new_str_type_from_vstr(lhs_type, &vstr);
    }

    // Other operators need a right operand of the same type; bytes also take any readable buffer.
    const byte *rhs_data;
    size_t rhs_len;
    if (lhs_type == zn_obj_get_type(rhs_in)) {
        rhs_data = zn_obj_str_get_data_no_check(rhs_in, &rhs_len);
    } else if (lhs_type == &zn_type_bytes) {
        zn_buffer_info_t bufinfo;
        if (!zn_get_buffer(rhs_in, &bufinfo, ZN_BUFFER_READ)) {
            return ZN_OBJ_NULL;
        }
        rhs_data = static_cast<const byte *>(bufinfo.buf);
        rhs_len = bufinfo.len;
    } else {
        // A str on the left with a foreign right operand: a containment test raises a TypeError
        // naming the types, while other operators return null to report that the pair is
        // unsupported.
        if (op == ZN_BINARY_OP_CONTAINS) {
            bad_implicit_conversion(rhs_in);
        }
        return ZN_OBJ_NULL;
    }

    switch (op) {
        case ZN_BINARY_OP_ADD:
        case ZN_BINARY_OP_INPLACE_ADD: {
            // The right operand may be another kind of buffer, so it can stand as the result only
            // if its type matches. An empty bytes plus a bytearray must still give bytes and goes
            // on to str_concat, which copies.
            if (lhs_len == 0 && zn_obj_get_type(rhs_in) == lhs_type) {
                return rhs_in;
            }
            if (rhs_len == 0) {
                return lhs_in;
            }
            return str_concat(lhs_type, lhs_data, lhs_len, rhs_data, rhs_len);
        }
        case ZN_BINARY_OP_CONTAINS:
            // The container is the left operand here and the value sought is the right one.
            return zn_obj_new_bool(zn_find_subbytes(lhs_data, lhs_len, rhs_data, rhs_len, 1) != nullptr);
        case ZN_BINARY_OP_EQUAL:
        case ZN_BINARY_OP_LESS:
        case ZN_BINARY_OP_LESS_EQUAL:
        case ZN_BINARY_OP_MORE:
        case ZN_BINARY_OP_MORE_EQUAL:
            return zn_obj_new_bool(zn_seq_cmp_bytes(op, lhs_data, lhs_len, rhs_data, rhs_len));
        default:
            return ZN_OBJ_NULL;
    }
}

// ---- Indexing and iteration of bytes ----

static zn_obj_t bytes_subscr(zn_obj_t self_in, zn_obj_t index, zn_obj_t value) {
    // Only loads carry the sentinel. Stores and deletions are refused, since the value is
    // immutable.
    if (value != ZN_OBJ_SENTINEL) {
        return ZN_OBJ_NULL;
    }
    const zn_obj_type_t *type = zn_obj_get_type(self_in);
    size_t self_len;
    const byte *self_data = zn_obj_str_get_data_no_check(self_in, &self_len);
    if (zn_obj_is_type(index, &zn_type_slice)) {
        zn_bound_slice_t slice;
        if (!zn_seq_get_fast_slice_indexes(self_len, index, &slice)) {
            zn_raise_NotImplementedError(ZN_ERROR_TEXT("only slices with step=1 (aka None) are supported"));
        }
        // The resolved bounds select a fresh copy: b"hello"[1:3] gives start 1 and stop 3, so two
        // bytes, b"el", are copied.
        return zn_obj_new_str_of_type(type, self_data + slice.start, static_cast<size_t>(slice.stop - slice.start));
    }
    size_t index_val = zn_get_index(type, self_len, index, false);
    // A single index yields the byte's integer value, not a one-byte object: b"abc"[1] is 98.
    return ZN_OBJ_NEW_SMALL_INT(self_data[index_val]);
}

static zn_obj_t bytes_it_iternext(zn_obj_t self_in) {
    zn_obj_str_it_t *self = static_cast<zn_obj_str_it_t *>(ZN_OBJ_TO_PTR(self_in));
    size_t len;
    const byte *data = zn_obj_str_get_data_no_check(self->str, &len);
    if (self->cur < len) {
        return ZN_OBJ_NEW_SMALL_INT(data[self->cur++]);
    }
    // Null marks the end. cur stays equal to the length, so further calls keep returning null.
    return ZN_OBJ_NULL;
}

// Sets up an iterator at position 0 in the storage obtained for iter_buf. The iternext argument
// decides how the value is walked, so iterators with different stepping rules can share this one
// structure.
zn_obj_t zn_obj_str_new_iter(zn_obj_t str, zn_obj_iter_buf_t *iter_buf, zn_fun_1_t iternext) {
    zn_obj_str_it_t *o = zn_obj_iter_storage<zn_obj_str_it_t>(iter_buf);
    o->base.type = &zn_type_polymorph_iter;
    o->iternext = iternext;
    o->str = str;
    o->cur = 0;
    return ZN_OBJ_FROM_PTR(o);
}

zn_obj_t zn_obj_new_bytes_iterator(zn_obj_t str, zn_obj_iter_buf_t *iter_buf) {
    return zn_obj_str_new_iter(str, iter_buf, bytes_it_iternext);
}

// ---- Printing ----

static void print_byte(const zn_print_t *print, byte b) {
    // The length is passed explicitly, so a zero byte is written like any other.
    print->print_strn(print->data, reinterpret_cast<const char *>(&b), 1);
}

static int choose_quote(const byte *data, size_t len) {
    bool has_single_quote = false;
    bool has_double_quote = false;
    for (size_t i = 0; i < len; i++) {
        if (data[i] == '\'') {
            has_single_quote = true;
        } else if (data[i] == '"') {
            has_double_quote = true;
        }
    }
    // Double quotes are chosen only when they avoid escaping: it's prints as "it's", but text
    // holding both kinds of quote gets single quotes, with the single ones inside escaped.
    return (has_single_quote && !has_double_quote) ? '"' : '\'';
}

int zn_str_choose_quote(const byte *data, size_t len) { return choose_quote(data, len); }

void zn_str_print_quoted(const zn_print_t *print, const byte *str_data, size_t str_len, bool is_bytes) {
    int quote_char = choose_quote(str_data, str_len);
    print_byte(print, static_cast<byte>(quote_char));
    for (const byte *s = str_data, *top = str_data + str_len; s < top; s++) {
        byte c = *s;
        // The chosen quote must be caught before the printable range, which would pass it through
        // and end the literal early. The other kind of quote falls into that range and needs no
        // escape.
        if (c == quote_char) {
            print_byte(print, '\\');
            print_byte(print, c);
        } else if (c == '\\') {
            zn_print_str(print, "\\\\");
        } else if (c >= 0x20 && c < 0x7f) {
            print_byte(print, c);
        } else if (c == '\n') {
            zn_print_str(print, "\\n");
        } else if (c == '\r') {
            zn_print_str(print, "\\r");
        } else if (c == '\t') {
            zn_print_str(print, "\\t");
        } else if (c < 0x20 || c == 0x7f || is_bytes) {
            // Bytes from 0x80 up are escaped only for a bytes value. C3 A9 prints as \xc3\xa9 in
            // bytes, while in a str both bytes pass unchanged below and remain one UTF-8
            // character.
            zn_printf(print, "\\x%02x", c);
        } else {
            print_byte(print, c);
        }
    }
    print_byte(print, static_cast<byte>(quote_char));
}

void zn_str_print_json(const zn_print_t *print, const byte *str_data, size_t str_len) {
    print_byte(print, '"');
    for (const byte *s = str_data, *top = str_data + str_len; s < top; s++) {
        byte c = *s;
        // JSON strings are delimited by double quotes alone, so the quote is fixed and a single
        // quote needs no escape.
        if (c == '"' || c == '\\') {
            print_byte(print, '\\');
            print_byte(print, c);
        } else if (c == '\n') {
            zn_print_str(print, "\\n");
        } else if (c == '\r') {
            zn_print_str(print, "\\r");
        } else if (c == '\t') {
            zn_print_str(print, "\\t");
        } else if (c < 0x20) {
            zn_printf(print, "\\u%04x", c);
        } else {
            print_byte(print, c);
        }
    }
    print_byte(print, '"');
}

static void str_print(const zn_print_t *print, zn_obj_t self_in, zn_print_kind_t kind) {
    size_t len;
    const byte *data = zn_obj_str_get_data_no_check(self_in, &len);
    // The JSON form has no b prefix and the raw form writes the bytes without quotes or escapes.
    // Any other kind gives the literal form: the two bytes 41 0A print as b'A\n', with the newline
    // spelled as an escape.
    if (kind == PRINT_JSON) {
        zn_str_print_json(print, data, len);
    } else if (kind == PRINT_RAW) {
        print->print_strn(print->data, reinterpret_cast<const char *>(data), len);
    } else {
        print_byte(print, 'b');
        zn_str_print_quoted(print, data, len, true);
    }
}

// The binary_op slot does double duty: zn_obj_is_str_or_bytes recognises bytes by it, so putting a
// wrapper function there would make zn_obj_str_get_data reject bytes objects.
ZN_DEFINE_CONST_OBJ_TYPE(zn_type_bytes, ZN_QSTR_bytes, ZN_TYPE_FLAG_NONE,
                         make_new, bytes_make_new,
                         print, str_print,
                         binary_op, zn_obj_str_binary_op,
                         subscr, bytes_subscr,
                         iter, zn_obj_new_bytes_iterator,
                         buffer, zn_obj_str_get_buffer,
                         locals_dict, &zn_obj_bytes_locals_dict);
