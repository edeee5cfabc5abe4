// The tables of built-in modules, and the two small modules that belong to no other area:
// __main__ (the globals of the program being run) and __future__.

#include "py/builtin.h"
#include "py/objmodule.h"
#include "py/stream.h"
#include "py/runtime.h"
#include "shared-bindings/aesio/__init__.h"
#include "shared-bindings/hashlib/__init__.h"
#include "shared-bindings/math/__init__.h"
#include "shared-bindings/msgpack/__init__.h"
#include "shared-bindings/os/__init__.h"
#include "shared-bindings/rainbowio/__init__.h"
#include "shared-bindings/random/__init__.h"
#include "shared-bindings/storage/__init__.h"
#include "shared-bindings/struct/__init__.h"
#include "shared-bindings/supervisor/__init__.h"
#include "shared-bindings/zlib/__init__.h"

// __main__'s globals are the interpreter state's dict, remade for every program run.
const zn_obj_module_t zn_module___main__ = {{&zn_type_module}, &zn_state_ctx.vm.dict_main};

static const zn_rom_map_elem_t future_module_globals_table[] = {
    {ZN_ROM_QSTR(ZN_QSTR___name__), ZN_ROM_QSTR(ZN_QSTR___future__)},
};
static ZN_DEFINE_CONST_DICT(future_module_globals, future_module_globals_table);
const zn_obj_module_t zn_module___future__ = {{&zn_type_module}, const_cast<zn_obj_dict_t *>(&future_module_globals)};

// Sorted by name. Modules whose areas are not built yet are added here, in this order, as they
// arrive: _asyncio, _bleio, bitmapfilter, bitmaptools, board, busdisplay, busio, digitalio,
// displayio, epaperdisplay, fontio, fourwire, framebufferio, getpass, gifio, i2cdisplaybus,
// jpegio, lvfontio, microcontroller, plenwick_bus_device,
// plenwick_bus_device.i2c_device, plenwick_bus_device.spi_device, rotaryio,
// sdcardio, sharpdisplay, terminalio, tilepalettemapper, time,
// traceback, ulab, ulab.numpy, ulab.numpy.fft, ulab.numpy.linalg, ulab.scipy, ulab.scipy.linalg,
// ulab.scipy.optimize, ulab.scipy.signal, ulab.scipy.special, ulab.utils, vectorio, warnings.
static const zn_rom_map_elem_t builtin_module_table[] = {
    {ZN_ROM_QSTR(ZN_QSTR___future__), ZN_ROM_PTR(&zn_module___future__)},
    {ZN_ROM_QSTR(ZN_QSTR___main__), ZN_ROM_PTR(&zn_module___main__)},
    {ZN_ROM_QSTR(ZN_QSTR_aesio), ZN_ROM_PTR(&aesio_module)},
    {ZN_ROM_QSTR(ZN_QSTR_builtins), ZN_ROM_PTR(&zn_module_builtins)},
    {ZN_ROM_QSTR(ZN_QSTR_gc), ZN_ROM_PTR(&zn_module_gc)},
    {ZN_ROM_QSTR(ZN_QSTR_hashlib), ZN_ROM_PTR(&hashlib_module)},
    {ZN_ROM_QSTR(ZN_QSTR_math), ZN_ROM_PTR(&math_module)},
    {ZN_ROM_QSTR(ZN_QSTR_msgpack), ZN_ROM_PTR(&msgpack_module)},
    {ZN_ROM_QSTR(ZN_QSTR_os), ZN_ROM_PTR(&os_module)},
    {ZN_ROM_QSTR(ZN_QSTR_rainbowio), ZN_ROM_PTR(&rainbowio_module)},
    {ZN_ROM_QSTR(ZN_QSTR_random), ZN_ROM_PTR(&random_module)},
    {ZN_ROM_QSTR(ZN_QSTR_storage), ZN_ROM_PTR(&storage_module)},
    {ZN_ROM_QSTR(ZN_QSTR_struct), ZN_ROM_PTR(&struct_module)},
    {ZN_ROM_QSTR(ZN_QSTR_supervisor), ZN_ROM_PTR(&supervisor_module)},
    {ZN_ROM_QSTR(ZN_QSTR_sys), ZN_ROM_PTR(&zn_module_sys)},
    {ZN_ROM_QSTR(ZN_QSTR_zarnic), ZN_ROM_PTR(&zn_module_zarnic)},
    {ZN_ROM_QSTR(ZN_QSTR_zlib), ZN_ROM_PTR(&zlib_module)},
};

// Looked up only after the file system. Still to come, in this order: binascii (after array),
// json, re, select (after io).
static const zn_rom_map_elem_t builtin_extensible_module_table[] = {
    {ZN_ROM_QSTR(ZN_QSTR_array), ZN_ROM_PTR(&zn_module_array)},
    {ZN_ROM_QSTR(ZN_QSTR_collections), ZN_ROM_PTR(&zn_module_collections)},
    {ZN_ROM_QSTR(ZN_QSTR_errno), ZN_ROM_PTR(&zn_module_errno)},
    {ZN_ROM_QSTR(ZN_QSTR_io), ZN_ROM_PTR(&zn_module_io)},
};

const zn_map_t zn_builtin_module_map = {
    1, 1, 1, ZN_ARRAY_SIZE(builtin_module_table), ZN_ARRAY_SIZE(builtin_module_table),
    const_cast<zn_map_elem_t *>(reinterpret_cast<const zn_map_elem_t *>(builtin_module_table)),
};

const zn_map_t zn_builtin_extensible_module_map = {
    1, 1, 1, ZN_ARRAY_SIZE(builtin_extensible_module_table), ZN_ARRAY_SIZE(builtin_extensible_module_table),
    const_cast<zn_map_elem_t *>(reinterpret_cast<const zn_map_elem_t *>(builtin_extensible_module_table)),
};
