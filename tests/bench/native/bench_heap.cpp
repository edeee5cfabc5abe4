// Collected-heap benchmark: small-object allocation rate (with the collections it causes) and
// the time of a full collection, on a heap that starts at the default 8192 bytes and grows.
// Not a test: it prints figures only.
#include <stdio.h>
#include <time.h>

#include "core_fakes.h"
#include "py/gc.h"
#include "py/state.h"

namespace {

alignas(16) uint8_t heap_mem[8192];
alignas(16) void *roots[4096];

double now_s() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

char *stack_top;

void setup() {
    memset(&zn_state_ctx, 0, sizeof(zn_state_ctx));
    // The machine stack is scanned from the collection up to main's frame, as the firmware
    // scans its interpreter thread's stack.
    zn_stack_set_top(stack_top);
    ZN_STATE_THREAD(pystack_start) = reinterpret_cast<uint8_t *>(roots);
    ZN_STATE_THREAD(pystack_end) = reinterpret_cast<uint8_t *>(roots + 4096);
    ZN_STATE_THREAD(pystack_cur) = ZN_STATE_THREAD(pystack_start);
    fake_port_largest = 65536;
    gc_init(heap_mem, heap_mem + sizeof(heap_mem));
}

void set_live_roots(size_t n) {
    ZN_STATE_THREAD(pystack_cur) = reinterpret_cast<uint8_t *>(&roots[n]);
}

size_t heap_total() {
    gc_info_t info;
    gc_info(&info);
    return info.total;
}

} // namespace

int main() {
    stack_top = static_cast<char *>(__builtin_frame_address(0));
    setup();

    // 1. Allocation into a fresh heap until it is full (no collection): the raw first-fit path.
    {
        const int rounds = 2000;
        size_t count = 0;
        double t0 = now_s();
        for (int r = 0; r < rounds; r++) {
            zn_state_ctx.mem.gc_auto_collect_enabled = 0;
            fake_port_largest = 0;
            while (gc_alloc(16, 0) != nullptr) {
                count++;
            }
            gc_sweep_all();
        }
        double t = now_s() - t0;
        printf("fill 8192-byte heap with 16-byte objects: %.1f M allocations/s (incl. sweep)\n", count / t / 1e6);
        zn_state_ctx.mem.gc_auto_collect_enabled = 1;
        fake_port_largest = 65536;
    }

    // 2. Steady state: mixed 16/32/48-byte objects, 256 of them live at any time (a ring of
    //    roots), the rest garbage; collections and growth happen as the program would see them.
    {
        const size_t n = 5000000;
        const size_t live = 256;
        set_live_roots(live);
        double t0 = now_s();
        for (size_t i = 0; i < n; i++) {
            roots[i % live] = m_malloc(16 * (1 + (i & 3) / 2 + ((i & 7) == 7)));
        }
        double t = now_s() - t0;
        printf("steady small-object allocation (256 live, auto collect): %.1f M allocations/s, heap %u bytes\n",
               n / t / 1e6, static_cast<unsigned>(heap_total()));
        set_live_roots(0);
    }

    // 3. Collection time of a heap full of live objects linked into lists (grown beyond 8192).
    {
        gc_deinit();
        setup();
        const size_t lists = 1024;
        size_t made = 0;
        set_live_roots(lists);
        for (size_t i = 0; i < 12 * lists; i++) {
            void **node = static_cast<void **>(m_malloc(16 * (1 + i % 2)));
            node[0] = roots[i % lists];
            roots[i % lists] = node;
            made++;
        }
        const int reps = 200;
        double t0 = now_s();
        for (int r = 0; r < reps; r++) {
            gc_collect();
        }
        double t = (now_s() - t0) / reps;
        gc_info_t info;
        gc_info(&info);
        printf("full collection: %.1f us for %u live objects (%u bytes used of %u)\n", t * 1e6,
               static_cast<unsigned>(made), static_cast<unsigned>(info.used), static_cast<unsigned>(info.total));
        set_live_roots(0);
        t0 = now_s();
        gc_collect();
        printf("collection that frees everything: %.1f us\n", (now_s() - t0) * 1e6);
    }
    gc_deinit();
    return 0;
}
