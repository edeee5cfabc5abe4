// The queue of background callbacks. Every queue manipulation happens inside the nested critical
// section; callbacks themselves run with interrupts enabled on the main thread.
#include "supervisor/shared/background_callback.h"

#include "py/gc.h"
#include "supervisor/port.h"

#if __has_include("vq_critical_section.h")
#include "vq_critical_section.h"
#else
void common_hal_mcu_disable_interrupts(void);
void common_hal_mcu_enable_interrupts(void);
#endif

background_callback_t *volatile background_callback_queue_head;
// This file's short name for the queue head.
static background_callback_t *volatile &callback_head = background_callback_queue_head;
static background_callback_t *volatile callback_tail;
static volatile int background_prevention_count;

void background_callback_add_core(background_callback_t *cb) {
    common_hal_mcu_disable_interrupts();
    if (cb->prev != nullptr || callback_head == cb) {
        common_hal_mcu_enable_interrupts();
        return;
    }
    cb->next = nullptr;
    cb->prev = callback_tail;
    if (callback_tail != nullptr) {
        callback_tail->next = cb;
    } else {
        callback_head = cb;
    }
    callback_tail = cb;
    common_hal_mcu_enable_interrupts();
    port_wake_main_task();
}

void background_callback_add(background_callback_t *cb, background_callback_fun fun, void *data) {
    // A queued record keeps its place; it then runs with the new fun and data.
    common_hal_mcu_disable_interrupts();
    cb->fun = fun;
    cb->data = data;
    common_hal_mcu_enable_interrupts();
    background_callback_add_core(cb);
}

void background_callback_run_all(void) {
    port_background_task();
    if (callback_head == nullptr) {
        return;
    }
    common_hal_mcu_disable_interrupts();
    if (background_prevention_count != 0) {
        common_hal_mcu_enable_interrupts();
        return;
    }
    background_prevention_count = 1;
    background_callback_t *cb = callback_head;
    callback_head = nullptr;
    callback_tail = nullptr;
    while (cb != nullptr) {
        background_callback_t *next = cb->next;
        cb->next = nullptr;
        cb->prev = nullptr;
        background_callback_fun fun = cb->fun;
        void *data = cb->data;
        common_hal_mcu_enable_interrupts();
        // The record may be queued again (even by fun itself): it then waits for the next call.
        if (fun != nullptr) {
            fun(data);
        }
        common_hal_mcu_disable_interrupts();
        cb = next;
    }
    background_prevention_count = background_prevention_count - 1;
    common_hal_mcu_enable_interrupts();
}

void background_callback_reset(void) {
    common_hal_mcu_disable_interrupts();
    background_callback_t *cb = callback_head;
    background_callback_t *new_head = nullptr;
    background_callback_t *new_tail = nullptr;
    while (cb != nullptr) {
        background_callback_t *next = cb->next;
        cb->next = nullptr;
        cb->prev = nullptr;
        if (!gc_ptr_on_heap(cb) && !gc_ptr_on_heap(cb->data)) {
            cb->prev = new_tail;
            if (new_tail != nullptr) {
                new_tail->next = cb;
            } else {
                new_head = cb;
            }
            new_tail = cb;
        }
        cb = next;
    }
    callback_head = new_head;
    callback_tail = new_tail;
    background_prevention_count = 0;
    common_hal_mcu_enable_interrupts();
}

void background_callback_gc_collect(void) {
    // Only the data is a root: the records themselves live outside the collected heap or are
    // kept alive by their owners.
    common_hal_mcu_disable_interrupts();
    for (background_callback_t *cb = callback_head; cb != nullptr; cb = cb->next) {
        gc_collect_ptr(cb->data);
    }
    common_hal_mcu_enable_interrupts();
}
