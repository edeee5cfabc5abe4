// The tables of built-in modules, and the two small modules that belong to no other area:
// __main__ (the globals of the program being run) and __future__.

#include "py/builtin.h"
#include "py/objmodule.h"
#include "py/stream.h"
#include "py/runtime.h"
#include "shared-bindings/_bleio/__init__.h"
#include "shared-bindings/aesio/__init__.h"
#include "shared-bindings/bitmapfilter/__init__.h"
#include "shared-bindings/bitmaptools/__init__.h"
#include "shared-bindings/board/__init__.h"
#include "shared-bindings/busdisplay/__init__.h"
#include "shared-bindings/busio/__init__.h"
#include "shared-bindings/digitalio/__init__.h"
#include "shared-bindings/displayio/__init__.h"
#include "shared-bindings/epaperdisplay/__init__.h"
#include "shared-bindings/fourwire/__init__.h"
#include "shared-bindings/getpass/__init__.h"
#include "shared-bindings/gifio/__init__.h"
#include "shared-bindings/hashlib/__init__.h"
#include "shared-bindings/i2cdisplaybus/__init__.h"
#include "shared-bindings/jpegio/__init__.h"
#include "shared-bindings/math/__init__.h"
#include "shared-bindings/microcontroller/__init__.h"
#include "shared-bindings/msgpack/__init__.h"
#include "shared-bindings/os/__init__.h"
#include "shared-bindings/plenwick_bus_device/__init__.h"
#include "shared-bindings/rainbowio/__init__.h"
#include "shared-bindings/random/__init__.h"
#include "shared-bindings/rotaryio/__init__.h"
#include "shared-bindings/sdcardio/__init__.h"
#include "shared-bindings/storage/__init__.h"
#include "shared-bindings/struct/__init__.h"
#include "shared-bindings/supervisor/__init__.h"
#include "shared-bindings/time/__init__.h"
#include "shared-bindings/traceback/__init__.h"
#include "shared-bindings/warnings/__init__.h"
#include "shared-bindings/zlib/__init__.h"

// __main__'s globals are the interpreter state's dict, remade for every program run.
extern const zn_obj_module_t fontio_module;
// The declarations from fontio to vectorio stand here because none of the includes above is for
// these modules. The table below needs their addresses, which the linker fills in from the files
// that define them. Each declaration must therefore match its definition in name and type. A
// missing definition shows up only as a link error, not when this file is compiled.
extern const zn_obj_module_t lvfontio_module;
extern const zn_obj_module_t framebufferio_module;
extern const zn_obj_module_t sharpdisplay_module;
extern const zn_obj_module_t terminalio_module;
extern const zn_obj_module_t tilepalettemapper_module;
extern const zn_obj_module_t vectorio_module;

// The module object is constant, but the dict it points to is ordinary writable state. Only the
// address of dict_main is stored, so the object stays valid while the dict's contents change, and
// code that holds the module sees the new names at once. Because the address is fixed at build
// time, dict_main has to remain a member of the static state and cannot become a separately
// allocated dict.
const zn_obj_module_t zn_module___main__ = {{&zn_type_module}, &zn_state_ctx.vm.dict_main};

// The module has a single entry, its own name, and defines no feature names. An import * from it
// binds nothing, because zn_import_all walks this one slot and skips __name__ for its leading
// underscore. A feature name that programs should be able to import would need an entry of its own
// here.
static const zn_rom_map_elem_t future_module_globals_table[] = {
    {ZN_ROM_QSTR(ZN_QSTR___name__), ZN_ROM_QSTR(ZN_QSTR___future__)},
};
// Wraps the table as a constant dict, so the module needs no heap memory and no setup at start.
static ZN_DEFINE_CONST_DICT(future_module_globals, future_module_globals_table);
// The cast is there because a module's globals member points to a non-const dict, as ordinary
// modules need for storing names. The dict behind this pointer is still a constant object, so
// nothing may write through it. Code that stores into a module's globals has to tell such a module
// apart first.
const zn_obj_module_t zn_module___future__ = {{&zn_type_module}, const_cast<zn_obj_dict_t *>(&future_module_globals)};

// Sorted by name. Modules whose areas are not built yet are added here, in this order, as they
// arrive: ulab, ulab.numpy, ulab.numpy.fft, ulab.numpy.linalg, ulab.scipy,
// ulab.scipy.linalg, ulab.scipy.optimize, ulab.scipy.signal, ulab.scipy.special, ulab.utils.
static const zn_rom_map_elem_t builtin_module_table[] = {
    {ZN_ROM_QSTR(ZN_QSTR___future__), ZN_ROM_PTR(&zn_module___future__)},
    {ZN_ROM_QSTR(ZN_QSTR___main__), ZN_ROM_PTR(&zn_module___main__)},
    {ZN_ROM_QSTR(ZN_QSTR__asyncio), ZN_ROM_PTR(&zn_module_asyncio)},
    {ZN_ROM_QSTR(ZN_QSTR__bleio), ZN_ROM_PTR(&bleio_module)},
    {ZN_ROM_QSTR(ZN_QSTR_aesio), ZN_ROM_PTR(&aesio_module)},
    {ZN_ROM_QSTR(ZN_QSTR_bitmapfilter), ZN_ROM_PTR(&bitmapfilter_module)},
    {ZN_ROM_QSTR(ZN_QSTR_bitmaptools), ZN_ROM_PTR(&bitmaptools_module)},
    {ZN_ROM_QSTR(ZN_QSTR_board), ZN_ROM_PTR(&board_module)},
    {ZN_ROM_QSTR(ZN_QSTR_builtins), ZN_ROM_PTR(&zn_module_builtins)},
    {ZN_ROM_QSTR(ZN_QSTR_busdisplay), ZN_ROM_PTR(&busdisplay_module)},
    {ZN_ROM_QSTR(ZN_QSTR_busio), ZN_ROM_PTR(&busio_module)},
    {ZN_ROM_QSTR(ZN_QSTR_digitalio), ZN_ROM_PTR(&digitalio_module)},
    {ZN_ROM_QSTR(ZN_QSTR_displayio), ZN_ROM_PTR(&displayio_module)},
    {ZN_ROM_QSTR(ZN_QSTR_epaperdisplay), ZN_ROM_PTR(&epaperdisplay_module)},
    {ZN_ROM_QSTR(ZN_QSTR_fontio), ZN_ROM_PTR(&fontio_module)},
    {ZN_ROM_QSTR(ZN_QSTR_fourwire), ZN_ROM_PTR(&fourwire_module)},
    {ZN_ROM_QSTR(ZN_QSTR_framebufferio), ZN_ROM_PTR(&framebufferio_module)},
    {ZN_ROM_QSTR(ZN_QSTR_gc), ZN_ROM_PTR(&zn_module_gc)},
    {ZN_ROM_QSTR(ZN_QSTR_getpass), ZN_ROM_PTR(&getpass_module)},
    {ZN_ROM_QSTR(ZN_QSTR_gifio), ZN_ROM_PTR(&gifio_module)},
    {ZN_ROM_QSTR(ZN_QSTR_hashlib), ZN_ROM_PTR(&hashlib_module)},
    {ZN_ROM_QSTR(ZN_QSTR_i2cdisplaybus), ZN_ROM_PTR(&i2cdisplaybus_module)},
    {ZN_ROM_QSTR(ZN_QSTR_jpegio), ZN_ROM_PTR(&jpegio_module)},
    {ZN_ROM_QSTR(ZN_QSTR_lvfontio), ZN_ROM_PTR(&lvfontio_module)},
    {ZN_ROM_QSTR(ZN_QSTR_math), ZN_ROM_PTR(&math_module)},
    {ZN_ROM_QSTR(ZN_QSTR_microcontroller), ZN_ROM_PTR(&microcontroller_module)},
    {ZN_ROM_QSTR(ZN_QSTR_msgpack), ZN_ROM_PTR(&msgpack_module)},
    {ZN_ROM_QSTR(ZN_QSTR_os), ZN_ROM_PTR(&os_module)},
    {ZN_ROM_QSTR(ZN_QSTR_plenwick_bus_device), ZN_ROM_PTR(&plenwick_bus_device_module)},
    {ZN_ROM_QSTR(ZN_QSTR_plenwick_bus_device_dot_i2c_device), ZN_ROM_PTR(&plenwick_bus_device_i2c_device_module)},
    {ZN_ROM_QSTR(ZN_QSTR_plenwick_bus_device_dot_spi_device), ZN_ROM_PTR(&plenwick_bus_device_spi_device_module)},
    {ZN_ROM_QSTR(ZN_QSTR_rainbowio), ZN_ROM_PTR(&rainbowio_module)},
    {ZN_ROM_QSTR(ZN_QSTR_random), ZN_ROM_PTR(&random_module)},
    {ZN_ROM_QSTR(ZN_QSTR_rotaryio), ZN_ROM_PTR(&rotaryio_module)},
    {ZN_ROM_QSTR(ZN_QSTR_sdcardio), ZN_ROM_PTR(&sdcardio_module)},
    {ZN_ROM_QSTR(ZN_QSTR_sharpdisplay), ZN_ROM_PTR(&sharpdisplay_module)},
    {ZN_ROM_QSTR(ZN_QSTR_storage), ZN_ROM_PTR(&storage_module)},
    {ZN_ROM_QSTR(ZN_QSTR_struct), ZN_ROM_PTR(&struct_module)},
    {ZN_ROM_QSTR(ZN_QSTR_supervisor), ZN_ROM_PTR(&supervisor_module)},
    {ZN_ROM_QSTR(ZN_QSTR_sys), ZN_ROM_PTR(&zn_module_sys)},
    {ZN_ROM_QSTR(ZN_QSTR_terminalio), ZN_ROM_PTR(&terminalio_module)},
    {ZN_ROM_QSTR(ZN_QSTR_tilepalettemapper), ZN_ROM_PTR(&tilepalettemapper_module)},
    {ZN_ROM_QSTR(ZN_QSTR_time), ZN_ROM_PTR(&time_module)},
    {ZN_ROM_QSTR(ZN_QSTR_traceback), ZN_ROM_PTR(&traceback_module)},
    {ZN_ROM_QSTR(ZN_QSTR_vectorio), ZN_ROM_PTR(&vectorio_module)},
    {ZN_ROM_QSTR(ZN_QSTR_warnings), ZN_ROM_PTR(&warnings_module)},
    {ZN_ROM_QSTR(ZN_QSTR_zarnic), ZN_ROM_PTR(&zn_module_zarnic)},
    {ZN_ROM_QSTR(ZN_QSTR_zlib), ZN_ROM_PTR(&zlib_module)},
};

// Looked up only after the file system.
static const zn_rom_map_elem_t builtin_extensible_module_table[] = {
    {ZN_ROM_QSTR(ZN_QSTR_array), ZN_ROM_PTR(&zn_module_array)},
    {ZN_ROM_QSTR(ZN_QSTR_binascii), ZN_ROM_PTR(&zn_module_binascii)},
    {ZN_ROM_QSTR(ZN_QSTR_collections), ZN_ROM_PTR(&zn_module_collections)},
    {ZN_ROM_QSTR(ZN_QSTR_errno), ZN_ROM_PTR(&zn_module_errno)},
    {ZN_ROM_QSTR(ZN_QSTR_io), ZN_ROM_PTR(&zn_module_io)},
    {ZN_ROM_QSTR(ZN_QSTR_json), ZN_ROM_PTR(&zn_module_json)},
    {ZN_ROM_QSTR(ZN_QSTR_re), ZN_ROM_PTR(&zn_module_re)},
    {ZN_ROM_QSTR(ZN_QSTR_select), ZN_ROM_PTR(&zn_module_select)},
};

// Both counts come from the array itself, 48 entries at present, so adding a row needs no other
// edit and the map has no free slot for an insertion. The casts let a constant table fill a member
// that points to writable elements. They rely on zn_rom_map_elem_t and zn_map_elem_t having the
// same layout, a key followed by a value, so a change to one struct must be made in the other too.
// The rows are constant, so the map is for lookups only.
const zn_map_t zn_builtin_module_map = {
    1, 1, 1, ZN_ARRAY_SIZE(builtin_module_table), ZN_ARRAY_SIZE(builtin_module_table),
    const_cast<zn_map_elem_t *>(reinterpret_cast<const zn_map_elem_t *>(builtin_module_table)),
};

// Built the same way, over 8 entries. Keeping these modules in a map of their own is what lets a
// program replace them: with a json.py in a sys.path directory, import json finds that file and
// this map is not asked. A row moved to the other table would lose that, since the modules there
// are matched before any directory is searched. With an empty sys.path there is nothing to search,
// and the built-in is used.
const zn_map_t zn_builtin_extensible_module_map = {
    1, 1, 1, ZN_ARRAY_SIZE(builtin_extensible_module_table), ZN_ARRAY_SIZE(builtin_extensible_module_table),
    const_cast<zn_map_elem_t *>(reinterpret_cast<const zn_map_elem_t *>(builtin_extensible_module_table)),
};
