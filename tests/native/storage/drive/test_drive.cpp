// The internal drive outside Python: creation on blank flash with the first files, the FAT time
// stamp, write-protection flags, the workflow lock and the workflow file operations.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <zephyr/device.h>
#include <zn_host.h>

#include <string>

#include "py/runtime.h"
#include "supervisor/shared/filesystem.h"

namespace {

// Creates the internal drive on a flash image in a temporary directory, then checks its files,
// time stamps, flags and locks. The suite's set-up first shows that blank flash gives no drive
// unless creation is allowed, then keeps the created volume in vfs. The tests share that volume,
// so files made by one stay for the next, while SetUp drops the lock and protection flags between
// them. The flash has to be flushed before the image is closed and deleted.
class Drive : public ::testing::Test {
protected:
    static std::string path;
    static fs_user_mount_t *vfs;
    static void SetUpTestSuite() {
        char tmpl[] = "/tmp/zn_drive_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        path = std::string(tmpl) + "/flash.img";
        ASSERT_EQ(zn_host_flash_open(DEVICE_DT_GET(DT_NODELABEL(mx25r64)), path.c_str()), 0);
        // No interpreter has started in this process, so the stack base and a limit of 1 MiB are
        // set by hand before the drive code runs.
        zn_stack_ctrl_init();
        zn_stack_set_limit(1024 * 1024);
        // Blank flash without creation allowed: no drive.
        ASSERT_FALSE(filesystem_init(false, false));
        ASSERT_FALSE(filesystem_present());
        ASSERT_TRUE(filesystem_init(true, false));
        vfs = filesystem_velvaneio();
        ASSERT_NE(vfs, nullptr);
    }
    static void TearDownTestSuite() {
        filesystem_flush();
        zn_host_flash_close(DEVICE_DT_GET(DT_NODELABEL(mx25r64)));
        unlink(path.c_str());
        // Cutting path at its last slash gives the directory made by mkdtemp. rmdir only removes
        // an empty directory, so the image is unlinked first.
        rmdir(path.substr(0, path.rfind('/')).c_str());
    }
    // Keeps the two bits that describe the device and clears the others, so a lock or protection
    // bit left by one test does not reach the next.
    void SetUp() override { vfs->blockdev.flags &= static_cast<uint16_t>(BLOCKDEV_NATIVE | BLOCKDEV_HAS_IOCTL); }
    // Returns at most 128 bytes. The marker text for a failed open lets a test tell a missing file
    // from an empty one, which gives an empty string.
    static std::string read_file(const char *p) {
        FIL f;
        if (f_open(&vfs->fatfs, &f, p, FA_READ) != FR_OK) {
            return "<missing>";
        }
        char buf[128];
        UINT n = 0;
        f_read(&f, buf, sizeof(buf), &n);
        f_close(&f);
        return std::string(buf, n);
    }
    static FRESULT stat(const char *p, FILINFO *fno) { return f_stat(&vfs->fatfs, p, fno); }
};
std::string Drive::path;
fs_user_mount_t *Drive::vfs;

TEST_F(Drive, NewDriveHoldsTheFirstFiles) {
    char label[34];
    ASSERT_EQ(f_getlabel(&vfs->fatfs, label, nullptr), FR_OK);
    EXPECT_STREQ(label, "VELVANEIO");
    EXPECT_EQ(read_file("/code.py"), "print(\"Hello World!\")\n");
    EXPECT_EQ(read_file("/settings.toml"), "");
    EXPECT_EQ(read_file("/sd/placeholder.txt"), "SD cards mounted at /sd will hide this file from Python.\n");
    FILINFO fno;
    ASSERT_EQ(stat("/lib", &fno), FR_OK);
    EXPECT_TRUE(fno.fattrib & AM_DIR);
    // 2016-09-01 16:43:34 without an override.
    ASSERT_EQ(stat("/code.py", &fno), FR_OK);
    // FAT packs the date as year since 1980, month and day, and the time as hour, minute and
    // two-second units. 0x4921 is 36, 9, 1, so 2016-09-01; 0x8571 is 16, 43, 17, so 16:43:34.
    EXPECT_EQ((static_cast<uint32_t>(fno.fdate) << 16) | fno.ftime, 0x49218571u);
    EXPECT_EQ(get_fattime(), 0x49218571u);
}

TEST_F(Drive, RemountKeepsTheFiles) {
    // Creation is not allowed here, so success means that the volume already in flash was mounted.
    ASSERT_TRUE(filesystem_init(false, false));
    EXPECT_EQ(read_file("/code.py"), "print(\"Hello World!\")\n");
    EXPECT_EQ(ZN_STATE_VM(vfs_mount_table)->str[0], '/');
    EXPECT_EQ(ZN_STATE_VM(vfs_mount_table)->obj, ZN_OBJ_FROM_PTR(vfs));
}

TEST_F(Drive, WritableByPythonUnlessUsbWritableAndProtected) {
    const struct {
        uint16_t flags;
        bool writable;
    } cases[] = {
        {0, true},
        {BLOCKDEV_USB_WRITABLE, true},
        {BLOCKDEV_CONCURRENT_WRITE_PROTECTED, true},
        {BLOCKDEV_USB_WRITABLE | BLOCKDEV_CONCURRENT_WRITE_PROTECTED, false},
        {BLOCKDEV_USB_WRITABLE | BLOCKDEV_CONCURRENT_WRITE_PROTECTED | BLOCKDEV_IGNORE_WRITE_PROTECTION, true},
    };
    for (const auto &c : cases) {
        vfs->blockdev.flags = static_cast<uint16_t>(BLOCKDEV_NATIVE | BLOCKDEV_HAS_IOCTL | c.flags);
        EXPECT_EQ(filesystem_is_writable_by_python(vfs), c.writable) << c.flags;
    }
    // The last case left BLOCKDEV_IGNORE_WRITE_PROTECTION set, which would hide the protection
    // tested next.
    vfs->blockdev.flags = BLOCKDEV_NATIVE | BLOCKDEV_HAS_IOCTL;
    filesystem_set_internal_writable_by_usb(true);
    filesystem_set_internal_concurrent_write_protection(true);
    EXPECT_FALSE(filesystem_is_writable_by_python(vfs));
    // The kit sees the volume as write protected.
    EXPECT_EQ(f_mkdir(&vfs->fatfs, "/blocked"), FR_WRITE_PROTECTED);
    // The workflow lock overrides the protection.
    ASSERT_TRUE(filesystem_lock(vfs));
    EXPECT_EQ(f_mkdir(&vfs->fatfs, "/allowed"), FR_OK);
    filesystem_unlock(vfs);
    EXPECT_FALSE(filesystem_is_writable_by_python(vfs));
}

TEST_F(Drive, LocksNestAndExclude) {
    ASSERT_TRUE(filesystem_lock(vfs));
    // Workflow locks are counted: the second call succeeds, the first unlock leaves both flags
    // set, and the second unlock clears them.
    ASSERT_TRUE(filesystem_lock(vfs));
    EXPECT_TRUE(vfs->blockdev.flags & BLOCKDEV_LOCKED);
    filesystem_unlock(vfs);
    EXPECT_TRUE(vfs->blockdev.flags & BLOCKDEV_LOCKED);
    EXPECT_TRUE(vfs->blockdev.flags & BLOCKDEV_IGNORE_WRITE_PROTECTION);
    filesystem_unlock(vfs);
    EXPECT_FALSE(vfs->blockdev.flags & (BLOCKDEV_LOCKED | BLOCKDEV_IGNORE_WRITE_PROTECTION));
    // Held by storage.remount's block-device lock: the workflow lock fails.
    ASSERT_TRUE(blockdev_lock(vfs));
    // Unlike the workflow lock, the block-device lock does not nest: a second attempt fails while
    // it is held.
    EXPECT_FALSE(blockdev_lock(vfs));
    EXPECT_FALSE(filesystem_lock(vfs));
    // A workflow operation that meets the held lock answers FR_WRITE_PROTECTED and does not wait.
    EXPECT_EQ(supervisor_workflow_mkdir(0, "/locked"), FR_WRITE_PROTECTED);
    blockdev_unlock(vfs);
    EXPECT_TRUE(filesystem_lock(vfs));
    filesystem_unlock(vfs);
}

TEST_F(Drive, WorkflowOperations) {
    // mkdir with its own time stamp; existing names and the root are FR_EXIST.
    DWORD t = (static_cast<DWORD>(44) << 25) | (3u << 21) | (4u << 16) | (5u << 11) | (6u << 5) | 7u;
    // t is a packed FAT stamp: 44 years after 1980, month 3, day 4, hour 5, minute 6 and 7
    // two-second units, so 2024-03-04 05:06:14.
    ASSERT_EQ(supervisor_workflow_mkdir(t, "/w"), FR_OK);
    FILINFO fno;
    ASSERT_EQ(stat("/w", &fno), FR_OK);
    EXPECT_EQ((static_cast<DWORD>(fno.fdate) << 16) | fno.ftime, t);
    // The stamp given to mkdir applies to that call alone; afterwards the clock gives its default
    // again.
    EXPECT_EQ(get_fattime(), 0x49218571u);
    EXPECT_EQ(supervisor_workflow_mkdir(t, "/w"), FR_EXIST);
    EXPECT_EQ(supervisor_workflow_mkdir(t, "/"), FR_EXIST);
    EXPECT_EQ(supervisor_workflow_mkdir(t, "/w/a"), FR_OK);
    EXPECT_EQ(supervisor_workflow_mkdir(t, "/w/a/b"), FR_OK);
    FIL f;
    ASSERT_EQ(f_open(&vfs->fatfs, &f, "/w/a/b/file.txt", FA_WRITE | FA_CREATE_ALWAYS), FR_OK);
    f_close(&f);
    // move: into its own subtree is refused; an existing target is FR_EXIST.
    EXPECT_EQ(supervisor_workflow_move("/w", "/w/a/c"), FR_INVALID_NAME);
    EXPECT_EQ(supervisor_workflow_move("/w/a", "/lib"), FR_EXIST);
    EXPECT_EQ(supervisor_workflow_move("/w/a", "/w2"), FR_OK);
    // The file was created empty, so an empty string proves that it moved along with its
    // directory; a lost file would give the missing marker.
    EXPECT_EQ(read_file("/w2/b/file.txt"), "");
    // delete_recursive removes a whole tree.
    EXPECT_EQ(supervisor_workflow_delete_recursive("/w2"), FR_OK);
    EXPECT_EQ(stat("/w2", &fno), FR_NO_FILE);
    EXPECT_EQ(supervisor_workflow_delete_recursive("/w2"), FR_NO_FILE);
    // Locks are counted, so a lock kept by any workflow call above, including those that failed,
    // would leave this flag set.
    EXPECT_FALSE(vfs->blockdev.flags & BLOCKDEV_LOCKED);
}

TEST_F(Drive, VolumeSerialComesFromTheRandomSource) {
    // Each new volume gets a fresh serial from the secure random source.
    EXPECT_NE(make_volid(), make_volid());
}

} // namespace
