// Interned strings: each distinct name is stored once and named by a small number.
#pragma once

#include "py/misc.h"

typedef size_t qstr;
typedef uint8_t qstr_hash_t;
typedef uint8_t qstr_len_t;

// The generated enumeration of every interned string the firmware's sources name as
// ZN_QSTR_<name>: numbers 0 to 216 are the fixed static set, the sorted main pool follows.
// Names that are not C identifiers are spelt with escapes (see tools/gen_qstr.py).
#include "genhdr/qstrdefs.generated.h"

typedef struct _qstr_pool_t {
    const struct _qstr_pool_t *prev;
    size_t total_prev_len : (8 * sizeof(size_t) - 1);
    size_t is_sorted : 1;
    size_t alloc;
    size_t len;
    qstr_hash_t *hashes;
    qstr_len_t *lengths;
    const char *qstrs[];
} qstr_pool_t;

#define QSTR_FROM_STR_STATIC(s) (qstr_from_strn((s), strlen(s)))

void qstr_init(void);
void qstr_reset(void);

size_t qstr_compute_hash(const byte *data, size_t len);
qstr qstr_find_strn(const char *str, size_t str_len); // returns ZN_QSTR_NULL (0) when not interned
// The same, also giving the text's hash (as qstr_compute_hash) when the lookup computed it, so
// that a maker of a heap str hashes its text at most once; 0 when it did not (a text that cannot
// be a name, ruled out before its hash was needed, or longer than 255 bytes): the heap str then
// computes it when first asked.
qstr qstr_find_strn_hash(const char *str, size_t str_len, size_t *hash);

qstr qstr_from_str(const char *str);
qstr qstr_from_strn(const char *str, size_t len);

// The hash of a constant name is one table read; names made at run time are looked up in
// their pool.
struct zn_qstr_const_hashes_t {
    qstr_hash_t v[ZN_QSTR_NUMBER_OF];
};
extern const zn_qstr_const_hashes_t zn_qstr_const_hashes;
size_t qstr_hash_dynamic(qstr q);
inline size_t qstr_hash(qstr q) {
    return q < ZN_QSTR_NUMBER_OF ? zn_qstr_const_hashes.v[q] : qstr_hash_dynamic(q);
}
const char *qstr_str(qstr q);
size_t qstr_len(qstr q);
const byte *qstr_data(qstr q, size_t *len);

void qstr_pool_info(size_t *n_pool, size_t *n_qstr, size_t *n_str_data_bytes, size_t *n_total_bytes);
