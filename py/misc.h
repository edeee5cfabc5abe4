// Basic types, allocation helpers, growable strings and UTF-8 helpers shared by the whole firmware.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <stdbool.h>
#include <string.h>
#include <stdarg.h>

typedef unsigned char byte;
typedef unsigned int uint;

// Machine-word integers of the object model (32 bits on the chip and on the host board).
typedef intptr_t zn_int_t;
typedef uintptr_t zn_uint_t;
// Floating point is single precision, as on the M33 FPU.
typedef float zn_float_t;

#define ZN_NORETURN [[noreturn]]
#define ZN_ALWAYSINLINE __attribute__((always_inline))
#define ZN_NOINLINE __attribute__((noinline))
#define ZN_LIKELY(x) __builtin_expect(!!(x), 1)
#define ZN_UNLIKELY(x) __builtin_expect(!!(x), 0)
#define ZN_ARRAY_SIZE(a) (sizeof(a) / sizeof((a)[0]))
#define ZN_STRINGIFY_(x) #x
#define ZN_STRINGIFY(x) ZN_STRINGIFY_(x)

// Copies len bytes between buffers that do not overlap. Up to 16 bytes are moved inline by two
// overlapping loads and stores of one width: cheaper than a call of memcpy, whose branches
// mispredict on the varied short lengths of words, pieces and small tuples.
static inline void zn_copy_bytes(void *dst, const void *src, size_t len) {
    byte *d = static_cast<byte *>(dst);
    const byte *s = static_cast<const byte *>(src);
    if (len >= 8) {
        if (len > 16) {
            memcpy(d, s, len);
            return;
        }
        uint64_t head, tail;
        memcpy(&head, s, 8);
        memcpy(&tail, s + len - 8, 8);
        memcpy(d, &head, 8);
        memcpy(d + len - 8, &tail, 8);
    } else if (len >= 4) {
        uint32_t head, tail;
        memcpy(&head, s, 4);
        memcpy(&tail, s + len - 4, 4);
        memcpy(d, &head, 4);
        memcpy(d + len - 4, &tail, 4);
    } else if (len > 0) {
        byte first = s[0], mid = s[len >> 1], last = s[len - 1];
        d[0] = first;
        d[len >> 1] = mid;
        d[len - 1] = last;
    }
}

// Whether the first and the last sizeof (W) of len bytes (len between one and two widths) are
// equal at p and q.
template <typename W>
static inline bool zn_ends_equal(const byte *p, const byte *q, size_t len) {
    W p0, p1, q0, q1;
    memcpy(&p0, p, sizeof(W));
    memcpy(&p1, p + len - sizeof(W), sizeof(W));
    memcpy(&q0, q, sizeof(W));
    memcpy(&q1, q + len - sizeof(W), sizeof(W));
    return ((p0 ^ q0) | (p1 ^ q1)) == 0;
}

// Whether len bytes at a and b are equal: up to 16 bytes compared inline by two overlapping
// loads of one width each (as zn_copy_bytes moves them), longer texts by memcmp.
static inline bool zn_bytes_equal(const void *a, const void *b, size_t len) {
    const byte *p = static_cast<const byte *>(a);
    const byte *q = static_cast<const byte *>(b);
    if (len >= 8) {
        return len > 16 ? memcmp(p, q, len) == 0 : zn_ends_equal<uint64_t>(p, q, len);
    }
    if (len >= 4) {
        return zn_ends_equal<uint32_t>(p, q, len);
    }
    // 0 to 3 bytes: the first, middle and last cover them all.
    return len == 0 || (p[0] == q[0] && p[len >> 1] == q[len >> 1] && p[len - 1] == q[len - 1]);
}

// ---- Allocation on the collected heap (raising MemoryError on failure unless _maybe) ----
void *m_malloc_helper(size_t num_bytes, uint8_t flags);
void *m_malloc(size_t num_bytes);
void *m_malloc0(size_t num_bytes);
void *m_malloc_maybe(size_t num_bytes);
void *m_malloc_without_collect(size_t num_bytes);
void *m_malloc_maybe_without_collect(size_t num_bytes);
void *m_malloc_with_finaliser(size_t num_bytes);
void *m_realloc(void *ptr, size_t new_num_bytes);
void *m_realloc_maybe(void *ptr, size_t new_num_bytes, bool allow_move);
void m_free(void *ptr);
ZN_NORETURN void m_malloc_fail(size_t num_bytes);

// Flags of m_malloc_helper. A failed allocation always collects (and may grow the heap) first;
// memory from the collected heap is always zeroed. The _without_collect variants only mean that
// the contents are not scanned for pointers (strings, byte buffers).
enum : uint8_t {
    M_MALLOC_RAISE_ERROR = 2,
    M_MALLOC_ENSURE_SCANNED = 4,
    M_MALLOC_WITH_FINALISER = 8,
};

// Checked element-count allocation: count * sizeof(T) must fit size_t, else MemoryError.
template <typename T>
inline T *m_new_n(size_t count) {
    size_t bytes;
    if (__builtin_mul_overflow(count, sizeof(T), &bytes)) {
        m_malloc_fail(SIZE_MAX);
    }
    return static_cast<T *>(m_malloc(bytes));
}
template <typename T>
inline T *m_new_n_maybe(size_t count) {
    size_t bytes;
    if (__builtin_mul_overflow(count, sizeof(T), &bytes)) {
        return nullptr;
    }
    return static_cast<T *>(m_malloc_maybe(bytes));
}
template <typename T>
inline T *m_renew_n(T *ptr, size_t new_count) {
    size_t bytes;
    if (__builtin_mul_overflow(new_count, sizeof(T), &bytes)) {
        m_malloc_fail(SIZE_MAX);
    }
    return static_cast<T *>(m_realloc(ptr, bytes));
}
#define m_new(type, num) (m_new_n<type>(num))
#define m_new0(type, num) (m_new_n<type>(num))
#define m_new_maybe(type, num) (m_new_n_maybe<type>(num))
#define m_new_obj(type) (static_cast<type *>(m_malloc(sizeof(type))))
#define m_new_obj_maybe(type) (static_cast<type *>(m_malloc_maybe(sizeof(type))))
#define m_renew(type, ptr, old_num, new_num) (m_renew_n<type>((ptr), (new_num)))
#define m_del(type, ptr, num) (m_free(ptr))
#define m_del_obj(type, ptr) (m_free(ptr))

// ---- Growable byte buffer ----
struct zn_print_t;

typedef struct _vstr_t {
    size_t alloc;
    size_t len;
    char *buf;
    bool fixed_buf;
} vstr_t;

void vstr_init(vstr_t *vstr, size_t alloc);
void vstr_init_len(vstr_t *vstr, size_t len);
void vstr_init_fixed_buf(vstr_t *vstr, size_t alloc, char *buf);
void vstr_init_print(vstr_t *vstr, size_t alloc, struct zn_print_t *print);
void vstr_clear(vstr_t *vstr);
vstr_t *vstr_new(size_t alloc);
void vstr_free(vstr_t *vstr);
static inline void vstr_reset(vstr_t *vstr) { vstr->len = 0; }
static inline char *vstr_str(vstr_t *vstr) { return vstr->buf; }
static inline size_t vstr_len(vstr_t *vstr) { return vstr->len; }
void vstr_ensure_extra(vstr_t *vstr, size_t size);
char *vstr_extend(vstr_t *vstr, size_t size);
char *vstr_add_len(vstr_t *vstr, size_t len);
char *vstr_null_terminated_str(vstr_t *vstr);
void vstr_add_byte(vstr_t *vstr, byte v);
void vstr_add_char(vstr_t *vstr, uint32_t chr);
void vstr_add_str(vstr_t *vstr, const char *str);
void vstr_add_strn(vstr_t *vstr, const char *str, size_t len);
char *vstr_ins_blank_bytes(vstr_t *vstr, size_t byte_pos, size_t byte_len);
void vstr_ins_byte(vstr_t *vstr, size_t byte_pos, byte b);
void vstr_ins_char(vstr_t *vstr, size_t char_pos, uint32_t chr);
void vstr_cut_head_bytes(vstr_t *vstr, size_t bytes_to_cut);
void vstr_cut_tail_bytes(vstr_t *vstr, size_t bytes_to_cut);
void vstr_cut_out_bytes(vstr_t *vstr, size_t byte_pos, size_t bytes_to_cut);
void vstr_printf(vstr_t *vstr, const char *fmt, ...);

// ---- UTF-8 and character classes ----
typedef uint32_t unichar;
unichar utf8_get_char(const byte *s);
const byte *utf8_next_char(const byte *s);
size_t utf8_charlen(const byte *str, size_t len);
size_t utf8_ptr_to_index(const byte *s, const byte *ptr);
// encoding 0: valid UTF-8 (lead bytes up to 0xF7 with their continuation bytes); any other
// value: ASCII (every byte below 0x80).
bool unicode_encoding_check(int encoding, const byte *p, size_t len);
static inline bool UTF8_IS_NONASCII(byte ch) { return ch & 0x80; }
static inline bool UTF8_IS_CONT(byte ch) { return (ch & 0xC0) == 0x80; }

bool unichar_isspace(unichar c);
bool unichar_isalpha(unichar c);
bool unichar_isprint(unichar c);
bool unichar_isdigit(unichar c);
bool unichar_isxdigit(unichar c);
bool unichar_isident(unichar c);
bool unichar_isalnum(unichar c);
bool unichar_isupper(unichar c);
bool unichar_islower(unichar c);
unichar unichar_tolower(unichar c);
unichar unichar_toupper(unichar c);
zn_uint_t unichar_xdigit_value(unichar c);
