// sdcardio.SDCard: the Python face.
#include "shared-bindings/sdcardio/SDCard.h"

#include "extmod/vfs.h"
#include "py/runtime.h"
#include "shared-bindings/busio/SPI.h"
#include "shared-bindings/util.h"

// Presents an SD card on an SPI bus to Python as a block device with 512-byte blocks. The
// constructor validates the bus, initialises the card and turns a returned error text into
// OSError. Reads and writes share blocks_call, which checks that the card is still open, checks
// the buffer, runs the native function and converts a negative errno into an exception. The VFS
// can call those same native functions directly, without passing through this layer. After
// writing, sync closes a multi-block write that is still open.
static zn_obj_t sdcard_make_new(const zn_obj_type_t *type, size_t n_args, size_t n_kw, const zn_obj_t *all_args) {
    enum { ARG_spi, ARG_cs, ARG_baudrate };
    static const zn_arg_t allowed_args[] = {
        {ZN_QSTR_spi, ZN_ARG_OBJ, {.u_obj = ZN_ROM_NONE}},
        {ZN_QSTR_cs, ZN_ARG_OBJ, {.u_obj = ZN_ROM_NONE}},
        {ZN_QSTR_baudrate, ZN_ARG_INT, {.u_int = 8000000}},
    };
    zn_arg_val_t args[ZN_ARRAY_SIZE(allowed_args)];
    zn_arg_parse_all_kw_array(n_args, n_kw, all_args, ZN_ARRAY_SIZE(allowed_args), allowed_args, args);
    busio_spi_obj_t *spi = validate_obj_is_spi_bus(args[ARG_spi].u_obj, ZN_QSTR_spi);
    // Allocated with a finaliser so that collecting a forgotten card runs __del__, which is
    // deinit.
    sdcardio_sdcard_obj_t *self = zn_obj_malloc_with_finaliser<sdcardio_sdcard_obj_t>(&sdcardio_SDCard_type);
    zn_rom_error_text_t err =
        common_hal_sdcardio_sdcard_construct(self, spi, args[ARG_cs].u_obj, static_cast<int>(args[ARG_baudrate].u_int));
    // The native constructor reports card failures as text, not by errno, so they are raised as a
    // message; null means success.
    if (err != nullptr) {
        zn_raise_OSError_msg(err);
    }
    return ZN_OBJ_FROM_PTR(self);
}

static sdcardio_sdcard_obj_t *native(zn_obj_t self_in) { return static_cast<sdcardio_sdcard_obj_t *>(ZN_OBJ_TO_PTR(self_in)); }

// Native calls return 0 or a negative errno; the sign is flipped for Python, so -5 becomes
// OSError(5).
static void check_result(int rc) {
    if (rc < 0) {
        zn_raise_OSError(-rc);
    }
}

static zn_obj_t sdcard_count(zn_obj_t self_in) {
    sdcardio_sdcard_obj_t *self = native(self_in);
    common_hal_sdcardio_check_for_deinit(self);
    return zn_obj_new_int_from_uint(common_hal_sdcardio_sdcard_get_blockcount(self));
}
static ZN_DEFINE_CONST_FUN_OBJ_1(sdcard_count_obj, sdcard_count);

// Makes no check for an earlier deinit, unlike the other methods, because the finaliser also
// arrives here after an explicit deinit.
static zn_obj_t sdcard_deinit(zn_obj_t self_in) {
    common_hal_sdcardio_sdcard_deinit(native(self_in));
    return zn_const_none;
}
static ZN_DEFINE_CONST_FUN_OBJ_1(sdcard_deinit_obj, sdcard_deinit);

// The buffer of readblocks / writeblocks: a whole number of blocks.
static zn_buffer_info_t block_buffer(zn_obj_t buf, zn_uint_t access) {
    zn_buffer_info_t info;
    zn_get_buffer_raise(buf, &info, access);
    // A 1024-byte buffer passes and later counts as 2 blocks, while 700 bytes raises ValueError.
    // An empty buffer also passes, as 0 % 512 is 0, and gives a count of 0.
    if (info.len % 512 != 0) {
        zn_raise_ValueError_varg(ZN_ERROR_TEXT("Buffer must be a multiple of %d bytes"), 512);
    }
    return info;
}

// readblocks / writeblocks: the card's native call over a whole number of blocks.
static zn_obj_t blocks_call(zn_obj_t self_in, zn_obj_t start_block_in, zn_obj_t buf_in, zn_uint_t access,
                            int (*rw)(zn_obj_t, uint8_t *, uint32_t, uint32_t)) {
    // Comes first, so a closed card is reported before the block number or buffer is looked at.
    common_hal_sdcardio_check_for_deinit(native(self_in));
    uint32_t start_block = static_cast<uint32_t>(zn_obj_get_int(start_block_in));
    zn_buffer_info_t info = block_buffer(buf_in, access);
    // rw takes the Python object rather than the native pointer because it has the signature used
    // by the VFS. Its length argument is in blocks, hence the division.
    check_result(rw(self_in, static_cast<uint8_t *>(info.buf), start_block, info.len / 512));
    return zn_const_none;
}

// Reading the card writes into the caller's buffer, so writable access is requested and an
// immutable bytes object is refused.
static zn_obj_t sdcard_readblocks(zn_obj_t self_in, zn_obj_t start_block_in, zn_obj_t buf_in) {
    return blocks_call(self_in, start_block_in, buf_in, ZN_BUFFER_WRITE, sdcardio_sdcard_readblocks);
}
static ZN_DEFINE_CONST_FUN_OBJ_3(sdcard_readblocks_obj, sdcard_readblocks);

// The buffer is just a source here, so read access is enough and bytes objects are accepted.
static zn_obj_t sdcard_writeblocks(zn_obj_t self_in, zn_obj_t start_block_in, zn_obj_t buf_in) {
    return blocks_call(self_in, start_block_in, buf_in, ZN_BUFFER_READ, sdcardio_sdcard_writeblocks);
}
static ZN_DEFINE_CONST_FUN_OBJ_3(sdcard_writeblocks_obj, sdcard_writeblocks);

static zn_obj_t sdcard_sync(zn_obj_t self_in) {
    sdcardio_sdcard_obj_t *self = native(self_in);
    common_hal_sdcardio_check_for_deinit(self);
    // A failure while closing the open write surfaces here as OSError, so callers learn of it
    // before removing the card.
    check_result(common_hal_sdcardio_sdcard_sync(self));
    return zn_const_none;
}
static ZN_DEFINE_CONST_FUN_OBJ_1(sdcard_sync_obj, sdcard_sync);

static const zn_rom_map_elem_t sdcard_locals_dict_table[] = {
    {ZN_ROM_QSTR(ZN_QSTR_count), ZN_ROM_PTR(&sdcard_count_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_deinit), ZN_ROM_PTR(&sdcard_deinit_obj)},
    {ZN_ROM_QSTR(ZN_QSTR___del__), ZN_ROM_PTR(&sdcard_deinit_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_readblocks), ZN_ROM_PTR(&sdcard_readblocks_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_sync), ZN_ROM_PTR(&sdcard_sync_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_writeblocks), ZN_ROM_PTR(&sdcard_writeblocks_obj)},
};
static ZN_DEFINE_CONST_DICT(sdcard_locals_dict, sdcard_locals_dict_table);

ZN_DEFINE_CONST_OBJ_TYPE(sdcardio_SDCard_type, ZN_QSTR_SDCard, ZN_TYPE_FLAG_NONE,
                         make_new, sdcard_make_new,
                         locals_dict, &sdcard_locals_dict);
