// The runtime: names, operators, iteration, attributes and calls, argument checking and raising.
#pragma once

#include "py/obj.h"
#include "py/state.h"
#include "py/messages.h"
#include "py/print.h"

// ---- Interpreter lifetime ----
void zn_init(void);
void zn_deinit(void);

// ---- Pending exceptions and waiting ----
void zn_sched_keyboard_interrupt(void);
// What zn_handle_pending does with a pending exception (the values match a bool "raise it").
typedef enum {
    // The value of false, for callers that hold a bool.
    ZN_HANDLE_PENDING_CALLBACKS_AND_CLEAR_EXCEPTIONS = 0,
    ZN_HANDLE_PENDING_CALLBACKS_AND_EXCEPTIONS = 1,
    // Matches neither bool value, so it has to be asked for by name.
    ZN_HANDLE_PENDING_CALLBACKS_ONLY = 2,
} zn_handle_pending_behaviour_t;
void zn_handle_pending(zn_handle_pending_behaviour_t behavior);
void zn_event_handle_nowait(void);
void zn_event_wait_ms(zn_uint_t timeout_ms);
void zn_event_wait_indefinite(void);
bool zn_hal_is_interrupted(void);

// ---- Argument parsing and validation ----
typedef enum {
    // The kinds are numbers, not independent bits: BOOL | INT equals OBJ. Compare the kind after
    // masking with ZN_ARG_KIND_MASK instead of testing single bits; 0x102 masks to 0x002, a
    // required int.
    ZN_ARG_BOOL = 0x001,
    ZN_ARG_INT = 0x002,
    ZN_ARG_OBJ = 0x003,
    ZN_ARG_KIND_MASK = 0x0ff,
    // The modifiers lie above the kind mask, so they combine freely with a kind. The largest
    // combination, 0x303, fits the 16-bit flags field.
    ZN_ARG_REQUIRED = 0x100,
    ZN_ARG_KW_ONLY = 0x200,
} zn_arg_flag_t;

// Carries no tag of its own: the kind in the matching zn_arg_t says which member is meaningful. An
// initialiser without a member name sets u_bool, the first one, so tables with other defaults must
// name theirs.
typedef union _zn_arg_val_t {
    bool u_bool;
    zn_int_t u_int;
    zn_obj_t u_obj;
    zn_const_obj_t u_rom_obj;
} zn_arg_val_t;

typedef struct _zn_arg_t {
    // Only 16 bits wide, so argument names must be qstrs up to 65535.
    uint16_t qst;
    uint16_t flags;
    zn_arg_val_t defval;
} zn_arg_t;

void zn_arg_check_num_sig(size_t n_args, size_t n_kw, uint32_t sig);
static inline void zn_arg_check_num(size_t n_args, size_t n_kw, size_t n_args_min, size_t n_args_max, bool takes_kw) {
    // Packs the two limits and the keyword flag into a single word, so both ways of checking share
    // one implementation.
    zn_arg_check_num_sig(n_args, n_kw, ZN_OBJ_FUN_MAKE_SIG(n_args_min, n_args_max, takes_kw));
}
void zn_arg_parse_all(size_t n_pos, const zn_obj_t *pos, zn_map_t *kws, size_t n_allowed, const zn_arg_t *allowed, zn_arg_val_t *out_vals);
void zn_arg_parse_all_kw_array(size_t n_pos, size_t n_kw, const zn_obj_t *args, size_t n_allowed, const zn_arg_t *allowed, zn_arg_val_t *out_vals);
ZN_NORETURN void zn_arg_error_terse_mismatch(void);
ZN_NORETURN void zn_arg_error_unimpl_kw(void);
ZN_NORETURN void zn_arg_error_invalid(qstr arg_name);

zn_int_t zn_arg_validate_int(zn_int_t i, zn_int_t required_i, qstr arg_name);
zn_int_t zn_arg_validate_int_min(zn_int_t i, zn_int_t min, qstr arg_name);
zn_int_t zn_arg_validate_int_max(zn_int_t i, zn_int_t max, qstr arg_name);
zn_int_t zn_arg_validate_int_range(zn_int_t i, zn_int_t min, zn_int_t max, qstr arg_name);
zn_float_t zn_arg_validate_float_range(zn_float_t f, zn_int_t min, zn_int_t max, qstr arg_name);
zn_float_t zn_arg_validate_type_float(zn_obj_t obj, qstr arg_name);
zn_float_t zn_arg_validate_obj_float_non_negative(zn_obj_t float_in, zn_float_t default_for_null, qstr arg_name);
zn_int_t zn_arg_validate_type_int(zn_obj_t obj, qstr arg_name);
size_t zn_arg_validate_length_min(size_t length, size_t min, qstr arg_name);
size_t zn_arg_validate_length_max(size_t length, size_t max, qstr arg_name);
size_t zn_arg_validate_length(size_t length, size_t required_length, qstr arg_name);
zn_int_t zn_arg_validate_index_range(zn_int_t index, zn_int_t min, zn_int_t max, qstr arg_name);
zn_obj_t zn_arg_validate_type(zn_obj_t obj, const zn_obj_type_t *type, qstr arg_name);
zn_obj_t zn_arg_validate_type_or_none(zn_obj_t obj, const zn_obj_type_t *type, qstr arg_name);
zn_obj_t zn_arg_validate_type_string(zn_obj_t obj, qstr arg_name);

// ---- Names ----
static inline zn_obj_dict_t *zn_locals_get(void) { return ZN_STATE_THREAD(dict_locals); }
// Stores the pointer without a check, and zn_load_name follows it without one, so null is not
// allowed. Code that switches dicts must restore both, also when it is left by a jump.
static inline void zn_locals_set(zn_obj_dict_t *d) { ZN_STATE_THREAD(dict_locals) = d; }
static inline zn_obj_dict_t *zn_globals_get(void) { return ZN_STATE_THREAD(dict_globals); }
static inline void zn_globals_set(zn_obj_dict_t *d) { ZN_STATE_THREAD(dict_globals) = d; }

// Locals, globals, builtins, in that order; zn_load_global starts at the globals. Both raise
// NameError on a miss.
zn_obj_t zn_load_name(qstr qst);
zn_obj_t zn_load_global(qstr qst);
zn_obj_t zn_load_build_class(void);
void zn_store_name(qstr qst, zn_obj_t obj);
void zn_store_global(qstr qst, zn_obj_t obj);
// Raises KeyError for a missing name, and refuses a constant dict before looking.
void zn_delete_name(qstr qst);
void zn_delete_global(qstr qst);

// ---- Operators and iteration ----
zn_obj_t zn_unary_op(zn_unary_op_t op, zn_obj_t arg);
// For IN pass the item first and the container second, as written in Python; for CONTAINS it is
// the other way round. User-defined methods may run, so expect exceptions from any operator.
zn_obj_t zn_binary_op(zn_binary_op_t op, zn_obj_t lhs, zn_obj_t rhs);

// Says how to read *ret_val after zn_resume: a final return value, a yielded value, or an
// exception object that has not been raised yet and is left to the caller.
typedef enum {
    ZN_VM_RETURN_NORMAL,
    ZN_VM_RETURN_YIELD,
    ZN_VM_RETURN_EXCEPTION,
} zn_vm_return_kind_t;

// Pass a buffer on the frame for a loop that ends with it, or null when the iterator must live
// longer.
zn_obj_t zn_getiter(zn_obj_t o, zn_obj_iter_buf_t *iter_buf);
zn_obj_t zn_iternext_allow_raise(zn_obj_t o); // ZN_OBJ_NULL at the end
zn_obj_t zn_iternext(zn_obj_t o);             // ZN_OBJ_NULL at the end; absorbs StopIteration
// Null if instances of the type are not native iterators.
zn_fun_1_t type_get_iternext(const zn_obj_type_t *type);
// Set send_value to None for a plain next, or to ZN_OBJ_NULL to throw throw_value instead.
zn_vm_return_kind_t zn_resume(zn_obj_t self_in, zn_obj_t send_value, zn_obj_t throw_value, zn_obj_t *ret_val);
zn_obj_t zn_make_stop_iteration(zn_obj_t o);

// Fills num slots in reverse order, so the first item ends up in the last slot. A wrong number of
// items raises ValueError.
void zn_unpack_sequence(zn_obj_t seq, size_t num, zn_obj_t *items);
// Here num packs two counts, left in bits 0 to 7 and right in bits 8 to 15. The array needs left +
// right + 1 slots, the extra one for the starred list.
void zn_unpack_ex(zn_obj_t seq, size_t num, zn_obj_t *items);

// ---- Attributes, methods and calls ----
zn_obj_t zn_load_attr(zn_obj_t base, qstr attr);
void zn_convert_member_lookup(zn_obj_t obj, const zn_obj_type_t *type, zn_obj_t member, zn_obj_t *dest);
// Writes the method and its self to dest[0] and dest[1], and raises if the attribute is missing.
// Reserve further slots from dest[2] on when arguments follow.
void zn_load_method(zn_obj_t base, qstr attr, zn_obj_t *dest);
// Leaves ZN_OBJ_NULL in dest[0] for a missing attribute, which must be tested before the call.
void zn_load_method_maybe(zn_obj_t base, qstr attr, zn_obj_t *dest);
void zn_load_method_protected(zn_obj_t obj, qstr attr, zn_obj_t *dest, bool catch_all_exc);
void zn_load_super_method(qstr attr, zn_obj_t *dest);
void zn_store_attr(zn_obj_t base, qstr attr, zn_obj_t val);

zn_obj_t zn_call_function_0(zn_obj_t fun);
zn_obj_t zn_call_function_1(zn_obj_t fun, zn_obj_t arg);
zn_obj_t zn_call_function_2(zn_obj_t fun, zn_obj_t arg1, zn_obj_t arg2);
zn_obj_t zn_call_function_n_kw(zn_obj_t fun, size_t n_args, size_t n_kw, const zn_obj_t *args);
// Takes the array that zn_load_method filled, with the arguments behind self. n_args does not
// count self: one argument in dest[2] means n_args is 1.
zn_obj_t zn_call_method_n_kw(size_t n_args, size_t n_kw, const zn_obj_t *args);
zn_obj_t zn_call_method_n_kw_var(bool have_self, size_t n_args_n_kw, const zn_obj_t *args);
zn_obj_t zn_call_method_self_n_kw(zn_obj_t meth, zn_obj_t self, size_t n_args, size_t n_kw, const zn_obj_t *args);
zn_obj_t zn_call_function_1_protected(zn_obj_t fun, zn_obj_t arg);

// ---- Import and compile-and-run ----
zn_obj_t zn_import_name(qstr name, zn_obj_t fromlist, zn_obj_t level);
zn_obj_t zn_import_from(zn_obj_t module, qstr name);
void zn_import_all(zn_obj_t module);

typedef struct _nlr_jump_callback_node_globals_locals_t {
    // Must stay the first member: a pointer to the node is then also a pointer to the whole
    // struct, which is what the callback casts its void pointer to.
    nlr_jump_callback_node_t callback;
    zn_obj_dict_t *globals;
    zn_obj_dict_t *locals;
} nlr_jump_callback_node_globals_locals_t;
typedef struct _nlr_jump_callback_node_call_function_1_t {
    // First for the same reason as in the struct above. The function and its argument are plain
    // object words next to it and are used when the callback runs.
    nlr_jump_callback_node_t callback;
    zn_obj_t func;
    zn_obj_t arg;
} nlr_jump_callback_node_call_function_1_t;
void zn_globals_locals_set_from_nlr_jump_callback(void *ctx_in);
void zn_call_function_1_from_nlr_jump_callback(void *ctx_in);

// Parse and compile a lexer's source, then run it in the given dicts (null globals: return the
// compiled module function instead). Defined with the compiler.
struct _zn_lexer_t;
zn_obj_t zn_parse_compile_execute(struct _zn_lexer_t *lex, int parse_input_kind, zn_obj_dict_t *globals, zn_obj_dict_t *locals);

// ---- Defined by other areas and called by the runtime ----
zn_vm_return_kind_t zn_obj_gen_resume(zn_obj_t self_in, zn_obj_t send_value, zn_obj_t throw_value, zn_obj_t *ret_val);
zn_obj_t zn_builtin___import___default(size_t n_args, const zn_obj_t *args);
// The fallback of zn_load_build_class when no override is set.
extern const zn_obj_fun_builtin_var_t zn_builtin___build_class___obj;
extern const zn_obj_fun_builtin_var_t zn_builtin_next_obj;

// Method objects exposing a dict's subscription and a set's containment as __getitem__,
// __setitem__, __delitem__ and __contains__.
extern const zn_obj_fun_builtin_fixed_t zn_op_getitem_obj;
extern const zn_obj_fun_builtin_fixed_t zn_op_setitem_obj;
extern const zn_obj_fun_builtin_fixed_t zn_op_delitem_obj;
extern const zn_obj_fun_builtin_fixed_t zn_op_contains_obj;

// ---- Raising (none of these return) ----
ZN_NORETURN void zn_raise_msg(const zn_obj_type_t *exc_type, zn_rom_error_text_t msg);
// The extra arguments are not converted to what the format expects, so %q needs a real qstr: a
// narrower field such as a type's name is cast first, and a size_t passed for %d is cast to int.
ZN_NORETURN void zn_raise_msg_varg(const zn_obj_type_t *exc_type, zn_rom_error_text_t fmt, ...);
ZN_NORETURN void zn_raise_msg_vlist(const zn_obj_type_t *exc_type, zn_rom_error_text_t fmt, va_list argptr);
ZN_NORETURN void zn_raise_msg_str(const zn_obj_type_t *exc_type, const char *msg);
ZN_NORETURN void zn_raise_ValueError(zn_rom_error_text_t msg);
ZN_NORETURN void zn_raise_ValueError_varg(zn_rom_error_text_t fmt, ...);
ZN_NORETURN void zn_raise_TypeError(zn_rom_error_text_t msg);
ZN_NORETURN void zn_raise_TypeError_varg(zn_rom_error_text_t fmt, ...);
ZN_NORETURN void zn_raise_AttributeError(zn_rom_error_text_t msg);
ZN_NORETURN void zn_raise_RuntimeError(zn_rom_error_text_t msg);
ZN_NORETURN void zn_raise_RuntimeError_varg(zn_rom_error_text_t fmt, ...);
ZN_NORETURN void zn_raise_IndexError(zn_rom_error_text_t msg);
ZN_NORETURN void zn_raise_IndexError_varg(zn_rom_error_text_t fmt, ...);
ZN_NORETURN void zn_raise_NotImplementedError(zn_rom_error_text_t msg);
ZN_NORETURN void zn_raise_NotImplementedError_varg(zn_rom_error_text_t fmt, ...);
ZN_NORETURN void zn_raise_ConnectionError(zn_rom_error_text_t msg);
ZN_NORETURN void zn_raise_OSError_msg(zn_rom_error_text_t msg);
ZN_NORETURN void zn_raise_type_arg(const zn_obj_type_t *exc_type, zn_obj_t arg);
ZN_NORETURN void zn_raise_OSError(int errno_);
ZN_NORETURN void zn_raise_OSError_errno_str(int errno_, zn_obj_t str);
ZN_NORETURN void zn_raise_StopIteration(zn_obj_t arg);
ZN_NORETURN void zn_raise_ZeroDivisionError(void);
ZN_NORETURN void zn_raise_recursion_depth(void);
ZN_NORETURN void zn_raise_TypeError_int_conversion(zn_const_obj_t arg);
ZN_NORETURN void nlr_raise(zn_obj_t exc);
// Unlike its neighbours this one returns. zn_resume uses it to hand back an exception object
// without raising it.
zn_obj_t zn_make_raise_obj(zn_obj_t o);

// ---- Stacks ----
void zn_stack_ctrl_init(void);
void zn_stack_set_top(void *top);
size_t zn_stack_usage(void);
void zn_stack_set_limit(size_t limit);
void zn_cstack_check(void);
void zn_pystack_init(void *start, void *end);
void *zn_pystack_alloc(size_t n_bytes);
void zn_pystack_free(void *ptr);
