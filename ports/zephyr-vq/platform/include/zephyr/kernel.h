// Kernel services with the kernel's call names, for the host board (POSIX threads underneath).
//
// Kernel ticks run at 31250 per second (32 us each). Timeouts are k_timeout_t: K_NO_WAIT,
// K_FOREVER, a relative count of ticks (K_TICKS, K_MSEC, ...) or an absolute tick number
// (K_TIMEOUT_ABS_TICKS). Every kernel object here is plain data: a zero-filled static object
// behaves as freshly initialised, so the *_DEFINE macros and the init calls are interchangeable.
#pragma once

#include <errno.h>
#include <stddef.h>
#include <stdint.h>
#include <zephyr/irq.h>
#include <zephyr/sys/printk.h>
#include <zephyr/sys/util.h>

#define CONFIG_SYS_CLOCK_TICKS_PER_SEC 31250

// ---- Time ----

typedef int64_t k_ticks_t;

typedef struct {
    k_ticks_t ticks;
} k_timeout_t;

#define K_TICKS_FOREVER ((k_ticks_t)-1)

constexpr k_timeout_t zn_k_ticks(k_ticks_t t) { return k_timeout_t{t < 0 ? 0 : t}; }
// Rounds a duration given in units of 1/den seconds up to whole ticks.
constexpr k_timeout_t zn_k_units_ceil(int64_t n, uint64_t den) {
    return n <= 0 ? k_timeout_t{0}
                  : k_timeout_t{static_cast<k_ticks_t>(
                        (static_cast<uint64_t>(n) * CONFIG_SYS_CLOCK_TICKS_PER_SEC + den - 1) / den)};
}
constexpr k_timeout_t zn_k_abs_ticks(k_ticks_t t) { return k_timeout_t{K_TICKS_FOREVER - 1 - (t < 0 ? 0 : t)}; }

#define K_NO_WAIT (k_timeout_t{0})
#define K_FOREVER (k_timeout_t{K_TICKS_FOREVER})
#define K_TICKS(t) zn_k_ticks(t)
#define K_NSEC(t) zn_k_units_ceil((t), 1000000000u)
#define K_USEC(t) zn_k_units_ceil((t), 1000000u)
#define K_MSEC(t) zn_k_units_ceil((t), 1000u)
#define K_SECONDS(t) zn_k_units_ceil((t), 1u)
#define K_TIMEOUT_ABS_TICKS(t) zn_k_abs_ticks(t)
#define K_TIMEOUT_ABS_MS(t) zn_k_abs_ticks(k_ms_to_ticks_ceil64(t))
#define K_TIMEOUT_EQ(a, b) ((a).ticks == (b).ticks)
// True for an absolute timeout; its tick is Z_TICK_ABS(ticks).
#define Z_IS_TIMEOUT_RELATIVE(t) ((t).ticks >= 0)
#define Z_TICK_ABS(t) (K_TICKS_FOREVER - 1 - (t))

constexpr int64_t k_ms_to_ticks_ceil64(int64_t ms) { return zn_k_units_ceil(ms, 1000u).ticks; }
constexpr int64_t k_us_to_ticks_ceil64(int64_t us) { return zn_k_units_ceil(us, 1000000u).ticks; }
constexpr int64_t k_ticks_to_ms_floor64(uint64_t t) {
    return static_cast<int64_t>(t / CONFIG_SYS_CLOCK_TICKS_PER_SEC * 1000u +
                                t % CONFIG_SYS_CLOCK_TICKS_PER_SEC * 1000u / CONFIG_SYS_CLOCK_TICKS_PER_SEC);
}
constexpr int64_t k_ticks_to_us_floor64(uint64_t t) { return static_cast<int64_t>(t * 32u); }

// Ticks since boot (64-bit, never wraps in practice).
int64_t k_uptime_ticks(void);
// Milliseconds since boot.
int64_t k_uptime_get(void);
static inline uint32_t k_uptime_get_32(void) { return static_cast<uint32_t>(k_uptime_get()); }
// Ticks since boot as the system clock's tick counter.
uint64_t sys_clock_tick_get(void);

// A point in time: the absolute tick it falls on; 0 for "now" (no wait), UINT64_MAX for never.
typedef struct {
    uint64_t tick;
} k_timepoint_t;

k_timepoint_t sys_timepoint_calc(k_timeout_t timeout);
// The timeout that ends at the time point (relative to now; K_NO_WAIT once it has passed).
k_timeout_t sys_timepoint_timeout(k_timepoint_t timepoint);
static inline int sys_timepoint_cmp(k_timepoint_t a, k_timepoint_t b) {
    return a.tick == b.tick ? 0 : (a.tick < b.tick ? -1 : 1);
}
static inline bool sys_timepoint_expired(k_timepoint_t timepoint) {
    return K_TIMEOUT_EQ(sys_timepoint_timeout(timepoint), K_NO_WAIT);
}

// Sleep for the timeout; returns 0 (nothing wakes a sleeping thread early here).
int32_t k_sleep(k_timeout_t timeout);
static inline int32_t k_msleep(int32_t ms) { return k_sleep(K_MSEC(ms)); }
static inline int32_t k_usleep(int32_t us) { return k_sleep(K_USEC(us)); }
// Spin for the given microseconds without giving up the processor.
void k_busy_wait(uint32_t usec);
void k_yield(void);
// Wait for an interrupt: unmasks the calling context and returns after the next interrupt
// handler has completed.
void arch_cpu_idle(void);

// ---- Threads ----

struct _thread_stack_info {
    uintptr_t start;  // lowest address of the stack
    size_t size;      // bytes from start
    size_t delta;     // bytes reserved at the top (start + size - delta is the usable top)
};

typedef void (*k_thread_entry_t)(void *p1, void *p2, void *p3);

struct k_thread {
    struct _thread_stack_info stack_info;
    int prio;
    const char *name;
    unsigned long host_thread;  // the POSIX thread behind it
    k_thread_entry_t entry;
    void *p1, *p2, *p3;
    k_timeout_t delay;
    bool started;
};

typedef struct k_thread *k_tid_t;

// Host threads ignore the given stack memory (they run on stacks of their own), so a stack
// definition only names a size.
typedef char k_thread_stack_t;
#define K_THREAD_STACK_DEFINE(sym, size) static k_thread_stack_t sym[1]; enum { sym##_zn_size = (size) }
#define K_KERNEL_STACK_DEFINE(sym, size) K_THREAD_STACK_DEFINE(sym, size)
#define K_THREAD_STACK_SIZEOF(sym) (sym##_zn_size)
#define K_KERNEL_STACK_SIZEOF(sym) (sym##_zn_size)

#define K_PRIO_COOP(x) (-16 + (x))
#define K_PRIO_PREEMPT(x) (x)
#define K_LOWEST_APPLICATION_THREAD_PRIO 14

k_tid_t k_current_get(void);
void k_thread_priority_set(k_tid_t thread, int prio);
int k_thread_priority_get(k_tid_t thread);
int k_thread_name_set(k_tid_t thread, const char *name);
// Unused bytes of the thread's stack (from the fill pattern of the board's main thread);
// -ENOTSUP for threads whose stacks are not filled.
int k_thread_stack_space_get(const struct k_thread *thread, size_t *unused_ptr);
k_tid_t k_thread_create(struct k_thread *new_thread, k_thread_stack_t *stack, size_t stack_size,
                        k_thread_entry_t entry, void *p1, void *p2, void *p3, int prio,
                        uint32_t options, k_timeout_t delay);
int k_thread_join(struct k_thread *thread, k_timeout_t timeout);

// ---- Scheduler and interrupt context ----

// Keep other threads from being scheduled (nestable, per thread). Platform threads do not start
// an item of work while another thread holds it.
void k_sched_lock(void);
void k_sched_unlock(void);
// True in an interrupt handler.
bool k_is_in_isr(void);

// ---- Timers ----

struct k_timer;
typedef void (*k_timer_expiry_t)(struct k_timer *timer);
typedef void (*k_timer_stop_t)(struct k_timer *timer);

struct k_timer {
    k_timer_expiry_t expiry_fn;  // runs in interrupt context
    k_timer_stop_t stop_fn;      // runs in the context of k_timer_stop
    k_ticks_t period;            // 0 for a one-shot timer
    uint64_t next_tick;          // absolute tick of the next expiry
    uint32_t status;             // expiries since the status was last read
    uint32_t generation;         // changes on every start and stop
    bool active;
    bool linked;
    void *user_data;
    struct k_timer *next;
};

#define K_TIMER_DEFINE(name, expiry, stop) struct k_timer name = {(expiry), (stop)}

void k_timer_init(struct k_timer *timer, k_timer_expiry_t expiry_fn, k_timer_stop_t stop_fn);
// First expiry after duration, then every period (K_NO_WAIT or K_FOREVER: once only).
// A K_FOREVER duration leaves the timer stopped.
void k_timer_start(struct k_timer *timer, k_timeout_t duration, k_timeout_t period);
void k_timer_stop(struct k_timer *timer);
// Expiries since the last call; resets the count.
uint32_t k_timer_status_get(struct k_timer *timer);
k_ticks_t k_timer_remaining_ticks(const struct k_timer *timer);
static inline void k_timer_user_data_set(struct k_timer *timer, void *user_data) { timer->user_data = user_data; }
static inline void *k_timer_user_data_get(const struct k_timer *timer) { return timer->user_data; }

// ---- Events ----

struct k_event {
    uint32_t events;
};

#define K_EVENT_DEFINE(name) struct k_event name = {0}

void k_event_init(struct k_event *event);
// Add bits (any context); returns the previous bits.
uint32_t k_event_post(struct k_event *event, uint32_t events);
// Replace the bits (any context); returns the previous bits.
uint32_t k_event_set(struct k_event *event, uint32_t events);
uint32_t k_event_set_masked(struct k_event *event, uint32_t events, uint32_t events_mask);
uint32_t k_event_clear(struct k_event *event, uint32_t events);
// Wait until any of the bits is set; with reset, all bits are cleared before waiting.
// Returns the matching bits, 0 on timeout.
uint32_t k_event_wait(struct k_event *event, uint32_t events, bool reset, k_timeout_t timeout);
// Wait until all of the bits are set.
uint32_t k_event_wait_all(struct k_event *event, uint32_t events, bool reset, k_timeout_t timeout);
static inline uint32_t k_event_test(struct k_event *event, uint32_t events_mask) {
    return __atomic_load_n(&event->events, __ATOMIC_ACQUIRE) & events_mask;
}

// ---- Mutexes (recursive for the owner) ----

struct k_mutex {
    struct k_thread *owner;
    uint32_t lock_count;
};

#define K_MUTEX_DEFINE(name) struct k_mutex name = {nullptr, 0}

int k_mutex_init(struct k_mutex *mutex);
// 0 when locked; -EBUSY when held by another thread and no wait; -EAGAIN on timeout.
int k_mutex_lock(struct k_mutex *mutex, k_timeout_t timeout);
// 0; -EPERM when the caller is not the owner; -EINVAL when not locked.
int k_mutex_unlock(struct k_mutex *mutex);

// ---- Semaphores ----

#define K_SEM_MAX_LIMIT UINT32_MAX

struct k_sem {
    uint32_t count;
    uint32_t limit;
};

#define K_SEM_DEFINE(name, initial, lim) struct k_sem name = {(initial), (lim)}

int k_sem_init(struct k_sem *sem, unsigned int initial_count, unsigned int limit);
void k_sem_give(struct k_sem *sem);
// 0 when taken; -EBUSY when none and no wait; -EAGAIN on timeout.
int k_sem_take(struct k_sem *sem, k_timeout_t timeout);
void k_sem_reset(struct k_sem *sem);
unsigned int k_sem_count_get(struct k_sem *sem);

// ---- Message queues over caller storage ----

struct k_msgq {
    char *buffer_start;
    size_t msg_size;
    uint32_t max_msgs;
    uint32_t read_index;  // in messages
    uint32_t used_msgs;
};

#define K_MSGQ_DEFINE(name, q_msg_size, q_max_msgs, q_align)                              \
    static char __attribute__((aligned(q_align))) name##_zn_buf[(q_max_msgs) * (q_msg_size)]; \
    struct k_msgq name = {name##_zn_buf, (q_msg_size), (q_max_msgs), 0, 0}

void k_msgq_init(struct k_msgq *msgq, char *buffer, size_t msg_size, uint32_t max_msgs);
// 0 when queued; -ENOMSG when full and no wait; -EAGAIN on timeout.
int k_msgq_put(struct k_msgq *msgq, const void *data, k_timeout_t timeout);
// 0 when a message was taken; -ENOMSG when empty and no wait; -EAGAIN on timeout.
int k_msgq_get(struct k_msgq *msgq, void *data, k_timeout_t timeout);
int k_msgq_peek(struct k_msgq *msgq, void *data);
void k_msgq_purge(struct k_msgq *msgq);
uint32_t k_msgq_num_used_get(struct k_msgq *msgq);
uint32_t k_msgq_num_free_get(struct k_msgq *msgq);

// ---- Poll signals ----

struct k_poll_signal {
    unsigned int signaled;
    int result;
};

#define K_POLL_SIGNAL_INITIALIZER(obj) {0, 0}

void k_poll_signal_init(struct k_poll_signal *sig);
void k_poll_signal_reset(struct k_poll_signal *sig);
void k_poll_signal_check(struct k_poll_signal *sig, unsigned int *signaled, int *result);
int k_poll_signal_raise(struct k_poll_signal *sig, int result);

// ---- Work queues ----

struct k_work;
struct k_work_q;
typedef void (*k_work_handler_t)(struct k_work *work);

enum {
    K_WORK_RUNNING = BIT(0),
    K_WORK_CANCELING = BIT(1),
    K_WORK_QUEUED = BIT(2),
    K_WORK_DELAYED = BIT(3),
};

struct k_work {
    k_work_handler_t handler;
    struct k_work *next;
    struct k_work_q *queue;
    uint32_t flags;
};

struct k_work_delayable {
    struct k_work work;
    uint64_t deadline;  // absolute tick while DELAYED
    struct k_work_delayable *next_delayed;
};

struct k_work_queue_config {
    const char *name;
    bool no_yield;
    bool essential;
};

struct k_work_q {
    struct k_thread thread;
    struct k_work *head, *tail;
    struct k_work_delayable *delayed;
    bool started;
};

// The system work queue (started on first use).
extern struct k_work_q k_sys_work_q;

void k_work_init(struct k_work *work, k_work_handler_t handler);
// 1 when queued now, 0 when already queued, 2 when queued again while running.
int k_work_submit(struct k_work *work);
int k_work_submit_to_queue(struct k_work_q *queue, struct k_work *work);
// Cancel a queued item; returns the busy flags that remain (K_WORK_RUNNING while it runs).
int k_work_cancel(struct k_work *work);
int k_work_busy_get(const struct k_work *work);
static inline bool k_work_is_pending(const struct k_work *work) {
    return (k_work_busy_get(work) & ~K_WORK_RUNNING) != 0;
}

void k_work_init_delayable(struct k_work_delayable *dwork, k_work_handler_t handler);
static inline struct k_work_delayable *k_work_delayable_from_work(struct k_work *work) {
    return CONTAINER_OF(work, struct k_work_delayable, work);
}
// Schedule unless already scheduled or queued: 1 when scheduled now, 0 otherwise.
int k_work_schedule(struct k_work_delayable *dwork, k_timeout_t delay);
int k_work_schedule_for_queue(struct k_work_q *queue, struct k_work_delayable *dwork, k_timeout_t delay);
// Schedule, replacing an earlier schedule: 1 (0 when K_NO_WAIT found it already queued).
int k_work_reschedule(struct k_work_delayable *dwork, k_timeout_t delay);
int k_work_reschedule_for_queue(struct k_work_q *queue, struct k_work_delayable *dwork, k_timeout_t delay);
// Cancel a scheduled or queued item; returns the busy flags that remain.
int k_work_cancel_delayable(struct k_work_delayable *dwork);
// Cancel and wait until the handler is no longer running; true when it was busy.
bool k_work_cancel_delayable_sync(struct k_work_delayable *dwork, void *sync);
int k_work_delayable_busy_get(const struct k_work_delayable *dwork);
static inline bool k_work_delayable_is_pending(const struct k_work_delayable *dwork) {
    return (k_work_delayable_busy_get(dwork) & ~K_WORK_RUNNING) != 0;
}

void k_work_queue_init(struct k_work_q *queue);
void k_work_queue_start(struct k_work_q *queue, k_thread_stack_t *stack, size_t stack_size, int prio,
                        const struct k_work_queue_config *cfg);

// ---- Fatal errors ----

// Ends the board's firmware as a fatal halt (the board exits with a non-zero status).
[[noreturn]] void k_panic(void);
[[noreturn]] void k_oops(void);
