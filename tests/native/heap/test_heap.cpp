// The collected heap: block sizing, first fit, marking from every kind of root, finalisers,
// growth from the port heap and release of empty areas, resizing and the heap lock.
#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <random>
#include <vector>

#include "core_fakes.h"
#include "py/gc.h"
#include "py/misc.h"
#include "py/state.h"
#include "supervisor/shared/safe_mode.h"

namespace {

constexpr size_t kHeapSize = 8192;
alignas(16) uint8_t heap_mem[kHeapSize];
// Precise roots for the tests: the live part of the Python stack is scanned word by word.
alignas(16) void *pystack_roots[8192];
size_t n_roots;

void root(void *p) {
    pystack_roots[n_roots++] = p;
    ZN_STATE_THREAD(pystack_cur) = reinterpret_cast<uint8_t *>(&pystack_roots[n_roots]);
}
void truncate_roots(size_t n) {
    n_roots = n;
    ZN_STATE_THREAD(pystack_cur) = reinterpret_cast<uint8_t *>(&pystack_roots[n_roots]);
}

// A collection with exactly the interpreter state and Python stack as roots (no machine stack).
void precise_collect() {
    gc_collect_start();
    gc_collect_end();
}

size_t area_count() {
    size_t n = 0;
    for (zn_state_mem_area_t *a = &zn_state_ctx.mem.area; a != nullptr; a = a->next) {
        n++;
    }
    return n;
}

bool is_live(void *p) {
    return gc_nbytes(p) != 0;
}

char *thread_stack_top() {
    pthread_attr_t attr;
    void *addr;
    size_t size;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstack(&attr, &addr, &size);
    pthread_attr_destroy(&attr);
    return static_cast<char *>(addr) + size;
}

// Overwrites dead stack below the caller, so stale copies of pointers do not act as roots.
ZN_NOINLINE void scrub_stack() {
    volatile char junk[16384];
    for (size_t i = 0; i < sizeof(junk); i++) {
        junk[i] = 0;
    }
}

class Heap : public ::testing::Test {
protected:
    void SetUp() override {
        memset(&zn_state_ctx, 0, sizeof(zn_state_ctx));
        fake_port_largest = 65536;
        fake_port_live = 0;
        fake_del_hook = nullptr;
        fake_protected_exceptions = 0;
        fake_reset_raise();
        zn_stack_set_top(thread_stack_top());
        n_roots = 0;
        ZN_STATE_THREAD(pystack_start) = reinterpret_cast<uint8_t *>(pystack_roots);
        ZN_STATE_THREAD(pystack_end) = reinterpret_cast<uint8_t *>(pystack_roots + 8192);
        ZN_STATE_THREAD(pystack_cur) = ZN_STATE_THREAD(pystack_start);
        gc_init(heap_mem, heap_mem + kHeapSize);
    }
    void TearDown() override {
        gc_deinit();
        EXPECT_FALSE(gc_alloc_possible());
        EXPECT_EQ(fake_port_live, 0) << "added areas go back to the port heap";
    }
};

TEST_F(Heap, LayoutOfTheFirstArea) {
    zn_state_mem_area_t &a = zn_state_ctx.mem.area;
    // ((8192 - 1) * 8) / 528 = 124 ATB bytes, 496 blocks; the pool ends at the area's end.
    EXPECT_EQ(a.gc_alloc_table_byte_len, 124u);
    EXPECT_EQ(a.gc_pool_end, heap_mem + kHeapSize);
    EXPECT_EQ(a.gc_pool_start, heap_mem + kHeapSize - 124 * 64);
    EXPECT_EQ(a.gc_finaliser_table_start, heap_mem + 125);
    EXPECT_EQ(a.gc_collect_table_start, heap_mem + 125 + 62);
    EXPECT_TRUE(gc_alloc_possible());
    gc_info_t info;
    gc_info(&info);
    EXPECT_EQ(info.total, 124u * 64);
    EXPECT_EQ(info.used, 0u);
    EXPECT_EQ(info.max_free, 496u);
    EXPECT_EQ(info.max_new_split, 65536u);
}

TEST_F(Heap, TablesNeverOverlapThePool) {
    // Odd ATB lengths need one byte more than the estimate; every length must still fit.
    alignas(16) static uint8_t mem[2048];
    for (size_t len = 40; len < 2000; len++) {
        memset(&zn_state_ctx.mem.area, 0, sizeof(zn_state_ctx.mem.area));
        gc_init(mem, mem + len);
        zn_state_mem_area_t &a = zn_state_ctx.mem.area;
        if (a.gc_pool_start == nullptr) {
            continue;
        }
        size_t ftb = (4 * a.gc_alloc_table_byte_len + 7) / 8;
        ASSERT_LE(a.gc_collect_table_start + ftb, a.gc_pool_start) << "length " << len;
        ASSERT_EQ(reinterpret_cast<uintptr_t>(a.gc_pool_start) % 16, 0u);
    }
    gc_init(heap_mem, heap_mem + kHeapSize);
}

TEST_F(Heap, BlockSizing) {
    EXPECT_EQ(gc_alloc(0, 0), nullptr);
    EXPECT_EQ(m_malloc(0), nullptr) << "0 bytes: null without raising";
    EXPECT_EQ(fake_last_raise.count, 0);
    struct {
        size_t bytes, nbytes;
    } cases[] = {{1, 16}, {15, 16}, {16, 16}, {17, 32}, {32, 32}, {33, 48}, {1000, 1008}};
    for (auto &c : cases) {
        void *p = m_malloc(c.bytes);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(gc_nbytes(p), c.nbytes) << c.bytes;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
        m_free(p);
    }
    EXPECT_EQ(gc_alloc(SIZE_MAX, 0), nullptr) << "a size whose block count wraps is refused";
}

TEST_F(Heap, MemoryIsZeroedAndFirstFitFillsHoles) {
    std::vector<uint8_t *> v;
    for (int i = 0; i < 10; i++) {
        uint8_t *p = static_cast<uint8_t *>(m_malloc(32));
        memset(p, 0xAB, 32);
        v.push_back(p);
    }
    for (size_t i = 1; i < v.size(); i++) {
        EXPECT_EQ(v[i], v[i - 1] + 32) << "consecutive allocations are adjacent";
    }
    m_free(v[2]);
    m_free(v[6]);
    m_free(v[7]);
    // A 3-block request skips the 2-block hole and takes the first hole big enough (6+7).
    uint8_t *big = static_cast<uint8_t *>(m_malloc(48));
    EXPECT_EQ(big, v[6]);
    for (int i = 0; i < 48; i++) {
        ASSERT_EQ(big[i], 0) << "fresh memory is zeroed";
    }
    // A 2-block request now fits the first hole.
    EXPECT_EQ(m_malloc(32), v[2]);
    // A single block fits the leftover block of the 6+7 hole.
    EXPECT_EQ(m_malloc(16), v[7] + 16);
}

TEST_F(Heap, FragmentThenCollect) {
    // Objects of 1, 2 and 3 blocks, every other one rooted.
    std::vector<void *> all;
    for (int i = 0; i < 90; i++) {
        void *p = m_malloc(16 * (1 + i % 3));
        all.push_back(p);
        if (i % 2 == 0) {
            root(p);
        }
    }
    gc_info_t before;
    gc_info(&before);
    precise_collect();
    for (int i = 0; i < 90; i++) {
        EXPECT_EQ(is_live(all[i]), i % 2 == 0) << i;
    }
    gc_info_t after;
    gc_info(&after);
    EXPECT_EQ(before.used, 90u / 3 * (16 + 32 + 48));
    EXPECT_EQ(after.used, 45u / 3 * (16 + 32 + 48));
    EXPECT_EQ(after.num_1block, 15u);
    EXPECT_EQ(after.num_2block, 15u);
    EXPECT_EQ(after.max_block, 3u);
    // The hole left by object 1 (2 blocks) is the first fit for 2 blocks.
    EXPECT_EQ(m_malloc(32), all[1]);
    // Everything unrooted goes at the next collection.
    truncate_roots(0);
    precise_collect();
    gc_info(&after);
    EXPECT_EQ(after.used, 0u);
    EXPECT_EQ(after.max_free, 496u);
}

// Large objects (whole table words of tails) among small ones: a collection frees exactly the
// unreachable ones, keeps every reachable one whole, and then frees the rest.
TEST_F(Heap, SweepFreesLargeDeadObjectsWholeAndKeepsLiveOnes) {
    std::vector<uint8_t *> objs;
    size_t live_blocks = 0;
    size_t total = 0;
    auto add = [&](size_t n) {
        auto *p = static_cast<uint8_t *>(gc_alloc(n * 16, GC_ALLOC_FLAG_DO_NOT_SCAN));
        ASSERT_NE(p, nullptr);
        memset(p, static_cast<int>(n), n * 16);
        objs.push_back(p);
        total += n;
        if (objs.size() % 2 == 0) {
            root(p);
            live_blocks += n;
        }
    };
    for (size_t n = 1; total + n <= 400; n = n % 67 + 13) {
        add(n);
    }
    if (objs.size() % 2 == 0) {
        add(1);
    }
    add(496 - total); // the last object, reachable, runs to the area's end
    ASSERT_GE(objs.size(), 8u);
    precise_collect();
    gc_info_t info;
    gc_info(&info);
    EXPECT_EQ(info.used, live_blocks * 16);
    for (size_t i = 0; i < objs.size(); i++) {
        size_t n = i % 2 == 1 ? gc_nbytes(objs[i]) / 16 : 0;
        EXPECT_EQ(is_live(objs[i]), i % 2 == 1) << i;
        for (size_t k = 0; k < n * 16; k++) {
            ASSERT_EQ(objs[i][k], static_cast<uint8_t>(n)) << i;
        }
    }
    truncate_roots(0);
    precise_collect();
    gc_info(&info);
    EXPECT_EQ(info.used, 0u);
    EXPECT_EQ(info.max_free, 496u);
}

TEST_F(Heap, TracesThroughScannedObjectsOnly) {
    void **a = static_cast<void **>(m_malloc(16));
    void **b = static_cast<void **>(m_malloc(32));
    void *c = m_malloc(16);
    uint8_t *raw = static_cast<uint8_t *>(m_malloc_without_collect(16)); // not scanned
    void *d = m_malloc(16);
    void *interior = m_malloc(64);
    a[0] = b;
    b[3] = c;             // last word of a two-block object
    a[1] = raw;
    memcpy(raw, &d, sizeof(d)); // a pointer inside an unscanned block is not a reference
    a[2] = static_cast<uint8_t *>(interior) + 16; // interior pointers do not keep objects
    root(a);
    precise_collect();
    EXPECT_TRUE(is_live(a));
    EXPECT_TRUE(is_live(b));
    EXPECT_TRUE(is_live(c));
    EXPECT_TRUE(is_live(raw));
    EXPECT_FALSE(is_live(d));
    EXPECT_FALSE(is_live(interior));
}

TEST_F(Heap, MarkStackOverflowStillMarksEverything) {
    // A wide node: 150 children, each with its own grandchild, and a deep chain of 200.
    void **wide = static_cast<void **>(m_malloc(150 * sizeof(void *)));
    std::vector<void *> grand;
    for (int i = 0; i < 150; i++) {
        void **child = static_cast<void **>(m_malloc(16));
        child[0] = m_malloc(16);
        grand.push_back(child[0]);
        wide[i] = child;
    }
    void **chain = static_cast<void **>(m_malloc(16));
    void **cur = chain;
    std::vector<void *> links;
    for (int i = 0; i < 200; i++) {
        cur[0] = m_malloc(16);
        cur = static_cast<void **>(cur[0]);
        links.push_back(cur);
    }
    root(wide);
    root(chain);
    precise_collect();
    for (void *g : grand) {
        ASSERT_TRUE(is_live(g));
    }
    for (void *l : links) {
        ASSERT_TRUE(is_live(l));
    }
    EXPECT_EQ(zn_state_ctx.mem.gc_stack_overflow, 0);
}

TEST_F(Heap, InterpreterStateWordsAreRoots) {
    void *p = m_malloc(16);
    void *q = m_malloc(16);
    void *r = m_malloc(16);
    zn_state_ctx.thread.dict_locals = static_cast<zn_obj_dict_t *>(p);
    zn_state_ctx.vm.vfs_mount_table = static_cast<struct _zn_vfs_mount_t *>(q);
    zn_state_ctx.vm.qstr_last_chunk = static_cast<char *>(r); // marked by the supervisor only
    precise_collect();
    EXPECT_TRUE(is_live(p));
    EXPECT_TRUE(is_live(q));
    EXPECT_FALSE(is_live(r));
    zn_state_ctx.vm.qstr_last_chunk = static_cast<char *>(m_malloc(16));
    void *chunk = zn_state_ctx.vm.qstr_last_chunk;
    gc_collect();
    EXPECT_TRUE(is_live(chunk)) << "gc_collect marks the interned-string chunk";
    zn_state_ctx.thread.dict_locals = nullptr;
    zn_state_ctx.vm.vfs_mount_table = nullptr;
    zn_state_ctx.vm.qstr_last_chunk = nullptr;
}

TEST_F(Heap, PythonStackLivePartIsARoot) {
    void *below = m_malloc(16);
    void *above = m_malloc(16);
    root(below);
    pystack_roots[n_roots] = above; // past pystack_cur: not live
    precise_collect();
    EXPECT_TRUE(is_live(below));
    EXPECT_FALSE(is_live(above));
}

// Allocates two objects, keeps only XOR-disguised copies of their addresses in memory and runs
// the supervisor's collection with one of them held in ebx alone.
ZN_NOINLINE void collect_with_register_root(uintptr_t *kept, uintptr_t *dropped) {
    constexpr uintptr_t K = 0x5A5A5A50u;
    *kept = reinterpret_cast<uintptr_t>(m_malloc(16)) ^ K;
    *dropped = reinterpret_cast<uintptr_t>(m_malloc(16)) ^ K;
    scrub_stack();
    uintptr_t disguised = *kept;
    asm volatile(
        "xorl $0x5A5A5A50, %%ebx\n"
        "movl %%esp, %%esi\n"
        "andl $-16, %%esp\n"
        "call %P[fn]\n"
        "movl %%esi, %%esp\n"
        "xorl %%ebx, %%ebx\n"
        : "+b"(disguised)
        : [fn] "i"(&gc_collect)
        : "eax", "ecx", "edx", "esi", "memory", "cc", "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6",
          "xmm7");
    *kept ^= K;
    *dropped ^= K;
}

TEST_F(Heap, RegisterAndMachineStackRootsSurviveTheSupervisorCollection) {
    uintptr_t kept, dropped;
    collect_with_register_root(&kept, &dropped);
    EXPECT_TRUE(is_live(reinterpret_cast<void *>(kept))) << "held only in ebx during the collection";
    EXPECT_FALSE(is_live(reinterpret_cast<void *>(dropped)));
    // A pointer in a local of this frame (on the machine stack) keeps its object.
    void *volatile on_stack = m_malloc(16);
    gc_collect();
    EXPECT_TRUE(is_live(on_stack));
}

// ---- Finalisers ----

std::vector<zn_obj_t> finalised;
bool finaliser_allocates;
void record_del(zn_obj_t self) {
    finalised.push_back(self);
    if (finaliser_allocates) {
        fake_reset_raise();
        m_malloc(16); // raises: the heap is locked while finalisers run
    }
}

TEST_F(Heap, FinaliserRunsOnceAtSweepAndCannotAllocate) {
    finalised.clear();
    finaliser_allocates = true;
    fake_del_hook = record_del;
    auto *dies = static_cast<zn_obj_base_t *>(m_malloc_with_finaliser(16));
    dies->type = &fake_type_with_del;
    auto *lives = static_cast<zn_obj_base_t *>(m_malloc_with_finaliser(16));
    lives->type = &fake_type_with_del;
    auto *untyped = static_cast<zn_obj_base_t *>(m_malloc_with_finaliser(16)); // type still 0
    auto *no_del = static_cast<zn_obj_base_t *>(m_malloc_with_finaliser(16));
    no_del->type = &fake_type_plain;
    auto *no_flag = static_cast<zn_obj_base_t *>(m_malloc(16)); // allocated without the flag
    no_flag->type = &fake_type_with_del;
    root(lives);
    precise_collect();
    ASSERT_EQ(finalised.size(), 1u);
    EXPECT_EQ(finalised[0], static_cast<zn_obj_t>(dies));
    EXPECT_EQ(fake_last_raise.type, &zn_type_MemoryError);
    EXPECT_EQ(fake_last_raise.msg, ZN_ERROR_TEXT("memory allocation failed, heap is locked"));
    EXPECT_EQ(fake_protected_exceptions, 1) << "the finaliser's exception is caught and the sweep goes on";
    EXPECT_FALSE(is_live(dies));
    EXPECT_FALSE(is_live(untyped));
    EXPECT_FALSE(is_live(no_del));
    EXPECT_FALSE(is_live(no_flag));
    EXPECT_FALSE(gc_is_locked()) << "the lock is released after the sweep";
    // Collecting again finalises nothing more; the live object is finalised at deinit.
    precise_collect();
    EXPECT_EQ(finalised.size(), 1u);
    finaliser_allocates = false;
    gc_deinit();
    ASSERT_EQ(finalised.size(), 2u);
    EXPECT_EQ(finalised[1], static_cast<zn_obj_t>(lives));
    gc_init(heap_mem, heap_mem + kHeapSize);
}

TEST_F(Heap, FinaliserFlagFollowsAMovedObject) {
    finalised.clear();
    finaliser_allocates = false;
    fake_del_hook = record_del;
    auto *obj = static_cast<zn_obj_base_t *>(m_malloc_with_finaliser(16));
    obj->type = &fake_type_with_del;
    void *blocker = m_malloc(16);
    root(blocker);
    auto *moved = static_cast<zn_obj_base_t *>(m_realloc(obj, 64));
    ASSERT_NE(moved, obj);
    EXPECT_EQ(moved->type, &fake_type_with_del);
    EXPECT_FALSE(is_live(obj));
    precise_collect();
    ASSERT_EQ(finalised.size(), 1u);
    EXPECT_EQ(finalised[0], static_cast<zn_obj_t>(moved));
}

// ---- Heap lock and failures ----

TEST_F(Heap, LockedHeapRefusesAllocationAndFree) {
    void *p = m_malloc(16);
    gc_lock();
    EXPECT_TRUE(gc_is_locked());
    EXPECT_EQ(gc_alloc(16, 0), nullptr);
    EXPECT_EQ(gc_realloc(p, 64, true), nullptr);
    gc_free(p);
    EXPECT_TRUE(is_live(p)) << "frees are ignored under the lock";
    EXPECT_TRUE(raises([] { m_malloc(16); }));
    EXPECT_EQ(fake_last_raise.msg, ZN_ERROR_TEXT("memory allocation failed, heap is locked"));
    gc_unlock();
    EXPECT_FALSE(gc_is_locked());
    gc_free(p);
    EXPECT_FALSE(is_live(p));
}

TEST_F(Heap, ExhaustionRaisesWithTheByteCount) {
    fake_port_largest = 0;
    // Keep everything alive so that collections free nothing.
    while (void *p = m_malloc_maybe(48)) {
        root(p);
    }
    EXPECT_EQ(m_malloc_maybe(100), nullptr);
    EXPECT_TRUE(raises([] { m_malloc(100); }));
    EXPECT_EQ(fake_last_raise.type, &zn_type_MemoryError);
    EXPECT_EQ(fake_last_raise.msg, ZN_ERROR_TEXT("memory allocation failed, allocating %u bytes"));
    EXPECT_EQ(fake_last_raise.arg, 100u);
    EXPECT_EQ(area_count(), 1u);
}

TEST_F(Heap, AllocationWithNoHeapResetsIntoSafeMode) {
    gc_deinit();
    EXPECT_EXIT(gc_alloc(16, 0), ::testing::ExitedWithCode(70 + SAFE_MODE_GC_ALLOC_OUTSIDE_VM), "safe mode 3");
    gc_init(heap_mem, heap_mem + kHeapSize);
}

// ---- Growth and release of areas ----

TEST_F(Heap, ComputeHeapSizeHoldsTheBlocks) {
    EXPECT_EQ(gc_compute_heap_size(1), 128u);
    EXPECT_EQ(gc_compute_heap_size(496), 8240u);
    for (size_t n = 1; n < 1200; n += 7) {
        size_t size = gc_compute_heap_size(n);
        ASSERT_EQ(size % 16, 0u);
        alignas(16) static uint8_t mem[20000];
        std::vector<uint8_t> save(reinterpret_cast<uint8_t *>(&zn_state_ctx.mem),
                                  reinterpret_cast<uint8_t *>(&zn_state_ctx.mem) + sizeof(zn_state_ctx.mem));
        zn_state_mem_area_t *a = reinterpret_cast<zn_state_mem_area_t *>(mem);
        ASSERT_TRUE(gc_add(mem, mem + size));
        ASSERT_GE(a->gc_alloc_table_byte_len * 4, n) << n;
        memcpy(&zn_state_ctx.mem, save.data(), save.size());
    }
    EXPECT_GT(gc_compute_heap_size(SIZE_MAX), 0u) << "no wrap-around for huge counts";
}

TEST_F(Heap, GrowsByTheHeapSoFarBoundedByTheLargestFreeBlock) {
    // Fill the first area with live single blocks.
    for (int i = 0; i < 496; i++) {
        root(m_malloc(16));
    }
    EXPECT_EQ(area_count(), 1u);
    void *p = m_malloc(16);
    root(p);
    ASSERT_EQ(area_count(), 2u);
    EXPECT_EQ(fake_port_last_size, gc_compute_heap_size(496)) << "as large as the heap so far";
    EXPECT_TRUE(gc_ptr_on_heap(p));
    EXPECT_EQ(gc_get_ptr_area(p), zn_state_ctx.mem.area.next);
    // Fill the second area too; the next growth is bounded by the port heap's largest block.
    while (zn_state_ctx.mem.area.next->next == nullptr) {
        fake_port_largest = 3000;
        root(m_malloc(16));
    }
    EXPECT_EQ(area_count(), 3u);
    EXPECT_EQ(fake_port_last_size, 3000u);
    // A request larger than the largest free block fails without adding an area.
    fake_port_largest = 1000;
    EXPECT_EQ(m_malloc_maybe(4000), nullptr);
    EXPECT_EQ(area_count(), 3u);
    // A large request grows by its own size when that exceeds the heap so far.
    fake_port_largest = 65536;
    void *big = m_malloc(40000);
    EXPECT_EQ(fake_port_last_size, gc_compute_heap_size(2500));
    EXPECT_EQ(area_count(), 4u);
    root(big);
}

TEST_F(Heap, EmptiedAreasGoBackAndUsedOnesStay) {
    for (int i = 0; i < 496; i++) {
        root(m_malloc(16));
    }
    size_t first_area_roots = n_roots;
    void *second_first = m_malloc(16); // the added area's first block
    root(second_first);
    void *second_other = m_malloc(16);
    root(second_other);
    ASSERT_EQ(area_count(), 2u);
    ASSERT_EQ(gc_get_ptr_area(second_first), zn_state_ctx.mem.area.next);
    EXPECT_EQ(fake_port_live, 1);
    // Drop only the second object: the area still holds one object at its first block.
    truncate_roots(first_area_roots + 1);
    precise_collect();
    EXPECT_EQ(area_count(), 2u);
    EXPECT_TRUE(is_live(second_first));
    // Drop the last one: the area goes back to the port heap.
    truncate_roots(first_area_roots);
    precise_collect();
    EXPECT_EQ(area_count(), 1u);
    EXPECT_EQ(fake_port_live, 0);
    EXPECT_FALSE(gc_ptr_on_heap(second_first));
    EXPECT_EQ(zn_state_ctx.mem.area_pool_max, heap_mem + kHeapSize);
}

// ---- Resizing ----

TEST_F(Heap, ReallocInPlaceShrinkAndMove) {
    uint8_t *p = static_cast<uint8_t *>(m_malloc(64));
    memset(p, 0x11, 64);
    uint8_t *after = static_cast<uint8_t *>(m_malloc(16));
    // Shrinking keeps the pointer and frees the tail.
    EXPECT_EQ(gc_realloc(p, 20, false), p);
    EXPECT_EQ(gc_nbytes(p), 32u);
    // Growing back into the freed blocks works in place, and the new part is zeroed.
    EXPECT_EQ(gc_realloc(p, 64, false), p);
    EXPECT_EQ(gc_nbytes(p), 64u);
    EXPECT_EQ(p[16], 0x11);
    EXPECT_EQ(p[40], 0);
    // Same block count: same pointer.
    EXPECT_EQ(gc_realloc(p, 50, false), p);
    // No room after it: without move null and the object is unchanged.
    EXPECT_EQ(gc_realloc(p, 80, false), nullptr);
    EXPECT_EQ(gc_nbytes(p), 64u);
    EXPECT_EQ(p[0], 0x11);
    // With move: a new place, contents copied, old freed.
    uint8_t *q = static_cast<uint8_t *>(gc_realloc(p, 80, true));
    ASSERT_NE(q, nullptr);
    EXPECT_NE(q, p);
    EXPECT_EQ(q[0], 0x11);
    EXPECT_EQ(q[16], 0x11);
    EXPECT_EQ(q[63], 0) << "the part zeroed by the in-place growth moves along";
    EXPECT_FALSE(is_live(p));
    EXPECT_TRUE(is_live(after));
    // Null allocates, zero frees.
    void *n = gc_realloc(nullptr, 16, false);
    EXPECT_TRUE(is_live(n));
    EXPECT_EQ(gc_realloc(n, 0, true), nullptr);
    EXPECT_FALSE(is_live(n));
    EXPECT_EQ(m_realloc(q, 0), nullptr);
    EXPECT_EQ(fake_last_raise.count, 0);
}

TEST_F(Heap, FreeIgnoresWhatIsNotAnObjectStart) {
    uint8_t *p = static_cast<uint8_t *>(m_malloc(48));
    m_free(nullptr);
    m_free(p + 16); // a tail block
    m_free(p + 4);  // unaligned
    static int outside;
    m_free(&outside);
    EXPECT_EQ(gc_nbytes(p), 48u);
}

void nested_collect_and_free(zn_obj_t self) {
    finalised.push_back(self);
    gc_collect(); // a collection asked for inside a collection does nothing
    m_free(static_cast<void **>(static_cast<void *>(self))[1]); // frees are honoured
}

TEST_F(Heap, FinaliserMayFreeButNotCollect) {
    finalised.clear();
    fake_del_hook = nested_collect_and_free;
    auto **obj = static_cast<void **>(m_malloc_with_finaliser(16));
    obj[0] = const_cast<zn_obj_type_t *>(&fake_type_with_del);
    void *owned = m_malloc(32);
    obj[1] = owned;
    void *other = m_malloc(16);
    root(other);
    root(owned); // kept alive by a root, freed by the finaliser all the same
    precise_collect();
    ASSERT_EQ(finalised.size(), 1u);
    EXPECT_FALSE(is_live(owned));
    EXPECT_TRUE(is_live(other));
    EXPECT_FALSE(gc_is_locked());
}

// Random allocation, freeing, resizing and collection against a model: live objects keep their
// contents, never overlap and always have at least the size asked for.
TEST_F(Heap, RandomOperationsKeepObjectsIntact) {
    struct slot_t {
        uint8_t *p;
        size_t size;
        uint8_t tag;
    };
    constexpr size_t kSlots = 300;
    std::vector<slot_t> slots(kSlots, slot_t{nullptr, 0, 0});
    std::mt19937 rng(1234);
    auto sync_roots = [&] {
        truncate_roots(0);
        for (auto &s : slots) {
            root(s.p);
        }
    };
    auto check = [&](int step) {
        std::vector<std::pair<uint8_t *, size_t>> live;
        for (auto &s : slots) {
            if (s.p == nullptr) {
                continue;
            }
            ASSERT_GE(gc_nbytes(s.p), s.size) << "step " << step;
            for (size_t i = 0; i < s.size; i++) {
                ASSERT_EQ(s.p[i], static_cast<uint8_t>(s.tag + i)) << "step " << step;
            }
            live.push_back({s.p, gc_nbytes(s.p)});
        }
        std::sort(live.begin(), live.end());
        for (size_t i = 1; i < live.size(); i++) {
            ASSERT_LE(live[i - 1].first + live[i - 1].second, live[i].first) << "overlap at step " << step;
        }
    };
    for (int step = 0; step < 6000; step++) {
        slot_t &s = slots[rng() % kSlots];
        unsigned op = rng() % 10;
        if (op < 5 && s.p == nullptr) {
            s.size = 1 + rng() % (rng() % 8 == 0 ? 600 : 60);
            s.p = static_cast<uint8_t *>(m_malloc_maybe(s.size));
            if (s.p == nullptr) {
                s.size = 0;
                continue;
            }
            s.tag = static_cast<uint8_t>(rng());
            for (size_t i = 0; i < s.size; i++) {
                s.p[i] = static_cast<uint8_t>(s.tag + i);
            }
        } else if (op < 7 && s.p != nullptr) {
            m_free(s.p);
            s = slot_t{nullptr, 0, 0};
        } else if (op < 9 && s.p != nullptr) {
            size_t n = 1 + rng() % 200;
            sync_roots();
            uint8_t *q = static_cast<uint8_t *>(gc_realloc(s.p, n, rng() % 2));
            if (q != nullptr) {
                for (size_t i = s.size; i < n; i++) {
                    q[i] = static_cast<uint8_t>(s.tag + i);
                }
                s.p = q;
                s.size = n;
            }
        } else {
            sync_roots();
            precise_collect();
        }
        sync_roots();
        if (step % 50 == 0) {
            check(step);
        }
    }
    check(-1);
    truncate_roots(0);
}

// The block a first-fit scan from the area's hint finds for n blocks, or null (one area only).
void *first_fit_reference(size_t n) {
    const zn_state_mem_area_t &a = zn_state_ctx.mem.area;
    size_t nblocks = a.gc_alloc_table_byte_len * 4;
    size_t run = 0;
    for (size_t b = a.gc_last_free_atb_index * 4; b < nblocks; b++) {
        unsigned e = (a.gc_alloc_table_start[b / 4] >> (2 * (b & 3))) & 3;
        run = e == 0 ? run + 1 : 0;
        if (run == n) {
            return a.gc_pool_start + (b + 1 - n) * 16;
        }
    }
    return nullptr;
}

// The same over every area, from the search area on, each from its own hint.
void *first_fit_reference_all_areas(size_t n) {
    for (const zn_state_mem_area_t *a = zn_state_ctx.mem.gc_last_free_area; a != nullptr; a = a->next) {
        size_t nblocks = a->gc_alloc_table_byte_len * 4;
        size_t run = 0;
        for (size_t b = a->gc_last_free_atb_index * 4; b < nblocks; b++) {
            unsigned e = (a->gc_alloc_table_start[b / 4] >> (2 * (b & 3))) & 3;
            run = e == 0 ? run + 1 : 0;
            if (run == n) {
                return a->gc_pool_start + (b + 1 - n) * 16;
            }
        }
    }
    return nullptr;
}

// Requests of sizes drawn from every search path in turn, with frees, shrinking reallocations
// and collections: each answer must be the first fit a full scan finds (over one area, or over
// every area when the heap may grow), however much of the scan what earlier requests learnt
// lets later ones skip.
void first_fit_mix(bool grow, unsigned seed) {
    constexpr size_t kSlots = 120;
    std::vector<void *> slots(kSlots, nullptr);
    std::mt19937 rng(seed);
    auto sync_roots = [&] {
        truncate_roots(0);
        for (void *p : slots) {
            root(p);
        }
    };
    for (int step = 0; step < 20000; step++) {
        void *&s = slots[rng() % kSlots];
        unsigned op = rng() % 10;
        if (op < 5 && s == nullptr) {
            // One and two blocks each have their own search path, and so do long runs (from
            // 31 blocks): all are drawn often, and so are counts either side of 16.
            unsigned kind = rng() % 5;
            size_t n = kind == 0 ? 1 : kind == 1 ? 2 : kind == 4 ? 25 + rng() % 40 : 2 + rng() % 19;
            void *want = grow ? first_fit_reference_all_areas(n) : first_fit_reference(n);
            s = gc_alloc(n * 16, 0);
            if (want != nullptr) {
                ASSERT_EQ(s, want) << "step " << step << ", " << n << " blocks";
            }
        } else if (op < 8 && s != nullptr) {
            gc_free(s);
            s = nullptr;
        } else if (op < 9 && s != nullptr) {
            size_t have = gc_nbytes(s) / 16;
            if (have > 1) {
                ASSERT_EQ(gc_realloc(s, (1 + rng() % (have - 1)) * 16, false), s);
            }
        } else {
            sync_roots();
            precise_collect();
        }
        sync_roots();
    }
    truncate_roots(0);
}

// For each size: holes one block too small are passed over; then a shrink, a free and a
// collection each open a fitting hole before the place that earlier searches of that size
// reached, and the next request of that size takes it. Every answer also equals a full scan.
TEST_F(Heap, FirstFitOfEachSizeAfterShrinksFreesAndCollections) {
    fake_port_largest = 0; // one area, so nothing but the holes can take a request
    for (size_t n : {2, 3, 5, 8, 13, 16, 17, 24, 31, 40}) {
        SCOPED_TRACE(n);
        gc_deinit();
        gc_init(heap_mem, heap_mem + kHeapSize);
        truncate_roots(0);
        auto alloc = [&](size_t blocks) {
            void *want = first_fit_reference(blocks);
            void *p = gc_alloc(blocks * 16, 0);
            EXPECT_EQ(p, want) << blocks << " blocks";
            root(p);
            return static_cast<uint8_t *>(p);
        };
        size_t m = std::min<size_t>(9, (470 - 6 * n) / (n - 1)) | 1; // odd: the last one stays
        ASSERT_GE(m, 5u);
        std::vector<uint8_t *> a;
        for (size_t i = 0; i < m; i++) {
            a.push_back(alloc(n - 1));
        }
        for (size_t i = 1; i < m; i += 2) {
            gc_free(a[i]);
        }
        uint8_t *end = a[m - 1] + (n - 1) * 16;
        EXPECT_EQ(alloc(n), end) << "holes one block too small are passed over";
        EXPECT_EQ(alloc(n), end + n * 16);
        uint8_t *z = alloc(2 * n);
        uint8_t *w = alloc(n + 1);
        EXPECT_EQ(alloc(n), w + (n + 1) * 16);
        ASSERT_EQ(gc_realloc(z, 16, false), z);
        EXPECT_EQ(alloc(n), z + 16) << "a shrink opens a hole before where the last search ended";
        gc_free(a[2]);
        EXPECT_EQ(alloc(n), a[1]) << "so does a free";
        // Searches of this size reach past the last of the first objects; a collection that
        // keeps only it and w opens a hole wholly before that point.
        while (alloc(n) < a[m - 1]) {
        }
        truncate_roots(0);
        root(a[m - 1]);
        root(w);
        precise_collect();
        EXPECT_EQ(alloc(n), a[0]) << "a collection forgets what the searches learnt";
    }
}

// Over several areas: each area keeps what its own searches learnt, a free in an earlier area
// sends the next search back there, and frees in a later area open holes the search finds.
TEST_F(Heap, FirstFitOverSeveralAreasAfterFrees) {
    constexpr size_t n = 6;
    auto alloc = [&](size_t blocks) {
        void *want = first_fit_reference_all_areas(blocks);
        void *p = gc_alloc(blocks * 16, 0);
        if (want != nullptr) {
            EXPECT_EQ(p, want) << blocks << " blocks";
        }
        root(p);
        return static_cast<uint8_t *>(p);
    };
    zn_state_mem_area_t *first = &zn_state_ctx.mem.area;
    std::vector<uint8_t *> a; // objects of n - 1 blocks in the first area
    for (uint8_t *p = alloc(n - 1); gc_get_ptr_area(p) == first; p = alloc(n - 1)) {
        a.push_back(p);
    }
    ASSERT_NE(first->next, nullptr) << "the heap grew";
    ASSERT_GE(a.size(), 9u);
    for (size_t i = 1; i + 1 < a.size(); i += 2) {
        gc_free(a[i]);
    }
    std::vector<uint8_t *> later;
    for (int i = 0; i < 4; i++) {
        later.push_back(alloc(n));
        EXPECT_NE(gc_get_ptr_area(later.back()), first) << "the first area's holes are too small";
    }
    gc_free(a[4]);
    EXPECT_EQ(alloc(n), a[3]) << "a free in the first area sends the search back there";
    EXPECT_EQ(alloc(n), a[3] + n * 16) << "the rest of that hole";
    gc_free(later[1]);
    EXPECT_EQ(alloc(n), later[1]) << "a free in a later area opens a hole there";
    uint8_t *next = alloc(n);
    EXPECT_EQ(next, later[3] + n * 16);
    truncate_roots(0);
}

TEST_F(Heap, RepeatedLargeRequestsTakeExactlyTheFirstFit) {
    fake_port_largest = 0; // one area, so the reference scan sees everything
    first_fit_mix(false, 99);
}

TEST_F(Heap, RequestsOverSeveralAreasTakeExactlyTheFirstFit) {
    first_fit_mix(true, 7);
    EXPECT_NE(zn_state_ctx.mem.area.next, nullptr); // the heap did grow
}

TEST_F(Heap, SweepAllRunsEveryFinaliser) {
    finalised.clear();
    finaliser_allocates = false;
    fake_del_hook = record_del;
    for (int i = 0; i < 5; i++) {
        auto *o = static_cast<zn_obj_base_t *>(m_malloc_with_finaliser(32));
        o->type = &fake_type_with_del;
        root(o);
    }
    gc_sweep_all();
    EXPECT_EQ(finalised.size(), 5u);
    gc_info_t info;
    gc_info(&info);
    EXPECT_EQ(info.used, 0u);
}

} // namespace
