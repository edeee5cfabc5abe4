// Work queues with delayable work; each queue is a host thread that runs its items in order,
// never starting one while another thread holds the scheduler lock.
#include <zn_host_irq.h>

#include "kernel_internal.h"

using namespace zn_kernel;

// Runs work items on host threads, one per queue, with the kernel lock guarding each queue's lists
// and the items' flags. Submitting or scheduling links an item into the queue's ready list or its
// delayed list, starts the queue's thread on first use and notifies it. The thread moves due items
// from the delayed list to the ready list's tail, takes the head and calls its handler with the
// lock released. K_WORK_QUEUED and K_WORK_DELAYED say which list holds an item, so the cancel and
// reschedule calls know where to unlink it.
struct k_work_q k_sys_work_q;

namespace {

// The lock is held throughout the loop except while a handler runs or the thread waits at the
// scheduler gate, so a handler may itself submit or cancel work.
void *queue_thread(void *arg) {
    struct k_work_q *q = static_cast<struct k_work_q *>(arg);
    set_self(&q->thread);
    pthread_mutex_lock(&lock);
    for (;;) {
        // Move every delayed item that is due onto the queue.
        uint64_t now = sys_clock_tick_get();
        int64_t next_deadline = -1;
        // The delayed list is unsorted, so each pass walks all of it. p addresses the link that
        // leads to the item, so unlinking is one store, after which p already leads to the next
        // item.
        for (struct k_work_delayable **p = &q->delayed; *p != nullptr;) {
            struct k_work_delayable *d = *p;
            if (d->deadline <= now) {
                *p = d->next_delayed;
                d->next_delayed = nullptr;
                d->work.flags &= ~K_WORK_DELAYED;
                d->work.flags |= K_WORK_QUEUED;
                d->work.next = nullptr;
                if (q->tail != nullptr) {
                    q->tail->next = &d->work;
                } else {
                    q->head = &d->work;
                }
                q->tail = &d->work;
            } else {
                // deadline is an absolute tick; this converts it to the nanosecond time that
                // wait_locked takes, and the earliest one wins.
                int64_t t = boot_ns() + static_cast<int64_t>(d->deadline) * NS_PER_TICK;
                if (next_deadline < 0 || t < next_deadline) {
                    next_deadline = t;
                }
                p = &d->next_delayed;
            }
        }
        struct k_work *w = q->head;
        if (w == nullptr) {
            wait_locked(next_deadline);
            continue;
        }
        // Tested before the item is unlinked, so it can still be cancelled during the wait. The
        // loop then starts over because the lists may have changed meanwhile.
        if (zn_host_sched_gate_closed()) {
            // Another thread holds the scheduler lock: the item stays queued until it lets go.
            pthread_mutex_unlock(&lock);
            zn_host_sched_gate_wait();
            pthread_mutex_lock(&lock);
            continue;
        }
        q->head = w->next;
        if (q->head == nullptr) {
            q->tail = nullptr;
        }
        w->next = nullptr;
        // K_WORK_QUEUED goes before the handler runs, so a handler can queue its own item again.
        w->flags = (w->flags & ~K_WORK_QUEUED) | K_WORK_RUNNING;
        k_work_handler_t handler = w->handler;
        pthread_mutex_unlock(&lock);
        if (handler != nullptr) {
            handler(w);
        }
        pthread_mutex_lock(&lock);
        // The item is touched after its handler returns, so its memory must outlive the call. Only
        // the running bit is cleared, since the item may have been queued or delayed again
        // meanwhile.
        w->flags &= ~K_WORK_RUNNING;
        // Wakes a k_work_cancel_delayable_sync that waits for this handler to end.
        notify_locked();
    }
    return nullptr;
}

void start_locked(struct k_work_q *q) {
    if (q->started) {
        return;
    }
    // Set before the thread exists and taken back on failure, so a later submission tries again;
    // items already linked stay in the list.
    q->started = true;
    if (q->thread.name == nullptr) {
        q->thread.name = q == &k_sys_work_q ? "sysworkq" : "workq";
    }
    pthread_t th;
    if (start_host_thread(&th, queue_thread, q) != 0) {
        printk("work: cannot start the queue thread %s\n", q->thread.name);
        q->started = false;
        return;
    }
    q->thread.host_thread = static_cast<unsigned long>(th);
}

// The item must not be in a ready list already: resetting next would cut off whatever follows it.
void append_locked(struct k_work_q *q, struct k_work *w) {
    w->next = nullptr;
    w->queue = q;
    w->flags |= K_WORK_QUEUED;
    if (q->tail != nullptr) {
        q->tail->next = w;
    } else {
        q->head = w;
    }
    q->tail = w;
    start_locked(q);
    notify_locked();
}

void remove_queued_locked(struct k_work *w) {
    struct k_work_q *q = w->queue;
    if ((w->flags & K_WORK_QUEUED) == 0 || q == nullptr) {
        return;
    }
    struct k_work *prev = nullptr;
    for (struct k_work *p = q->head; p != nullptr; prev = p, p = p->next) {
        if (p == w) {
            if (prev != nullptr) {
                prev->next = p->next;
            } else {
                q->head = p->next;
            }
            // prev is null when the item was the only one, which leaves head and tail both null.
            if (q->tail == p) {
                q->tail = prev;
            }
            break;
        }
    }
    w->next = nullptr;
    w->flags &= ~K_WORK_QUEUED;
}

void remove_delayed_locked(struct k_work_delayable *d) {
    struct k_work_q *q = d->work.queue;
    if ((d->work.flags & K_WORK_DELAYED) == 0 || q == nullptr) {
        return;
    }
    for (struct k_work_delayable **p = &q->delayed; *p != nullptr; p = &(*p)->next_delayed) {
        if (*p == d) {
            *p = d->next_delayed;
            break;
        }
    }
    d->next_delayed = nullptr;
    d->work.flags &= ~K_WORK_DELAYED;
}

// Expects an item in neither list. With a delay of 5 ticks at tick 100 the deadline is 105; a zero
// delay skips the delayed list.
void schedule_locked(struct k_work_q *q, struct k_work_delayable *d, k_timeout_t delay) {
    if (delay.ticks == 0) {
        append_locked(q, &d->work);
        return;
    }
    // Tested before the sign, because other negative counts carry an absolute tick. The item is
    // left in no list.
    if (delay.ticks == K_TICKS_FOREVER) {
        return;
    }
    uint64_t deadline = delay.ticks > 0 ? sys_clock_tick_get() + static_cast<uint64_t>(delay.ticks)
                                        : static_cast<uint64_t>(Z_TICK_ABS(delay.ticks));
    d->deadline = deadline;
    d->work.queue = q;
    d->work.flags |= K_WORK_DELAYED;
    d->next_delayed = q->delayed;
    q->delayed = d;
    start_locked(q);
    notify_locked();
}

}  // namespace

void k_work_init(struct k_work *work, k_work_handler_t handler) {
    *work = {};
    work->handler = handler;
}

// Returns 0 if the item was already queued, where it keeps its place, 1 if it was idle, and 2 if
// it is running and will run once more.
int k_work_submit_to_queue(struct k_work_q *queue, struct k_work *work) {
    pthread_mutex_lock(&lock);
    int r;
    if (work->flags & K_WORK_QUEUED) {
        r = 0;
    } else {
        r = (work->flags & K_WORK_RUNNING) ? 2 : 1;
        append_locked(queue, work);
    }
    pthread_mutex_unlock(&lock);
    return r;
}

int k_work_submit(struct k_work *work) { return k_work_submit_to_queue(&k_sys_work_q, work); }

int k_work_busy_get(const struct k_work *work) {
    pthread_mutex_lock(&lock);
    int r = static_cast<int>(work->flags & (K_WORK_RUNNING | K_WORK_QUEUED | K_WORK_DELAYED | K_WORK_CANCELING));
    pthread_mutex_unlock(&lock);
    return r;
}

// Does not wait: a nonzero result means the handler is still running.
int k_work_cancel(struct k_work *work) {
    pthread_mutex_lock(&lock);
    remove_queued_locked(work);
    int r = static_cast<int>(work->flags & K_WORK_RUNNING);
    pthread_mutex_unlock(&lock);
    return r;
}

void k_work_init_delayable(struct k_work_delayable *dwork, k_work_handler_t handler) {
    *dwork = {};
    dwork->work.handler = handler;
}

// An item already queued or delayed keeps its earlier timing, and the result is 0.
int k_work_schedule_for_queue(struct k_work_q *queue, struct k_work_delayable *dwork, k_timeout_t delay) {
    pthread_mutex_lock(&lock);
    int r = 0;
    if ((dwork->work.flags & (K_WORK_QUEUED | K_WORK_DELAYED)) == 0) {
        schedule_locked(queue, dwork, delay);
        r = 1;
    }
    pthread_mutex_unlock(&lock);
    return r;
}

int k_work_schedule(struct k_work_delayable *dwork, k_timeout_t delay) {
    return k_work_schedule_for_queue(&k_sys_work_q, dwork, delay);
}

int k_work_reschedule_for_queue(struct k_work_q *queue, struct k_work_delayable *dwork, k_timeout_t delay) {
    pthread_mutex_lock(&lock);
    int r = 1;
    if (delay.ticks == 0 && (dwork->work.flags & K_WORK_QUEUED)) {
        r = 0;
    } else {
        // Both removals use the queue stored in the item, so they must come before schedule_locked
        // stores the new one.
        remove_delayed_locked(dwork);
        remove_queued_locked(&dwork->work);
        schedule_locked(queue, dwork, delay);
    }
    pthread_mutex_unlock(&lock);
    return r;
}

int k_work_reschedule(struct k_work_delayable *dwork, k_timeout_t delay) {
    return k_work_reschedule_for_queue(&k_sys_work_q, dwork, delay);
}

int k_work_cancel_delayable(struct k_work_delayable *dwork) {
    pthread_mutex_lock(&lock);
    remove_delayed_locked(dwork);
    remove_queued_locked(&dwork->work);
    int r = static_cast<int>(dwork->work.flags & K_WORK_RUNNING);
    pthread_mutex_unlock(&lock);
    return r;
}

bool k_work_cancel_delayable_sync(struct k_work_delayable *dwork, void *) {
    pthread_mutex_lock(&lock);
    remove_delayed_locked(dwork);
    remove_queued_locked(&dwork->work);
    // Sampled before the wait, so the result tells whether the handler was running at the time of
    // the call.
    bool busy = (dwork->work.flags & K_WORK_RUNNING) != 0;
    // Waiting for itself would never end.
    if (dwork->work.queue == nullptr || self() != &dwork->work.queue->thread) {
        // The wait is repeated because the same notification also announces newly queued work.
        while (dwork->work.flags & K_WORK_RUNNING) {
            wait_locked(-1);
        }
    }
    pthread_mutex_unlock(&lock);
    return busy;
}

int k_work_delayable_busy_get(const struct k_work_delayable *dwork) { return k_work_busy_get(&dwork->work); }

void k_work_queue_init(struct k_work_q *queue) { *queue = {}; }

void k_work_queue_start(struct k_work_q *queue, k_thread_stack_t *, size_t, int prio,
                        const struct k_work_queue_config *cfg) {
    pthread_mutex_lock(&lock);
    // Priority and name are stored before the start, as start_locked fills in a default name when
    // there is none.
    queue->thread.prio = prio;
    if (cfg != nullptr && cfg->name != nullptr) {
        queue->thread.name = cfg->name;
    }
    start_locked(queue);
    pthread_mutex_unlock(&lock);
}
