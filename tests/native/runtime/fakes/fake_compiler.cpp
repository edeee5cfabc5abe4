// The compiler (its own area): not reached by these tests.
#define ZN_FAKE __attribute__((weak))
#include "py/compile.h"
#include "py/runtime.h"

ZN_FAKE zn_obj_t zn_compile(zn_parse_tree_t *parse_tree, qstr source_file, bool is_repl) {
    zn_raise_msg(&zn_type_NotImplementedError, nullptr);
}
