// The select module: waiting until streams are ready, by asking each one through the stream
// protocol's POLL request in a loop that runs the background callbacks (there is no
// interrupt-driven notification).
#include "extmod/vfs.h"
#include "py/builtin.h"
#include "py/objlist.h"
#include "py/objtuple.h"
#include "py/runtime.h"
#include "py/stream.h"
#include "supervisor/shared/background_callback.h"
#include "supervisor/shared/tick.h"

// Offers two ways to wait on streams: a single call that builds a temporary set from three lists,
// and a poll object that keeps its set between calls. Both store one record per object in a map
// and share one wait loop, which writes each stream's answer into the record's revents. The
// results are then read back from those records, so a scan for ready objects has to follow a wait.
// The iterating form also keeps its place in the poll object, and a new wait starts that iteration
// over.
#define POLL_FLAG_ONE_SHOT (1)
// The largest unsigned value serves as the marker, so real timeouts have to stay below it;
// poll_timeout_ms caps them for that reason.
#define POLL_WAIT_FOREVER (static_cast<zn_uint_t>(-1))

// One registered object (collected heap).
typedef struct _poll_obj_t {
    zn_obj_t obj;
    // Taken from the stream protocol once, at registration, so a pass over the set needs no
    // protocol lookup per object.
    zn_uint_t (*ioctl)(zn_obj_t obj, zn_uint_t request, uintptr_t arg, int *errcode);
    // The mask passed to the ioctl on each pass. Zero keeps the object registered while asking it
    // about no events.
    zn_uint_t events;
    // Answer of the latest pass, where 0 means not ready. It is overwritten by every successful
    // ask, and the result scans read it afterwards.
    zn_uint_t revents;
} poll_obj_t;

// Outlives single calls, so registrations persist from one wait to the next. The fields after the
// set belong to the iteration that ipoll starts and poll_iternext advances.
typedef struct _zn_obj_poll_t {
    zn_obj_base_t base;
    zn_map_t poll_set; // object -> its poll_obj_t
    // Ready objects still to be handed out; 0 means there is no iteration in progress.
    short iter_cnt;
    // Slot of the map table where the next search begins, not a count of results.
    short iter_idx;
    int flags;
    // Created by the first ipoll and reused for each result, so iterating allocates no new tuple
    // per step. A caller that keeps a result must copy its items before taking the next one.
    zn_obj_tuple_t *ret_tuple;
} zn_obj_poll_t;

// Adds obj with events, or ors/replaces its mask when it is registered already.
static void poll_set_add(zn_map_t *set, zn_obj_t obj, zn_uint_t events, bool or_mask) {
    // Done before the map is touched: an object that is refused here raises and leaves no
    // half-filled entry in the set.
    const zn_stream_p_t *stream_p = zn_get_stream_raise(obj, ZN_STREAM_OP_IOCTL);
    zn_map_elem_t *elem = zn_map_lookup(set, obj, ZN_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    // A null value marks an entry the lookup has just added. An object seen before keeps its
    // record, and only the mask changes.
    if (elem->value == ZN_OBJ_NULL) {
        poll_obj_t *p = m_new_obj(poll_obj_t);
        p->obj = obj;
        p->ioctl = stream_p->ioctl;
        p->events = events;
        p->revents = 0;
        elem->value = ZN_OBJ_FROM_PTR(p);
    } else {
        poll_obj_t *p = static_cast<poll_obj_t *>(ZN_OBJ_TO_PTR(elem->value));
        // select merges: an object in both the read and the write list ends up with one record
        // carrying both bits. register replaces, so a second call sets the mask afresh.
        p->events = or_mask ? (p->events | events) : events;
    }
}

static poll_obj_t *poll_set_slot(zn_map_t *set, size_t i) {
    // The bound is tested here as well as in the callers' loops, because the table may have
    // changed size since the caller last compared its index.
    if (i >= set->alloc || !zn_map_slot_is_filled(set, i)) {
        return nullptr;
    }
    return static_cast<poll_obj_t *>(ZN_OBJ_TO_PTR(set->table[i].value));
}

// One pass over the set: every object's revents is asked anew. rwx_num (or null) counts the
// ready objects per select category.
static size_t poll_set_poll_once(zn_map_t *set, size_t *rwx_num) {
    size_t n_ready = 0;
    // The table is looked up again for every slot: nothing is kept across an ioctl.
    for (size_t i = 0; i < set->alloc; i++) {
        poll_obj_t *p = poll_set_slot(set, i);
        if (p == nullptr) {
            continue;
        }
        int errcode = 0;
        zn_uint_t ret = p->ioctl(p->obj, ZN_STREAM_POLL, p->events, &errcode);
        if (ret == ZN_STREAM_ERROR) {
            // One failing stream ends the whole pass with its error code; objects in later slots
            // are not asked and keep their earlier revents.
            zn_raise_OSError(errcode);
        }
        p->revents = ret;
        if (ret == 0) {
            continue;
        }
        // An object counts once here however many bits it reports, though it may add to several
        // categories below: read plus hang-up raises rwx_num[0] and rwx_num[2].
        n_ready++;
        if (rwx_num != nullptr) {
            if (ret & ZN_STREAM_POLL_RD) {
                rwx_num[0]++;
            }
            if (ret & ZN_STREAM_POLL_WR) {
                rwx_num[1]++;
            }
            if (ret & ~static_cast<zn_uint_t>(ZN_STREAM_POLL_RD | ZN_STREAM_POLL_WR)) {
                rwx_num[2]++;
            }
        }
    }
    return n_ready;
}

// Asks first and looks at the clock afterwards, so a timeout of 0 still makes one full pass.
// Another pass follows only when nothing was ready, which is why the rwx_num counts never add up
// over several passes.
static size_t poll_set_poll_until_ready_or_timeout(zn_map_t *set, size_t *rwx_num, zn_uint_t timeout) {
    uint32_t start = supervisor_ticks_ms32();
    zn_handle_pending(ZN_HANDLE_PENDING_CALLBACKS_AND_EXCEPTIONS);
    for (;;) {
        size_t n_ready = poll_set_poll_once(set, rwx_num);
        // Unsigned subtraction stays right when the tick counter wraps: a start of 0xFFFFFFF0 and
        // a present value of 0x10 give 32 ms.
        uint32_t elapsed = supervisor_ticks_ms32() - start;
        if (zn_hal_is_interrupted()) {
            // A Ctrl-C (or another pending exception) ends the wait from inside it.
            zn_handle_pending(ZN_HANDLE_PENDING_CALLBACKS_AND_EXCEPTIONS);
            return n_ready;
        }
        if (n_ready > 0 || (timeout != POLL_WAIT_FOREVER && elapsed >= timeout)) {
            return n_ready;
        }
        if (timeout == POLL_WAIT_FOREVER) {
            zn_event_wait_indefinite();
        } else {
            // The test above has ensured elapsed < timeout, so this cannot underflow. With a
            // timeout of 100 and 30 ms gone it waits at most for the remaining 70, and waking
            // early merely leads to another pass.
            zn_event_wait_ms(timeout - elapsed);
        }
    }
}

// A timeout argument: missing, None or negative waits for ever; scale turns it into milliseconds.
static zn_uint_t poll_timeout_ms(size_t n_args, const zn_obj_t *args, size_t index, zn_float_t scale) {
    if (n_args <= index || args[index] == zn_const_none) {
        return POLL_WAIT_FOREVER;
    }
    // With a scale of 1000, 0.25 becomes 250 ms. With a scale of 1, 0.5 is later truncated to 0,
    // which means a single pass without waiting.
    zn_float_t t = zn_obj_get_float(args[index]) * scale;
    if (t < 0) {
        return POLL_WAIT_FOREVER;
    }
    // Truncated, and held below the "for ever" value.
    return t >= static_cast<zn_float_t>(0xFFFFFFF0u) ? 0xFFFFFFF0u : static_cast<zn_uint_t>(t);
}

static void select_add_list(zn_map_t *set, zn_obj_t list, zn_uint_t events) {
    size_t n;
    zn_obj_t *items;
    zn_obj_get_array(list, &n, &items);
    for (size_t i = 0; i < n; i++) {
        // The list may not change meanwhile: nothing here calls Python.
        poll_set_add(set, items[i], events, true);
    }
}

// select(rlist, wlist, xlist[, timeout]).
static zn_obj_t select_select(size_t n_args, const zn_obj_t *args) {
    zn_uint_t timeout = poll_timeout_ms(n_args, args, 3, 1000);
    zn_map_t set;
    zn_map_init(&set, 0);
    select_add_list(&set, args[0], ZN_STREAM_POLL_RD);
    select_add_list(&set, args[1], ZN_STREAM_POLL_WR);
    select_add_list(&set, args[2], ZN_STREAM_POLL_ERR | ZN_STREAM_POLL_HUP);
    size_t rwx_num[3] = {0, 0, 0};
    poll_set_poll_until_ready_or_timeout(&set, rwx_num, timeout);
    zn_obj_t lists[3] = {zn_obj_new_list(0, nullptr), zn_obj_new_list(0, nullptr), zn_obj_new_list(0, nullptr)};
    for (size_t i = 0; i < set.alloc; i++) {
        poll_obj_t *p = poll_set_slot(&set, i);
        if (p == nullptr) {
            continue;
        }
        background_callback_run_all();
        if (p->revents & ZN_STREAM_POLL_RD) {
            zn_obj_list_append(lists[0], p->obj);
        }
        if (p->revents & ZN_STREAM_POLL_WR) {
            zn_obj_list_append(lists[1], p->obj);
        }
        // Tests for any bit besides read and write, so an object passed only in the first list
        // also lands here when its stream reports an error or hang-up.
        if (p->revents & ~static_cast<zn_uint_t>(ZN_STREAM_POLL_RD | ZN_STREAM_POLL_WR)) {
            zn_obj_list_append(lists[2], p->obj);
        }
    }
    zn_map_deinit(&set);
    return zn_obj_new_tuple(3, lists);
}
static ZN_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(select_select_obj, 3, 4, select_select);

// ---- poll objects ----

extern const zn_obj_type_t zn_type_poll;

// The type check must come before the cast, since the methods take self as an ordinary argument.
static zn_obj_poll_t *get_poll(zn_obj_t self_in) {
    return static_cast<zn_obj_poll_t *>(ZN_OBJ_TO_PTR(zn_arg_validate_type(self_in, &zn_type_poll, ZN_QSTR_self)));
}

static zn_obj_t poll_register(size_t n_args, const zn_obj_t *args) {
    zn_obj_poll_t *self = get_poll(args[0]);
    zn_uint_t events = ZN_STREAM_POLL_RD | ZN_STREAM_POLL_WR;
    if (n_args > 2) {
        events = static_cast<zn_uint_t>(zn_obj_get_int_truncated(args[2]));
    }
    poll_set_add(&self->poll_set, args[1], events, false);
    return zn_const_none;
}
static ZN_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(poll_register_obj, 2, 3, poll_register);

static zn_obj_t poll_unregister(zn_obj_t self_in, zn_obj_t obj) {
    zn_obj_poll_t *self = get_poll(self_in);
    // The lookup's result is ignored, so removing an object that is not registered does nothing,
    // whereas modify raises ENOENT for one.
    zn_map_lookup(&self->poll_set, obj, ZN_MAP_LOOKUP_REMOVE_IF_FOUND);
    return zn_const_none;
}
static ZN_DEFINE_CONST_FUN_OBJ_2(poll_unregister_obj, poll_unregister);

static zn_obj_t poll_modify(zn_obj_t self_in, zn_obj_t obj, zn_obj_t eventmask) {
    zn_obj_poll_t *self = get_poll(self_in);
    zn_map_elem_t *elem = zn_map_lookup(&self->poll_set, obj, ZN_MAP_LOOKUP);
    if (elem == nullptr) {
        zn_raise_OSError(ZN_ENOENT);
    }
    static_cast<poll_obj_t *>(ZN_OBJ_TO_PTR(elem->value))->events = static_cast<zn_uint_t>(zn_obj_get_int_truncated(eventmask));
    return zn_const_none;
}
static ZN_DEFINE_CONST_FUN_OBJ_3(poll_modify_obj, poll_modify);

// Polls with the timeout (milliseconds) at args[index]; the number of ready objects.
static size_t poll_poll_internal(zn_obj_poll_t *self, size_t n_args, const zn_obj_t *args) {
    return poll_set_poll_until_ready_or_timeout(&self->poll_set, nullptr, poll_timeout_ms(n_args, args, 1, 1));
}

static zn_obj_t poll_poll(size_t n_args, const zn_obj_t *args) {
    zn_obj_poll_t *self = get_poll(args[0]);
    size_t n_ready = poll_poll_internal(self, n_args, args);
    zn_obj_t list = zn_obj_new_list(0, nullptr);
    // n_ready doubles as a countdown, ending the scan once the last ready object has been found;
    // after a timeout it is 0 and the list stays empty.
    for (size_t i = 0; n_ready > 0 && i < self->poll_set.alloc; i++) {
        poll_obj_t *p = poll_set_slot(&self->poll_set, i);
        if (p == nullptr || p->revents == 0) {
            continue;
        }
        zn_obj_t pair[2] = {p->obj, zn_obj_new_int_from_uint(p->revents)};
        zn_obj_list_append(list, zn_obj_new_tuple(2, pair));
        n_ready--;
    }
    return list;
}
static ZN_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(poll_poll_obj, 1, 2, poll_poll);

static zn_obj_t poll_ipoll(size_t n_args, const zn_obj_t *args) {
    zn_obj_poll_t *self = get_poll(args[0]);
    if (self->ret_tuple == nullptr) {
        zn_obj_t pair[2] = {zn_const_none, zn_const_none};
        self->ret_tuple = static_cast<zn_obj_tuple_t *>(ZN_OBJ_TO_PTR(zn_obj_new_tuple(2, pair)));
    }
    size_t n_ready = poll_poll_internal(self, n_args, args);
    // Clamped to what the short counter can hold, so a larger count cannot turn negative.
    self->iter_cnt = static_cast<short>(n_ready > 0x7fff ? 0x7fff : n_ready);
    self->iter_idx = 0;
    self->flags = n_args > 2 ? static_cast<int>(zn_obj_get_int(args[2])) : 0;
    // The poll object is its own iterator, so two iterations over the same object share one
    // position.
    return args[0];
}
static ZN_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(poll_ipoll_obj, 1, 3, poll_ipoll);

// Hands out the ready objects counted by the last ipoll, from where the last one was found.
static zn_obj_t poll_iternext(zn_obj_t self_in) {
    zn_obj_poll_t *self = get_poll(self_in);
    // Also covers an object on which ipoll was never called: the count is still 0, so the null
    // ret_tuple is not reached.
    if (self->iter_cnt == 0) {
        return ZN_OBJ_NULL;
    }
    for (size_t i = static_cast<size_t>(self->iter_idx); i < self->poll_set.alloc; i++) {
        poll_obj_t *p = poll_set_slot(&self->poll_set, i);
        if (p == nullptr || p->revents == 0) {
            continue;
        }
        self->iter_cnt--;
        // Resumes just past this slot. With ready objects in slots 1 and 3, the first call leaves
        // count 1 and index 2, the second leaves 0 and 4, and the third returns at once.
        self->iter_idx = static_cast<short>(i + 1);
        if (self->flags & POLL_FLAG_ONE_SHOT) {
            // Disarms the object after it has been reported once; later passes ask it with an
            // empty mask until modify or register sets a new one. revents is left alone because it
            // is still needed for this result.
            p->events = 0;
        }
        self->ret_tuple->items[0] = p->obj;
        self->ret_tuple->items[1] = zn_obj_new_int_from_uint(p->revents);
        return ZN_OBJ_FROM_PTR(self->ret_tuple);
    }
    // Fewer ready entries than counted (the set changed): the iteration ends here.
    self->iter_cnt = 0;
    return ZN_OBJ_NULL;
}

static const zn_rom_map_elem_t poll_locals_dict_table[] = {
    {ZN_ROM_QSTR(ZN_QSTR_ipoll), ZN_ROM_PTR(&poll_ipoll_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_modify), ZN_ROM_PTR(&poll_modify_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_poll), ZN_ROM_PTR(&poll_poll_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_register), ZN_ROM_PTR(&poll_register_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_unregister), ZN_ROM_PTR(&poll_unregister_obj)},
};
static ZN_DEFINE_CONST_DICT(poll_locals_dict, poll_locals_dict_table);

ZN_DEFINE_CONST_OBJ_TYPE(zn_type_poll, ZN_QSTR_poll, ZN_TYPE_FLAG_ITER_NEXT, iternext, poll_iternext, locals_dict, &poll_locals_dict);

static zn_obj_t select_poll(void) {
    zn_obj_poll_t *poll = zn_obj_malloc<zn_obj_poll_t>(&zn_type_poll);
    zn_map_init(&poll->poll_set, 0);
    poll->iter_cnt = 0;
    poll->iter_idx = 0;
    poll->flags = 0;
    // Left null so that a program using only poll never pays for the tuple.
    poll->ret_tuple = nullptr;
    return ZN_OBJ_FROM_PTR(poll);
}
static ZN_DEFINE_CONST_FUN_OBJ_0(select_poll_obj, select_poll);

static const zn_rom_map_elem_t zn_module_select_globals_table[] = {
    {ZN_ROM_QSTR(ZN_QSTR___name__), ZN_ROM_QSTR(ZN_QSTR_select)},
    {ZN_ROM_QSTR(ZN_QSTR_select), ZN_ROM_PTR(&select_select_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_poll), ZN_ROM_PTR(&select_poll_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_POLLIN), ZN_ROM_INT(ZN_STREAM_POLL_RD)},
    {ZN_ROM_QSTR(ZN_QSTR_POLLOUT), ZN_ROM_INT(ZN_STREAM_POLL_WR)},
    {ZN_ROM_QSTR(ZN_QSTR_POLLERR), ZN_ROM_INT(ZN_STREAM_POLL_ERR)},
    {ZN_ROM_QSTR(ZN_QSTR_POLLHUP), ZN_ROM_INT(ZN_STREAM_POLL_HUP)},
};
static ZN_DEFINE_CONST_DICT(zn_module_select_globals, zn_module_select_globals_table);

const zn_obj_module_t zn_module_select = {{&zn_type_module}, const_cast<zn_obj_dict_t *>(&zn_module_select_globals)};
