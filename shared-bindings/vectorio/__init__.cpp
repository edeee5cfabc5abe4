// The vectorio module: filled shapes drawn as layers of a displayio Group.
#include "py/runtime.h"
#include "shared-module/vectorio/shapes.h"

// Publishes the three shape types, Circle, Polygon and Rectangle, under the module's name through
// a constant globals table.
static const zn_rom_map_elem_t vectorio_module_globals_table[] = {
    {ZN_ROM_QSTR(ZN_QSTR___name__), ZN_ROM_QSTR(ZN_QSTR_vectorio)},
    {ZN_ROM_QSTR(ZN_QSTR_Circle), ZN_ROM_PTR(&vectorio_circle_type)},
    {ZN_ROM_QSTR(ZN_QSTR_Polygon), ZN_ROM_PTR(&vectorio_polygon_type)},
    {ZN_ROM_QSTR(ZN_QSTR_Rectangle), ZN_ROM_PTR(&vectorio_rectangle_type)},
};
static ZN_DEFINE_CONST_DICT(vectorio_module_globals, vectorio_module_globals_table);

// A const object at namespace scope has internal linkage in C++; this declaration gives the
// definition below external linkage, so other source files can refer to it.
extern const zn_obj_module_t vectorio_module;
const zn_obj_module_t vectorio_module = {{&zn_type_module}, const_cast<zn_obj_dict_t *>(&vectorio_module_globals)};
