// The single interpreter state: thread, vm and memory parts.
#pragma once

#include "py/obj.h"
#include "py/nlr.h"

// Memory part: the collected heap's areas and counters (defined with the heap).
struct zn_gc_area_t;
typedef struct _zn_state_mem_t {
    struct zn_gc_area_t *gc_area_head; // the first area's record lives here
    uint8_t gc_area_storage[64];       // record of the first area (layout private to the heap)
    size_t gc_alloc_amount;            // bytes to collect after (0 = only on failure)
    size_t gc_alloc_threshold;
    uint16_t gc_auto_collect_enabled;
    void *gc_last_free_area;
    size_t gc_last_free_atb_index;
    bool gc_collecting;
} zn_state_mem_t;

typedef struct _zn_state_thread_t {
    char *stack_top;
    size_t stack_limit;
    uint8_t *pystack_start;
    uint8_t *pystack_end;
    uint8_t *pystack_cur;
    uint16_t gc_lock_depth;

    // Collector roots start here (through the vm's vfs_mount_table).
    zn_obj_dict_t *dict_locals;
    zn_obj_dict_t *dict_globals;
    nlr_buf_t *nlr_top;
    nlr_jump_callback_node_t *nlr_jump_callback_top;
    volatile zn_obj_t zn_pending_exception; // written from other contexts as one word
    zn_obj_t stop_iteration_arg;
    zn_obj_t warnings_action;
} zn_state_thread_t;

typedef struct _zn_state_vm_t {
    const qstr_pool_t *last_pool;
    zn_obj_t m_tracked_head;
    zn_obj_traceback_t zn_emergency_traceback_obj;
    size_t zn_emergency_traceback_data[3];
    zn_obj_exception_t zn_emergency_exception_obj;
    zn_obj_exception_t zn_kbd_exception;
    zn_obj_exception_t zn_reload_exception;
    zn_obj_dict_t zn_loaded_modules_dict;
    zn_obj_dict_t dict_main;
    zn_obj_dict_t *zn_module_builtins_override_dict;
    zn_obj_t cwd_path;
    const char *readline_hist[8];
    zn_obj_list_t zn_sys_argv_obj;
    zn_obj_t sys_mutable[1]; // sys.path
    struct _zn_vfs_mount_t *vfs_cur;
    struct _zn_vfs_mount_t *vfs_mount_table;
    // Collector roots end here.

    char *qstr_last_chunk;
    size_t qstr_last_alloc;
    size_t qstr_last_used;
    uint8_t zn_optimise_value;
    uint8_t map_lookup_cache[128];
} zn_state_vm_t;

typedef struct _zn_state_ctx_t {
    zn_state_thread_t thread;
    zn_state_vm_t vm;
    zn_state_mem_t mem;
} zn_state_ctx_t;

extern zn_state_ctx_t zn_state_ctx;

#define ZN_STATE_VM(x) (zn_state_ctx.vm.x)
#define ZN_STATE_MEM(x) (zn_state_ctx.mem.x)
#define ZN_STATE_THREAD(x) (zn_state_ctx.thread.x)
