// Raising errors, converting what a raise statement names into an exception, and the pending
// exception by which an interrupt (Ctrl-C) or the supervisor (a reload) stops running Python code.
#include "py/objexcept.h"
#include "py/runtime.h"
#include "py/state.h"

#if __has_include(<zephyr/kernel.h>)
#include <zephyr/kernel.h>
#define ZN_HAVE_KERNEL_SEM 1
// Given each time a KeyboardInterrupt is scheduled; nothing in the firmware takes it.
K_SEM_DEFINE(zn_ctrl_c_sem, 0, 1);
#endif

// The nested critical section and the background-callback queue (declared with their owners;
// repeated here so this file does not depend on their headers).
void common_hal_mcu_disable_interrupts(void);
void common_hal_mcu_enable_interrupts(void);
void background_callback_run_all(void);

// ---- Raising ----

void nlr_raise(zn_obj_t exc) {
    nlr_jump(ZN_OBJ_TO_PTR(exc));
}

void zn_raise_msg(const zn_obj_type_t *exc_type, zn_rom_error_text_t msg) {
    if (msg == nullptr) {
        nlr_raise(zn_obj_new_exception(exc_type));
    }
    nlr_raise(zn_obj_new_exception_msg(exc_type, msg));
}

void zn_raise_msg_varg(const zn_obj_type_t *exc_type, zn_rom_error_text_t fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    zn_obj_t exc = zn_obj_new_exception_msg_vlist(exc_type, fmt, ap);
    va_end(ap);
    nlr_raise(exc);
}

void zn_raise_msg_vlist(const zn_obj_type_t *exc_type, zn_rom_error_text_t fmt, va_list argptr) {
    nlr_raise(zn_obj_new_exception_msg_vlist(exc_type, fmt, argptr));
}

void zn_raise_msg_str(const zn_obj_type_t *exc_type, const char *msg) {
    if (msg == nullptr) {
        nlr_raise(zn_obj_new_exception(exc_type));
    }
    // The text is an argument, never the format: its percent signs stay as they are.
    zn_raise_msg_varg(exc_type, ZN_ERROR_TEXT("%s"), msg);
}

void zn_raise_ValueError(zn_rom_error_text_t msg) {
    zn_raise_msg(&zn_type_ValueError, msg);
}

void zn_raise_TypeError(zn_rom_error_text_t msg) {
    zn_raise_msg(&zn_type_TypeError, msg);
}

void zn_raise_AttributeError(zn_rom_error_text_t msg) {
    zn_raise_msg(&zn_type_AttributeError, msg);
}

void zn_raise_RuntimeError(zn_rom_error_text_t msg) {
    zn_raise_msg(&zn_type_RuntimeError, msg);
}

void zn_raise_IndexError(zn_rom_error_text_t msg) {
    zn_raise_msg(&zn_type_IndexError, msg);
}

void zn_raise_NotImplementedError(zn_rom_error_text_t msg) {
    zn_raise_msg(&zn_type_NotImplementedError, msg);
}

void zn_raise_ConnectionError(zn_rom_error_text_t msg) {
    zn_raise_msg(&zn_type_ConnectionError, msg);
}

void zn_raise_OSError_msg(zn_rom_error_text_t msg) {
    zn_raise_msg(&zn_type_OSError, msg);
}

#define ZN_DEFINE_RAISE_VARG(name, type)                            \
    void zn_raise_##name##_varg(zn_rom_error_text_t fmt, ...) {    \
        va_list ap;                                                 \
        va_start(ap, fmt);                                          \
        zn_obj_t exc = zn_obj_new_exception_msg_vlist(&type, fmt, ap); \
        va_end(ap);                                                 \
        nlr_raise(exc);                                             \
    }
ZN_DEFINE_RAISE_VARG(ValueError, zn_type_ValueError)
ZN_DEFINE_RAISE_VARG(TypeError, zn_type_TypeError)
ZN_DEFINE_RAISE_VARG(RuntimeError, zn_type_RuntimeError)
ZN_DEFINE_RAISE_VARG(IndexError, zn_type_IndexError)
ZN_DEFINE_RAISE_VARG(NotImplementedError, zn_type_NotImplementedError)

void zn_raise_type_arg(const zn_obj_type_t *exc_type, zn_obj_t arg) {
    nlr_raise(zn_obj_new_exception_args(exc_type, 1, &arg));
}

void zn_raise_OSError(int errno_) {
    zn_raise_type_arg(&zn_type_OSError, ZN_OBJ_NEW_SMALL_INT(errno_));
}

void zn_raise_OSError_errno_str(int errno_, zn_obj_t str) {
    zn_obj_t args[2] = {ZN_OBJ_NEW_SMALL_INT(errno_), str};
    nlr_raise(zn_obj_new_exception_args(&zn_type_OSError, 2, args));
}

void zn_raise_StopIteration(zn_obj_t arg) {
    if (arg == ZN_OBJ_NULL) {
        nlr_raise(zn_obj_new_exception(&zn_type_StopIteration));
    }
    zn_raise_type_arg(&zn_type_StopIteration, arg);
}

void zn_raise_ZeroDivisionError(void) {
    zn_raise_msg(&zn_type_ZeroDivisionError, ZN_ERROR_TEXT("division by zero"));
}

void zn_raise_recursion_depth(void) {
    zn_raise_RuntimeError(ZN_ERROR_TEXT("maximum recursion depth exceeded"));
}

void zn_raise_TypeError_int_conversion(zn_const_obj_t arg) {
    zn_raise_TypeError_varg(ZN_ERROR_TEXT("can't convert %s to int"), zn_obj_get_type_str(arg));
}

zn_obj_t zn_make_raise_obj(zn_obj_t o) {
    if (zn_obj_is_exception_type(o)) {
        const zn_obj_type_t *t = static_cast<const zn_obj_type_t *>(ZN_OBJ_TO_PTR(o));
        if (ZN_OBJ_TYPE_GET_SLOT_OR_NULL(t, make_new) == zn_obj_exception_make_new) {
            o = zn_obj_exception_make_new(t, 0, 0, nullptr);
        } else {
            o = zn_call_function_0(o);
        }
    }
    if (zn_obj_is_exception_instance(o)) {
        return o;
    }
    return zn_obj_new_exception_msg(&zn_type_TypeError, ZN_ERROR_TEXT("exceptions must derive from BaseException"));
}

// ---- The pending exception ----

// Interrupt context (and Bluetooth threads): two word stores, no allocation.
void zn_sched_keyboard_interrupt(void) {
    zn_obj_exception_t *kbd = &ZN_STATE_VM(zn_kbd_exception);
    __atomic_store_n(&kbd->traceback, ZN_EMPTY_TRACEBACK, __ATOMIC_RELAXED);
    // Release: the cleared traceback is visible before the main thread can see the exception.
    __atomic_store_n(&ZN_STATE_THREAD(zn_pending_exception), ZN_OBJ_FROM_PTR(kbd), __ATOMIC_RELEASE);
#ifdef ZN_HAVE_KERNEL_SEM
    k_sem_give(&zn_ctrl_c_sem);
#endif
}

void zn_handle_pending(zn_handle_pending_behaviour_t behavior) {
    if (behavior == ZN_HANDLE_PENDING_CALLBACKS_ONLY) {
        return;
    }
    // The common case: one load of the pending field.
    if (__atomic_load_n(&ZN_STATE_THREAD(zn_pending_exception), __ATOMIC_ACQUIRE) == ZN_OBJ_NULL) {
        return;
    }
    // Read and clear as one step with respect to the interrupt, so it is raised at most once.
    common_hal_mcu_disable_interrupts();
    zn_obj_t exc = __atomic_load_n(&ZN_STATE_THREAD(zn_pending_exception), __ATOMIC_ACQUIRE);
    if (exc != ZN_OBJ_NULL) {
        __atomic_store_n(&ZN_STATE_THREAD(zn_pending_exception), ZN_OBJ_NULL, __ATOMIC_RELAXED);
    }
    common_hal_mcu_enable_interrupts();
    if (exc != ZN_OBJ_NULL && behavior == ZN_HANDLE_PENDING_CALLBACKS_AND_EXCEPTIONS) {
        nlr_raise(exc);
    }
}

bool zn_hal_is_interrupted(void) {
    return __atomic_load_n(&ZN_STATE_THREAD(zn_pending_exception), __ATOMIC_ACQUIRE) != ZN_OBJ_NULL;
}

void zn_event_handle_nowait(void) {
    background_callback_run_all();
    zn_handle_pending(ZN_HANDLE_PENDING_CALLBACKS_AND_EXCEPTIONS);
}

// Never sleep: callers loop until their condition holds, so a Ctrl-C always ends the wait.
void zn_event_wait_ms(zn_uint_t timeout_ms) {
    zn_event_handle_nowait();
}

void zn_event_wait_indefinite(void) {
    zn_event_handle_nowait();
}
