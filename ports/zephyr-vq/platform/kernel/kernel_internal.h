// Shared internals of the host kernel layer: the kernel lock, deadlines and thread identity.
#pragma once

#include <pthread.h>
#include <time.h>
#include <zephyr/kernel.h>

namespace zn_kernel {

// One lock for all kernel objects, and one condition for everything that waits on them.
// Changes that can satisfy a waiter call notify_locked() (a broadcast when anyone waits).
extern pthread_mutex_t lock;
void notify_locked();

// Nanoseconds of CLOCK_MONOTONIC at boot; tick n of uptime is boot_ns + n * 32000.
int64_t boot_ns();
int64_t now_ns();
constexpr int64_t NS_PER_TICK = 1000000000 / CONFIG_SYS_CLOCK_TICKS_PER_SEC;  // 32000

// Deadline of a timeout in CLOCK_MONOTONIC nanoseconds: -1 for forever, or an absolute time.
int64_t deadline_ns(k_timeout_t timeout);
// Wait on the kernel condition (lock held) until notified or the deadline; false once the
// deadline has passed. A deadline of -1 waits without limit.
bool wait_locked(int64_t deadline);
// The same on a condition of the caller's own.
bool wait_cond_locked(pthread_cond_t *cond, int64_t deadline);
void sleep_until_ns(int64_t t);

// The kernel record of the calling thread (created on first use for threads not made here).
struct k_thread *self();
void set_self(struct k_thread *t);

// Starts a detached host thread with a modest stack; returns 0 or an errno value.
int start_host_thread(pthread_t *out, void *(*fn)(void *), void *arg);

}  // namespace zn_kernel
