// Background callbacks: work handed to the main thread from any context (interrupts, Bluetooth
// threads, work queues) and run from the VM and every waiting loop.
#pragma once

#include "py/misc.h"

typedef void (*background_callback_fun)(void *data);

// Owned by its user (static, or inside a longer-lived object). Queued when prev is set or it is
// the queue's head; a record is in the queue at most once.
typedef struct background_callback {
    background_callback_fun fun;
    void *data;
    struct background_callback *next;
    struct background_callback *prev;
} background_callback_t;

// Store fun and data, then queue the record (any context).
void background_callback_add(background_callback_t *cb, background_callback_fun fun, void *data);
// Queue the record unless it is already queued; wakes the main thread (any context).
void background_callback_add_core(background_callback_t *cb);
// Run everything queued so far (main thread only; a nested call returns at once).
void background_callback_run_all(void);
// After a program run: drop records that lie on the collected heap or whose data does.
void background_callback_reset(void);
// Mark the data of every queued record as a collector root.
void background_callback_gc_collect(void);
// The head of the queue (null when empty). Read directly by background_callback_pending, which
// the VM calls at every jump, method call and return: the poll is one load and one compare.
extern background_callback_t *volatile background_callback_queue_head;

// True when something is queued (the idle wait checks it before sleeping).
static inline bool background_callback_pending(void) { return background_callback_queue_head != nullptr; }
