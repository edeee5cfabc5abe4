// Stand-ins for the services of other areas (see core_fakes.h).
#include "core_fakes.h"

#include <mutex>
#include <stdio.h>
#include <stdlib.h>

#include "py/state.h"
#include "supervisor/port.h"
#include "supervisor/shared/safe_mode.h"

zn_state_ctx_t zn_state_ctx;

const zn_obj_type_t zn_type_MemoryError = {};
const zn_obj_type_t zn_type_RuntimeError = {};
const zn_obj_type_t fake_type_with_del = {};
const zn_obj_type_t fake_type_plain = {};

fake_raise_t fake_last_raise;
zn_obj_base_t fake_exception;
void (*fake_del_hook)(zn_obj_t self);
int fake_protected_exceptions;

// The count goes back to zero too, so a test that calls this first can compare the count with an
// absolute number.
void fake_reset_raise(void) {
    fake_last_raise = fake_raise_t{};
}

// Callers fill in the record first, because nlr_jump does not return. The value that arrives is
// the same fake_exception for each raise, so a test tells raises apart by fake_last_raise.
ZN_NORETURN static void fake_jump(void) {
    fake_last_raise.count++;
    nlr_jump(&fake_exception);
}

void zn_raise_msg(const zn_obj_type_t *exc_type, zn_rom_error_text_t msg) {
    fake_last_raise.type = exc_type;
    fake_last_raise.msg = msg;
    fake_jump();
}

// The text is stored unformatted and one unsigned is read from the list whatever fmt says, so the
// first variable argument must be an unsigned.
void zn_raise_msg_varg(const zn_obj_type_t *exc_type, zn_rom_error_text_t fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    fake_last_raise.type = exc_type;
    fake_last_raise.msg = fmt;
    fake_last_raise.arg = va_arg(ap, unsigned);
    // Has to come before fake_jump, which does not come back to end the list.
    va_end(ap);
    fake_jump();
}

void zn_raise_type_arg(const zn_obj_type_t *exc_type, zn_obj_t arg) {
    fake_last_raise.type = exc_type;
    fake_last_raise.obj = arg;
    fake_jump();
}

void zn_raise_recursion_depth(void) {
    fake_last_raise.type = &zn_type_RuntimeError;
    fake_jump();
}

// The reason becomes the exit status, so reason 3 ends the process with 73. _Exit need not flush
// stdio, hence the explicit flush.
void reset_into_safe_mode(safe_mode_t reason) {
    fprintf(stderr, "reset into safe mode %d\n", static_cast<int>(reason));
    fflush(stderr);
    _Exit(70 + static_cast<int>(reason));
}

// Two nulls mean that no method was found. A hit returns the type's own address as a non-null
// function, which is enough because zn_call_function_1_protected ignores fun and calls the hook.
void zn_load_method_maybe(zn_obj_t base, qstr attr, zn_obj_t *dest) {
    dest[0] = ZN_OBJ_NULL;
    dest[1] = ZN_OBJ_NULL;
    const zn_obj_base_t *o = static_cast<const zn_obj_base_t *>(base);
    if (attr == ZN_QSTR___del__ && o->type == &fake_type_with_del) {
        dest[0] = const_cast<zn_obj_type_t *>(&fake_type_with_del);
        dest[1] = base;
    }
}

zn_obj_t zn_call_function_1_protected(zn_obj_t fun, zn_obj_t arg) {
    (void)fun;
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        if (fake_del_hook) {
            fake_del_hook(arg);
        }
        nlr_pop();
    } else {
        fake_protected_exceptions++;
    }
    return zn_const_none;
}

bool zn_hal_is_interrupted(void) {
    return fake_interrupted;
}
volatile bool fake_interrupted;

// ---- Port heap ----
size_t fake_port_largest = 65536;
int fake_port_live;
size_t fake_port_last_size;

// The limit applies to each request by itself and is not reduced by live blocks.
void *port_malloc(size_t size, bool dma_capable) {
    (void)dma_capable;
    if (size > fake_port_largest) {
        return nullptr;
    }
    // aligned_alloc wants a multiple of the alignment, so 20 bytes become 32; fake_port_last_size
    // still records 20.
    void *p = aligned_alloc(16, (size + 15) & ~size_t(15));
    if (p != nullptr) {
        fake_port_live++;
        fake_port_last_size = size;
    }
    return p;
}

void port_free(void *ptr) {
    if (ptr != nullptr) {
        fake_port_live--;
        free(ptr);
    }
}

size_t port_heap_get_largest_free_size(void) {
    return fake_port_largest;
}
