// The drive's block device over the host board's NOR flash file: the synthesized boot record, the
// ioctl answers, writes into erased flash, the RAM page cache and the scratch page used when the
// port heap has no room for the cache.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <zephyr/drivers/flash.h>
#include <zn_host.h>

#include <string>
#include <vector>

#include "extmod/vfs.h"
#include "ports/zephyr-vq/supervisor/internal_flash.h"
#include "supervisor/shared/flash.h"

// ---- Test doubles of the services the block device uses ----

static int tick_holds;
// Enable and disable must pair up. tick_holds is the number of holds outstanding, and the last
// test compares it before and after a flush.
void supervisor_enable_tick(void) { tick_holds++; }
void supervisor_disable_tick(void) { tick_holds--; }

// The port heap: malloc, with a switch that makes it full and a count of allocations.
static bool heap_full;
static int heap_allocs;
// A null return is what makes the block device fall back from its RAM cache to the scratch page.
// Refused requests are not counted in heap_allocs.
void *port_malloc(size_t size, bool) {
    if (heap_full) {
        return nullptr;
    }
    heap_allocs++;
    return malloc(size);
}
void port_free(void *ptr) { free(ptr); }

// supervisor_flash_init_vfs only takes the class record's address.
const zn_obj_type_t zn_fat_vfs_type = {};

namespace {

constexpr uint32_t BS = 512;
constexpr uint32_t PAGE = ZN_HOST_FLASH_LAYOUT_PAGE_SIZE;
constexpr uint32_t BLOCKS_PER_PAGE = PAGE / BS;

const struct device *ext() { return DEVICE_DT_GET(DT_NODELABEL(mx25r64)); }

// Builds a recognisable block: bytes rise by one from seed * 31 and wrap at 256. Seed 8 starts at
// 248, and seed 9 at 279 - 256 = 23. As 31 is odd, two different seeds give different start bytes,
// so blocks of different seeds never compare equal.
std::vector<uint8_t> block_of(uint8_t seed) {
    std::vector<uint8_t> b(BS);
    for (uint32_t i = 0; i < BS; i++) {
        b[i] = static_cast<uint8_t>(seed * 31 + i);
    }
    return b;
}

// Reads the flash device directly, past the block device and its cache. This is how the tests tell
// data that is only cached from data that has reached the flash.
std::vector<uint8_t> flash_block(uint32_t block) {
    std::vector<uint8_t> b(BS);
    EXPECT_EQ(flash_read(ext(), static_cast<off_t>(block) * BS, b.data(), BS), 0);
    return b;
}

class FlashBlockDev : public ::testing::Test {
protected:
    static std::string path;
    static void SetUpTestSuite() {
        char tmpl[] = "/tmp/zn_sto_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        path = std::string(tmpl) + "/flash.img";
        ASSERT_EQ(zn_host_flash_open(ext(), path.c_str()), 0);
        zn_host_printk_set_fd(-1);
        supervisor_flash_init();
        ASSERT_GT(supervisor_flash_get_block_count(), 0u);
    }
    static void TearDownTestSuite() {
        zn_host_flash_close(ext());
        unlink(path.c_str());
        rmdir(path.substr(0, path.rfind('/')).c_str());
    }
    void SetUp() override {
        heap_full = false;
        // Releasing writes back a page the previous test left pending, so each test starts without
        // a cached page. The counter is cleared after that, so it covers the test's own
        // allocations.
        supervisor_flash_release_cache();
        heap_allocs = 0;
    }
    // Programs a block outside the block device, so that it is no longer erased.
    static void program(uint32_t block, const std::vector<uint8_t> &data) {
        // Programming NOR flash turns 1 bits into 0 and not back, so the block must still be
        // erased. The tests call this on pages 5, 7 and 9, each used by one test only.
        ASSERT_EQ(flash_write(ext(), static_cast<off_t>(block) * BS, data.data(), BS), 0);
    }
};
std::string FlashBlockDev::path;

TEST_F(FlashBlockDev, GeometryLeavesTheLastPageAsScratch) {
    EXPECT_EQ(supervisor_flash_get_block_size(), BS);
    EXPECT_EQ(supervisor_flash_get_block_count(), (ZN_HOST_FLASH_SIZE - PAGE) / BS);
    std::vector<uint8_t> buf(BS);
    // Valid blocks run from 0 to count - 1, so count is the first one refused. Success is 0 and
    // failure is 1, for reads and writes alike.
    EXPECT_EQ(supervisor_flash_read_blocks(buf.data(), supervisor_flash_get_block_count(), 1), 1u);
    EXPECT_EQ(supervisor_flash_write_blocks(buf.data(), supervisor_flash_get_block_count(), 1), 1u);
}

TEST_F(FlashBlockDev, BlockZeroIsTheSynthesizedBootRecord) {
    uint32_t count = supervisor_flash_get_block_count();
    std::vector<uint8_t> one = block_of(1);
    ASSERT_EQ(supervisor_flash_write_blocks(one.data(), 0, 1), 0u);
    // Filling the buffer with 0xAA makes the zero checks fail if the read leaves bytes untouched.
    std::vector<uint8_t> buf(2 * BS, 0xAA);
    ASSERT_EQ(flash_read_blocks(nullptr, buf.data(), 0, 2), 0);
    for (int i = 0; i < 446; i++) {
        ASSERT_EQ(buf[i], 0) << i;
    }
    // The first partition entry: status, three CHS bytes, type 0x06, three CHS bytes, then the
    // first block and the block count, both little-endian. The partition starts at disk block 1,
    // right after the boot record. A count of 0x1234 would appear as 34 12 00 00.
    const uint8_t entry[16] = {0x00, 0xFF, 0xFF, 0xFF, 0x06, 0xFF, 0xFF, 0xFF, 1, 0, 0, 0,
                               static_cast<uint8_t>(count), static_cast<uint8_t>(count >> 8),
                               static_cast<uint8_t>(count >> 16), static_cast<uint8_t>(count >> 24)};
    EXPECT_EQ(memcmp(buf.data() + 446, entry, 16), 0);
    // The other three entries, 48 bytes from 462 to 509, stay empty; the two signature bytes close
    // the block.
    for (int i = 462; i < 510; i++) {
        ASSERT_EQ(buf[i], 0) << i;
    }
    EXPECT_EQ(buf[510], 0x55);
    EXPECT_EQ(buf[511], 0xAA);
    // Disk block 1 is flash block 0.
    EXPECT_EQ(memcmp(buf.data() + BS, one.data(), BS), 0);
}

TEST_F(FlashBlockDev, WritesToBlockZeroAreDropped) {
    std::vector<uint8_t> junk(2 * BS, 0x12);
    // A write of block 0 alone reports success although nothing is stored. A longer write that
    // starts there reports failure with 1.
    EXPECT_EQ(flash_write_blocks(nullptr, junk.data(), 0, 1), 0);
    EXPECT_EQ(flash_write_blocks(nullptr, junk.data(), 0, 2), 1);
    std::vector<uint8_t> buf(BS);
    ASSERT_EQ(flash_read_blocks(nullptr, buf.data(), 0, 1), 0);
    // Offset 450 is the type byte of the first partition entry, 446 + 4. It would read 0x12 if the
    // junk had been stored.
    EXPECT_EQ(buf[450], 0x06);
    EXPECT_EQ(buf[0], 0);
}

TEST_F(FlashBlockDev, IoctlAnswers) {
    uint32_t out = 99;
    EXPECT_TRUE(flash_ioctl(nullptr, BLOCKDEV_IOCTL_BLOCK_COUNT, 0, &out));
    // The disk has one block more than the flash area, because the boot record is put in front of
    // it.
    EXPECT_EQ(out, supervisor_flash_get_block_count() + 1);
    EXPECT_TRUE(flash_ioctl(nullptr, BLOCKDEV_IOCTL_BLOCK_SIZE, 0, &out));
    EXPECT_EQ(out, BS);
    EXPECT_TRUE(flash_ioctl(nullptr, BLOCKDEV_IOCTL_INIT, 0, &out));
    EXPECT_EQ(out, 0u);
    EXPECT_TRUE(flash_ioctl(nullptr, BLOCKDEV_IOCTL_SYNC, 0, &out));
    // Neither 6 nor 0 is a command the device answers, so the result is false.
    EXPECT_FALSE(flash_ioctl(nullptr, 6, 0, &out));
    EXPECT_FALSE(flash_ioctl(nullptr, 0, 0, &out));
}

TEST_F(FlashBlockDev, ErasedFlashIsProgrammedWithoutCache) {
    // Block 5 of page 3. No other test writes this page, so it is still erased and can be
    // programmed in place, without a copy of the page in RAM.
    uint32_t block = 3 * BLOCKS_PER_PAGE + 5;
    std::vector<uint8_t> data = block_of(3);
    ASSERT_EQ(supervisor_flash_write_blocks(data.data(), block, 1), 0u);
    EXPECT_EQ(heap_allocs, 0);
    EXPECT_EQ(flash_block(block), data);
}

TEST_F(FlashBlockDev, CachedPageIsRewrittenOnFlush) {
    // Block 1 must survive the rewrite of the page, and block 3 stays erased. Blocks 2 and 10 are
    // programmed first, so the new data cannot go straight into the flash.
    uint32_t base = 5 * BLOCKS_PER_PAGE;
    std::vector<uint8_t> keep = block_of(7), old_a = block_of(8), old_b = block_of(9);
    program(base + 1, keep);
    program(base + 2, old_a);
    program(base + 10, old_b);
    std::vector<uint8_t> new_a = block_of(10), new_b = block_of(11);
    ASSERT_EQ(supervisor_flash_write_blocks(new_a.data(), base + 2, 1), 0u);
    ASSERT_EQ(supervisor_flash_write_blocks(new_b.data(), base + 10, 1), 0u);
    EXPECT_GT(heap_allocs, 0);
    // Cached: flash still holds the old data, reads see the new.
    EXPECT_EQ(flash_block(base + 2), old_a);
    std::vector<uint8_t> buf(BS);
    ASSERT_EQ(supervisor_flash_read_blocks(buf.data(), base + 2, 1), 0u);
    EXPECT_EQ(buf, new_a);
    port_internal_flash_flush();
    EXPECT_EQ(flash_block(base + 1), keep);
    EXPECT_EQ(flash_block(base + 2), new_a);
    EXPECT_EQ(flash_block(base + 10), new_b);
    // A block that was erased before the rewrite must still read as erased after it.
    EXPECT_EQ(flash_block(base + 3), std::vector<uint8_t>(BS, 0xFF));
    // A second write to the flushed page, and a write to another page that flushes it.
    std::vector<uint8_t> newer = block_of(12);
    ASSERT_EQ(supervisor_flash_write_blocks(newer.data(), base + 2, 1), 0u);
    // Page 7 is programmed first so that the write to it also needs the cache, which at that
    // moment holds page 5.
    program(7 * BLOCKS_PER_PAGE, old_a);
    ASSERT_EQ(supervisor_flash_write_blocks(new_b.data(), 7 * BLOCKS_PER_PAGE, 1), 0u);
    EXPECT_EQ(flash_block(base + 2), newer);
    // Releasing writes page 7 back before the cache goes away, so the read of page 5 below is
    // served from flash.
    supervisor_flash_release_cache();
    EXPECT_EQ(flash_block(7 * BLOCKS_PER_PAGE), new_b);
    ASSERT_EQ(supervisor_flash_read_blocks(buf.data(), base + 2, 1), 0u);
    EXPECT_EQ(buf, newer);
}

TEST_F(FlashBlockDev, ScratchPageWhenTheHeapIsFull) {
    heap_full = true;
    uint32_t base = 9 * BLOCKS_PER_PAGE;
    std::vector<uint8_t> keep = block_of(20), old = block_of(21);
    program(base, keep);
    program(base + 4, old);
    // The same block written twice before a flush, then a neighbour.
    std::vector<uint8_t> v1 = block_of(22), v2 = block_of(23), v3 = block_of(24);
    ASSERT_EQ(supervisor_flash_write_blocks(v1.data(), base + 4, 1), 0u);
    // This block was already written once since the last flush. Its copy in flash cannot just be
    // programmed again, as cleared bits do not return to 1, so the repeat is a case of its own.
    ASSERT_EQ(supervisor_flash_write_blocks(v2.data(), base + 4, 1), 0u);
    ASSERT_EQ(supervisor_flash_write_blocks(v3.data(), base + 6, 1), 0u);
    std::vector<uint8_t> buf(BS);
    ASSERT_EQ(supervisor_flash_read_blocks(buf.data(), base + 4, 1), 0u);
    EXPECT_EQ(buf, v2);
    port_internal_flash_flush();
    // No write below touches this block, yet it shares the page, so its data has to be carried
    // through the erase.
    EXPECT_EQ(flash_block(base), keep);
    EXPECT_EQ(flash_block(base + 4), v2);
    EXPECT_EQ(flash_block(base + 6), v3);
    // Again after the flush, on the same page.
    std::vector<uint8_t> v4 = block_of(25);
    ASSERT_EQ(supervisor_flash_write_blocks(v4.data(), base + 4, 1), 0u);
    supervisor_flash_release_cache();
    EXPECT_EQ(flash_block(base + 4), v4);
    EXPECT_EQ(flash_block(base + 6), v3);
    EXPECT_EQ(heap_allocs, 0);
}

TEST_F(FlashBlockDev, FirstWriteHoldsTheTickUntilFlush) {
    int before = tick_holds;
    std::vector<uint8_t> data = block_of(30);
    // Disk block n + 1 is flash block n, so both writes land on page 11. The second one must not
    // add another hold.
    ASSERT_EQ(flash_write_blocks(nullptr, data.data(), 1 + 11 * BLOCKS_PER_PAGE, 1), 0);
    ASSERT_EQ(flash_write_blocks(nullptr, data.data(), 2 + 11 * BLOCKS_PER_PAGE, 1), 0);
    EXPECT_EQ(tick_holds, before + 1);
    supervisor_flash_flush();
    EXPECT_EQ(tick_holds, before);
    // With nothing pending, a second flush must not release the tick again, or the count would
    // fall below its starting value.
    supervisor_flash_flush();
    EXPECT_EQ(tick_holds, before);
}

} // namespace
