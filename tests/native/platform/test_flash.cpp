// The NOR flash devices over files, the flash map, the device identifier and the random source.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zephyr/drivers/flash.h>
#include <zephyr/drivers/hwinfo.h>
#include <zephyr/random/random.h>
#include <zephyr/storage/flash_map.h>
#include <zn_host.h>

#include <string>
#include <vector>

namespace {

const struct device *ext() { return DEVICE_DT_GET(DT_NODELABEL(mx25r64)); }

// Gives each test its own temporary directory with a flash file attached to the external flash.
// The rram file is opened only by the test that needs it.
class Flash : public ::testing::Test {
protected:
    std::string dir;
    std::string path;
    void SetUp() override {
        // A writable array, because mkdtemp replaces the X characters in place with the name it
        // chose.
        char tmpl[] = "/tmp/zn_flash_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        path = dir + "/flash.img";
        ASSERT_EQ(zn_host_flash_open(ext(), path.c_str()), 0);
    }
    void TearDown() override {
        zn_host_flash_close(ext());
        zn_host_flash_close(DEVICE_DT_GET(DT_NODELABEL(rram)));
        unlink(path.c_str());
        unlink((dir + "/rram.img").c_str());
        // rmdir only removes an empty directory, so the files are unlinked first. A test that
        // makes another file there has to delete it itself.
        rmdir(dir.c_str());
    }
};

TEST_F(Flash, NewFileIsErasedAndWritesOnlyClearBits) {
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(static_cast<size_t>(st.st_size), ZN_HOST_FLASH_SIZE);
    EXPECT_TRUE(device_is_ready(ext()));
    uint8_t buf[16];
    ASSERT_EQ(flash_read(ext(), ZN_HOST_FLASH_SIZE - 16, buf, 16), 0);
    for (uint8_t b : buf) {
        EXPECT_EQ(b, 0xFF);
    }

    struct Case {
        uint8_t first, second, expect;
    };
    // The result is the AND of both writes: 0xF0 then 0x0F gives 0x00, while 0xAA then 0xFF stays
    // 0xAA because writing a 1 cannot set a cleared bit.
    const Case cases[] = {{0xF0, 0x0F, 0x00}, {0xAA, 0xFF, 0xAA}, {0xFF, 0x5A, 0x5A}, {0x3C, 0x0C, 0x0C}};
    // Start of a 4096-byte sector; the four cases use the bytes 0x2000 to 0x2003.
    off_t at = 0x2000;
    for (const Case &c : cases) {
        ASSERT_EQ(flash_write(ext(), at, &c.first, 1), 0);
        ASSERT_EQ(flash_write(ext(), at, &c.second, 1), 0);
        uint8_t got = 0;
        ASSERT_EQ(flash_read(ext(), at, &got, 1), 0);
        EXPECT_EQ(got, c.expect) << std::hex << int(c.first) << " then " << int(c.second);
        at++;
    }
    // An erase restores whole sectors, and nothing outside them.
    uint8_t zero = 0;
    ASSERT_EQ(flash_write(ext(), 0x3000, &zero, 1), 0);  // next sector
    // Covers 0x2000 to 0x2FFF, so the four case bytes return to 0xFF and the zero at 0x3000 must
    // survive.
    ASSERT_EQ(flash_erase(ext(), 0x2000, 4096), 0);
    uint8_t got[4];
    ASSERT_EQ(flash_read(ext(), 0x2000, got, 4), 0);
    for (uint8_t b : got) {
        EXPECT_EQ(b, 0xFF);
    }
    ASSERT_EQ(flash_read(ext(), 0x3000, got, 1), 0);
    EXPECT_EQ(got[0], 0x00);
}

TEST_F(Flash, ErasedMemoryIsFreshForEachAttachmentAndKeptByNoFile) {
    uint8_t file_id[8], first_id[8], second_id[8];
    // Identifier while the file is attached, kept to show below that an erased attachment gets a
    // different one.
    zn_host_device_id(file_id);
    ASSERT_EQ(zn_host_flash_open_erased(ext()), 0);
    EXPECT_TRUE(device_is_ready(ext()));
    zn_host_device_id(first_id);
    std::vector<uint8_t> all(ZN_HOST_FLASH_SIZE);
    ASSERT_EQ(flash_read(ext(), 0, all.data(), all.size()), 0);
    EXPECT_EQ(all, std::vector<uint8_t>(ZN_HOST_FLASH_SIZE, 0xFF));

    // Programming ANDs every byte, at any alignment and length (whole words and a tail).
    const uint8_t first[11] = {0xF0, 0xAA, 0xFF, 0x3C, 0x00, 0x81, 0x7E, 0xFF, 0x0F, 0x55, 0xC3};
    const uint8_t second[11] = {0x0F, 0xFF, 0x5A, 0x0C, 0xFF, 0x80, 0x7F, 0x01, 0xFF, 0xF5, 0x33};
    // An odd offset, so the 11 bytes, 0x4001 to 0x400B, start off a word boundary.
    const off_t at = 0x4001;
    ASSERT_EQ(flash_write(ext(), at, first, sizeof first), 0);
    ASSERT_EQ(flash_write(ext(), at, second, sizeof second), 0);
    // One guard byte on each side of the 11: got[0] is 0x4000 and got[12] is 0x400C, and both must
    // still be erased.
    uint8_t got[13];
    ASSERT_EQ(flash_read(ext(), at - 1, got, sizeof got), 0);
    EXPECT_EQ(got[0], 0xFF);
    EXPECT_EQ(got[12], 0xFF);
    for (size_t i = 0; i < sizeof first; i++) {
        // For example, index 10 gives 0xC3 & 0x33 = 0x03.
        EXPECT_EQ(got[i + 1], first[i] & second[i]) << i;
    }

    // The file attached before is untouched, and a second attachment starts erased again.
    zn_host_flash_close(ext());
    ASSERT_EQ(zn_host_flash_open(ext(), path.c_str()), 0);
    ASSERT_EQ(flash_read(ext(), at, got, sizeof first), 0);
    // The same offset in the file still reads erased, so the writes to the memory attachment did
    // not reach it.
    EXPECT_EQ(std::vector<uint8_t>(got, got + sizeof first), std::vector<uint8_t>(sizeof first, 0xFF));
    ASSERT_EQ(zn_host_flash_open_erased(ext()), 0);
    ASSERT_EQ(flash_read(ext(), at, got, sizeof first), 0);
    EXPECT_EQ(std::vector<uint8_t>(got, got + sizeof first), std::vector<uint8_t>(sizeof first, 0xFF));
    zn_host_device_id(second_id);
    // Two erased attachments count as two different devices, although their contents start out the
    // same.
    EXPECT_NE(memcmp(first_id, second_id, 8), 0);
    EXPECT_NE(memcmp(file_id, first_id, 8), 0);
}

TEST_F(Flash, WritesAcrossPagesPersistAcrossReopen) {
    std::vector<uint8_t> data(1000);
    for (size_t i = 0; i < data.size(); i++) {
        // The pattern repeats only every 256 bytes, because 7 is odd, so bytes that are shifted or
        // lost show up in the comparison. Index 36 gives 253 and index 37 wraps to 4.
        data[i] = static_cast<uint8_t>(i * 7 + 1);
    }
    // The first 300 bytes go to the end of page 0 and the other 700 follow the boundary.
    off_t at = static_cast<off_t>(ZN_HOST_FLASH_LAYOUT_PAGE_SIZE - 300);  // crosses a page boundary
    ASSERT_EQ(flash_write(ext(), at, data.data(), data.size()), 0);
    zn_host_flash_close(ext());
    EXPECT_FALSE(device_is_ready(ext()));
    uint8_t b;
    // A detached device answers -ENODEV, not the -EINVAL used for bad ranges.
    EXPECT_EQ(flash_read(ext(), 0, &b, 1), -ENODEV);
    ASSERT_EQ(zn_host_flash_open(ext(), path.c_str()), 0);
    std::vector<uint8_t> back(data.size());
    ASSERT_EQ(flash_read(ext(), at, back.data(), back.size()), 0);
    EXPECT_EQ(back, data);
}

TEST_F(Flash, RangesAndAlignmentAreChecked) {
    uint8_t b[8] = {};
    struct Case {
        const char *what;
        int result;
    };
    // The calls run while this array is filled, and the loop judges the stored results, so a
    // failure names its case. The huge length is there for overflow: 16 + (SIZE_MAX - 8) wraps
    // round to 7, which a check on the plain sum would accept.
    const Case cases[] = {
        {"read past the end", flash_read(ext(), ZN_HOST_FLASH_SIZE - 4, b, 8)},
        {"negative offset", flash_read(ext(), -1, b, 1)},
        {"write past the end", flash_write(ext(), ZN_HOST_FLASH_SIZE, b, 1)},
        {"huge length", flash_write(ext(), 16, b, SIZE_MAX - 8)},
        {"unaligned erase offset", flash_erase(ext(), 100, 4096)},
        {"unaligned erase size", flash_erase(ext(), 0, 1000)},
        {"erase past the end", flash_erase(ext(), ZN_HOST_FLASH_SIZE - 4096, 8192)},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.result, -EINVAL) << c.what;
    }
    // Ranges that end exactly at the end of the flash are valid, both for a read and for the last
    // sector's erase.
    EXPECT_EQ(flash_read(ext(), ZN_HOST_FLASH_SIZE - 8, b, 8), 0);
    EXPECT_EQ(flash_erase(ext(), ZN_HOST_FLASH_SIZE - 4096, 4096), 0);
}

TEST_F(Flash, AShorterFileIsExtendedErasedAndALargerOneRefused) {
    uint8_t zero = 0;
    // One mark on each side of the later cut at 4096: offset 0 stays in the file and 8192 is cut
    // off.
    ASSERT_EQ(flash_write(ext(), 0, &zero, 1), 0);
    ASSERT_EQ(flash_write(ext(), 8192, &zero, 1), 0);
    zn_host_flash_close(ext());
    ASSERT_EQ(truncate(path.c_str(), 4096), 0);
    ASSERT_EQ(zn_host_flash_open(ext(), path.c_str()), 0);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(static_cast<size_t>(st.st_size), ZN_HOST_FLASH_SIZE);
    uint8_t b = 0;
    ASSERT_EQ(flash_read(ext(), 8192, &b, 1), 0);
    EXPECT_EQ(b, 0xFF);  // the part cut off comes back erased
    ASSERT_EQ(flash_read(ext(), 0, &b, 1), 0);
    EXPECT_EQ(b, 0x00);  // the part that remained is kept
    zn_host_flash_close(ext());
    // One byte too many is enough for a refusal; the file is not shortened to fit.
    ASSERT_EQ(truncate(path.c_str(), ZN_HOST_FLASH_SIZE + 1), 0);
    EXPECT_EQ(zn_host_flash_open(ext(), path.c_str()), -EINVAL);
}

TEST_F(Flash, PageLayoutAndParameters) {
    const struct flash_parameters *p = flash_get_parameters(ext());
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->erase_value, 0xFF);
    EXPECT_EQ(flash_get_write_block_size(ext()), 1u);
    size_t pages = flash_get_page_count(ext());
    EXPECT_EQ(pages, ZN_HOST_FLASH_SIZE / ZN_HOST_FLASH_LAYOUT_PAGE_SIZE);
    struct flash_pages_info info;
    // Indexes run from 0 to pages - 1, so the index equal to the count is refused below.
    ASSERT_EQ(flash_get_page_info_by_idx(ext(), static_cast<uint32_t>(pages - 1), &info), 0);
    EXPECT_EQ(static_cast<size_t>(info.start_offset), ZN_HOST_FLASH_SIZE - ZN_HOST_FLASH_LAYOUT_PAGE_SIZE);
    EXPECT_EQ(info.size, ZN_HOST_FLASH_LAYOUT_PAGE_SIZE);
    EXPECT_EQ(flash_get_page_info_by_idx(ext(), static_cast<uint32_t>(pages), &info), -EINVAL);
    // Five bytes into page 3: any offset inside a page finds that page.
    ASSERT_EQ(flash_get_page_info_by_offs(ext(), 3 * ZN_HOST_FLASH_LAYOUT_PAGE_SIZE + 5, &info), 0);
    EXPECT_EQ(info.index, 3u);
    EXPECT_EQ(flash_get_page_info_by_offs(ext(), ZN_HOST_FLASH_SIZE, &info), -EINVAL);
    EXPECT_EQ(zn_flash_sector_size(ext()), ZN_HOST_FLASH_SECTOR_SIZE);
    EXPECT_EQ(device_get_binding("mx25r6435f@0"), ext());
    EXPECT_EQ(device_get_binding("uart@c6000"), DEVICE_DT_GET(DT_NODELABEL(uart20)));
    EXPECT_EQ(device_get_binding("nothing"), nullptr);
}

TEST_F(Flash, FixedAreasLiveOffTheExternalFlashAndAreasCheckTheirBounds) {
    // The storage area's device must be attached before the readiness check below can succeed.
    ASSERT_EQ(zn_host_flash_open(DEVICE_DT_GET(DT_NODELABEL(rram)), (dir + "/rram.img").c_str()), 0);
    int seen = 0;
    bool on_ext = false;
    // Carries both results through the callback's void pointer, as a lambda used as a C callback
    // cannot capture.
    struct Ctx {
        int *seen;
        bool *on_ext;
    } ctx = {&seen, &on_ext};
    flash_area_foreach([](const struct flash_area *fa, void *ud) {
        Ctx *c = static_cast<Ctx *>(ud);
        (*c->seen)++;
        if (fa->fa_dev == DEVICE_DT_GET(DT_NODELABEL(mx25r64))) {
            *c->on_ext = true;
        }
    }, &ctx);
    // At least one area must be visited, or the check that none lies on the external flash would
    // hold for an empty list.
    EXPECT_GE(seen, 1);
    EXPECT_FALSE(on_ext);  // the whole external flash is left for the drive

    const struct flash_area *fa;
    ASSERT_EQ(flash_area_open(FIXED_PARTITION_ID(storage_partition), &fa), 0);
    EXPECT_STREQ(fa->label, "storage");
    EXPECT_TRUE(flash_area_device_is_ready(fa));
    EXPECT_EQ(flash_area_erased_val(fa), 0xFF);
    struct flash_sector sectors[10];
    // In: the room in the array. Out: the number of sectors written to it.
    uint32_t count = 10;
    ASSERT_EQ(flash_area_get_sectors(FIXED_PARTITION_ID(storage_partition), &count, sectors), 0);
    EXPECT_EQ(count, ZN_HOST_RRAM_SIZE / ZN_HOST_RRAM_PAGE_SIZE);
    // Sector offsets are relative to the area, so the end of the last one equals the area's size.
    EXPECT_EQ(sectors[count - 1].fs_off + static_cast<off_t>(sectors[count - 1].fs_size),
              static_cast<off_t>(fa->fa_size));
    // Room for fewer sectors than the area has, which is reported as an error.
    count = 2;
    EXPECT_EQ(flash_area_get_sectors(FIXED_PARTITION_ID(storage_partition), &count, sectors), -ENOMEM);
    EXPECT_EQ(flash_area_open(200, &fa), -ENOENT);

    // An area built over the external flash, as the drive does, with offsets relative to it.
    struct flash_area dyn = {0, 0, 0, 0x20000, 0x10000, ext(), nullptr};
    uint8_t data[4] = {1, 2, 3, 4}, back[4] = {};
    ASSERT_EQ(flash_area_erase(&dyn, 0, 4096), 0);
    ASSERT_EQ(flash_area_write(&dyn, 0x10, data, 4), 0);
    // The area starts at 0x20000, so offset 0x10 in it is 0x20010 on the device.
    ASSERT_EQ(flash_read(ext(), 0x20010, back, 4), 0);
    EXPECT_EQ(memcmp(back, data, 4), 0);
    // Two of the four bytes would fit and two would fall past the area's end; the whole write is
    // refused.
    EXPECT_EQ(flash_area_write(&dyn, 0x10000 - 2, data, 4), -EINVAL);
    EXPECT_EQ(flash_area_read(&dyn, -4, back, 4), -EINVAL);
    // The offset and size are sector aligned, so it is the area's own bound that has to refuse
    // this.
    EXPECT_EQ(flash_area_erase(&dyn, 0x10000, 4096), -EINVAL);
}

TEST_F(Flash, DeviceIdIsStablePerFlashFile) {
    uint8_t a[8], b[8], c[12];
    ASSERT_EQ(hwinfo_get_device_id(a, sizeof a), 8);
    zn_host_flash_close(ext());
    ASSERT_EQ(zn_host_flash_open(ext(), path.c_str()), 0);
    ASSERT_EQ(hwinfo_get_device_id(b, sizeof b), 8);
    EXPECT_EQ(memcmp(a, b, 8), 0);
    // The return value is the number of bytes delivered: 8 even when the buffer has room for 12,
    // and 3 when it holds only 3.
    EXPECT_EQ(hwinfo_get_device_id(c, sizeof c), 8);
    EXPECT_EQ(memcmp(a, c, 8), 0);
    EXPECT_EQ(hwinfo_get_device_id(c, 3), 3);

    std::string other = dir + "/other.img";
    ASSERT_EQ(zn_host_flash_open(ext(), other.c_str()), 0);
    ASSERT_EQ(hwinfo_get_device_id(b, sizeof b), 8);
    EXPECT_NE(memcmp(a, b, 8), 0);
    zn_host_flash_close(ext());
    unlink(other.c_str());
    // Puts the fixture's own file back in place after the other one was closed and deleted.
    ASSERT_EQ(zn_host_flash_open(ext(), path.c_str()), 0);
}

TEST(Entropy, SecureRandomFillsTheBuffer) {
    uint8_t a[64] = {}, b[64] = {};
    ASSERT_EQ(sys_csrand_get(a, sizeof a), 0);
    ASSERT_EQ(sys_csrand_get(b, sizeof b), 0);
    // Two equal draws of 64 random bytes have a chance of 1 in 2^512, so equality means the source
    // is not working.
    EXPECT_NE(memcmp(a, b, sizeof a), 0);
    int zeros = 0;
    for (uint8_t v : a) {
        zeros += v == 0;
    }
    // Random data has on average 64 / 256 = 0.25 zero bytes here, so 16 or more points to a part
    // of the buffer that was left unfilled.
    EXPECT_LT(zeros, 16);
}

TEST(ResetCause, OutsideABoardTheCauseIsPowerOnAndClears) {
    uint32_t cause = 0;
    ASSERT_EQ(hwinfo_get_reset_cause(&cause), 0);
    EXPECT_EQ(cause, RESET_POR);
    ASSERT_EQ(hwinfo_clear_reset_cause(), 0);
    hwinfo_get_reset_cause(&cause);
    // Clearing leaves no cause bits at all, so a second read gives 0 and not power-on again.
    EXPECT_EQ(cause, 0u);
}

}  // namespace
