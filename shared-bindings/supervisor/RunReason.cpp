// supervisor.RunReason: why the current program run started.
#include "shared-bindings/supervisor/RunReason.h"

#include "py/runtime.h"

// Written out (rather than through VQ_ENUM_VALUE) so that the build interns the member names.
const vq_enum_obj_t supervisor_run_reason_STARTUP_obj = {{&supervisor_run_reason_type}, RUN_REASON_STARTUP, ZN_QSTR_STARTUP};
// Holds the value 1 from the header's enum. The number and the name are stored side by side, so
// the two must be kept in step by hand.
const vq_enum_obj_t supervisor_run_reason_AUTO_RELOAD_obj = {
    {&supervisor_run_reason_type}, RUN_REASON_AUTO_RELOAD, ZN_QSTR_AUTO_RELOAD};
const vq_enum_obj_t supervisor_run_reason_SUPERVISOR_RELOAD_obj = {
    {&supervisor_run_reason_type}, RUN_REASON_SUPERVISOR_RELOAD, ZN_QSTR_SUPERVISOR_RELOAD};
const vq_enum_obj_t supervisor_run_reason_REPL_RELOAD_obj = {
    {&supervisor_run_reason_type}, RUN_REASON_REPL_RELOAD, ZN_QSTR_REPL_RELOAD};

// A new reason needs an enum constant in the header, a member object above and an entry here.
// Without the entry, the name could not be reached as an attribute of RunReason.
static const zn_rom_map_elem_t supervisor_run_reason_locals_dict_table[] = {
    {ZN_ROM_QSTR(ZN_QSTR_STARTUP), ZN_ROM_PTR(&supervisor_run_reason_STARTUP_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_AUTO_RELOAD), ZN_ROM_PTR(&supervisor_run_reason_AUTO_RELOAD_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_SUPERVISOR_RELOAD), ZN_ROM_PTR(&supervisor_run_reason_SUPERVISOR_RELOAD_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_REPL_RELOAD), ZN_ROM_PTR(&supervisor_run_reason_REPL_RELOAD_obj)},
};
static ZN_DEFINE_CONST_DICT(supervisor_run_reason_locals_dict, supervisor_run_reason_locals_dict_table);

// Passes on the module name, which the shared helper cannot know from the enum object itself.
static void supervisor_run_reason_print(const zn_print_t *print, zn_obj_t self_in, zn_print_kind_t kind) {
    vq_enum_obj_print_helper(ZN_QSTR_supervisor, print, self_in, kind);
}

// No make_new is given, so scripts cannot create further members and work with the fixed objects
// above.
ZN_DEFINE_CONST_OBJ_TYPE(supervisor_run_reason_type, ZN_QSTR_RunReason, ZN_TYPE_FLAG_NONE, print,
                         supervisor_run_reason_print, locals_dict, &supervisor_run_reason_locals_dict);
