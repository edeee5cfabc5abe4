// SPI on the kernel's driver: transfers start asynchronously and the main thread polls their
// completion signal while it runs background callbacks.
#include <string.h>
#include <zephyr/drivers/spi.h>

#include "ports/zephyr-vq/common-hal/busio/bus_lock.h"
#include "py/gc.h"
#include "py/runtime.h"
#include "shared-bindings/board/__init__.h"
#include "shared-bindings/busio/SPI.h"
#include "supervisor/port.h"
#include "supervisor/shared/background_callback.h"
#include "supervisor/shared/tick.h"

// Runs SPI transfers for a bus object that stays built, as its deinit calls do nothing. A caller
// takes the lock, sets clock and mode with configure, then transfers; configure and the transfers
// do not check the lock themselves. Writes, transfers and reads meet in transceive, which uses the
// slot chosen by active_config and the object's one signal, so a bus can carry one transfer at a
// time.
static constexpr uint16_t DEFAULT_OPERATION = SPI_WORD_SET(8) | SPI_OP_MODE_MASTER | SPI_TRANSFER_MSB;

busio_spi_obj_t *common_hal_busio_spi_construct_from_device(busio_spi_obj_t *self, const struct device *device) {
    self->base.type = &busio_spi_type;
    self->spi_device = device;
    k_mutex_init(&self->mutex);
    self->has_lock = false;
    k_poll_signal_init(&self->signal);
    memset(self->config, 0, sizeof self->config);
    for (struct spi_config &c : self->config) {
        c.frequency = 100000;
        c.operation = DEFAULT_OPERATION;
    }
    self->active_config = 0;
    return self;
}

bool common_hal_busio_spi_deinited(busio_spi_obj_t *self) { return false; }
void common_hal_busio_spi_deinit(busio_spi_obj_t *self) {}
void common_hal_busio_spi_mark_deinit(busio_spi_obj_t *self) {}
void common_hal_busio_spi_never_reset(busio_spi_obj_t *self) {}

bool common_hal_busio_spi_try_lock(busio_spi_obj_t *self) { return busio_bus_try_lock(&self->mutex, &self->has_lock); }
bool common_hal_busio_spi_has_lock(busio_spi_obj_t *self) { return self->has_lock; }
void common_hal_busio_spi_unlock(busio_spi_obj_t *self) { busio_bus_unlock(&self->mutex, &self->has_lock); }

// Background callbacks run between tries, so work that holds the lock can finish. A pending
// exception ends the wait early, and with timeout_ms 0 the deadline is already reached and no try
// is made.
bool common_hal_busio_spi_wait_for_lock(busio_spi_obj_t *self, uint32_t timeout_ms) {
    uint64_t deadline = supervisor_ticks_ms64() + timeout_ms;
    while (supervisor_ticks_ms64() < deadline) {
        if (ZN_STATE_THREAD(zn_pending_exception) != ZN_OBJ_NULL) {
            return false;
        }
        if (common_hal_busio_spi_try_lock(self)) {
            return true;
        }
        background_callback_run_all();
    }
    return false;
}

bool common_hal_busio_spi_configure(busio_spi_obj_t *self, uint32_t baudrate, uint8_t polarity, uint8_t phase,
                                    uint8_t bits) {
    uint16_t operation = static_cast<uint16_t>(SPI_WORD_SET(bits) | (polarity ? SPI_MODE_CPOL : 0) | (phase ? SPI_MODE_CPHA : 0));
    struct spi_config *active = &self->config[self->active_config];
    // Zephyr SPI drivers commonly compare the configuration's address, not its fields, to see
    // whether it changed. A new setting therefore goes into the other slot: from slot 0 at 100000,
    // asking for 1000000 fills slot 1, and the next change returns to slot 0. An unchanged setting
    // keeps its slot and spares the driver a new setup.
    if (active->frequency != baudrate || active->operation != operation) {
        self->active_config = static_cast<uint8_t>(1 - self->active_config);
        self->config[self->active_config].frequency = baudrate;
        self->config[self->active_config].operation = operation;
    }
    return true;
}

// The rate asked for in configure, which may differ from the clock the hardware reaches.
uint32_t common_hal_busio_spi_get_frequency(busio_spi_obj_t *self) { return self->config[self->active_config].frequency; }

// Starts the transfer and waits for its signal. Background callbacks run meanwhile until an
// interruption; the wait itself always lasts until the driver is done with the buffers.
static bool transceive(busio_spi_obj_t *self, const uint8_t *out, uint8_t *in, size_t len) {
    struct spi_buf tx = {const_cast<uint8_t *>(out), len};
    struct spi_buf rx = {in, len};
    struct spi_buf_set tx_set = {&tx, 1};
    struct spi_buf_set rx_set = {&rx, 1};
    // A signal stays raised after a transfer; without this reset the next wait would end at once,
    // with the driver still using the buffers.
    k_poll_signal_reset(&self->signal);
    if (spi_transceive_signal(self->spi_device, &self->config[self->active_config], &tx_set, in != nullptr ? &rx_set : nullptr,
                              &self->signal) != 0) {
        return false;
    }
    unsigned int signaled = 0;
    int result = 0;
    bool interrupted = false;
    k_poll_signal_check(&self->signal, &signaled, &result);
    while (!signaled) {
        // Once seen, the interruption is remembered: callbacks stop, and the result is false even
        // if the transfer completes. The loop cannot leave early, since the caller's buffers must
        // stay valid until the driver signals.
        if (!interrupted) {
            interrupted = zn_hal_is_interrupted();
        }
        if (!interrupted) {
            background_callback_run_all();
        }
        k_poll_signal_check(&self->signal, &signaled, &result);
    }
    return !interrupted && result == 0;
}

bool common_hal_busio_spi_write(busio_spi_obj_t *self, const uint8_t *data, size_t len) {
    return len == 0 || transceive(self, data, nullptr, len);
}

bool common_hal_busio_spi_transfer(busio_spi_obj_t *self, const uint8_t *data_out, uint8_t *data_in, size_t len) {
    return len == 0 || transceive(self, data_out, data_in, len);
}

bool common_hal_busio_spi_read(busio_spi_obj_t *self, uint8_t *data, size_t len, uint8_t write_value) {
    if (len == 0) {
        return true;
    }
    // Remembered so that the buffer goes back to the heap it came from, even if the answer has
    // changed after the transfer. The buffer holds len copies of write_value, as the bus sends a
    // byte for each one it receives.
    bool on_heap = gc_alloc_possible();
    uint8_t *fill = static_cast<uint8_t *>(on_heap ? m_malloc(len) : port_malloc(len, false));
    if (fill == nullptr) {
        return false;
    }
    memset(fill, write_value, len);
    bool ok = transceive(self, fill, data, len);
    if (on_heap) {
        m_free(fill);
    } else {
        port_free(fill);
    }
    return ok;
}

// The board's default SPI bus (board.SPI()) over SPIM00, built on the board module's first call.
// Defined here, beside the bus it builds, so that the board module's weak reference finds it.
static busio_spi_obj_t spi_spi00_obj;

// Initialises the one static object again on each call, lock and configuration included, so it
// must not be called while the bus is in use.
zn_obj_t board_construct_default_spi(void) {
    return ZN_OBJ_FROM_PTR(common_hal_busio_spi_construct_from_device(&spi_spi00_obj, DEVICE_DT_GET(DT_NODELABEL(spi00))));
}

void board_release_default_spi(void) { common_hal_busio_spi_unlock(&spi_spi00_obj); }
