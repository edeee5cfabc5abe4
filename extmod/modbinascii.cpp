// The binascii module: hexadecimal (the engine of bytes.hex and bytes.fromhex), base64 and CRC-32.
#include "lib/inflate/crc32.h"
#include "py/builtin.h"
#include "py/objstr.h"
#include "py/runtime.h"
#include "py/sequence.h"

// The readable buffer of a bytes-like argument (str refused).
static void binascii_get_bytes(zn_obj_t data, zn_buffer_info_t *bufinfo) {
    // The test comes before the buffer request, so a str gets this TypeError here. The base64
    // encoder and crc32 take their input this way; a2b_base64 asks for the buffer directly and has
    // no such check.
    if (zn_obj_is_str(data)) {
        zn_raise_TypeError(ZN_ERROR_TEXT("a bytes-like object is required"));
    }
    zn_get_buffer_raise(data, bufinfo, ZN_BUFFER_READ);
}

static zn_obj_t binascii_hexlify(size_t n_args, const zn_obj_t *args) { return zn_obj_bytes_hex(n_args, args, &zn_type_bytes); }
static ZN_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(binascii_hexlify_obj, 1, 2, binascii_hexlify);

static zn_obj_t binascii_unhexlify(zn_obj_t data) { return zn_obj_bytes_fromhex(ZN_OBJ_FROM_PTR(&zn_type_bytes), data); }
static ZN_DEFINE_CONST_FUN_OBJ_1(binascii_unhexlify_obj, binascii_unhexlify);

// The value of a base64 alphabet character, or -1.
static int base64_value(byte c) {
    // The three ranges follow each other in the order of base64_alphabet: 0 to 25, 26 to 51, then
    // 52 to 61. So 'b' gives 1 + 26 = 27.
    if (c >= 'A' && c <= 'Z') {
        return c - 'A';
    }
    if (c >= 'a' && c <= 'z') {
        return c - 'a' + 26;
    }
    if (c >= '0' && c <= '9') {
        return c - '0' + 52;
    }
    return c == '+' ? 62 : c == '/' ? 63 : -1;
}

// Each alphabet character adds 6 bits to acc, and a byte is emitted once 8 are held. "TWFu" has
// the values 19, 22, 5 and 46; nbits goes 6, 4, 2, 0 and the bytes are "Man".
static zn_obj_t binascii_a2b_base64(zn_obj_t data) {
    zn_buffer_info_t bufinfo;
    zn_get_buffer_raise(data, &bufinfo, ZN_BUFFER_READ);
    const byte *in = static_cast<const byte *>(bufinfo.buf);
    vstr_t vstr;
    vstr_init(&vstr, bufinfo.len / 4 * 3 + 1);
    uint32_t acc = 0;
    unsigned nbits = 0;
    bool hadpad = false;
    for (size_t i = 0; i < bufinfo.len; i++) {
        if (in[i] == '=') {
            // Two characters of a group leave 4 bits over and need two '='; three leave 2 bits and
            // need one. "TQ==" emits 'M', notes the first '=' and stops at the second, dropping
            // the 4 spare bits. Whatever follows complete padding is not read.
            if (nbits == 2 || (nbits == 4 && hadpad)) {
                nbits = 0;
                break;
            }
            hadpad = true;
            continue;
        }
        int v = base64_value(in[i]);
        if (v < 0) {
            continue; // white space, newlines and other bytes carry nothing
        }
        // acc is never masked: old bits move up and out of the 32, and the cast to byte below
        // keeps just the 8 that are due.
        acc = (acc << 6) | static_cast<uint32_t>(v);
        nbits += 6;
        if (nbits >= 8) {
            nbits -= 8;
            vstr_add_byte(&vstr, static_cast<byte>(acc >> nbits));
        }
        // A data character between two '=' cancels the first. Skipped bytes do not get here, so
        // "TQ=\n=" still counts as padded.
        hadpad = false;
    }
    // Bits left over mean a group was cut short without its padding. The buffer is released first
    // because the raise does not return.
    if (nbits != 0) {
        vstr_clear(&vstr);
        zn_raise_ValueError(ZN_ERROR_TEXT("incorrect padding"));
    }
    return zn_obj_new_bytes_from_vstr(&vstr);
}
static ZN_DEFINE_CONST_FUN_OBJ_1(binascii_a2b_base64_obj, binascii_a2b_base64);

static const char base64_alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

static zn_obj_t binascii_b2a_base64(size_t n_args, const zn_obj_t *pos_args, zn_map_t *kw_args) {
    enum { ARG_newline };
    static const zn_arg_t allowed_args[] = {
        {ZN_QSTR_newline, ZN_ARG_BOOL | ZN_ARG_KW_ONLY, {.u_bool = true}},
    };
    zn_arg_val_t args[ZN_ARRAY_SIZE(allowed_args)];
    zn_arg_parse_all(n_args - 1, pos_args + 1, kw_args, ZN_ARRAY_SIZE(allowed_args), allowed_args, args);
    zn_buffer_info_t bufinfo;
    binascii_get_bytes(pos_args[0], &bufinfo);
    const byte *in = static_cast<const byte *>(bufinfo.buf);
    size_t n = bufinfo.len;
    // Groups are rounded up, so 4 input bytes make 2 groups and 8 characters.
    size_t out_len = zn_seq_checked_bytes(n / 3 + (n % 3 != 0), 4);
    vstr_t vstr;
    // The length must be exact, since the loop writes through out without a bounds check.
    vstr_init_len(&vstr, out_len + (args[ARG_newline].u_bool ? 1 : 0));
    char *out = vstr.buf;
    for (size_t i = 0; i < n; i += 3) {
        // Missing bytes stay zero in the group: a lone 'M' (0x4D) gives indexes 19 and 16, hence
        // "TQ==".
        uint32_t group = static_cast<uint32_t>(in[i]) << 16;
        size_t left = n - i;
        if (left > 1) {
            group |= static_cast<uint32_t>(in[i + 1]) << 8;
        }
        if (left > 2) {
            group |= in[i + 2];
        }
        *out++ = base64_alphabet[group >> 18];
        *out++ = base64_alphabet[(group >> 12) & 63];
        *out++ = left > 1 ? base64_alphabet[(group >> 6) & 63] : '=';
        *out++ = left > 2 ? base64_alphabet[group & 63] : '=';
    }
    if (args[ARG_newline].u_bool) {
        *out = '\n';
    }
    return zn_obj_new_bytes_from_vstr(&vstr);
}
static ZN_DEFINE_CONST_FUN_OBJ_KW(binascii_b2a_base64_obj, 1, binascii_b2a_base64);

static zn_obj_t binascii_crc32(size_t n_args, const zn_obj_t *args) {
    zn_buffer_info_t bufinfo;
    binascii_get_bytes(args[0], &bufinfo);
    uint32_t crc = n_args > 1 ? static_cast<uint32_t>(zn_obj_get_int_truncated(args[1])) : 0;
    // Inverting on the way in and out lets an earlier result be passed as the start value, so data
    // can be summed in pieces: crc32(b, crc32(a)) equals crc32(a + b).
    crc = ~uzlib_crc32(bufinfo.buf, bufinfo.len, ~crc);
    return zn_obj_new_int_from_uint(crc);
}
static ZN_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(binascii_crc32_obj, 1, 2, binascii_crc32);

static const zn_rom_map_elem_t zn_module_binascii_globals_table[] = {
    {ZN_ROM_QSTR(ZN_QSTR___name__), ZN_ROM_QSTR(ZN_QSTR_binascii)},
    {ZN_ROM_QSTR(ZN_QSTR_a2b_base64), ZN_ROM_PTR(&binascii_a2b_base64_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_b2a_base64), ZN_ROM_PTR(&binascii_b2a_base64_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_crc32), ZN_ROM_PTR(&binascii_crc32_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_hexlify), ZN_ROM_PTR(&binascii_hexlify_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_unhexlify), ZN_ROM_PTR(&binascii_unhexlify_obj)},
};
static ZN_DEFINE_CONST_DICT(zn_module_binascii_globals, zn_module_binascii_globals_table);

const zn_obj_module_t zn_module_binascii = {{&zn_type_module}, const_cast<zn_obj_dict_t *>(&zn_module_binascii_globals)};
