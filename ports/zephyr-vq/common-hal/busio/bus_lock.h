// The cooperative lock of the board's buses (I2C and SPI): a kernel mutex taken without waiting,
// and a flag that says it is held. A second try_lock fails while the lock is held, also on the
// thread that holds it (the kernel mutex alone would let that thread in again): a background
// task that finds the bus taken during a transfer must not enter it.
#pragma once

#include <zephyr/kernel.h>

static inline bool busio_bus_try_lock(struct k_mutex *mutex, bool *has_lock) {
    if (*has_lock || k_mutex_lock(mutex, K_NO_WAIT) != 0) {
        return false;
    }
    *has_lock = true;
    return true;
}

static inline void busio_bus_unlock(struct k_mutex *mutex, bool *has_lock) {
    if (*has_lock) {
        *has_lock = false;
        k_mutex_unlock(mutex);
    }
}
