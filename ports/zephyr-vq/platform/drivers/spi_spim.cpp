// The board's SPI controller (SPIM00). A transfer exchanges its bytes with the simulated bus at
// once; completion is signalled from interrupt context: with pacing on after the time the bytes
// take at the configured frequency (a kernel timer), else at once. The driver drives no chip
// select.
#include <errno.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <zephyr/drivers/spi.h>
#include <zn_host_irq.h>

#include "../devices/spi/spi_model.h"
#include "../host_internal.h"

namespace {

// Runs one SPI transfer at a time and reports its end through a poll signal. spi_transceive_signal
// checks its arguments, exchanges the bytes through run_transfer under the controller's mutex and
// stores the caller's signal as pending. Later complete, run in interrupt context directly or by
// way of the timer, clears pending and raises that signal; until then a further transfer gets
// -EBUSY. A return of 0 therefore means that the transfer was accepted, not that its signal has
// been raised.
constexpr char spi_api_tag = 's';

// The mutex guards last_config and pending. A non-null pending marks the controller as busy.
struct Controller {
    pthread_mutex_t mx;
    const spi_config *last_config;
    struct k_poll_signal *pending;  // signal of the transfer in flight
    struct k_timer timer;
};

Controller spim00 = {PTHREAD_MUTEX_INITIALIZER, nullptr, nullptr, {}};

void complete(void *) {
    pthread_mutex_lock(&spim00.mx);
    // The signal is taken out under the lock and raised after it is released, so a thread woken by
    // it finds the controller free and can start the next transfer at once.
    struct k_poll_signal *sig = spim00.pending;
    spim00.pending = nullptr;
    pthread_mutex_unlock(&spim00.mx);
    if (sig != nullptr) {
        k_poll_signal_raise(sig, 0);
    }
}

void timer_expired(struct k_timer *) { complete(nullptr); }

size_t set_length(const spi_buf_set *set) {
    size_t n = 0;
    // A null set counts as length 0, the same as an empty one.
    for (size_t i = 0; set != nullptr && i < set->count; i++) {
        n += set->buffers[i].len;
    }
    return n;
}

bool set_valid(const spi_buf_set *set) {
    // A null buffer array is accepted only when the set claims no buffers.
    return set == nullptr || set->count == 0 || set->buffers != nullptr;
}

// Flattens a buffer set into one contiguous run (the common case of one buffer needs no copy).
uint8_t *gather(const spi_buf_set *set, size_t len, uint8_t *tmp) {
    if (set == nullptr || set->count == 0) {
        return nullptr;
    }
    // Hands out the caller's own memory, so tmp may be null in this case.
    if (set->count == 1 && set->buffers[0].len >= len) {
        return static_cast<uint8_t *>(set->buffers[0].buf);
    }
    size_t at = 0;
    for (size_t i = 0; i < set->count && at < len; i++) {
        size_t n = set->buffers[i].len < len - at ? set->buffers[i].len : len - at;
        // A null buffer in a transmit set stands for that many zero bytes.
        if (set->buffers[i].buf != nullptr) {
            memcpy(tmp + at, set->buffers[i].buf, n);
        } else {
            memset(tmp + at, 0, n);
        }
        at += n;
    }
    // Pads with zeros when more is received than sent: buffers of 2 and 3 bytes with a len of 8
    // end in 3 zeros.
    memset(tmp + at, 0, len - at);
    return tmp;
}

void scatter(const spi_buf_set *set, const uint8_t *data, size_t len) {
    size_t at = 0;
    for (size_t i = 0; i < set->count && at < len; i++) {
        size_t n = set->buffers[i].len < len - at ? set->buffers[i].len : len - at;
        // A null receive buffer discards its share of the data, but the position still moves past
        // it.
        if (set->buffers[i].buf != nullptr) {
            memcpy(set->buffers[i].buf, data + at, n);
        }
        at += n;
    }
}

int run_transfer(const spi_config *config, const spi_buf_set *tx_bufs, const spi_buf_set *rx_bufs, size_t len) {
    // Configurations are told apart by address, not by content. The caller holds the mutex, which
    // guards last_config.
    bool reconfigured = config != spim00.last_config;
    spim00.last_config = config;
    // Must agree with the cases in which gather returns without using tmp, since tmp stays null
    // when both sides are flat.
    bool tx_flat = tx_bufs == nullptr || tx_bufs->count == 0 || (tx_bufs->count == 1 && tx_bufs->buffers[0].len >= len);
    bool rx_flat = rx_bufs == nullptr || rx_bufs->count == 0 ||
                   (rx_bufs->count == 1 && rx_bufs->buffers[0].len >= len && rx_bufs->buffers[0].buf != nullptr);
    uint8_t *tmp = nullptr;
    if (!tx_flat || !rx_flat) {
        // The first half holds the bytes to send and the second half those received: with a len of
        // 16, reception starts at tmp + 16.
        tmp = static_cast<uint8_t *>(malloc(2 * len));
        if (tmp == nullptr) {
            return -ENOMEM;
        }
    }
    const uint8_t *tx = gather(tx_bufs, len, tmp);
    uint8_t *rx = nullptr;
    if (rx_bufs != nullptr && rx_bufs->count != 0) {
        rx = rx_flat ? static_cast<uint8_t *>(rx_bufs->buffers[0].buf) : tmp + len;
    }
    zn_spi_model_transfer(config->frequency, config->operation, reconfigured, tx, rx, len);
    if (rx != nullptr && !rx_flat) {
        scatter(rx_bufs, rx, len);
    }
    free(tmp);
    return 0;
}

}  // namespace

const struct device zn_device_spi00 = {"spi@4a000", &spi_api_tag, nullptr, 0};

int spi_transceive_signal(const struct device *dev, const struct spi_config *config, const struct spi_buf_set *tx_bufs,
                          const struct spi_buf_set *rx_bufs, struct k_poll_signal *sig) {
    if (dev != &zn_device_spi00 || config == nullptr || sig == nullptr || !set_valid(tx_bufs) || !set_valid(rx_bufs)) {
        return -EINVAL;
    }
    if (config->frequency == 0 || SPI_WORD_SIZE_GET(config->operation) != 8 ||
        (config->operation & (SPI_OP_MODE_SLAVE | SPI_TRANSFER_LSB)) != 0) {
        return -ENOTSUP;
    }
    size_t tx_len = set_length(tx_bufs), rx_len = set_length(rx_bufs);
    // The clock runs for the longer side: sending 4 bytes and receiving 10 makes a transfer of 10.
    size_t len = tx_len > rx_len ? tx_len : rx_len;
    pthread_mutex_lock(&spim00.mx);
    if (spim00.pending != nullptr) {
        pthread_mutex_unlock(&spim00.mx);
        return -EBUSY;
    }
    int rc = run_transfer(config, tx_bufs, rx_bufs, len);
    if (rc == 0) {
        // Stored before completion is arranged, because complete would otherwise find no signal to
        // raise. After a failed transfer it stays null and the controller is free.
        spim00.pending = sig;
    }
    // Released before zn_host_isr_run below, as complete takes the same mutex.
    pthread_mutex_unlock(&spim00.mx);
    if (rc != 0) {
        return rc;
    }
    if (zn_host_console_pacing() && len != 0) {
        // Bits divided by frequency, in microseconds and rounded up: 1 byte at 3 MHz takes 2.67
        // and becomes 3. The 64-bit product leaves room for long transfers.
        uint64_t us = (static_cast<uint64_t>(len) * 8u * 1000000u + config->frequency - 1) / config->frequency;
        // Set up once: the timer is restarted for every paced transfer, never re-initialised
        // while its thread may still be finishing the last expiry.
        static pthread_once_t timer_once = PTHREAD_ONCE_INIT;
        pthread_once(&timer_once, [] { k_timer_init(&spim00.timer, timer_expired, nullptr); });
        k_timer_start(&spim00.timer, K_USEC(static_cast<int64_t>(us)), K_NO_WAIT);
    } else {
        zn_host_isr_run(complete, nullptr);
    }
    return 0;
}
