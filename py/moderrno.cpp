// The errno module: this system's own error numbers and their names, also used to print OSError.
#include "py/objexcept.h"
#include "py/builtin.h"
#include "py/runtime.h"
#include "supervisor/shared/translate/translate.h"

// Error numbers are turned into names and readable messages, and names into numbers for scripts.
// This first table serves both the script-visible errorcode dict and the lookup in
// zn_errno_to_str. zn_common_errno_to_str tries a short message first, then falls back to that
// lookup, and gives nullptr when neither knows the number. The globals table further down repeats
// the same pairs the other way round, so a new error has to be added to both tables by hand.
static const zn_rom_map_elem_t errorcode_table[] = {
    {ZN_ROM_INT(1), ZN_ROM_QSTR(ZN_QSTR_EPERM)},
    {ZN_ROM_INT(2), ZN_ROM_QSTR(ZN_QSTR_ENOENT)},
    {ZN_ROM_INT(5), ZN_ROM_QSTR(ZN_QSTR_EIO)},
    {ZN_ROM_INT(9), ZN_ROM_QSTR(ZN_QSTR_EBADF)},
    {ZN_ROM_INT(11), ZN_ROM_QSTR(ZN_QSTR_EAGAIN)},
    {ZN_ROM_INT(12), ZN_ROM_QSTR(ZN_QSTR_ENOMEM)},
    {ZN_ROM_INT(13), ZN_ROM_QSTR(ZN_QSTR_EACCES)},
    {ZN_ROM_INT(17), ZN_ROM_QSTR(ZN_QSTR_EEXIST)},
    {ZN_ROM_INT(19), ZN_ROM_QSTR(ZN_QSTR_ENODEV)},
    {ZN_ROM_INT(21), ZN_ROM_QSTR(ZN_QSTR_EISDIR)},
    {ZN_ROM_INT(22), ZN_ROM_QSTR(ZN_QSTR_EINVAL)},
    {ZN_ROM_INT(28), ZN_ROM_QSTR(ZN_QSTR_ENOSPC)},
    {ZN_ROM_INT(30), ZN_ROM_QSTR(ZN_QSTR_EROFS)},
    {ZN_ROM_INT(95), ZN_ROM_QSTR(ZN_QSTR_EOPNOTSUPP)},
    {ZN_ROM_INT(104), ZN_ROM_QSTR(ZN_QSTR_ECONNRESET)},
    {ZN_ROM_INT(105), ZN_ROM_QSTR(ZN_QSTR_ENOBUFS)},
    {ZN_ROM_INT(111), ZN_ROM_QSTR(ZN_QSTR_ECONNREFUSED)},
    {ZN_ROM_INT(112), ZN_ROM_QSTR(ZN_QSTR_EADDRINUSE)},
    {ZN_ROM_INT(113), ZN_ROM_QSTR(ZN_QSTR_ECONNABORTED)},
    {ZN_ROM_INT(116), ZN_ROM_QSTR(ZN_QSTR_ETIMEDOUT)},
    {ZN_ROM_INT(118), ZN_ROM_QSTR(ZN_QSTR_EHOSTUNREACH)},
    {ZN_ROM_INT(119), ZN_ROM_QSTR(ZN_QSTR_EINPROGRESS)},
    {ZN_ROM_INT(120), ZN_ROM_QSTR(ZN_QSTR_EALREADY)},
    {ZN_ROM_INT(128), ZN_ROM_QSTR(ZN_QSTR_ENOTCONN)},
};
// The keys are small ints, so the map must not claim that all its keys are interned strings
// (lookups would compare words as interned strings and miss most numbers).
static const zn_obj_dict_t errorcode_dict = {
    {&zn_type_dict},
    {0, 1, 1, ZN_ARRAY_SIZE(errorcode_table), ZN_ARRAY_SIZE(errorcode_table), (zn_map_elem_t *)(errorcode_table)},
};

static const zn_rom_map_elem_t zn_module_errno_globals_table[] = {
    {ZN_ROM_QSTR(ZN_QSTR___name__), ZN_ROM_QSTR(ZN_QSTR_errno)},
    {ZN_ROM_QSTR(ZN_QSTR_errorcode), ZN_ROM_PTR(&errorcode_dict)},
    {ZN_ROM_QSTR(ZN_QSTR_EPERM), ZN_ROM_INT(1)},
    {ZN_ROM_QSTR(ZN_QSTR_ENOENT), ZN_ROM_INT(2)},
    {ZN_ROM_QSTR(ZN_QSTR_EIO), ZN_ROM_INT(5)},
    {ZN_ROM_QSTR(ZN_QSTR_EBADF), ZN_ROM_INT(9)},
    {ZN_ROM_QSTR(ZN_QSTR_EAGAIN), ZN_ROM_INT(11)},
    {ZN_ROM_QSTR(ZN_QSTR_ENOMEM), ZN_ROM_INT(12)},
    {ZN_ROM_QSTR(ZN_QSTR_EACCES), ZN_ROM_INT(13)},
    {ZN_ROM_QSTR(ZN_QSTR_EEXIST), ZN_ROM_INT(17)},
    {ZN_ROM_QSTR(ZN_QSTR_ENODEV), ZN_ROM_INT(19)},
    {ZN_ROM_QSTR(ZN_QSTR_EISDIR), ZN_ROM_INT(21)},
    {ZN_ROM_QSTR(ZN_QSTR_EINVAL), ZN_ROM_INT(22)},
    {ZN_ROM_QSTR(ZN_QSTR_ENOSPC), ZN_ROM_INT(28)},
    {ZN_ROM_QSTR(ZN_QSTR_EROFS), ZN_ROM_INT(30)},
    {ZN_ROM_QSTR(ZN_QSTR_EOPNOTSUPP), ZN_ROM_INT(95)},
    {ZN_ROM_QSTR(ZN_QSTR_ECONNRESET), ZN_ROM_INT(104)},
    {ZN_ROM_QSTR(ZN_QSTR_ENOBUFS), ZN_ROM_INT(105)},
    {ZN_ROM_QSTR(ZN_QSTR_ECONNREFUSED), ZN_ROM_INT(111)},
    {ZN_ROM_QSTR(ZN_QSTR_EADDRINUSE), ZN_ROM_INT(112)},
    {ZN_ROM_QSTR(ZN_QSTR_ECONNABORTED), ZN_ROM_INT(113)},
    {ZN_ROM_QSTR(ZN_QSTR_ETIMEDOUT), ZN_ROM_INT(116)},
    {ZN_ROM_QSTR(ZN_QSTR_EHOSTUNREACH), ZN_ROM_INT(118)},
    {ZN_ROM_QSTR(ZN_QSTR_EINPROGRESS), ZN_ROM_INT(119)},
    {ZN_ROM_QSTR(ZN_QSTR_EALREADY), ZN_ROM_INT(120)},
    {ZN_ROM_QSTR(ZN_QSTR_ENOTCONN), ZN_ROM_INT(128)},
};
// The keys here are interned strings, so the usual constant-dict macro fits, whereas
// errorcode_dict is written out by hand for its integer keys.
static ZN_DEFINE_CONST_DICT(zn_module_errno_globals, zn_module_errno_globals_table);

const zn_obj_module_t zn_module_errno = {{&zn_type_module}, const_cast<zn_obj_dict_t *>(&zn_module_errno_globals)};

// Gives the interned name for a number by searching errorcode_dict: 2 gives ENOENT, while 3 has no
// row and gives ZN_QSTR_NULL.
qstr zn_errno_to_str(zn_obj_t errno_val) {
    // errorcode is a fixed map: look the number up without allocating.
    zn_map_elem_t *elem = zn_map_lookup(const_cast<zn_map_t *>(&errorcode_dict.map), errno_val, ZN_MAP_LOOKUP);
    if (elem == nullptr) {
        return ZN_QSTR_NULL;
    }
    // Each value in errorcode_table is an interned string, so it can be unpacked without a type
    // check.
    return ZN_OBJ_QSTR_VALUE(elem->value);
}

// Returns text for an error number: 2 gives "No such file/directory", 11 has no message and gives
// "EAGAIN", 3 gives nullptr. The name path leaves buf unwritten, so callers must use the returned
// pointer and not read buf.
const char *zn_common_errno_to_str(zn_obj_t errno_val, char *buf, size_t len) {
    // This test must come before the switch, which unpacks the object as a small int.
    if (!zn_obj_is_small_int(errno_val)) {
        return nullptr;
    }
    zn_rom_error_text_t msg = nullptr;
    switch (ZN_OBJ_SMALL_INT_VALUE(errno_val)) {
        case 1:
            msg = ZN_ERROR_TEXT("Operation not permitted");
            break;
        case 2:
            msg = ZN_ERROR_TEXT("No such file/directory");
            break;
        case 5:
            msg = ZN_ERROR_TEXT("Input/output error");
            break;
        case 13:
            msg = ZN_ERROR_TEXT("Permission denied");
            break;
        case 17:
            msg = ZN_ERROR_TEXT("File exists");
            break;
        case 19:
            msg = ZN_ERROR_TEXT("No such device");
            break;
        case 22:
            msg = ZN_ERROR_TEXT("Invalid argument");
            break;
        case 28:
            msg = ZN_ERROR_TEXT("No space left on device");
            break;
        case 30:
            msg = ZN_ERROR_TEXT("Read-only filesystem");
            break;
        default:
            break;
    }
    // The null test comes first because numbers without a message leave msg unset. The length is
    // checked before anything is written to buf, and a message that does not fit is dropped whole,
    // not cut short.
    if (msg != nullptr && decompress_length(msg) <= len) {
        return decompress(msg, buf);
    }
    // Reached when there is no message or buf is too small for it. Each number in the switch also
    // has a table row, so 28 with a tiny buffer still gives "ENOSPC".
    qstr name = zn_errno_to_str(errno_val);
    if (name == ZN_QSTR_NULL) {
        return nullptr;
    }
    return qstr_str(name);
}
