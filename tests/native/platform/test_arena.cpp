// The port-heap arena: fixed low region, first-fit allocation, merging of freed blocks,
// realloc in place and by moving, and use from several threads.
#include <gtest/gtest.h>
#include <pthread.h>
#include <string.h>
#include <zn_host.h>

#include <vector>

namespace {

// The arena is shared by the whole process, so the use count is checked at both ends: a test must
// free all it took, and a leftover from earlier stops the next test before its sizes mislead.
class Arena : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(zn_host_arena_used(), 0u) << "a test leaked arena blocks"; }
    void TearDown() override { EXPECT_EQ(zn_host_arena_used(), 0u); }
};

TEST_F(Arena, RegionIsFixedBelowTwoToTheThirty) {
    uintptr_t start = 0;
    size_t size = 0;
    ASSERT_TRUE(zn_host_ram_region(&start, &size));
    EXPECT_EQ(start, ZN_HOST_RAM_BASE);
    EXPECT_EQ(size, ZN_HOST_RAM_SIZE);
    // The sum is the first address past the region, so the whole region lies below the limit, not
    // just its start.
    EXPECT_LT(start + size, uintptr_t(1) << 30);
    void *p = zn_host_arena_malloc(100);
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(zn_host_arena_contains(p));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 8, 0u);
    int local;
    EXPECT_FALSE(zn_host_arena_contains(&local));
    zn_host_arena_free(p);
}

TEST_F(Arena, LargestFreeTracksFragmentationAndMerging) {
    size_t all = zn_host_arena_largest_free();
    // The bounds leave up to 64 bytes for the arena's own bookkeeping without fixing its exact
    // size.
    EXPECT_GT(all, ZN_HOST_RAM_SIZE - 64);
    EXPECT_LE(all, ZN_HOST_RAM_SIZE);
    // The largest free block can be had exactly, and then nothing more.
    void *whole = zn_host_arena_malloc(all);
    ASSERT_NE(whole, nullptr);
    EXPECT_EQ(zn_host_arena_malloc(1), nullptr);
    EXPECT_EQ(zn_host_arena_largest_free(), 0u);
    zn_host_arena_free(whole);
    // One byte above the reported maximum must fail even with the arena empty again, which shows
    // that the figure is exact and not rounded down.
    EXPECT_EQ(zn_host_arena_malloc(all + 1), nullptr);

    void *a = zn_host_arena_malloc(40000);
    void *b = zn_host_arena_malloc(40000);
    void *c = zn_host_arena_malloc(40000);
    ASSERT_TRUE(a && b && c);
    zn_host_arena_free(b);
    size_t with_hole = zn_host_arena_largest_free();
    // Three blocks of 40000 take at least 120000 bytes off the free tail, and the hole left by b
    // is smaller still, so 100000 leaves slack for block headers.
    EXPECT_LT(with_hole, all - 100000);
    // First fit: a request that fits the hole goes there.
    void *d = zn_host_arena_malloc(30000);
    EXPECT_EQ(d, b);
    zn_host_arena_free(d);
    // Freeing the neighbours merges everything back into one block.
    zn_host_arena_free(a);
    zn_host_arena_free(c);
    // Freeing a joins it to the hole after it; freeing c has to join free space on both sides. A
    // missed merge in either direction leaves the largest block smaller than at the start.
    EXPECT_EQ(zn_host_arena_largest_free(), all);
}

TEST_F(Arena, ReallocGrowsInPlaceMovesWhenBlockedAndKeepsContents) {
    uint8_t *a = static_cast<uint8_t *>(zn_host_arena_malloc(64));
    ASSERT_NE(a, nullptr);
    for (int i = 0; i < 64; i++) {
        a[i] = static_cast<uint8_t>(i);
    }
    // Nothing after it: grows in place.
    uint8_t *g = static_cast<uint8_t *>(zn_host_arena_realloc(a, 1000));
    EXPECT_EQ(g, a);
    uint8_t *blocker = static_cast<uint8_t *>(zn_host_arena_malloc(16));
    ASSERT_NE(blocker, nullptr);
    // Blocked by a neighbour: moves, contents kept.
    uint8_t *m = static_cast<uint8_t *>(zn_host_arena_realloc(g, 5000));
    ASSERT_NE(m, nullptr);
    EXPECT_NE(m, g);
    for (int i = 0; i < 64; i++) {
        ASSERT_EQ(m[i], i);
    }
    // Shrinking stays in place.
    EXPECT_EQ(zn_host_arena_realloc(m, 10), m);
    // A request that cannot fit leaves the block alone.
    EXPECT_EQ(zn_host_arena_realloc(m, ZN_HOST_RAM_SIZE), nullptr);
    // Index 9 is the last byte kept by the shrink to 10, so it shows that the failed request
    // neither moved nor freed the block.
    EXPECT_EQ(m[9], 9);
    void *z = zn_host_arena_realloc(nullptr, 0);  // malloc(0): a minimal block
    EXPECT_NE(z, nullptr);
    zn_host_arena_free(z);
    // This call releases m although it returns null, so m must not be freed again; TearDown would
    // report the block if it were still held.
    EXPECT_EQ(zn_host_arena_realloc(m, 0), nullptr);  // frees
    zn_host_arena_free(blocker);
}

TEST_F(Arena, ForeignAndDoubleFreesAreIgnored) {
    void *a = zn_host_arena_malloc(32);
    ASSERT_NE(a, nullptr);
    size_t used = zn_host_arena_used();
    int local;
    zn_host_arena_free(&local);
    // The offset of 8 keeps the pointer aligned and inside the arena, so only a check against real
    // block starts can reject it.
    zn_host_arena_free(static_cast<uint8_t *>(a) + 8);
    EXPECT_EQ(zn_host_arena_used(), used);
    EXPECT_EQ(zn_host_arena_realloc(&local, 10), nullptr);
    zn_host_arena_free(a);
    zn_host_arena_free(a);
    EXPECT_EQ(zn_host_arena_used(), 0u);
    // Adding a header or rounding up would wrap these sizes round to a tiny number; the result has
    // to be null, not a small block.
    EXPECT_EQ(zn_host_arena_malloc(SIZE_MAX), nullptr);
    EXPECT_EQ(zn_host_arena_malloc(SIZE_MAX - 4), nullptr);
}

// Random allocation patterns against a record of the live blocks: no overlaps, contents kept.
TEST_F(Arena, RandomPatternKeepsBlocksDisjointAndIntact) {
    struct Live {
        uint8_t *p;
        size_t n;
        uint8_t tag;
    };
    std::vector<Live> live;
    uint32_t seed = 99;
    for (int step = 0; step < 4000; step++) {
        // A fixed seed makes a failure repeat exactly. Choices are taken from shifted bits because
        // the low bits of such a generator have short cycles.
        seed = seed * 1103515245u + 12345u;
        uint32_t op = (seed >> 8) % 4;
        // Values 0 and 1 allocate, 2 frees and 3 reallocates, so the number of live blocks tends
        // to grow; with none live, allocation is the only choice.
        if (op < 2 || live.empty()) {
            size_t n = (seed >> 12) % 3000;
            uint8_t *p = static_cast<uint8_t *>(zn_host_arena_malloc(n));
            if (p != nullptr) {
                // The tag is the step modulo 256, so step 300 gives 44. Tags do repeat, but blocks
                // made close together in time differ.
                uint8_t tag = static_cast<uint8_t>(step);
                memset(p, tag, n);
                live.push_back({p, n, tag});
            }
        } else {
            size_t i = (seed >> 4) % live.size();
            Live &l = live[i];
            for (size_t k = 0; k < l.n; k++) {
                ASSERT_EQ(l.p[k], l.tag) << "block overwritten";
            }
            if (op == 2) {
                zn_host_arena_free(l.p);
                live.erase(live.begin() + static_cast<long>(i));
            } else {
                size_t n = (seed >> 12) % 5000;
                uint8_t *p = static_cast<uint8_t *>(zn_host_arena_realloc(l.p, n));
                if (p != nullptr) {
                    // Only the shorter of the two lengths must survive: from 100 to 40 bytes
                    // checks 40, from 40 to 100 also checks 40.
                    size_t keep = n < l.n ? n : l.n;
                    for (size_t k = 0; k < keep; k++) {
                        ASSERT_EQ(p[k], l.tag) << "realloc lost contents";
                    }
                    memset(p, l.tag, n);
                    l.p = p;
                    l.n = n;
                }
            }
        }
    }
    for (Live &l : live) {
        for (size_t k = 0; k < l.n; k++) {
            ASSERT_EQ(l.p[k], l.tag);
        }
        zn_host_arena_free(l.p);
    }
}

// Each thread toggles 16 private slots, filling an empty one and checking then freeing a full one.
// It returns null on success and 1 when its mark was overwritten, since the verdict is left to the
// joining thread.
void *hammer(void *arg) {
    uintptr_t id = reinterpret_cast<uintptr_t>(arg);
    void *mine[16] = {};
    uint32_t seed = static_cast<uint32_t>(id) * 7919u;
    for (int i = 0; i < 20000; i++) {
        seed = seed * 1103515245u + 12345u;
        int slot = static_cast<int>((seed >> 8) % 16);
        if (mine[slot] != nullptr) {
            uint8_t *p = static_cast<uint8_t *>(mine[slot]);
            if (p[0] != static_cast<uint8_t>(id) || p[15] != static_cast<uint8_t>(id)) {
                return reinterpret_cast<void *>(1);
            }
            zn_host_arena_free(p);
            mine[slot] = nullptr;
        } else {
            // Sizes run from 16 to 515; the minimum of 16 is what makes the mark at p[15] valid
            // for every block.
            uint8_t *p = static_cast<uint8_t *>(zn_host_arena_malloc(16 + (seed >> 16) % 500));
            if (p != nullptr) {
                memset(p, static_cast<int>(id), 16);
                mine[slot] = p;
            }
        }
    }
    for (void *p : mine) {
        zn_host_arena_free(p);
    }
    return nullptr;
}

TEST_F(Arena, ThreadsAllocatingTogetherDoNotCorruptEachOther) {
    pthread_t th[4];
    for (uintptr_t i = 0; i < 4; i++) {
        // Ids start at 1, so each thread has its own seed and a mark that differs from zeroed
        // memory.
        pthread_create(&th[i], nullptr, hammer, reinterpret_cast<void *>(i + 1));
    }
    for (pthread_t t : th) {
        void *r;
        pthread_join(t, &r);
        EXPECT_EQ(r, nullptr);
    }
}

}  // namespace
