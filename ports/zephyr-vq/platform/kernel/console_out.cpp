// The console transmitter's host side and the kernel's console print.
#include <pthread.h>
#include <stdio.h>
#include <unistd.h>
#include <zephyr/sys/printk.h>
#include <zn_host.h>

#include "../host_internal.h"
#include "kernel_internal.h"

namespace {

// Both zn_host_console_write and printk end in a write to a descriptor: tx_fd, which starts as
// standard error, or printk_fd once that is 0 or above. out_mx guards both descriptors and
// pace_next_ns; pacing is an atomic of its own.
int tx_fd = 2;
int printk_fd = -1;
bool pacing;
int64_t pace_next_ns;
pthread_mutex_t out_mx = PTHREAD_MUTEX_INITIALIZER;

// 115200 baud with 10 bits a byte.
constexpr int64_t NS_PER_BYTE = 1000000000LL * 10 / 115200;

// Called with out_mx held, so the sleep holds back other writers too. pace_next_ns is when the
// earlier bytes would have left the line: 100 bytes move it on by 100 * 86805 ns, about 8.7 ms,
// and only the next write waits for that.
void pace(size_t len) {
    int64_t now = zn_kernel::now_ns();
    if (pace_next_ns > now) {
        zn_kernel::sleep_until_ns(pace_next_ns);
        now = pace_next_ns;
    }
    pace_next_ns = now + static_cast<int64_t>(len) * NS_PER_BYTE;
}

}  // namespace

void zn_host_console_set_pacing(bool on) { __atomic_store_n(&pacing, on, __ATOMIC_RELEASE); }

bool zn_host_console_pacing(void) { return __atomic_load_n(&pacing, __ATOMIC_ACQUIRE); }

void zn_host_printk_set_fd(int fd) {
    pthread_mutex_lock(&out_mx);
    printk_fd = fd;
    pthread_mutex_unlock(&out_mx);
}

void zn_host_console_tx_fd_set(int fd) {
    pthread_mutex_lock(&out_mx);
    tx_fd = fd;
    pthread_mutex_unlock(&out_mx);
}

void zn_host_console_write(const void *data, size_t len) {
    pthread_mutex_lock(&out_mx);
    if (zn_host_console_pacing()) {
        pace(len);
    }
    // When the far end is gone the bytes are lost, as on an unconnected line.
    zn_host_write_all(tx_fd, data, len);
    pthread_mutex_unlock(&out_mx);
}

void vprintk(const char *fmt, va_list ap) {
    char buf[ZN_PRINTK_MAX];
    int n = vsnprintf(buf, sizeof buf, fmt, ap);
    if (n <= 0) {
        return;
    }
    // vsnprintf returns the length of the whole text even when it was cut, so the length is
    // limited to what buf holds without its terminator.
    size_t len = static_cast<size_t>(n) < sizeof buf ? static_cast<size_t>(n) : sizeof buf - 1;
    pthread_mutex_lock(&out_mx);
    // Copied so that the mutex is free again before zn_host_console_write, which locks it itself.
    int fd = printk_fd;
    pthread_mutex_unlock(&out_mx);
    if (fd >= 0) {
        zn_host_write_all(fd, buf, len);
    } else {
        zn_host_console_write(buf, len);
    }
}

void printk(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vprintk(fmt, ap);
    va_end(ap);
}
