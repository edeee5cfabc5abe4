// The file-transfer interpreter outside the radio: packets straight into it over a real drive.
// Random packets, and packets with valid headers and random fields, must never crash it or leave
// the drive locked, the FAT time overridden or the volume inconsistent once the link drops.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <zephyr/device.h>
#include <zn_host.h>

#include <random>
#include <string>
#include <vector>

#include "py/runtime.h"
#include "supervisor/shared/bluetooth/file_transfer.h"
#include "supervisor/shared/filesystem.h"

namespace {

std::string image_path;
fs_user_mount_t *vfs;

class Transfer : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        char tmpl[] = "/tmp/zn_ble_transfer_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        image_path = std::string(tmpl) + "/flash.img";
        ASSERT_EQ(zn_host_flash_open(DEVICE_DT_GET(DT_NODELABEL(mx25r64)), image_path.c_str()), 0);
        zn_stack_ctrl_init();
        zn_stack_set_limit(1024 * 1024);
        ASSERT_TRUE(filesystem_init(true, false));
        vfs = filesystem_velvaneio();
        ASSERT_NE(vfs, nullptr);
        supervisor_start_bluetooth_file_transfer();
    }
    static void TearDownTestSuite() {
        filesystem_flush();
        zn_host_flash_close(DEVICE_DT_GET(DT_NODELABEL(mx25r64)));
        unlink(image_path.c_str());
        rmdir(image_path.substr(0, image_path.rfind('/')).c_str());
    }
};

void put16(std::vector<uint8_t> &v, size_t at, uint32_t x) {
    v[at] = static_cast<uint8_t>(x);
    v[at + 1] = static_cast<uint8_t>(x >> 8);
}
void put32(std::vector<uint8_t> &v, size_t at, uint32_t x) {
    put16(v, at, x);
    put16(v, at + 2, x >> 16);
}

// A command with a plausible header: a known command byte, a short path on the drive and random
// offsets, sizes and times, sometimes cut short or with a wrong length field.
std::vector<uint8_t> shaped_packet(std::mt19937 &rng) {
    static const uint8_t commands[] = {0x10, 0x12, 0x20, 0x22, 0x30, 0x40, 0x50, 0x60};
    static const size_t headers[] = {12, 12, 20, 12, 4, 16, 4, 6};
    size_t k = rng() % sizeof commands;
    std::string path = "/f" + std::to_string(rng() % 6);
    if (rng() % 4 == 0) {
        path = "/d" + std::to_string(rng() % 3) + path;
    }
    std::vector<uint8_t> p(headers[k] + path.size() + 1 + path.size(), 0);
    for (size_t i = 1; i < headers[k]; i++) {
        p[i] = static_cast<uint8_t>(rng());
    }
    p[0] = commands[k];
    uint32_t small = rng() % 1400;
    if (k == 6 || k == 4 || k == 0 || k == 2 || k == 5) {
        put16(p, 2, static_cast<uint32_t>(rng() % 8 == 0 ? rng() % 1100 : path.size()));
    }
    if (k == 0 || k == 1 || k == 3) {
        put32(p, 4, rng() % 3 == 0 ? static_cast<uint32_t>(rng()) : small);
        put32(p, 8, rng() % 3 == 0 ? static_cast<uint32_t>(rng()) : rng() % 600);
    }
    if (k == 2) {
        put32(p, 4, rng() % 4 == 0 ? static_cast<uint32_t>(rng()) : rng() % 700);
        put32(p, 16, rng() % 4 == 0 ? static_cast<uint32_t>(rng()) : small);
    }
    if (k == 7) {
        put16(p, 2, static_cast<uint32_t>(path.size()));
        put16(p, 4, static_cast<uint32_t>(rng() % 8 == 0 ? rng() % 1100 : path.size()));
    }
    memcpy(p.data() + headers[k], path.data(), path.size());
    memcpy(p.data() + headers[k] + path.size() + 1, path.data(), path.size());
    if (k == 3) {
        p.resize(12 + rng() % 520, 'w');
    }
    if (rng() % 5 == 0) {
        p.resize(rng() % (p.size() + 1));
    }
    return p;
}

TEST_F(Transfer, RandomPacketsNeverCrashAndLeaveNothingHeld) {
    std::mt19937 rng(20261226);
    for (int round = 0; round < 20000; round++) {
        std::vector<uint8_t> p;
        if (rng() % 3 == 0) {
            p.resize(rng() % 600);
            for (uint8_t &b : p) {
                b = static_cast<uint8_t>(rng());
            }
        } else {
            p = shaped_packet(rng);
        }
        supervisor_bluetooth_file_transfer_receive(p.data(), p.size());
        if (rng() % 50 == 0) {
            supervisor_bluetooth_file_transfer_disconnected();
            EXPECT_EQ(vfs->lock_count, 0) << round;
        }
    }
    supervisor_bluetooth_file_transfer_disconnected();
    EXPECT_EQ(vfs->lock_count, 0);
    EXPECT_EQ(vfs->blockdev.flags & BLOCKDEV_LOCKED, 0);
    DWORD stamp = get_fattime();
    override_fattime(0);
    EXPECT_EQ(get_fattime(), stamp);  // no override left behind
    // The volume still works: a file can be written and read back.
    FIL f;
    ASSERT_EQ(f_open(&vfs->fatfs, &f, "/after.txt", FA_WRITE | FA_CREATE_ALWAYS), FR_OK);
    UINT n = 0;
    ASSERT_EQ(f_write(&f, "fine", 4, &n), FR_OK);
    ASSERT_EQ(f_close(&f), FR_OK);
    FILINFO fno;
    ASSERT_EQ(f_stat(&vfs->fatfs, "/after.txt", &fno), FR_OK);
    EXPECT_EQ(fno.fsize, 4u);
}

// A write abandoned by each kind of interruption leaves the drive unlocked and the file closed.
TEST_F(Transfer, AbandonedWritesReleaseTheDrive) {
    auto write_cmd = [](uint32_t total) {
        std::vector<uint8_t> p(20 + 4, 0);
        p[0] = 0x20;
        put16(p, 2, 4);
        put32(p, 16, total);
        memcpy(p.data() + 20, "/abn", 4);
        return p;
    };
    std::vector<std::vector<uint8_t>> interruptions = {
        {0x30, 0, 4, 0, '/', 'z', 'z', 'z'},          // a new command (DELETE)
        {0x12, 1, 0, 0, 0, 0, 0, 0, 10, 0, 0, 0},     // the wrong continuation
        std::vector<uint8_t>(1025, 0x22),             // too long for the command buffer
    };
    for (size_t i = 0; i <= interruptions.size(); i++) {
        std::vector<uint8_t> w = write_cmd(2000);
        supervisor_bluetooth_file_transfer_receive(w.data(), w.size());
        EXPECT_EQ(vfs->lock_count, 1) << i;
        if (i < interruptions.size()) {
            supervisor_bluetooth_file_transfer_receive(interruptions[i].data(), interruptions[i].size());
        } else {
            supervisor_bluetooth_file_transfer_disconnected();
        }
        EXPECT_EQ(vfs->lock_count, 0) << i;
        FIL f;
        ASSERT_EQ(f_open(&vfs->fatfs, &f, "/abn", FA_READ), FR_OK) << i;
        f_close(&f);
    }
}

}  // namespace
