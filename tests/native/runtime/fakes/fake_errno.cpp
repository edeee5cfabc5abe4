// Answers the lookup of an errno name with null for every number and leaves buf untouched.
#define ZN_FAKE __attribute__((weak))
#include "py/objexcept.h"

ZN_FAKE extern const char *zn_common_errno_to_str(zn_obj_t errno_val, char *buf, size_t len) { return nullptr; }
