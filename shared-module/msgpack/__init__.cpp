// MessagePack over a stream: packing chooses the smallest of a fixed set of encodings for each
// value; unpacking accepts every format. Multi-byte numbers are big-endian. Both directions
// recurse over containers with the machine-stack check at each level, and hold no pointer into
// a container's items across a call into Python (the default and ext_hook hooks).
#include "shared-bindings/msgpack/__init__.h"

#include <bit>
#include <string.h>

#include "py/objarray.h"
#include "py/objdict.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/runtime.h"
#include "py/stream.h"
#include "shared-bindings/msgpack/ExtType.h"

namespace {

// Serialises Python objects to a stream and rebuilds them from it. The two entry points at the end
// wrap the stream in a small struct that is handed down through the recursion, and a failed read
// or write leaves its error code there for the exception. Packing tries the known types first and
// turns to the default hook for the rest; a container writes its count and then packs its items.
// Unpacking reads one format byte, which settles how many bytes or nested objects follow. Nothing
// is buffered here, so output written before an exception stays written.
struct msgpack_stream_t {
    zn_obj_t stream_obj;
    zn_uint_t (*read)(zn_obj_t obj, void *buf, zn_uint_t size, int *errcode);
    zn_uint_t (*write)(zn_obj_t obj, const void *buf, zn_uint_t size, int *errcode);
    int errcode;
};

msgpack_stream_t get_stream(zn_obj_t stream_obj, int flags) {
    const zn_stream_p_t *p = zn_get_stream_raise(stream_obj, flags);
    return {stream_obj, p->read, p->write, 0};
}

// ---- Writing ----

void write_bytes(msgpack_stream_t *s, const void *buf, size_t len) {
    // A zero-length write is skipped because a result of 0 from the stream counts as end of file
    // below; packing an empty string would otherwise raise EOFError.
    if (len == 0) {
        return;
    }
    zn_uint_t n = s->write(s->stream_obj, buf, len, &s->errcode);
    if (n == ZN_STREAM_ERROR) {
        zn_raise_OSError(s->errcode);
    }
    if (n == 0) {
        nlr_raise(zn_obj_new_exception(&zn_type_EOFError));
    }
}

void write1(msgpack_stream_t *s, uint8_t b) { write_bytes(s, &b, 1); }

// A format byte followed by size bytes of value, big-endian.
void write_head(msgpack_stream_t *s, uint8_t code, uint32_t value, unsigned size) {
    uint8_t buf[5] = {code};
    for (unsigned i = 0; i < size; ++i) {
        // The shift starts at the top byte: 0x1234 with size 2 goes out as 0x12, 0x34. Bytes above
        // size are dropped, which lets pack_int pass sign-extended negatives.
        buf[1 + i] = static_cast<uint8_t>(value >> (8 * (size - 1 - i)));
    }
    write_bytes(s, buf, 1 + size);
}

// A length in the shortest of three formats: code8 with 1 byte, code8 + 1 with 2, code8 + 2 with 4.
void write_len(msgpack_stream_t *s, uint8_t code8, size_t n) {
    // With code8 0xd9, a length of 300 takes the second form and goes out as 0xda 0x01 0x2c.
    if (n < 256) {
        write_head(s, code8, static_cast<uint32_t>(n), 1);
    } else if (n < 65536) {
        write_head(s, static_cast<uint8_t>(code8 + 1), static_cast<uint32_t>(n), 2);
    } else {
        write_head(s, static_cast<uint8_t>(code8 + 2), static_cast<uint32_t>(n), 4);
    }
}

// An array or map count: the fixed form up to 15, then code16 with 2 bytes, code16 + 1 with 4.
void write_count(msgpack_stream_t *s, uint8_t fix, uint8_t code16, size_t n) {
    // The fixed form keeps the count in the low four bits of the format byte, so fix must have
    // them clear: three list items give 0x90 | 3 = 0x93.
    if (n <= 15) {
        write1(s, static_cast<uint8_t>(fix | n));
    } else if (n < 65536) {
        write_head(s, code16, static_cast<uint32_t>(n), 2);
    } else {
        write_head(s, static_cast<uint8_t>(code16 + 1), static_cast<uint32_t>(n), 4);
    }
}

void pack_int(msgpack_stream_t *s, zn_int_t x) {
    // The first test takes values whose low byte is the whole encoding: 5 becomes 0x05 and -5
    // becomes 0xfb. Larger values use the signed formats even when positive, so 200 is sent as
    // 0xd1 0x00 0xc8.
    if (x >= -31 && x <= 127) {
        write1(s, static_cast<uint8_t>(x));
    } else if (x >= -128 && x <= 127) {
        write_head(s, 0xd0, static_cast<uint32_t>(x), 1);
    } else if (x >= -32768 && x <= 32767) {
        write_head(s, 0xd1, static_cast<uint32_t>(x), 2);
    } else {
        write_head(s, 0xd2, static_cast<uint32_t>(x), 4);
    }
}

void pack_ext(msgpack_stream_t *s, mod_msgpack_extype_obj_t *ext) {
    zn_buffer_info_t bufinfo;
    zn_get_buffer_raise(ext->data, &bufinfo, ZN_BUFFER_READ);
    size_t n = bufinfo.len;
    uint8_t code = static_cast<uint8_t>(ext->code);
    // Data of 1, 2, 4, 8 or 16 bytes has a fixed form of its own.
    static constexpr uint8_t fixext[17] = {0, 0xd4, 0xd5, 0, 0xd6, 0, 0, 0, 0xd7, 0, 0, 0, 0, 0, 0, 0, 0xd8};
    // The length test guards the table index and so has to come first. Four bytes of data give
    // 0xd6 and the type code; three bytes find a zero entry and give 0xc7, the length 3, then the
    // code.
    if (n <= 16 && fixext[n] != 0) {
        write_head(s, fixext[n], code, 1);
    } else {
        write_len(s, 0xc7, n);
        write1(s, code);
    }
    write_bytes(s, bufinfo.buf, n);
}

void pack(zn_obj_t obj, msgpack_stream_t *s, zn_obj_t default_handler);

void pack_items(zn_obj_t obj, msgpack_stream_t *s, zn_obj_t default_handler) {
    size_t len;
    zn_obj_t *items;
    zn_obj_get_array(obj, &len, &items);
    write_count(s, 0x90, 0xdc, len);
    // A hook may change a list while it is packed: its items are fetched afresh for each one.
    for (size_t i = 0; i < len; ++i) {
        size_t now;
        zn_obj_get_array(obj, &now, &items);
        // The count is already on the stream, so a list that shrank cannot be completed and
        // raises; one that grew has only its first len items packed.
        if (i >= now) {
            zn_raise_RuntimeError(ZN_ERROR_TEXT("list changed size during iteration"));
        }
        pack(items[i], s, default_handler);
    }
}

void pack_dict(zn_obj_t obj, msgpack_stream_t *s, zn_obj_t default_handler) {
    zn_obj_dict_t *d = static_cast<zn_obj_dict_t *>(ZN_OBJ_TO_PTR(obj));
    write_count(s, 0x80, 0xde, d->map.used);
    // By slot number, the table read again each time (a hook may change the dict).
    for (size_t i = 0; i < d->map.alloc; ++i) {
        if (!zn_map_slot_is_filled(&d->map, i)) {
            continue;
        }
        // Taken before the key is packed, since a hook that runs for the key may change the table.
        zn_obj_t value = d->map.table[i].value;
        pack(d->map.table[i].key, s, default_handler);
        pack(value, s, default_handler);
    }
}

// Writes obj if its type has an encoding here, and otherwise returns false before writing anything
// for it, so that pack can substitute the hook's result. The container tests are exact, so a
// subclass of list or dict falls through to the buffer test at the end, and to the hook when it
// offers no buffer.
bool pack_known(zn_obj_t obj, msgpack_stream_t *s, zn_obj_t default_handler) {
    if (zn_obj_is_small_int(obj)) {
        pack_int(s, ZN_OBJ_SMALL_INT_VALUE(obj));
    } else if (zn_obj_is_qstr(obj) || zn_obj_is_exact_type(obj, &zn_type_str)) {
        size_t len;
        const char *data = zn_obj_str_get_data(obj, &len);
        if (len <= 31) {
            write1(s, static_cast<uint8_t>(0xa0 | len));
        } else {
            write_len(s, 0xd9, len);
        }
        write_bytes(s, data, len);
    } else if (zn_obj_is_exact_type(obj, &mod_msgpack_exttype_type)) {
        pack_ext(s, static_cast<mod_msgpack_extype_obj_t *>(ZN_OBJ_TO_PTR(obj)));
    } else if (zn_obj_is_exact_type(obj, &zn_type_tuple) || zn_obj_is_exact_type(obj, &zn_type_list)) {
        pack_items(obj, s, default_handler);
    } else if (zn_obj_is_float(obj)) {
        write_head(s, 0xca, std::bit_cast<uint32_t>(zn_obj_float_get(obj)), 4);
    } else if (zn_obj_is_exact_type(obj, &zn_type_dict)) {
        pack_dict(obj, s, default_handler);
    } else if (obj == zn_const_none) {
        write1(s, 0xc0);
    } else if (obj == zn_const_false) {
        write1(s, 0xc2);
    } else if (obj == zn_const_true) {
        write1(s, 0xc3);
    } else {
        // Tried last because a str can offer a buffer too: text has to reach its own branch to get
        // a string format.
        zn_buffer_info_t bufinfo;
        if (!zn_get_buffer(obj, &bufinfo, ZN_BUFFER_READ)) {
            return false;
        }
        write_len(s, 0xc4, bufinfo.len);
        write_bytes(s, bufinfo.buf, bufinfo.len);
    }
    return true;
}

void pack(zn_obj_t obj, msgpack_stream_t *s, zn_obj_t default_handler) {
    zn_cstack_check();
    if (pack_known(obj, s, default_handler)) {
        return;
    }
    // The recursive call below passes None as the handler, so this also raises when the hook
    // returns something unknown, or a list that holds such an object.
    if (default_handler == zn_const_none) {
        zn_raise_ValueError(ZN_ERROR_TEXT("no default packer"));
    }
    // The hook is applied once, not to what it returns.
    pack(zn_call_function_1(default_handler, obj), s, zn_const_none);
}

// ---- Reading ----

void read_bytes(msgpack_stream_t *s, void *buf, size_t len) {
    if (len == 0) {
        return;
    }
    zn_uint_t n = s->read(s->stream_obj, buf, len, &s->errcode);
    if (n == ZN_STREAM_ERROR) {
        zn_raise_OSError(s->errcode);
    }
    if (n == 0) {
        nlr_raise(zn_obj_new_exception(&zn_type_EOFError));
    }
    // A stream that delivers only part of a request is not asked again for the rest: the partial
    // read raises.
    if (n < len) {
        zn_raise_ValueError(ZN_ERROR_TEXT("short read"));
    }
}

uint64_t read_uint(msgpack_stream_t *s, unsigned size) {
    uint8_t buf[8];
    read_bytes(s, buf, size);
    uint64_t v = 0;
    for (unsigned i = 0; i < size; ++i) {
        v = v << 8 | buf[i];
    }
    return v;
}

int64_t read_int(msgpack_stream_t *s, unsigned size) {
    uint64_t v = read_uint(s, size);
    // Moves the sign bit of the value up to bit 63 and back, filling with copies of it: for size
    // 1, 0xfb is shifted by 56 both ways and comes out as -5.
    unsigned shift = 64 - 8 * size;
    return static_cast<int64_t>(v << shift) >> shift;
}

// n bytes as a str or bytes object, read in pieces of at most 256 bytes, so that a length from
// the stream is only trusted as far as the stream's bytes go.
zn_obj_t read_str_or_bytes(msgpack_stream_t *s, size_t n, bool is_str) {
    vstr_t vstr;
    vstr_init(&vstr, n < 256 ? n : 256);
    while (n > 0) {
        // A length of 600 is read as 256, 256 and 88 bytes; a stream that ends early raises in
        // read_bytes before room for the later pieces is taken.
        size_t k = n < 256 ? n : 256;
        read_bytes(s, vstr_add_len(&vstr, k), k);
        n -= k;
    }
    return is_str ? zn_obj_new_str_from_vstr(&vstr) : zn_obj_new_bytes_from_vstr(&vstr);
}

zn_obj_t unpack(msgpack_stream_t *s, zn_obj_t ext_hook, bool use_list);

zn_obj_t unpack_array(msgpack_stream_t *s, size_t n, zn_obj_t ext_hook, bool use_list) {
    if (n > 0x3fffffff) {
        zn_raise_ValueError_varg(ZN_ERROR_TEXT("%q too long"), ZN_QSTR_array);
    }
    zn_obj_t res = use_list ? zn_obj_new_list(n, nullptr) : zn_obj_new_tuple(n, nullptr);
    zn_obj_t *items;
    size_t len;
    for (size_t i = 0; i < n; ++i) {
        zn_obj_t item = unpack(s, ext_hook, use_list);
        // Fetched after the item: the hook may have run in between.
        zn_obj_get_array(res, &len, &items);
        items[i] = item;
    }
    return res;
}

zn_obj_t unpack_map(msgpack_stream_t *s, size_t n, zn_obj_t ext_hook, bool use_list) {
    if (n >= 0x20000000) {
        zn_raise_ValueError_varg(ZN_ERROR_TEXT("%q too long"), ZN_QSTR_map);
    }
    // Room for the first entries only: a count from the stream is not trusted with memory.
    zn_obj_t d = zn_obj_new_dict(n < 64 ? n : 64);
    for (size_t i = 0; i < n; ++i) {
        zn_obj_t key = unpack(s, ext_hook, use_list);
        zn_obj_t value = unpack(s, ext_hook, use_list);
        zn_obj_dict_store(d, key, value);
    }
    return d;
}

zn_obj_t unpack_ext(msgpack_stream_t *s, size_t n, zn_obj_t ext_hook) {
    // The type code sits between the length and the data and is signed, so 0xff reads as -1;
    // pack_ext writes it in the same place.
    int32_t code = static_cast<int32_t>(read_int(s, 1));
    zn_obj_t data = read_str_or_bytes(s, n, false);
    if (ext_hook != zn_const_none) {
        return zn_call_function_2(ext_hook, ZN_OBJ_NEW_SMALL_INT(code), data);
    }
    return mod_msgpack_exttype_new(code, data);
}

zn_obj_t float_from_bits(uint32_t bits) { return zn_obj_new_float(std::bit_cast<float>(bits)); }

zn_obj_t unpack(msgpack_stream_t *s, zn_obj_t ext_hook, bool use_list) {
    zn_cstack_check();
    uint8_t b = static_cast<uint8_t>(read_uint(s, 1));
    // Both ends of the range hold the integer in the byte itself: 0x05 is 5, and 0xfb read as
    // int8_t is -5. The tests after this one rely on it and on their order, each checking just its
    // upper bound.
    if (b <= 0x7f || b >= 0xe0) {
        return ZN_OBJ_NEW_SMALL_INT(static_cast<int8_t>(b));
    }
    if (b <= 0x8f) {
        return unpack_map(s, b & 0x0f, ext_hook, use_list);
    }
    if (b <= 0x9f) {
        return unpack_array(s, b & 0x0f, ext_hook, use_list);
    }
    if (b <= 0xbf) {
        return read_str_or_bytes(s, b & 0x1f, true);
    }
    switch (b) {
        case 0xc0:
            return zn_const_none;
        case 0xc2:
            return zn_const_false;
        case 0xc3:
            return zn_const_true;
        case 0xc4:
        case 0xc5:
        case 0xc6:
            // The offset from the first code of a family gives the width of its length field:
            // 0xc4, 0xc5 and 0xc6 read 1, 2 and 4 bytes. The integer and string cases work the
            // same way.
            return read_str_or_bytes(s, static_cast<size_t>(read_uint(s, 1u << (b - 0xc4))), false);
        case 0xc7:
        case 0xc8:
        case 0xc9:
            return unpack_ext(s, static_cast<size_t>(read_uint(s, 1u << (b - 0xc7))), ext_hook);
        case 0xca:
            return float_from_bits(static_cast<uint32_t>(read_uint(s, 4)));
        case 0xcb:
            return zn_obj_new_float(static_cast<float>(std::bit_cast<double>(read_uint(s, 8))));
        case 0xcc:
        case 0xcd:
        case 0xce:
        case 0xcf:
            return zn_obj_new_int_from_ull(read_uint(s, 1u << (b - 0xcc)));
        case 0xd0:
        case 0xd1:
        case 0xd2:
        case 0xd3:
            return zn_obj_new_int_from_ll(read_int(s, 1u << (b - 0xd0)));
        case 0xd4:
        case 0xd5:
        case 0xd6:
        case 0xd7:
        case 0xd8:
            // Here the offset gives the data size itself, from 1 for 0xd4 to 16 for 0xd8, and no
            // length follows on the stream.
            return unpack_ext(s, 1u << (b - 0xd4), ext_hook);
        case 0xd9:
        case 0xda:
        case 0xdb:
            return read_str_or_bytes(s, static_cast<size_t>(read_uint(s, 1u << (b - 0xd9))), true);
        case 0xdc:
        case 0xdd:
            // Array and map counts have no 1-byte form, so the width starts at 2: 0xdc reads 2
            // bytes and 0xdd reads 4.
            return unpack_array(s, static_cast<size_t>(read_uint(s, 2u << (b - 0xdc))), ext_hook, use_list);
        case 0xde:
        case 0xdf:
            return unpack_map(s, static_cast<size_t>(read_uint(s, 2u << (b - 0xde))), ext_hook, use_list);
        default:
            zn_raise_ValueError(ZN_ERROR_TEXT("Invalid format"));
    }
}

} // namespace

void common_hal_msgpack_pack(zn_obj_t obj, zn_obj_t stream, zn_obj_t default_handler) {
    msgpack_stream_t s = get_stream(stream, ZN_STREAM_OP_WRITE);
    pack(obj, &s, default_handler);
}

zn_obj_t common_hal_msgpack_unpack(zn_obj_t stream, zn_obj_t ext_hook, bool use_list) {
    msgpack_stream_t s = get_stream(stream, ZN_STREAM_OP_READ);
    // Requests just the bytes of one object, so a further call can continue with the next object
    // on the same stream.
    return unpack(&s, ext_hook, use_list);
}
