// The zlib module's Python face.
#include "shared-bindings/zlib/__init__.h"

#include "py/runtime.h"

// decompress(data, wbits=0); a third positional argument (a buffer size hint) is accepted and
// ignored.
static zn_obj_t zlib_decompress(size_t n_args, const zn_obj_t *args) {
    zn_int_t wbits = n_args > 1 ? zn_obj_get_int_truncated(args[1]) : 0;
    return common_hal_zlib_decompress(args[0], wbits);
}
static ZN_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(zlib_decompress_obj, 1, 3, zlib_decompress);

static const zn_rom_map_elem_t zlib_module_globals_table[] = {
    {ZN_ROM_QSTR(ZN_QSTR___name__), ZN_ROM_QSTR(ZN_QSTR_zlib)},
    {ZN_ROM_QSTR(ZN_QSTR_decompress), ZN_ROM_PTR(&zlib_decompress_obj)},
};
static ZN_DEFINE_CONST_DICT(zlib_module_globals, zlib_module_globals_table);

const zn_obj_module_t zlib_module = {{&zn_type_module}, const_cast<zn_obj_dict_t *>(&zlib_module_globals)};
