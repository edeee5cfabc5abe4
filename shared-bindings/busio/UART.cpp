// busio.UART: no Python methods on this build; constructing one from Python is not supported.
#include "shared-bindings/busio/UART.h"
#include "py/runtime.h"

static zn_obj_t busio_uart_make_new(const zn_obj_type_t *type, size_t n_args, size_t n_kw, const zn_obj_t *args) {
    (void)type;
    (void)n_args;
    (void)n_kw;
    (void)args;
    zn_raise_NotImplementedError(nullptr);
}

// The class has no methods: no locals dict.
ZN_DEFINE_CONST_OBJ_TYPE(busio_uart_type, ZN_QSTR_UART, ZN_TYPE_FLAG_NONE,
                         make_new, busio_uart_make_new);
