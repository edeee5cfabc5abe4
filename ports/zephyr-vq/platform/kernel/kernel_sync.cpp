// Events, mutexes, semaphores, message queues and poll signals, all under the kernel lock.
#include <string.h>

#include "kernel_internal.h"

using namespace zn_kernel;

namespace {

// Holds the kernel lock for a scope, so every return below releases it. The calls that can block
// share one pattern: the deadline is computed once, then the state is tested in a loop with
// wait_locked between the tests. All objects share one condition, so a wake may concern another
// object, and the fixed deadline keeps such wakes from extending the timeout.
struct Locked {
    Locked() { pthread_mutex_lock(&lock); }
    ~Locked() { pthread_mutex_unlock(&lock); }
    Locked(const Locked &) = delete;
    Locked &operator=(const Locked &) = delete;
};

}  // namespace

// ---- Events ----

void k_event_init(struct k_event *event) {
    Locked l;
    event->events = 0;
}

static uint32_t event_update(struct k_event *event, uint32_t events, uint32_t mask) {
    Locked l;
    uint32_t prev = event->events;
    // Bits inside mask take their value from events and the rest stay. With prev 0101, events 0010
    // and mask 0011 the result is 0110, and the caller gets the old 0101. Post passes its events
    // as the mask so it only sets bits, and clear passes events 0.
    __atomic_store_n(&event->events, (prev & ~mask) | (events & mask), __ATOMIC_RELEASE);
    notify_locked();
    return prev;
}

uint32_t k_event_post(struct k_event *event, uint32_t events) { return event_update(event, events, events); }

uint32_t k_event_set(struct k_event *event, uint32_t events) { return event_update(event, events, UINT32_MAX); }

uint32_t k_event_set_masked(struct k_event *event, uint32_t events, uint32_t events_mask) {
    return event_update(event, events, events_mask);
}

uint32_t k_event_clear(struct k_event *event, uint32_t events) { return event_update(event, 0, events); }

static uint32_t event_wait(struct k_event *event, uint32_t events, bool reset, k_timeout_t timeout, bool all) {
    int64_t deadline = deadline_ns(timeout);
    Locked l;
    if (reset) {
        // Clears all bits, not just those waited for, before the first test, so only events posted
        // from here on count.
        __atomic_store_n(&event->events, 0u, __ATOMIC_RELEASE);
    }
    for (;;) {
        uint32_t match = event->events & events;
        // The matched bits stay set; a caller that wants them consumed must clear them. With
        // events 0 neither form matches, so the call ends only by its timeout.
        if (all ? (match == events && events != 0) : match != 0) {
            return match;
        }
        if (timeout.ticks == 0 || !wait_locked(deadline)) {
            return 0;
        }
    }
}

uint32_t k_event_wait(struct k_event *event, uint32_t events, bool reset, k_timeout_t timeout) {
    return event_wait(event, events, reset, timeout, false);
}

uint32_t k_event_wait_all(struct k_event *event, uint32_t events, bool reset, k_timeout_t timeout) {
    return event_wait(event, events, reset, timeout, true);
}

// ---- Mutexes ----

int k_mutex_init(struct k_mutex *mutex) {
    Locked l;
    mutex->owner = nullptr;
    mutex->lock_count = 0;
    return 0;
}

int k_mutex_lock(struct k_mutex *mutex, k_timeout_t timeout) {
    struct k_thread *t = self();
    int64_t deadline = deadline_ns(timeout);
    Locked l;
    for (;;) {
        // A freed mutex is not handed to a particular waiter: whichever thread gets the kernel
        // lock first takes it, and the others wait again.
        if (mutex->lock_count == 0) {
            mutex->owner = t;
            mutex->lock_count = 1;
            return 0;
        }
        // The owner may lock again at once; three locks need three unlocks before another thread
        // gets in.
        if (mutex->owner == t) {
            mutex->lock_count++;
            return 0;
        }
        if (timeout.ticks == 0) {
            return -EBUSY;
        }
        if (!wait_locked(deadline)) {
            return -EAGAIN;
        }
    }
}

int k_mutex_unlock(struct k_mutex *mutex) {
    struct k_thread *t = self();
    Locked l;
    // Tested before the owner, so a free mutex gives -EINVAL and one held by another thread gives
    // -EPERM.
    if (mutex->lock_count == 0) {
        return -EINVAL;
    }
    if (mutex->owner != t) {
        return -EPERM;
    }
    // Inner unlocks cannot help a waiter, so only the last one notifies.
    if (--mutex->lock_count == 0) {
        mutex->owner = nullptr;
        notify_locked();
    }
    return 0;
}

// ---- Semaphores ----

int k_sem_init(struct k_sem *sem, unsigned int initial_count, unsigned int limit) {
    if (limit == 0 || initial_count > limit) {
        return -EINVAL;
    }
    Locked l;
    sem->count = initial_count;
    sem->limit = limit;
    return 0;
}

void k_sem_give(struct k_sem *sem) {
    Locked l;
    // A zero-filled semaphore counts as one without limit.
    uint32_t limit = sem->limit == 0 ? K_SEM_MAX_LIMIT : sem->limit;
    // At the limit a give is dropped: with limit 1, two gives in a row let one take through.
    if (sem->count < limit) {
        sem->count++;
        notify_locked();
    }
}

int k_sem_take(struct k_sem *sem, k_timeout_t timeout) {
    int64_t deadline = deadline_ns(timeout);
    Locked l;
    for (;;) {
        if (sem->count > 0) {
            // Every waiter is woken by a give, but each unit is taken under the lock, so one give
            // satisfies one take.
            sem->count--;
            return 0;
        }
        if (timeout.ticks == 0) {
            return -EBUSY;
        }
        if (!wait_locked(deadline)) {
            return -EAGAIN;
        }
    }
}

void k_sem_reset(struct k_sem *sem) {
    Locked l;
    sem->count = 0;
}

unsigned int k_sem_count_get(struct k_sem *sem) {
    Locked l;
    return sem->count;
}

// ---- Message queues ----

void k_msgq_init(struct k_msgq *msgq, char *buffer, size_t msg_size, uint32_t max_msgs) {
    Locked l;
    // Messages are stored in the caller's buffer, which must hold max_msgs * msg_size bytes and
    // outlive the queue's use.
    msgq->buffer_start = buffer;
    msgq->msg_size = msg_size;
    msgq->max_msgs = max_msgs;
    msgq->read_index = 0;
    msgq->used_msgs = 0;
}

int k_msgq_put(struct k_msgq *msgq, const void *data, k_timeout_t timeout) {
    int64_t deadline = deadline_ns(timeout);
    Locked l;
    for (;;) {
        if (msgq->used_msgs < msgq->max_msgs) {
            // The slot after the newest message. Both terms are below max_msgs, so one subtraction
            // is enough to wrap: with 8 slots, read_index 6 and used_msgs 3, 9 becomes slot 1.
            uint32_t slot = msgq->read_index + msgq->used_msgs;
            if (slot >= msgq->max_msgs) {
                slot -= msgq->max_msgs;
            }
            memcpy(msgq->buffer_start + static_cast<size_t>(slot) * msgq->msg_size, data, msgq->msg_size);
            msgq->used_msgs++;
            notify_locked();
            return 0;
        }
        if (timeout.ticks == 0) {
            return -ENOMSG;
        }
        if (!wait_locked(deadline)) {
            return -EAGAIN;
        }
    }
}

int k_msgq_get(struct k_msgq *msgq, void *data, k_timeout_t timeout) {
    int64_t deadline = deadline_ns(timeout);
    Locked l;
    for (;;) {
        if (msgq->used_msgs > 0) {
            memcpy(data, msgq->buffer_start + static_cast<size_t>(msgq->read_index) * msgq->msg_size,
                   msgq->msg_size);
            if (++msgq->read_index == msgq->max_msgs) {
                msgq->read_index = 0;
            }
            msgq->used_msgs--;
            // A put waiting on a full queue can now use the freed slot.
            notify_locked();
            return 0;
        }
        if (timeout.ticks == 0) {
            return -ENOMSG;
        }
        if (!wait_locked(deadline)) {
            return -EAGAIN;
        }
    }
}

int k_msgq_peek(struct k_msgq *msgq, void *data) {
    Locked l;
    if (msgq->used_msgs == 0) {
        return -ENOMSG;
    }
    // Copies the oldest message and leaves it in place, so the next get returns the same one.
    memcpy(data, msgq->buffer_start + static_cast<size_t>(msgq->read_index) * msgq->msg_size, msgq->msg_size);
    return 0;
}

void k_msgq_purge(struct k_msgq *msgq) {
    Locked l;
    msgq->read_index = 0;
    msgq->used_msgs = 0;
    // The whole queue is free now, so puts that wait for room must test again.
    notify_locked();
}

uint32_t k_msgq_num_used_get(struct k_msgq *msgq) {
    Locked l;
    return msgq->used_msgs;
}

uint32_t k_msgq_num_free_get(struct k_msgq *msgq) {
    Locked l;
    return msgq->max_msgs - msgq->used_msgs;
}

// ---- Poll signals ----

void k_poll_signal_init(struct k_poll_signal *sig) {
    Locked l;
    sig->signaled = 0;
    sig->result = 0;
}

void k_poll_signal_reset(struct k_poll_signal *sig) {
    Locked l;
    // Only the flag is cleared; the last result stays readable.
    sig->signaled = 0;
}

void k_poll_signal_check(struct k_poll_signal *sig, unsigned int *signaled, int *result) {
    // Flag and result are read under one lock, so they belong to the same raise.
    Locked l;
    *signaled = sig->signaled;
    *result = sig->result;
}

int k_poll_signal_raise(struct k_poll_signal *sig, int result) {
    Locked l;
    // Nothing is queued: a second raise before the first was checked replaces its result.
    sig->result = result;
    sig->signaled = 1;
    notify_locked();
    return 0;
}
