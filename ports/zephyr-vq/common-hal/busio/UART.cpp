// UART on the kernel's driver: the receive interrupt moves bytes into the object's message queue
// (watching for the interrupt character); transmission is polled, byte by byte.
#include <zephyr/drivers/uart.h>
#include <zephyr/kernel.h>
#include <zephyr/logging/log.h>

#include "py/runtime.h"
#include "supervisor/port.h"
#include "shared-bindings/busio/UART.h"
#include "supervisor/shared/serial.h"

LOG_MODULE_REGISTER(busio_uart);

// The object that receives from each UART device. The driver keeps one receive callback per
// device, so a second object over the same device would take all input away from the first.
struct uart_claim {
    const struct device *device;
    busio_uart_obj_t *owner;
};
static uart_claim uart_claims[2];

// Receive interrupt: runs in interrupt context; the only writer of the queue and of rx_paused.
static void serial_cb(const struct device *dev, void *user_data) {
    busio_uart_obj_t *self = static_cast<busio_uart_obj_t *>(user_data);
    uart_irq_update(dev);
    if (!uart_irq_rx_ready(dev)) {
        return;
    }
    uint8_t c;
    while (uart_fifo_read(dev, &c, 1) == 1) {
        if (static_cast<int>(c) == zn_interrupt_char) {
            // Ctrl-C while a program runs: what was typed ahead is dropped with it.
            k_msgq_purge(&self->msgq);
            zn_sched_keyboard_interrupt();
            // A program sleeping in an idle wait sees it now, not at its deadline.
            port_wake_main_task();
        } else if (!self->rx_paused) {
            if (k_msgq_put(&self->msgq, &c, K_NO_WAIT) != 0) {
                self->rx_paused = true;
            }
        }
    }
}

busio_uart_obj_t *common_hal_busio_uart_construct_from_device(busio_uart_obj_t *self, const struct device *device,
                                                              uint16_t receiver_buffer_size, byte *receiver_buffer) {
    uart_claim *free_slot = nullptr;
    for (uart_claim &claim : uart_claims) {
        if (claim.device == device && claim.owner != nullptr && claim.owner != self) {
            return claim.owner;
        }
        if (claim.device == nullptr && free_slot == nullptr) {
            free_slot = &claim;
        }
    }
    self->base.type = &busio_uart_type;
    self->uart_device = device;
    self->rx_paused = false;
    self->timeout = K_FOREVER;
    self->write_timeout = K_FOREVER;
    k_msgq_init(&self->msgq, reinterpret_cast<char *>(receiver_buffer), 1, receiver_buffer_size);
    int ret = uart_irq_callback_user_data_set(device, serial_cb, self);
    if (ret < 0) {
        LOG_ERR("Failed to set UART IRQ callback: %d", -88);
    } else if (free_slot != nullptr) {
        free_slot->device = device;
        free_slot->owner = self;
    }
    uart_irq_rx_enable(device);
    return self;
}

size_t common_hal_busio_uart_read(busio_uart_obj_t *self, uint8_t *data, size_t len, int *errcode) {
    (void)errcode;
    size_t count = 0;
    while (count < len && k_msgq_get(&self->msgq, &data[count], self->timeout) == 0) {
        count++;
    }
    if (count > 0) {
        self->rx_paused = false;
    }
    return count;
}

size_t common_hal_busio_uart_write(busio_uart_obj_t *self, const uint8_t *data, size_t len, int *errcode) {
    (void)errcode;
    for (size_t i = 0; i < len; i++) {
        uart_poll_out(self->uart_device, data[i]);
    }
    return len;
}

uint32_t common_hal_busio_uart_rx_characters_available(busio_uart_obj_t *self) {
    return k_msgq_num_used_get(&self->msgq);
}
