// Device identifier, reset cause (kept by the board across boots) and the secure random source.
#include <errno.h>
#include <string.h>
#include <sys/random.h>
#include <zephyr/drivers/hwinfo.h>
#include <zephyr/random/random.h>
#include <zn_host.h>

#include "../host_internal.h"

// Answers identity, reset cause and random number requests from the host. The identifier is
// derived from the external flash's backing, the reset cause lives in the board's shared page and
// is accessed atomically, and sys_rand32_get and sys_rand_get draw on sys_csrand_get.
ssize_t hwinfo_get_device_id(uint8_t *buffer, size_t length) {
    uint8_t id[8];
    zn_host_device_id(id);
    // The id has 8 bytes: a longer buffer is filled only that far, and the return value tells how
    // many bytes are valid.
    size_t n = length < sizeof id ? length : sizeof id;
    memcpy(buffer, id, n);
    return static_cast<ssize_t>(n);
}

int hwinfo_get_reset_cause(uint32_t *cause) {
    *cause = __atomic_load_n(&zn_board_shared_page()->reset_cause, __ATOMIC_ACQUIRE);
    return 0;
}

int hwinfo_clear_reset_cause(void) {
    __atomic_store_n(&zn_board_shared_page()->reset_cause, 0u, __ATOMIC_RELEASE);
    return 0;
}

int hwinfo_get_supported_reset_cause(uint32_t *supported) {
    *supported = RESET_PIN | RESET_SOFTWARE | RESET_POR;
    return 0;
}

int sys_csrand_get(void *dst, size_t len) {
    uint8_t *p = static_cast<uint8_t *>(dst);
    while (len > 0) {
        ssize_t r = getrandom(p, len, 0);
        if (r < 0) {
            if (errno == EINTR) {
                continue;
            }
            return -EIO;
        }
        // getrandom may deliver fewer bytes than requested, so the loop continues with the
        // remainder.
        p += r;
        len -= static_cast<size_t>(r);
    }
    return 0;
}

void sys_rand_get(void *dst, size_t len) {
    if (sys_csrand_get(dst, len) != 0) {
        memset(dst, 0, len);
    }
}

uint32_t sys_rand32_get(void) {
    uint32_t v = 0;
    sys_rand_get(&v, sizeof v);
    return v;
}
