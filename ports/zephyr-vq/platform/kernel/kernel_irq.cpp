// The interrupt gate (BASEPRI-like masks), interrupt-handler dispatch, the scheduler lock and
// the idle wait.
#include <pthread.h>
#include <stdlib.h>
#include <zephyr/kernel.h>
#include <zn_host_irq.h>

#include "kernel_internal.h"

namespace {

// Guards the gate state below, up to pending_count. The gate is entered from two sides, by a
// thread that raises its mask (gate_acquire) and by a handler about to run (zn_host_isr_run), and
// each waits on irq_cv until the other is out. The thread_local mask and handler flag belong to
// one thread and need no lock.
pthread_mutex_t irq_mx = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t irq_cv = PTHREAD_COND_INITIALIZER;
unsigned irq_waiters;

// A unique token per live thread: the address of a thread-local byte.
thread_local char tl_token;
inline const void *me() { return &tl_token; }

const void *gate_owner;     // thread holding the gate (its mask raised), or null
bool isr_active;            // a handler runs
const void *isr_thread;     // the thread running it
uint32_t isr_completed;     // handlers completed

thread_local bool tl_in_isr;
thread_local uint32_t tl_basepri;

// Handlers raised by the gate owner itself, run when it unmasks.
struct Pending {
    void (*fn)(void *);
    void *arg;
};
constexpr int MAX_PENDING = 16;
Pending pending[MAX_PENDING];
int pending_count;

void broadcast_locked() {
    if (irq_waiters != 0) {
        // Threads waiting for the gate, handlers waiting to start and arch_cpu_idle share this
        // condition, so waking just one could pick a waiter that cannot go on.
        pthread_cond_broadcast(&irq_cv);
    }
}

void wait_irq_locked() {
    irq_waiters++;
    pthread_cond_wait(&irq_cv, &irq_mx);
    irq_waiters--;
}

void gate_acquire() {
    pthread_mutex_lock(&irq_mx);
    while ((gate_owner != nullptr && gate_owner != me()) || (isr_active && isr_thread != me())) {
        wait_irq_locked();
    }
    gate_owner = me();
    pthread_mutex_unlock(&irq_mx);
}

void gate_release() {
    pthread_mutex_lock(&irq_mx);
    // The pending handlers are copied and run after irq_mx is released, because zn_host_isr_run
    // locks it again. The owner must be cleared before that too, or zn_host_isr_run would take
    // this thread for the gate holder and queue them once more.
    Pending run[MAX_PENDING];
    int n = 0;
    if (gate_owner == me()) {
        gate_owner = nullptr;
        n = pending_count;
        for (int i = 0; i < n; i++) {
            run[i] = pending[i];
        }
        pending_count = 0;
        broadcast_locked();
    }
    pthread_mutex_unlock(&irq_mx);
    for (int i = 0; i < n; i++) {
        zn_host_isr_run(run[i].fn, run[i].arg);
    }
}

// Scheduler lock: per-thread depth, and the number of threads that hold it.
thread_local unsigned tl_sched_depth;
unsigned sched_holders;  // atomic
unsigned sched_waiters;  // atomic
pthread_mutex_t sched_mx = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t sched_cv = PTHREAD_COND_INITIALIZER;

}  // namespace

uint32_t zn_arch_get_basepri(void) { return tl_basepri; }

void zn_arch_set_basepri_max(uint32_t v) {
    // A lower value is the stronger mask: with 0x20 in force, 0x40 is ignored and 0x10 is taken.
    // Only the step from 0 acquires the gate, so raising further does not acquire it twice.
    if (v == 0 || (tl_basepri != 0 && tl_basepri <= v)) {
        return;
    }
    if (tl_basepri == 0 && !tl_in_isr) {
        gate_acquire();
    }
    tl_basepri = v;
}

void zn_arch_set_basepri(uint32_t v) {
    uint32_t old = tl_basepri;
    if (old == 0 && v != 0) {
        zn_arch_set_basepri_max(v);
        return;
    }
    tl_basepri = v;
    // A change between two non-zero values, up or down, keeps the gate. In a handler no gate was
    // taken, so none is released.
    if (old != 0 && v == 0 && !tl_in_isr) {
        gate_release();
    }
}

void zn_host_isr_run(void (*fn)(void *), void *arg) {
    // A nested handler runs inside the outer one, without touching isr_active, and isr_completed
    // counts the two as one.
    if (tl_in_isr) {
        fn(arg);
        return;
    }
    pthread_mutex_lock(&irq_mx);
    if (gate_owner == me()) {
        // Raised while this thread masks interrupts: taken when it unmasks.
        if (pending_count < MAX_PENDING) {
            pending[pending_count++] = Pending{fn, arg};
        } else {
            printk("irq: too many pending interrupts, one dropped\n");
        }
        pthread_mutex_unlock(&irq_mx);
        return;
    }
    while (gate_owner != nullptr || isr_active) {
        wait_irq_locked();
    }
    isr_active = true;
    isr_thread = me();
    pthread_mutex_unlock(&irq_mx);

    // The handler starts unmasked, and a mask it leaves raised is discarded when the caller's
    // value comes back.
    uint32_t saved_mask = tl_basepri;
    tl_in_isr = true;
    tl_basepri = 0;
    fn(arg);
    tl_basepri = saved_mask;
    tl_in_isr = false;

    pthread_mutex_lock(&irq_mx);
    isr_active = false;
    isr_thread = nullptr;
    isr_completed++;
    broadcast_locked();
    pthread_mutex_unlock(&irq_mx);
}

uint32_t zn_host_isr_count(void) {
    pthread_mutex_lock(&irq_mx);
    uint32_t n = isr_completed;
    pthread_mutex_unlock(&irq_mx);
    return n;
}

bool k_is_in_isr(void) { return tl_in_isr; }

void k_sched_lock(void) {
    // Several threads can hold this lock at once, and taking it never waits. It holds back just
    // the threads that call zn_host_sched_gate_wait. Nested calls change only the thread's own
    // depth.
    if (tl_sched_depth++ == 0) {
        __atomic_add_fetch(&sched_holders, 1, __ATOMIC_SEQ_CST);
    }
}

void k_sched_unlock(void) {
    // An unlock without a lock is ignored, which keeps the unsigned depth from wrapping.
    if (tl_sched_depth == 0) {
        return;
    }
    if (--tl_sched_depth == 0) {
        // The holder count drops before sched_waiters is read, while a waiter adds itself before
        // it reads the holder count again, so at least one side sees the other. Broadcasting under
        // sched_mx keeps the wake from falling between the waiter's test and its wait.
        unsigned left = __atomic_sub_fetch(&sched_holders, 1, __ATOMIC_SEQ_CST);
        if (left == 0 && __atomic_load_n(&sched_waiters, __ATOMIC_SEQ_CST) != 0) {
            pthread_mutex_lock(&sched_mx);
            pthread_cond_broadcast(&sched_cv);
            pthread_mutex_unlock(&sched_mx);
        }
    }
}

bool zn_host_sched_gate_closed(void) {
    // The caller's own hold does not close the gate: a thread at depth 3 counts once in
    // sched_holders, so with no other holder the test is 1 > 1.
    unsigned own = tl_sched_depth != 0 ? 1 : 0;
    return __atomic_load_n(&sched_holders, __ATOMIC_SEQ_CST) > own;
}

void zn_host_sched_gate_wait(void) {
    unsigned own = tl_sched_depth != 0 ? 1 : 0;
    if (__atomic_load_n(&sched_holders, __ATOMIC_SEQ_CST) <= own) {
        return;
    }
    pthread_mutex_lock(&sched_mx);
    __atomic_add_fetch(&sched_waiters, 1, __ATOMIC_SEQ_CST);
    while (__atomic_load_n(&sched_holders, __ATOMIC_SEQ_CST) > own) {
        pthread_cond_wait(&sched_cv, &sched_mx);
    }
    __atomic_sub_fetch(&sched_waiters, 1, __ATOMIC_SEQ_CST);
    pthread_mutex_unlock(&sched_mx);
}

// ---- The interrupt thread: handlers raised by contexts that must not run them themselves ----

namespace {

struct Raised {
    void (*fn)(void *);
    void *arg;
};
constexpr int MAX_RAISED = 64;
pthread_mutex_t raise_mx = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t raise_cv = PTHREAD_COND_INITIALIZER;
Raised raised[MAX_RAISED];
int raised_head, raised_count;
bool raise_thread_started;

void *interrupt_thread(void *) {
    // One record is enough, since raise_thread_started lets a single interrupt thread start.
    static struct k_thread rec;
    rec.name = "irq";
    zn_kernel::set_self(&rec);
    pthread_mutex_lock(&raise_mx);
    for (;;) {
        while (raised_count == 0) {
            pthread_cond_wait(&raise_cv, &raise_mx);
        }
        // The entry is copied because its slot may be filled again once raise_mx is released. The
        // mutex must be free during the handler, so that it can raise further interrupts and other
        // threads can raise while this one waits for the gate.
        Raised r = raised[raised_head];
        raised_head = (raised_head + 1) % MAX_RAISED;
        raised_count--;
        pthread_mutex_unlock(&raise_mx);
        zn_host_isr_run(r.fn, r.arg);
        pthread_mutex_lock(&raise_mx);
    }
    return nullptr;
}

}  // namespace

bool zn_host_irq_raise(void (*fn)(void *), void *arg) {
    pthread_mutex_lock(&raise_mx);
    bool ok = raised_count < MAX_RAISED;
    // The first raise starts the thread. If that fails the interrupt is not queued, and the next
    // raise tries again.
    if (!raise_thread_started) {
        pthread_t th;
        raise_thread_started = zn_kernel::start_host_thread(&th, interrupt_thread, nullptr) == 0;
        ok = ok && raise_thread_started;
    }
    if (ok) {
        // The slot after the newest entry, wrapped: with raised_head 62 and raised_count 3, slot
        // 65 % 64 = 1.
        raised[(raised_head + raised_count) % MAX_RAISED] = Raised{fn, arg};
        raised_count++;
        pthread_cond_signal(&raise_cv);
    }
    pthread_mutex_unlock(&raise_mx);
    return ok;
}

void arch_cpu_idle(void) {
    // As the processor's idle instruction sequence: unmask, then sleep until an interrupt.
    if (tl_in_isr) {
        // Waiting here could not end, because isr_completed grows only after the running handler
        // returns.
        return;
    }
    zn_arch_set_basepri(0);
    pthread_mutex_lock(&irq_mx);
    uint32_t seen = isr_completed;
    // The count is tested rather than the wake itself, since irq_cv is also broadcast when a
    // thread releases the gate.
    while (isr_completed == seen) {
        wait_irq_locked();
    }
    pthread_mutex_unlock(&irq_mx);
}
