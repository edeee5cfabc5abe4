// The gc module: collection control and heap figures.
#include "py/gc.h"
#include "py/builtin.h"
#include "py/runtime.h"

// Scripts get direct control of the collector through small functions without arguments. Enabling
// and disabling only write one flag in the interpreter's memory state, which isenabled reads back,
// while this function asks for a collection without looking at that flag itself. The two heap
// figures each take a new gc_info snapshot, so values from separate calls may describe different
// moments.
static zn_obj_t py_gc_collect(void) {
    gc_collect();
    return zn_const_none;
}
static ZN_DEFINE_CONST_FUN_OBJ_0(gc_collect_obj, py_gc_collect);

static zn_obj_t gc_disable(void) {
    // Only the flag changes; nothing is collected or freed at this point.
    ZN_STATE_MEM(gc_auto_collect_enabled) = 0;
    return zn_const_none;
}
static ZN_DEFINE_CONST_FUN_OBJ_0(gc_disable_obj, gc_disable);

static zn_obj_t gc_enable(void) {
    ZN_STATE_MEM(gc_auto_collect_enabled) = 1;
    return zn_const_none;
}
static ZN_DEFINE_CONST_FUN_OBJ_0(gc_enable_obj, gc_enable);

static zn_obj_t gc_isenabled(void) { return zn_obj_new_bool(ZN_STATE_MEM(gc_auto_collect_enabled) != 0); }
static ZN_DEFINE_CONST_FUN_OBJ_0(gc_isenabled_obj, gc_isenabled);

// Free bytes, plus what the heap could still grow by.
static zn_obj_t gc_mem_free(void) {
    gc_info_t info;
    gc_info(&info);
    // With 1000 bytes free and 500 of possible growth this reports 1500.
    return zn_obj_new_int_from_uint(info.free + info.max_new_split);
}
static ZN_DEFINE_CONST_FUN_OBJ_0(gc_mem_free_obj, gc_mem_free);

// Counts used bytes only. Since gc_mem_free includes possible growth, the two figures can add up
// to more than the heap's present size.
static zn_obj_t gc_mem_alloc(void) {
    gc_info_t info;
    gc_info(&info);
    return zn_obj_new_int_from_uint(info.used);
}
static ZN_DEFINE_CONST_FUN_OBJ_0(gc_mem_alloc_obj, gc_mem_alloc);

static const zn_rom_map_elem_t zn_module_gc_globals_table[] = {
    {ZN_ROM_QSTR(ZN_QSTR___name__), ZN_ROM_QSTR(ZN_QSTR_gc)},
    {ZN_ROM_QSTR(ZN_QSTR_collect), ZN_ROM_PTR(&gc_collect_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_disable), ZN_ROM_PTR(&gc_disable_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_enable), ZN_ROM_PTR(&gc_enable_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_isenabled), ZN_ROM_PTR(&gc_isenabled_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_mem_free), ZN_ROM_PTR(&gc_mem_free_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_mem_alloc), ZN_ROM_PTR(&gc_mem_alloc_obj)},
};
static ZN_DEFINE_CONST_DICT(zn_module_gc_globals, zn_module_gc_globals_table);

const zn_obj_module_t zn_module_gc = {{&zn_type_module}, const_cast<zn_obj_dict_t *>(&zn_module_gc_globals)};
