// The errno module's numbers that the folding tests use, while the module does not link.
#define ZN_FAKE __attribute__((weak))
#include "py/objmodule.h"
#include "py/runtime.h"

static const zn_rom_map_elem_t fake_errno_table[] = {
    {ZN_ROM_QSTR(ZN_QSTR___name__), ZN_ROM_QSTR(ZN_QSTR_errno)},
    {ZN_ROM_QSTR(ZN_QSTR_ENOENT), ZN_ROM_INT(2)},
    {ZN_ROM_QSTR(ZN_QSTR_EIO), ZN_ROM_INT(5)},
};
static ZN_DEFINE_CONST_DICT(fake_errno_globals, fake_errno_table);
ZN_FAKE extern const zn_obj_module_t zn_module_errno = {{&zn_type_module}, const_cast<zn_obj_dict_t *>(&fake_errno_globals)};
