// str and bytes: makers, readers and the methods shared by both (and bytearray where noted).
#pragma once

#include "py/obj.h"
#include "py/print.h"

zn_obj_t zn_obj_new_str_from_cstr(const char *s);
// zn_obj_new_str without the UTF-8 check, for text known to be valid (e.g. a piece of a str cut
// at character boundaries).
zn_obj_t zn_obj_new_str_unchecked(const char *data, size_t len);
zn_obj_t zn_obj_new_str_from_utf8_vstr(vstr_t *vstr);
zn_obj_t zn_obj_new_str_type_from_vstr(const zn_obj_type_t *type, vstr_t *vstr);
zn_obj_t zn_obj_new_bytes_of_zeros(size_t len);
zn_obj_t zn_obj_new_str_of_type(const zn_obj_type_t *type, const byte *data, size_t len);
zn_obj_str_t *zn_obj_new_str_copy(const zn_obj_type_t *type, const byte *data, size_t len);

const char *zn_obj_str_get_data(zn_obj_t self_in, size_t *len);
const char *zn_obj_str_get_str(zn_obj_t self_in);
// The text of an interned word, else the object's data and len (also of a bytearray, whose len
// and item pointer sit in the same places). Inline: every str operation starts here.
inline const byte *zn_obj_str_get_data_no_check(zn_obj_t self_in, size_t *len) {
    if (zn_obj_is_qstr(self_in)) {
        return qstr_data(ZN_OBJ_QSTR_VALUE(self_in), len);
    }
    const zn_obj_str_t *self = static_cast<const zn_obj_str_t *>(ZN_OBJ_TO_PTR(self_in));
    *len = self->len;
    return self->data;
}
qstr zn_obj_str_get_qstr(zn_obj_t self_in);
qstr zn_obj_str_intern_checked(zn_obj_t obj);
bool zn_obj_str_equal(zn_obj_t s1, zn_obj_t s2);
// The hash of a str or bytes object whose cached hash is 0 (not computed when it was made),
// kept in the object when it lives on the heap (constant objects carry theirs already).
size_t zn_obj_str_compute_hash(zn_obj_str_t *str);
zn_int_t zn_obj_str_get_buffer(zn_obj_t self_in, zn_buffer_info_t *bufinfo, zn_uint_t flags);

// Methods shared through the str/bytes method table (argument arrays as the method objects get them).
zn_obj_t zn_obj_str_split(size_t n_args, const zn_obj_t *args);
zn_obj_t zn_obj_str_format(size_t n_args, const zn_obj_t *args, zn_map_t *kwargs);
// Formats a str.format template (start to top) into a new growable buffer; the automatic field
// index is shared with nested specifications. is_str: the result is text (widths count code points).
vstr_t zn_obj_str_format_helper(const char *str, const char *top, int *arg_i, size_t n_args, const zn_obj_t *args,
                                zn_map_t *kwargs, bool is_str);
// hex([sep]) of any object with a readable buffer (args[0]); the result is made as type.
zn_obj_t zn_obj_bytes_hex(size_t n_args, const zn_obj_t *args, const zn_obj_type_t *type);
// fromhex(data) of any object with a readable buffer: bytes, or a bytearray when type_in is bytearray.
zn_obj_t zn_obj_bytes_fromhex(zn_obj_t type_in, zn_obj_t data);

// A value counts as str or bytes when it is an interned-string word or an object whose type uses
// zn_obj_str_binary_op (str and bytes, not Python subclasses, not bytearray).
bool zn_obj_is_str_or_bytes(zn_const_obj_t o);
zn_obj_t zn_obj_str_make_new(const zn_obj_type_t *type_in, size_t n_args, size_t n_kw, const zn_obj_t *args);
// The % operator of str and bytes (string formatting).
zn_obj_t zn_obj_str_modulo(zn_obj_t pattern, zn_obj_t args);
// Forward (direction > 0) or backward search; null when absent.
const byte *zn_find_subbytes(const byte *haystack, size_t hlen, const byte *needle, size_t nlen, zn_int_t direction);
// The byte position of a character index (str) or byte index (bytes, bytearray).
const byte *str_index_to_ptr(const zn_obj_type_t *type, const byte *self_data, size_t self_len, zn_obj_t index, bool is_slice);

int zn_str_choose_quote(const byte *data, size_t len);
void zn_str_print_quoted(const zn_print_t *print, const byte *str_data, size_t str_len, bool is_bytes);
void zn_str_print_json(const zn_print_t *print, const byte *str_data, size_t str_len);

// Iteration over str and bytes: (object, byte position) in the caller's buffer.
typedef struct _zn_obj_str_it_t {
    zn_obj_base_t base;
    zn_fun_1_t iternext;
    zn_obj_t str;
    size_t cur;
} zn_obj_str_it_t;
zn_obj_t zn_obj_str_new_iter(zn_obj_t str, zn_obj_iter_buf_t *iter_buf, zn_fun_1_t iternext);
zn_obj_t zn_obj_new_str_iterator(zn_obj_t str, zn_obj_iter_buf_t *iter_buf);
zn_obj_t zn_obj_new_bytes_iterator(zn_obj_t str, zn_obj_iter_buf_t *iter_buf);

// A bytearray that adopts a growable buffer.
zn_obj_t zn_obj_new_bytearray_by_ref_vstr(vstr_t *vstr);

// The locals dicts of str and bytes: slices of the shared str/bytes/bytearray/array method table.
extern const zn_obj_dict_t zn_obj_str_locals_dict;
extern const zn_obj_dict_t zn_obj_bytes_locals_dict;
