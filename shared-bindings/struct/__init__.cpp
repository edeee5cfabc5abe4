// The struct module's Python face: argument conversion, buffer bounds and the module table.
#include "shared-bindings/struct/__init__.h"

#include "py/runtime.h"

// Turns Python arguments into the raw byte ranges that the packing and unpacking code works on. A
// range is passed as a start pointer and an end pointer one past the last byte. Packing either
// sizes a new record from its format or writes into a caller's buffer, and reading either demands
// a buffer of the record's exact length or starts at an offset and tolerates bytes left over.
// Offsets may be negative, and they are resolved and checked before a pointer is formed from them.
static zn_obj_t struct_calcsize(zn_obj_t fmt_in) {
    return zn_obj_new_int_from_uint(shared_modules_struct_calcsize(fmt_in));
}
static ZN_DEFINE_CONST_FUN_OBJ_1(struct_calcsize_obj, struct_calcsize);

static zn_obj_t struct_pack(size_t n_args, const zn_obj_t *args) {
    size_t size = shared_modules_struct_calcsize(args[0]);
    vstr_t vstr;
    vstr_init_len(&vstr, size);
    byte *p = reinterpret_cast<byte *>(vstr.buf);
    // Bytes that the packer leaves unwritten, such as alignment padding, come out as zero instead
    // of leftover heap contents.
    memset(p, 0, size);
    // args[0] is the format, so the values start one further on and number one less than the
    // arguments.
    shared_modules_struct_pack_into(args[0], p, p + size, n_args - 1, args + 1);
    return zn_obj_new_bytes_from_vstr(&vstr);
}
static ZN_DEFINE_CONST_FUN_OBJ_VAR(struct_pack_obj, 1, struct_pack);

// A start offset into a buffer of len bytes: negative counts from the end; still negative is
// refused.
static size_t struct_offset(zn_obj_t offset_in, size_t len) {
    zn_int_t offset = zn_obj_get_int(offset_in);
    if (offset < 0) {
        // With a length of 10, an offset of -4 becomes 6, while -12 becomes -2 and raises.
        offset += static_cast<zn_int_t>(len);
        if (offset < 0) {
            zn_raise_RuntimeError(ZN_ERROR_TEXT("Buffer too small"));
        }
    }
    // Offsets beyond the end still pass here. Callers must compare the result with the buffer
    // length before they use it.
    return static_cast<size_t>(offset);
}

static zn_obj_t struct_pack_into(size_t n_args, const zn_obj_t *args) {
    zn_buffer_info_t bufinfo;
    // Asking for write access makes read-only objects such as bytes raise before anything is
    // packed.
    zn_get_buffer_raise(args[1], &bufinfo, ZN_BUFFER_WRITE);
    size_t offset = struct_offset(args[2], bufinfo.len);
    byte *start = static_cast<byte *>(bufinfo.buf);
    byte *end = start + bufinfo.len;
    // Without this test start + offset could pass end. An offset equal to the length is let
    // through and leaves an empty range: with 8 bytes, 8 passes and 9 raises. Whether the record
    // fits is left to the packer.
    if (offset > bufinfo.len) {
        zn_raise_RuntimeError(ZN_ERROR_TEXT("Buffer too small"));
    }
    // The format, buffer and offset take up the first three arguments, so the values begin at
    // args[3].
    shared_modules_struct_pack_into(args[0], start + offset, end, n_args - 3, args + 3);
    return zn_const_none;
}
static ZN_DEFINE_CONST_FUN_OBJ_VAR(struct_pack_into_obj, 3, struct_pack_into);

static zn_obj_t struct_unpack(size_t n_args, const zn_obj_t *args) {
    zn_buffer_info_t bufinfo;
    zn_get_buffer_raise(args[1], &bufinfo, ZN_BUFFER_READ);
    const byte *start = static_cast<const byte *>(bufinfo.buf);
    // The final true demands that the buffer be just as long as the record, with no bytes left
    // over.
    return shared_modules_struct_unpack_from(args[0], start, start + bufinfo.len, true);
}
static ZN_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(struct_unpack_obj, 2, 3, struct_unpack);

static zn_obj_t struct_unpack_from(size_t n_args, const zn_obj_t *pos_args, zn_map_t *kw_args) {
    enum { ARG_format, ARG_buffer, ARG_offset };
    // offset is taken as an object, not an int, because struct_offset does the conversion for both
    // of its callers.
    static const zn_arg_t allowed_args[] = {
        {ZN_QSTR_format, ZN_ARG_OBJ | ZN_ARG_REQUIRED, {.u_obj = ZN_ROM_NONE}},
        {ZN_QSTR_buffer, ZN_ARG_OBJ | ZN_ARG_REQUIRED, {.u_obj = ZN_ROM_NONE}},
        {ZN_QSTR_offset, ZN_ARG_OBJ, {.u_obj = ZN_ROM_INT(0)}},
    };
    zn_arg_val_t args[ZN_ARRAY_SIZE(allowed_args)];
    zn_arg_parse_all(n_args, pos_args, kw_args, ZN_ARRAY_SIZE(allowed_args), allowed_args, args);
    zn_buffer_info_t bufinfo;
    zn_get_buffer_raise(args[ARG_buffer].u_obj, &bufinfo, ZN_BUFFER_READ);
    size_t offset = struct_offset(args[ARG_offset].u_obj, bufinfo.len);
    const byte *start = static_cast<const byte *>(bufinfo.buf);
    if (offset > bufinfo.len) {
        zn_raise_RuntimeError(ZN_ERROR_TEXT("buffer too small"));
    }
    // The final false allows bytes after the record. With format "B", a 4-byte buffer and offset
    // 1, three bytes are in range and one is read.
    return shared_modules_struct_unpack_from(args[ARG_format].u_obj, start + offset, start + bufinfo.len, false);
}
static ZN_DEFINE_CONST_FUN_OBJ_KW(struct_unpack_from_obj, 1, struct_unpack_from);

static const zn_rom_map_elem_t struct_module_globals_table[] = {
    {ZN_ROM_QSTR(ZN_QSTR___name__), ZN_ROM_QSTR(ZN_QSTR_struct)},
    {ZN_ROM_QSTR(ZN_QSTR_calcsize), ZN_ROM_PTR(&struct_calcsize_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_pack), ZN_ROM_PTR(&struct_pack_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_pack_into), ZN_ROM_PTR(&struct_pack_into_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_unpack), ZN_ROM_PTR(&struct_unpack_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_unpack_from), ZN_ROM_PTR(&struct_unpack_from_obj)},
};
static ZN_DEFINE_CONST_DICT(struct_module_globals, struct_module_globals_table);

const zn_obj_module_t struct_module = {{&zn_type_module}, const_cast<zn_obj_dict_t *>(&struct_module_globals)};
