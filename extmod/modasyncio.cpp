// The _asyncio module: Task (a coroutine with its scheduling state) and TaskQueue (tasks ordered
// by wake-up time on the pairing heap, keys compared in the 29-bit wrap-around tick space). The
// event loop itself lives in Python and is reached through the context dict.
#include "py/builtin.h"
#include "py/objexcept.h"
#include "py/objdict.h"
#include "py/pairheap.h"
#include "py/runtime.h"
#include "shared-module/supervisor/__init__.h"

#define TICKS_PERIOD (1u << 29)
#define TICKS_HALFPERIOD (1u << 28)

struct _zn_obj_task_queue_t;

typedef struct _zn_obj_task_t {
    zn_pairheap_t pairheap; // the heap node; its first word is the object's type
    zn_obj_t coro;
    zn_obj_t data;  // None, what the task waits on, or the value/exception to deliver
    zn_obj_t state; // True running; a TaskQueue running with waiters; None done; False done and waited on
    zn_obj_t ph_key;
    struct _zn_obj_task_queue_t *queue; // the queue the task is in, or null
} zn_obj_task_t;

typedef struct _zn_obj_task_queue_t {
    zn_obj_base_t base;
    zn_obj_task_t *heap; // root task, or null
} zn_obj_task_queue_t;

extern const zn_obj_type_t task_type;
extern const zn_obj_type_t task_queue_type;

// ---- Context and ticks ----

static zn_obj_t context_get(qstr name) {
    zn_obj_t ctx = ZN_STATE_VM(asyncio_context);
    if (ctx == ZN_OBJ_NULL) {
        zn_raise_type_arg(&zn_type_KeyError, ZN_OBJ_NEW_QSTR(name));
    }
    return zn_obj_dict_get(ctx, ZN_OBJ_NEW_QSTR(name));
}

static zn_obj_t ticks_now(void) { return common_hal_supervisor_ticks_ms(); }

// key - now as a signed 29-bit difference.
static zn_int_t ticks_diff(zn_obj_t key, zn_obj_t now) {
    zn_uint_t diff = (static_cast<zn_uint_t>(ZN_OBJ_SMALL_INT_VALUE(key)) - static_cast<zn_uint_t>(ZN_OBJ_SMALL_INT_VALUE(now)) +
                      TICKS_HALFPERIOD) & (TICKS_PERIOD - 1);
    return static_cast<zn_int_t>(diff) - static_cast<zn_int_t>(TICKS_HALFPERIOD);
}

static int task_lt(zn_pairheap_t *n1, zn_pairheap_t *n2) {
    zn_obj_task_t *t1 = reinterpret_cast<zn_obj_task_t *>(n1);
    zn_obj_task_t *t2 = reinterpret_cast<zn_obj_task_t *>(n2);
    zn_uint_t diff = static_cast<zn_uint_t>(ZN_OBJ_SMALL_INT_VALUE(t1->ph_key)) - static_cast<zn_uint_t>(ZN_OBJ_SMALL_INT_VALUE(t2->ph_key));
    return (diff & TICKS_HALFPERIOD) != 0;
}

// ---- TaskQueue ----

static zn_obj_task_t *get_task(zn_obj_t obj) {
    return static_cast<zn_obj_task_t *>(ZN_OBJ_TO_PTR(zn_arg_validate_type(obj, &task_type, ZN_QSTR_task)));
}

static zn_obj_task_queue_t *get_task_queue(zn_obj_t obj) {
    return static_cast<zn_obj_task_queue_t *>(ZN_OBJ_TO_PTR(zn_arg_validate_type(obj, &task_queue_type, ZN_QSTR_self)));
}

// The queue's heap: its root task's node (the node is the task's first member).
static zn_pairheap_t *heap_of(zn_obj_task_queue_t *q) { return reinterpret_cast<zn_pairheap_t *>(q->heap); }

static void task_queue_remove_task(zn_obj_task_queue_t *q, zn_obj_task_t *task) {
    if (task->queue != q) {
        return; // not in this queue: nothing to take off
    }
    q->heap = reinterpret_cast<zn_obj_task_t *>(zn_pairheap_delete(task_lt, heap_of(q), &task->pairheap));
    task->queue = nullptr;
}

static void task_queue_push_task(zn_obj_task_queue_t *q, zn_obj_task_t *task, zn_obj_t key) {
    // A task is in one queue at a time: one still queued elsewhere is taken off first, so the
    // heaps' links stay sound whatever the Python code does.
    if (task->queue != nullptr) {
        task_queue_remove_task(task->queue, task);
    }
    task->data = zn_const_none;
    task->ph_key = key;
    q->heap = reinterpret_cast<zn_obj_task_t *>(zn_pairheap_push(task_lt, heap_of(q), &task->pairheap));
    task->queue = q;
}

static zn_obj_t task_queue_make_new(const zn_obj_type_t *type, size_t n_args, size_t n_kw, const zn_obj_t *args) {
    zn_arg_check_num(n_args, n_kw, 0, 0, false);
    zn_obj_task_queue_t *q = zn_obj_malloc<zn_obj_task_queue_t>(type);
    q->heap = nullptr;
    return ZN_OBJ_FROM_PTR(q);
}

static zn_obj_t task_queue_peek(zn_obj_t self_in) {
    zn_obj_task_queue_t *self = get_task_queue(self_in);
    return self->heap == nullptr ? zn_const_none : ZN_OBJ_FROM_PTR(self->heap);
}
static ZN_DEFINE_CONST_FUN_OBJ_1(task_queue_peek_obj, task_queue_peek);

static zn_obj_t task_queue_push(size_t n_args, const zn_obj_t *args) {
    zn_obj_task_queue_t *self = get_task_queue(args[0]);
    zn_obj_task_t *task = get_task(args[1]);
    zn_obj_t key = n_args > 2 ? args[2] : ticks_now();
    if (!zn_obj_is_small_int(key)) {
        zn_raise_TypeError_int_conversion(key);
    }
    task_queue_push_task(self, task, key);
    return zn_const_none;
}
static ZN_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(task_queue_push_obj, 2, 3, task_queue_push);

static zn_obj_t task_queue_pop(zn_obj_t self_in) {
    zn_obj_task_queue_t *self = get_task_queue(self_in);
    zn_obj_task_t *head = self->heap;
    if (head == nullptr) {
        zn_raise_IndexError(ZN_ERROR_TEXT("empty heap"));
    }
    task_queue_remove_task(self, head);
    return ZN_OBJ_FROM_PTR(head);
}
static ZN_DEFINE_CONST_FUN_OBJ_1(task_queue_pop_obj, task_queue_pop);

static zn_obj_t task_queue_remove(zn_obj_t self_in, zn_obj_t task_in) {
    task_queue_remove_task(get_task_queue(self_in), get_task(task_in));
    return zn_const_none;
}
static ZN_DEFINE_CONST_FUN_OBJ_2(task_queue_remove_obj, task_queue_remove);

static const zn_rom_map_elem_t task_queue_locals_dict_table[] = {
    {ZN_ROM_QSTR(ZN_QSTR_peek), ZN_ROM_PTR(&task_queue_peek_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_push), ZN_ROM_PTR(&task_queue_push_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_pop), ZN_ROM_PTR(&task_queue_pop_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_remove), ZN_ROM_PTR(&task_queue_remove_obj)},
};
static ZN_DEFINE_CONST_DICT(task_queue_locals_dict, task_queue_locals_dict_table);

ZN_DEFINE_CONST_OBJ_TYPE(task_queue_type, ZN_QSTR_TaskQueue, ZN_TYPE_FLAG_NONE, make_new, task_queue_make_new, locals_dict,
                         &task_queue_locals_dict);

// ---- Task ----

static zn_obj_t task_make_new(const zn_obj_type_t *type, size_t n_args, size_t n_kw, const zn_obj_t *args) {
    zn_arg_check_num(n_args, n_kw, 1, 2, false);
    zn_obj_task_t *self = zn_obj_malloc<zn_obj_task_t>(type);
    zn_pairheap_init_node(task_lt, &self->pairheap);
    self->coro = args[0];
    self->data = zn_const_none;
    self->state = zn_const_true;
    self->ph_key = ZN_OBJ_NEW_SMALL_INT(0);
    self->queue = nullptr;
    if (n_args == 2) {
        ZN_STATE_VM(asyncio_context) = args[1];
    }
    return ZN_OBJ_FROM_PTR(self);
}

static bool task_is_done(const zn_obj_task_t *self) { return self->state == zn_const_none || self->state == zn_const_false; }

static zn_obj_t task_done(zn_obj_t self_in) { return zn_obj_new_bool(task_is_done(get_task(self_in))); }
static ZN_DEFINE_CONST_FUN_OBJ_1(task_done_obj, task_done);

static bool is_task(zn_obj_t obj) {
    return zn_obj_is_obj(obj) && obj != ZN_OBJ_NULL &&
           zn_obj_is_subclass_fast(ZN_OBJ_FROM_PTR(zn_obj_get_type(obj)), ZN_OBJ_FROM_PTR(&task_type));
}

static zn_obj_t task_cancel(zn_obj_t self_in) {
    zn_obj_task_t *self = get_task(self_in);
    if (task_is_done(self)) {
        return zn_const_false;
    }
    if (context_get(ZN_QSTR_cur_task) == self_in) {
        zn_raise_RuntimeError(ZN_ERROR_TEXT("can't cancel self"));
    }
    // The task that is really waiting: the end of a chain of tasks waiting on tasks.
    while (is_task(self->data)) {
        self = static_cast<zn_obj_task_t *>(ZN_OBJ_TO_PTR(self->data));
    }
    zn_obj_t task_queue = context_get(ZN_QSTR__task_queue);
    zn_obj_t dest[3];
    zn_load_method_maybe(self->data, ZN_QSTR_remove, dest);
    if (dest[0] != ZN_OBJ_NULL) {
        // Waiting on a queue of its own: taken off it and made runnable now.
        dest[2] = ZN_OBJ_FROM_PTR(self);
        zn_call_method_n_kw(1, 0, dest);
        task_queue_push_task(get_task_queue(task_queue), self, ticks_now());
    } else if (ticks_diff(self->ph_key, ticks_now()) > 0) {
        // Sleeping: woken now rather than at its time.
        task_queue_push_task(get_task_queue(task_queue), self, ticks_now());
    }
    self->data = context_get(ZN_QSTR_CancelledError);
    return zn_const_true;
}
static ZN_DEFINE_CONST_FUN_OBJ_1(task_cancel_obj, task_cancel);

static void task_attr(zn_obj_t self_in, qstr attr, zn_obj_t *dest) {
    zn_obj_task_t *self = static_cast<zn_obj_task_t *>(ZN_OBJ_TO_PTR(self_in));
    if (dest[0] == ZN_OBJ_NULL) {
        switch (attr) {
            case ZN_QSTR_coro: dest[0] = self->coro; return;
            case ZN_QSTR_data: dest[0] = self->data; return;
            case ZN_QSTR_state: dest[0] = self->state; return;
            case ZN_QSTR_ph_key: dest[0] = self->ph_key; return;
            default: dest[1] = ZN_OBJ_SENTINEL; return; // methods: the locals dict
        }
    }
    if (attr != ZN_QSTR_data && attr != ZN_QSTR_state) {
        return;
    }
    if (dest[1] != ZN_OBJ_NULL) {
        (attr == ZN_QSTR_data ? self->data : self->state) = dest[1];
    }
    dest[0] = ZN_OBJ_NULL; // stored, or a delete that is ignored
}

static zn_obj_t task_getiter(zn_obj_t self_in, zn_obj_iter_buf_t *iter_buf) {
    zn_obj_task_t *self = get_task(self_in);
    if (task_is_done(self)) {
        self->state = zn_const_false; // done, and now waited on
    } else if (self->state == zn_const_true) {
        self->state = task_queue_make_new(&task_queue_type, 0, 0, nullptr);
    } else if (!zn_obj_is_type(self->state, &task_queue_type)) {
        zn_raise_RuntimeError(ZN_ERROR_TEXT("can't wait"));
    }
    return self_in;
}

static zn_obj_t task_iternext(zn_obj_t self_in) {
    zn_obj_task_t *self = get_task(self_in);
    if (task_is_done(self)) {
        if (self->data == zn_const_none) {
            return ZN_OBJ_NULL; // StopIteration without a value
        }
        nlr_raise(zn_make_raise_obj(self->data)); // the stored exception, or StopIteration with the result
    }
    if (!zn_obj_is_type(self->state, &task_queue_type)) {
        zn_raise_RuntimeError(ZN_ERROR_TEXT("can't wait"));
    }
    // The current task waits in this task's queue until it is done.
    zn_obj_t cur = context_get(ZN_QSTR_cur_task);
    zn_obj_task_t *cur_task = get_task(cur);
    task_queue_push_task(get_task_queue(self->state), cur_task, ticks_now());
    cur_task->data = self_in;
    return zn_const_none;
}

// __await__: the task is its own iterator (awaiting it runs the getiter step).
static zn_obj_t task_await(zn_obj_t self_in) { return task_getiter(self_in, nullptr); }
static ZN_DEFINE_CONST_FUN_OBJ_1(task_await_obj, task_await);

static const zn_getiter_iternext_custom_t task_getiter_iternext = {task_getiter, task_iternext};

static const zn_rom_map_elem_t task_locals_dict_table[] = {
    {ZN_ROM_QSTR(ZN_QSTR_done), ZN_ROM_PTR(&task_done_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_cancel), ZN_ROM_PTR(&task_cancel_obj)},
    {ZN_ROM_QSTR(ZN_QSTR___await__), ZN_ROM_PTR(&task_await_obj)},
};
static ZN_DEFINE_CONST_DICT(task_locals_dict, task_locals_dict_table);

ZN_DEFINE_CONST_OBJ_TYPE(task_type, ZN_QSTR_Task, ZN_TYPE_FLAG_ITER_PAIR, make_new, task_make_new, attr, task_attr, iter_custom,
                         &task_getiter_iternext, locals_dict, &task_locals_dict);

static const zn_rom_map_elem_t zn_module_asyncio_globals_table[] = {
    {ZN_ROM_QSTR(ZN_QSTR___name__), ZN_ROM_QSTR(ZN_QSTR__asyncio)},
    {ZN_ROM_QSTR(ZN_QSTR_TaskQueue), ZN_ROM_PTR(&task_queue_type)},
    {ZN_ROM_QSTR(ZN_QSTR_Task), ZN_ROM_PTR(&task_type)},
};
static ZN_DEFINE_CONST_DICT(zn_module_asyncio_globals, zn_module_asyncio_globals_table);

const zn_obj_module_t zn_module_asyncio = {{&zn_type_module}, const_cast<zn_obj_dict_t *>(&zn_module_asyncio_globals)};
