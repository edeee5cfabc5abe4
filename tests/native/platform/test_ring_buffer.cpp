// Byte ring buffers: counts, wrap-around, peek and discard.
#include <gtest/gtest.h>
#include <string.h>
#include <zephyr/sys/ring_buffer.h>

#include <deque>

namespace {

// Checks the byte ring buffer with fixed cases and then with a long generated run against a
// `std::deque`. Puts and gets are partial: they move as many bytes as fit or are stored and return
// that number, and the expectations rest on this. The buffer declared here with 8 bytes of its own
// is used by the last test, while the others bind local storage through `ring_buf_init`.
RING_BUF_DECLARE(declared, 8);

TEST(RingBuffer, PutAcceptsUpToTheSpaceAndGetDeliversInOrder) {
    uint8_t store[5];
    struct ring_buf rb;
    ring_buf_init(&rb, sizeof store, store);
    EXPECT_EQ(ring_buf_capacity_get(&rb), 5u);
    EXPECT_TRUE(ring_buf_is_empty(&rb));
    const uint8_t in[] = {1, 2, 3, 4, 5, 6, 7};
    // Seven bytes are offered to five free places, so the first five are taken and the rest are
    // left to the caller.
    EXPECT_EQ(ring_buf_put(&rb, in, 7), 5u);
    EXPECT_EQ(ring_buf_space_get(&rb), 0u);
    EXPECT_EQ(ring_buf_put(&rb, in, 1), 0u);
    uint8_t out[8] = {};
    EXPECT_EQ(ring_buf_peek(&rb, out, 2), 2u);
    EXPECT_EQ(out[0], 1);
    EXPECT_EQ(out[1], 2);
    EXPECT_EQ(ring_buf_size_get(&rb), 5u);
    EXPECT_EQ(ring_buf_get(&rb, out, 8), 5u);
    EXPECT_EQ(memcmp(out, in, 5), 0);
    EXPECT_EQ(ring_buf_get(&rb, out, 1), 0u);
}

// Random-length puts, gets and peeks against a model queue, so the data wraps at every offset.
TEST(RingBuffer, WrapsCorrectlyAgainstAModel) {
    for (uint32_t cap : {1u, 3u, 7u, 64u}) {
        uint8_t store[64];
        struct ring_buf rb;
        ring_buf_init(&rb, cap, store);
        std::deque<uint8_t> model;
        uint32_t seed = 12345 + cap;
        uint8_t next = 0;
        for (int step = 0; step < 3000; step++) {
            // A fixed generator seeded from the capacity makes a failure repeatable. The length
            // runs from 0 to `cap + 2`, so requests larger than the buffer occur; the longest is
            // 66 bytes, within `buf`.
            seed = seed * 1103515245u + 12345u;
            uint32_t n = (seed >> 16) % (cap + 3);
            uint8_t buf[80];
            switch ((seed >> 8) % 3) {
                case 0: {
                    for (uint32_t i = 0; i < n; i++) {
                        buf[i] = next++;
                    }
                    uint32_t took = ring_buf_put(&rb, buf, n);
                    uint32_t want = n < cap - model.size() ? n : cap - static_cast<uint32_t>(model.size());
                    ASSERT_EQ(took, want);
                    for (uint32_t i = 0; i < took; i++) {
                        model.push_back(buf[i]);
                    }
                    // Takes back the numbers of refused bytes so that the stored sequence has no
                    // gap: when 3 of 5 bytes are accepted, `next` drops by 2.
                    next = static_cast<uint8_t>(next - (n - took));
                    break;
                }
                case 1: {
                    // A null destination discards the bytes. Their values cannot be compared then,
                    // but the model still drops the same number, which keeps later comparisons
                    // aligned.
                    uint32_t got = ring_buf_get(&rb, (seed & 1) ? buf : nullptr, n);
                    ASSERT_EQ(got, n < model.size() ? n : model.size());
                    for (uint32_t i = 0; i < got; i++) {
                        if (seed & 1) {
                            ASSERT_EQ(buf[i], model.front());
                        }
                        model.pop_front();
                    }
                    break;
                }
                default: {
                    uint32_t got = ring_buf_peek(&rb, buf, n);
                    ASSERT_EQ(got, n < model.size() ? n : model.size());
                    for (uint32_t i = 0; i < got; i++) {
                        ASSERT_EQ(buf[i], model[i]);
                    }
                }
            }
            ASSERT_EQ(ring_buf_size_get(&rb), model.size());
            ASSERT_EQ(ring_buf_space_get(&rb), cap - model.size());
        }
    }
}

TEST(RingBuffer, DeclaredBufferAndReset) {
    const uint8_t in[] = {9, 8, 7};
    EXPECT_EQ(ring_buf_capacity_get(&declared), 8u);
    EXPECT_EQ(ring_buf_put(&declared, in, 3), 3u);
    ring_buf_reset(&declared);
    EXPECT_TRUE(ring_buf_is_empty(&declared));
    EXPECT_EQ(ring_buf_space_get(&declared), 8u);
}

}  // namespace
