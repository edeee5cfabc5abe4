// Kernel timers: one host thread plays the system timer and runs each expiry function as an
// interrupt handler at its tick.
#include <zn_host_irq.h>

#include "kernel_internal.h"

using namespace zn_kernel;

namespace {

struct k_timer *timers;  // every started timer (active or not), under the kernel lock
pthread_cond_t timer_cv = PTHREAD_COND_INITIALIZER;
pthread_once_t timer_once = PTHREAD_ONCE_INIT;
bool timer_thread_ok;
// Source of generation numbers, unique over all timers, so that no stale expiry matches.
uint32_t generations;

// A late expiry is made up for by running the missed ones back to back, as a late tick
// announcement does, but never more than this far behind.
constexpr uint64_t MAX_BACKLOG_TICKS = CONFIG_SYS_CLOCK_TICKS_PER_SEC / 20;  // 50 ms

struct Expiry {
    struct k_timer *timer;
    uint32_t generation;
};

void run_expiry(void *arg) {
    Expiry *e = static_cast<Expiry *>(arg);
    pthread_mutex_lock(&lock);
    // A stop or restart between the tick and the handler cancels this expiry.
    bool still = e->timer->generation == e->generation;
    k_timer_expiry_t fn = e->timer->expiry_fn;
    pthread_mutex_unlock(&lock);
    if (still && fn != nullptr) {
        fn(e->timer);
    }
}

void *timer_thread(void *) {
    static struct k_thread thread_rec;
    thread_rec.name = "sysclock";
    set_self(&thread_rec);
    pthread_mutex_lock(&lock);
    for (;;) {
        struct k_timer *soonest = nullptr;
        for (struct k_timer *t = timers; t != nullptr; t = t->next) {
            if (t->active && (soonest == nullptr || t->next_tick < soonest->next_tick)) {
                soonest = t;
            }
        }
        if (soonest == nullptr) {
            wait_cond_locked(&timer_cv, -1);
            continue;
        }
        uint64_t now = sys_clock_tick_get();
        if (soonest->next_tick > now) {
            wait_cond_locked(&timer_cv, boot_ns() + static_cast<int64_t>(soonest->next_tick) * NS_PER_TICK);
            continue;
        }
        if (soonest->period > 0) {
            soonest->next_tick += static_cast<uint64_t>(soonest->period);
            if (now > soonest->next_tick && now - soonest->next_tick > MAX_BACKLOG_TICKS) {
                soonest->next_tick = now + static_cast<uint64_t>(soonest->period);
            }
        } else {
            soonest->active = false;
        }
        soonest->status++;
        Expiry e{soonest, soonest->generation};
        pthread_mutex_unlock(&lock);
        zn_host_isr_run(run_expiry, &e);
        pthread_mutex_lock(&lock);
    }
    return nullptr;
}

void start_timer_thread() {
    pthread_t th;
    timer_thread_ok = start_host_thread(&th, timer_thread, nullptr) == 0;
    if (!timer_thread_ok) {
        printk("timer: cannot start the system timer thread\n");
    }
}

void unlink_locked(struct k_timer *timer) {
    if (!timer->linked) {
        return;
    }
    for (struct k_timer **p = &timers; *p != nullptr; p = &(*p)->next) {
        if (*p == timer) {
            *p = timer->next;
            break;
        }
    }
    timer->next = nullptr;
    timer->linked = false;
}

}  // namespace

void k_timer_init(struct k_timer *timer, k_timer_expiry_t expiry_fn, k_timer_stop_t stop_fn) {
    pthread_mutex_lock(&lock);
    // The record may hold anything before its first init: look it up in the list instead of
    // trusting its own fields.
    for (struct k_timer **p = &timers; *p != nullptr; p = &(*p)->next) {
        if (*p == timer) {
            *p = timer->next;
            break;
        }
    }
    timer->next = nullptr;
    timer->linked = false;
    timer->generation = ++generations;
    timer->expiry_fn = expiry_fn;
    timer->stop_fn = stop_fn;
    timer->period = 0;
    timer->next_tick = 0;
    timer->status = 0;
    timer->active = false;
    timer->user_data = nullptr;
    pthread_mutex_unlock(&lock);
}

void k_timer_start(struct k_timer *timer, k_timeout_t duration, k_timeout_t period) {
    pthread_once(&timer_once, start_timer_thread);
    pthread_mutex_lock(&lock);
    timer->generation = ++generations;
    timer->status = 0;
    timer->period = period.ticks > 0 ? period.ticks : 0;
    if (duration.ticks == K_TICKS_FOREVER) {
        timer->active = false;
    } else {
        timer->next_tick = duration.ticks >= 0 ? sys_clock_tick_get() + static_cast<uint64_t>(duration.ticks)
                                               : static_cast<uint64_t>(Z_TICK_ABS(duration.ticks));
        timer->active = true;
        if (!timer->linked) {
            timer->next = timers;
            timers = timer;
            timer->linked = true;
        }
    }
    pthread_cond_signal(&timer_cv);
    pthread_mutex_unlock(&lock);
}

void k_timer_stop(struct k_timer *timer) {
    pthread_mutex_lock(&lock);
    bool was_active = timer->active;
    timer->active = false;
    timer->generation = ++generations;
    unlink_locked(timer);
    k_timer_stop_t stop_fn = timer->stop_fn;
    pthread_cond_signal(&timer_cv);
    pthread_mutex_unlock(&lock);
    if (was_active && stop_fn != nullptr) {
        stop_fn(timer);
    }
}

uint32_t k_timer_status_get(struct k_timer *timer) {
    pthread_mutex_lock(&lock);
    uint32_t s = timer->status;
    timer->status = 0;
    pthread_mutex_unlock(&lock);
    return s;
}

k_ticks_t k_timer_remaining_ticks(const struct k_timer *timer) {
    pthread_mutex_lock(&lock);
    k_ticks_t r = 0;
    if (timer->active) {
        uint64_t now = sys_clock_tick_get();
        r = timer->next_tick > now ? static_cast<k_ticks_t>(timer->next_tick - now) : 0;
    }
    pthread_mutex_unlock(&lock);
    return r;
}
