// Exception objects, their classes and tracebacks.
#pragma once

#include "py/obj.h"
#include "py/messages.h"

// Exception classes not declared with the core types.
extern const zn_obj_type_t zn_type_BrokenPipeError;
extern const zn_obj_type_t zn_type_Warning;
extern const zn_obj_type_t zn_type_FutureWarning;

// The traceback record and the shared empty traceback (an exception without entries points here).
extern const zn_obj_type_t zn_type_traceback;
extern const zn_obj_traceback_t zn_const_empty_traceback_obj;
#define ZN_EMPTY_TRACEBACK (const_cast<zn_obj_traceback_t *>(&zn_const_empty_traceback_obj))

// Slot functions shared by every exception class (the Bluetooth classes reuse the constructor and
// attribute handler with a print handler of their own).
zn_obj_t zn_obj_exception_make_new(const zn_obj_type_t *type, size_t n_args, size_t n_kw, const zn_obj_t *args);
void zn_obj_exception_print(const zn_print_t *print, zn_obj_t o_in, zn_print_kind_t kind);
void zn_obj_exception_attr(zn_obj_t self_in, qstr attr, zn_obj_t *dest);

// Construction (the class must be a native exception class). None of these raise: an exhausted
// heap gives the emergency exception, no arguments or an empty message.
zn_obj_t zn_obj_new_exception(const zn_obj_type_t *exc_type);
zn_obj_t zn_obj_new_exception_args(const zn_obj_type_t *exc_type, size_t n_args, const zn_obj_t *args);
zn_obj_t zn_obj_new_exception_msg(const zn_obj_type_t *exc_type, zn_rom_error_text_t msg);
zn_obj_t zn_obj_new_exception_msg_varg(const zn_obj_type_t *exc_type, zn_rom_error_text_t fmt, ...);
zn_obj_t zn_obj_new_exception_msg_vlist(const zn_obj_type_t *exc_type, zn_rom_error_text_t fmt, va_list args);

bool zn_obj_is_native_exception_instance(zn_obj_t self_in);
bool zn_obj_is_exception_type(zn_obj_t self_in);
bool zn_obj_is_exception_instance(zn_obj_t self_in);
bool zn_obj_exception_match(zn_obj_t exc, zn_const_obj_t exc_type);
zn_obj_exception_t *zn_obj_exception_get_native(zn_obj_t self_in);
zn_obj_t zn_obj_exception_get_value(zn_obj_t self_in);

void zn_obj_exception_clear_traceback(zn_obj_t self_in);
void zn_obj_exception_add_traceback(zn_obj_t self_in, qstr file, size_t line, qstr block);
void zn_obj_exception_get_traceback(zn_obj_t self_in, size_t *n, size_t **values);
// A static exception object (keyboard interrupt, reload): type, no arguments, cleared traceback.
void zn_obj_exception_initialize0(zn_obj_exception_t *o_exc, const zn_obj_type_t *type);

// Printing with the traceback and chained exceptions. limit 0: every entry, outermost first;
// limit > 0: that many outermost entries; limit < 0: that many innermost, innermost first.
void zn_obj_print_exception_with_limit(const zn_print_t *print, zn_obj_t exc, zn_int_t limit);

// Stack the chain printer keeps free below the machine-stack limit: a chain of __context__ links
// deeper than the stack allows stops being printed (older links are left out) instead of
// overflowing the stack.
#define ZN_EXC_CHAIN_STACK_RESERVE (2048)

// Text for an errno given as an object (defined with the errno module); NULL when none.
const char *zn_common_errno_to_str(zn_obj_t errno_val, char *buf, size_t len);
