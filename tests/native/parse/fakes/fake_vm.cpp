// The VM and generators, left out of these tests' core (the parser never runs code).
#define ZN_FAKE __attribute__((weak))
#include "py/bc.h"
#include "py/objfun.h"
#include "py/objgenerator.h"
#include "py/runtime.h"

// Satisfies the linker for bytecode execution and generators with weak definitions. The functions
// raise NotImplementedError before touching their arguments, so no output parameter is filled and
// no return kind is produced. The two generator types are zero-initialised and serve only as
// addresses to refer to or compare with.
ZN_FAKE void zn_bc_decode_signature(const byte **ip, zn_bytecode_prelude_t *prelude) {
    zn_raise_msg(&zn_type_NotImplementedError, nullptr);
}
ZN_FAKE zn_vm_return_kind_t zn_execute_bytecode(zn_code_state_t *code_state, zn_obj_t inject_exc) {
    zn_raise_msg(&zn_type_NotImplementedError, nullptr);
}
ZN_FAKE void zn_setup_code_state(zn_code_state_t *code_state, size_t n_args, size_t n_kw, const zn_obj_t *args) {
    zn_raise_msg(&zn_type_NotImplementedError, nullptr);
}
ZN_FAKE zn_vm_return_kind_t zn_obj_gen_resume(zn_obj_t self_in, zn_obj_t send_value, zn_obj_t throw_value, zn_obj_t *ret_val) {
    zn_raise_msg(&zn_type_NotImplementedError, nullptr);
}
ZN_FAKE extern const zn_obj_type_t zn_type_gen_instance = {};
ZN_FAKE extern const zn_obj_type_t zn_type_coro_instance = {};
