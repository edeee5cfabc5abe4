// Time base, the kernel lock and waits, sleeping and thread identity.
#include "kernel_internal.h"

#include <sched.h>
#include <unistd.h>
#include <stdlib.h>
#include <zn_host.h>

namespace zn_kernel {

pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t cond = PTHREAD_COND_INITIALIZER;
static unsigned waiters;  // threads in wait_locked

void notify_locked() {
    // The count changes only under the kernel lock, so a notifier that reads 0 can skip the
    // broadcast: a thread still testing its condition needs the lock first and will then see the
    // change.
    if (waiters != 0) {
        pthread_cond_broadcast(&cond);
    }
}

static int64_t g_boot_ns;  // 0 until the first use (or the board's boot)

int64_t now_ns() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

int64_t boot_ns() {
    int64_t b = __atomic_load_n(&g_boot_ns, __ATOMIC_ACQUIRE);
    if (b == 0) {
        int64_t expected = 0;
        int64_t n = now_ns();
        // Threads that race on the first use agree on one value: only the exchange that still
        // finds 0 stores its time, and the reload hands the winner's time to the others.
        __atomic_compare_exchange_n(&g_boot_ns, &expected, n, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE);
        b = __atomic_load_n(&g_boot_ns, __ATOMIC_ACQUIRE);
    }
    return b;
}

// Deadlines beyond this many ticks from boot (about 9 years) count as forever.
static constexpr int64_t MAX_TICKS = INT64_C(1) << 43;

// Ticks of 0 or more count from now; negative values other than forever carry an absolute tick,
// counted from boot. A timeout of 10 ticks gives now + 320000 ns. The MAX_TICKS tests come before
// the multiplications and keep the product near 2.8e17 at most, well inside int64_t.
int64_t deadline_ns(k_timeout_t timeout) {
    if (timeout.ticks == K_TICKS_FOREVER) {
        return -1;
    }
    if (timeout.ticks >= 0) {
        if (timeout.ticks > MAX_TICKS) {
            return -1;
        }
        return now_ns() + timeout.ticks * NS_PER_TICK;
    }
    int64_t abs_tick = Z_TICK_ABS(timeout.ticks);
    if (abs_tick > MAX_TICKS) {
        return -1;
    }
    return boot_ns() + abs_tick * NS_PER_TICK;
}

// True means only that the caller should test its condition again: it is also returned after a
// spurious wake or when the time ran out during the wait. False comes on the next call, so a
// change that arrives right at the deadline is still noticed.
bool wait_cond_locked(pthread_cond_t *c, int64_t deadline) {
    if (deadline < 0) {
        pthread_cond_wait(c, &lock);
        return true;
    }
    if (now_ns() >= deadline) {
        return false;
    }
    struct timespec ts;
    ts.tv_sec = static_cast<time_t>(deadline / 1000000000);
    ts.tv_nsec = static_cast<long>(deadline % 1000000000);
    pthread_cond_clockwait(c, &lock, CLOCK_MONOTONIC, &ts);
    return true;
}

bool wait_locked(int64_t deadline) {
    waiters++;
    bool r = wait_cond_locked(&cond, deadline);
    waiters--;
    return r;
}

void sleep_until_ns(int64_t t) {
    struct timespec ts;
    ts.tv_sec = static_cast<time_t>(t / 1000000000);
    ts.tv_nsec = static_cast<long>(t % 1000000000);
    // The wake-up time is absolute, so starting again after a signal does not lengthen the sleep.
    // A time already past returns at once.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
}

// Threads not started by the kernel get a record of their own on first use, with the bounds
// of their host stack.
static thread_local struct k_thread *tl_self;
static thread_local struct k_thread tl_own;

// The address of the record is the thread's identity, for example as the owner in k_mutex_lock. A
// thread that calls set_self first uses that record and tl_own stays unused.
struct k_thread *self() {
    struct k_thread *t = tl_self;
    if (t == nullptr) {
        t = &tl_own;
        t->host_thread = static_cast<unsigned long>(pthread_self());
        t->prio = 0;
        pthread_attr_t attr;
        if (pthread_getattr_np(pthread_self(), &attr) == 0) {
            void *addr = nullptr;
            size_t size = 0;
            if (pthread_attr_getstack(&attr, &addr, &size) == 0) {
                t->stack_info.start = reinterpret_cast<uintptr_t>(addr);
                t->stack_info.size = size;
            }
            pthread_attr_destroy(&attr);
        }
        tl_self = t;
    }
    return t;
}

void set_self(struct k_thread *t) { tl_self = t; }

int start_host_thread(pthread_t *out, void *(*fn)(void *), void *arg) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 256 * 1024);
    // Detached threads cannot be joined; their resources are freed when they end.
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    int r = pthread_create(out, &attr, fn, arg);
    pthread_attr_destroy(&attr);
    return r;
}

}  // namespace zn_kernel

using namespace zn_kernel;

void zn_host_kernel_boot(void) {
    // Stores without a test, so a start time already chosen by boot_ns is replaced and uptime
    // counts from here.
    __atomic_store_n(&g_boot_ns, now_ns(), __ATOMIC_RELEASE);
}

int64_t k_uptime_ticks(void) { return (now_ns() - boot_ns()) / NS_PER_TICK; }

uint64_t sys_clock_tick_get(void) { return static_cast<uint64_t>(k_uptime_ticks()); }

int64_t k_uptime_get(void) { return (now_ns() - boot_ns()) / 1000000; }

// Ticks 0 and UINT64_MAX stand for no wait and forever, and sys_timepoint_timeout maps them back.
// A timeout of 100 ticks taken at uptime 5000 gives 5100; asked again at 5040 it has 60 ticks
// left, and from 5100 on it has 0.
k_timepoint_t sys_timepoint_calc(k_timeout_t timeout) {
    if (timeout.ticks == K_TICKS_FOREVER) {
        return k_timepoint_t{UINT64_MAX};
    }
    if (timeout.ticks == 0) {
        return k_timepoint_t{0};
    }
    if (timeout.ticks > 0) {
        return k_timepoint_t{sys_clock_tick_get() + static_cast<uint64_t>(timeout.ticks)};
    }
    return k_timepoint_t{static_cast<uint64_t>(Z_TICK_ABS(timeout.ticks))};
}

k_timeout_t sys_timepoint_timeout(k_timepoint_t timepoint) {
    if (timepoint.tick == UINT64_MAX) {
        return K_FOREVER;
    }
    if (timepoint.tick == 0) {
        return K_NO_WAIT;
    }
    uint64_t now = sys_clock_tick_get();
    uint64_t remaining = timepoint.tick > now ? timepoint.tick - now : 0;
    // A larger value would turn negative as k_ticks_t and be read as forever or as an absolute
    // tick.
    if (remaining > static_cast<uint64_t>(INT64_MAX)) {
        return K_FOREVER;
    }
    return k_timeout_t{static_cast<k_ticks_t>(remaining)};
}

int32_t k_sleep(k_timeout_t timeout) {
    int64_t d = deadline_ns(timeout);
    if (d < 0) {
        // Sleeping for ever: nothing wakes this thread again.
        for (;;) {
            // pause returns after a signal handler has run, hence the loop. Timeouts beyond
            // MAX_TICKS end up here too.
            pause();
        }
    }
    sleep_until_ns(d);
    return 0;
}

void k_busy_wait(uint32_t usec) {
    // Widened before the multiplication, as 32 bits would overflow above about 4.29 seconds.
    int64_t end = now_ns() + static_cast<int64_t>(usec) * 1000;
    while (now_ns() < end) {
    }
}

void k_yield(void) { sched_yield(); }
