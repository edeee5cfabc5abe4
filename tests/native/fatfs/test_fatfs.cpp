// Unit tests of the FAT kit on in-memory disk images (the checks against the real FAT tools
// are in tests/scripts/test_fatfs_tools.py).
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "ff.h"
#include "image_disk.h"

namespace {

// Formats volumes in memory and drives the file, directory, label and seek functions over them,
// comparing the contents with copies held by the tests. Vol ties an ImageDisk to a FATFS through a
// pointer to its own member, so a Vol must not be copied or moved. Most tests format, work through
// put, get and list, mount again to drop cached state, and check last that no sector outside the
// image was touched. The later tests damage the image or stop its writes and then look at the
// result codes.
struct Vol {
    ImageDisk disk;
    FATFS fs{};
    explicit Vol(uint32_t sectors) {
        disk.data.assign((size_t)sectors * 512, 0);
        fs.drv = &disk;
    }
    FRESULT mkfs(BYTE opt, DWORD au = 0) {
        // Only the first 512 bytes are offered to f_mkfs, so formatting has to manage with a work
        // area of one sector.
        static uint8_t work[4096];
        return f_mkfs(&fs, opt, au, work, 512);
    }
    FRESULT mount() { return f_mount(&fs); }
};

// The same length and seed give the same bytes each time, so a test can rebuild the expected
// contents instead of storing them.
std::vector<uint8_t> pattern(size_t n, uint32_t seed) {
    std::vector<uint8_t> v(n);
    std::mt19937 g(seed);
    for (auto& b : v) b = (uint8_t)g();
    return v;
}

// Creates or replaces a file in pieces. The default of 777 bytes is no divisor or multiple of 512,
// so writes start and end inside sectors.
FRESULT put(FATFS* fs, const char* path, const std::vector<uint8_t>& data, UINT chunk = 777) {
    FIL f;
    FRESULT r = f_open(fs, &f, path, FA_WRITE | FA_CREATE_ALWAYS);
    if (r != FR_OK) return r;
    for (size_t at = 0; at < data.size();) {
        UINT n = (UINT)std::min<size_t>(chunk, data.size() - at);
        UINT bw;
        r = f_write(&f, data.data() + at, n, &bw);
        if (r != FR_OK) break;
        // A full volume is reported as FR_OK with a short count, which is turned into an error
        // here so that callers need to check only the result.
        if (bw != n) {
            r = FR_DENIED;
            break;
        }
        at += n;
    }
    // Closes after a failed write too, and returns the first error rather than the one from
    // closing.
    FRESULT c = f_close(&f);
    return r != FR_OK ? r : c;
}

// Reads a whole file in one call into a buffer sized from its directory entry. Fewer bytes than
// that size count as FR_INT_ERR, even when f_read itself reports success.
FRESULT get(FATFS* fs, const char* path, std::vector<uint8_t>* out) {
    FIL f;
    FRESULT r = f_open(fs, &f, path, FA_READ);
    if (r != FR_OK) return r;
    out->assign((size_t)f_size(&f), 0);
    UINT br = 0;
    if (!out->empty()) r = f_read(&f, out->data(), (UINT)out->size(), &br);
    if (r == FR_OK && br != out->size()) r = FR_INT_ERR;
    f_close(&f);
    return r;
}

// Returns the names in directory order. An error ends the list without a sign, so an empty result
// can also mean that the directory could not be opened.
std::vector<std::string> list(FATFS* fs, const char* path) {
    std::vector<std::string> names;
    FF_DIR d;
    if (f_opendir(fs, &d, path) != FR_OK) return names;
    FILINFO fi;
    while (f_readdir(&d, &fi) == FR_OK && fi.fname[0]) names.push_back(fi.fname);
    f_closedir(&d);
    return names;
}

// One volume to format: the size in sectors, the options for f_mkfs, the type that must come out
// and the cluster size in bytes, where 0 leaves the choice to f_mkfs.
struct Kind {
    const char* name;
    uint32_t sectors;
    BYTE opt;
    BYTE type;
    DWORD au;
};
// The first two rows have the same options and differ only in size, which decides between FAT12
// and FAT16. FAT32 needs more than 65524 clusters, so its 67584 sectors only suffice with clusters
// of one sector.
const Kind kinds[] = {
    {"fat12", 4096, FM_FAT | FM_SFD, FS_FAT12, 0},
    {"fat16", 65536, FM_FAT | FM_SFD, FS_FAT16, 0},
    {"fat32", 67584, FM_FAT32 | FM_SFD, FS_FAT32, 512},  // the smallest FAT32 there is
    {"exfat", 32768, FM_EXFAT | FM_SFD, FS_EXFAT, 0},
};

// GoogleTest finds this function by the argument's type and prints the name in failure messages
// instead of the raw bytes.
void PrintTo(const Kind& k, std::ostream* os) { *os << k.name; }

class EachType : public ::testing::TestWithParam<Kind> {};

TEST_P(EachType, FormatsAndMounts) {
    Vol v(GetParam().sectors);
    ASSERT_EQ(v.mkfs(GetParam().opt, GetParam().au), FR_OK);
    ASSERT_EQ(v.mount(), FR_OK);
    EXPECT_EQ(v.fs.fs_type, GetParam().type);
    DWORD nfree = 0;
    ASSERT_EQ(f_getfree(&v.fs, &nfree), FR_OK);
    EXPECT_GT(nfree, 0u);
    // Cluster numbers start at 2, so the table has two entries more than there are clusters.
    EXPECT_LE(nfree, v.fs.n_fatent - 2);
    EXPECT_TRUE(list(&v.fs, "/").empty());
    EXPECT_FALSE(v.disk.out_of_range);
}

TEST_P(EachType, FilesReadBackAndSeek) {
    Vol v(GetParam().sectors);
    ASSERT_EQ(v.mkfs(GetParam().opt, GetParam().au), FR_OK);
    std::map<std::string, std::vector<uint8_t>> model;
    // Lengths on both sides of a sector boundary, an empty file, and two that span many sectors.
    const size_t sizes[] = {0, 1, 511, 512, 513, 4096, 70000, 300001};
    int i = 0;
    for (size_t sz : sizes) {
        std::string p = "/f" + std::to_string(i) + ".bin";
        model[p] = pattern(sz, i);
        // The index serves as seed and sets the piece size, from 100 bytes for the first file to
        // 100 + 397 * 7 = 2879 for the last. No mount comes before this: the first access after
        // formatting mounts the volume.
        ASSERT_EQ(put(&v.fs, p.c_str(), model[p], 100 + 397 * i), FR_OK) << p;
        i++;
    }
    ASSERT_EQ(v.mount(), FR_OK);  // everything comes back after a remount
    for (auto& [p, data] : model) {
        std::vector<uint8_t> got;
        ASSERT_EQ(get(&v.fs, p.c_str(), &got), FR_OK) << p;
        EXPECT_EQ(got, data) << p;
    }
    // Random seeks and overwrites inside the largest file, against a model.
    std::vector<uint8_t>& big = model["/f7.bin"];
    FIL f;
    ASSERT_EQ(f_open(&v.fs, &f, "/f7.bin", FA_READ | FA_WRITE), FR_OK);
    std::mt19937 g(5);
    for (int k = 0; k < 200; k++) {
        FSIZE_t at = g() % big.size();
        UINT n = g() % 3000;
        // Clipped to the end of the file, so these rounds change contents but not the size.
        if (at + n > big.size()) n = (UINT)(big.size() - at);
        ASSERT_EQ(f_lseek(&f, at), FR_OK);
        // Odd rounds read and even rounds write through the same open file, so the reads also see
        // data that may not have reached the disk yet.
        if (k % 2) {
            std::vector<uint8_t> buf(n);
            UINT br;
            ASSERT_EQ(f_read(&f, buf.data(), n, &br), FR_OK);
            ASSERT_EQ(br, n);
            ASSERT_TRUE(std::equal(buf.begin(), buf.end(), big.begin() + (long)at));
        } else {
            std::vector<uint8_t> buf = pattern(n, 1000 + k);
            UINT bw;
            ASSERT_EQ(f_write(&f, buf.data(), n, &bw), FR_OK);
            ASSERT_EQ(bw, n);
            std::copy(buf.begin(), buf.end(), big.begin() + (long)at);
        }
    }
    // Seeking past the end in write mode extends the file.
    ASSERT_EQ(f_lseek(&f, big.size() + 10000), FR_OK);
    UINT bw;
    ASSERT_EQ(f_write(&f, "end", 3, &bw), FR_OK);
    // The 10000 bytes skipped plus the 3 written. The gap holds whatever its clusters held, so
    // only the old contents and the last 3 bytes are compared below.
    EXPECT_EQ(f_size(&f), big.size() + 10003);
    ASSERT_EQ(f_close(&f), FR_OK);
    std::vector<uint8_t> got;
    ASSERT_EQ(get(&v.fs, "/f7.bin", &got), FR_OK);
    ASSERT_EQ(got.size(), big.size() + 10003);
    EXPECT_TRUE(std::equal(big.begin(), big.end(), got.begin()));
    EXPECT_EQ(std::memcmp(got.data() + big.size() + 10000, "end", 3), 0);
    // Truncate to the middle, then to zero.
    ASSERT_EQ(f_open(&v.fs, &f, "/f7.bin", FA_READ | FA_WRITE), FR_OK);
    ASSERT_EQ(f_lseek(&f, 12345), FR_OK);
    // Cuts at the current position, so the seek before it sets the new length.
    ASSERT_EQ(f_truncate(&f), FR_OK);
    ASSERT_EQ(f_close(&f), FR_OK);
    ASSERT_EQ(get(&v.fs, "/f7.bin", &got), FR_OK);
    ASSERT_EQ(got.size(), 12345u);
    EXPECT_TRUE(std::equal(got.begin(), got.end(), big.begin()));
    DWORD free1, free2;
    ASSERT_EQ(f_getfree(&v.fs, &free1), FR_OK);
    ASSERT_EQ(f_open(&v.fs, &f, "/f7.bin", FA_WRITE), FR_OK);
    // A newly opened file stands at position 0, so this removes the whole contents, and the free
    // count has to rise.
    ASSERT_EQ(f_truncate(&f), FR_OK);
    ASSERT_EQ(f_close(&f), FR_OK);
    ASSERT_EQ(f_getfree(&v.fs, &free2), FR_OK);
    EXPECT_GT(free2, free1);
    // Append mode starts at the end.
    ASSERT_EQ(f_open(&v.fs, &f, "/f1.bin", FA_WRITE | FA_OPEN_APPEND), FR_OK);
    // The file f1 was written with a single byte.
    EXPECT_EQ(f_tell(&f), 1u);
    ASSERT_EQ(f_write(&f, "ab", 2, &bw), FR_OK);
    ASSERT_EQ(f_close(&f), FR_OK);
    ASSERT_EQ(get(&v.fs, "/f1.bin", &got), FR_OK);
    EXPECT_EQ(got.size(), 3u);
    EXPECT_FALSE(v.disk.out_of_range);
}

TEST_P(EachType, NamesDirectoriesRenameDelete) {
    Vol v(GetParam().sectors);
    ASSERT_EQ(v.mkfs(GetParam().opt, GetParam().au), FR_OK);
    FATFS* fs = &v.fs;
    // Names that need different handling: plain short names, mixed case, letters beyond ASCII, a
    // character outside the 16-bit range, a leading dot, several dots, and signs that a short name
    // cannot contain.
    const char* names[] = {"README.TXT", "readme2.txt", "Mixed Case Name.Data", "ünïcödé ñame.txt",
                           "Ελληνικά.txt", "кириллица", "emoji \xF0\x9F\x98\x80 file", ".hidden", "a.b.c.d",
                           "x+y=z;[1].txt"};
    for (const char* n : names) {
        std::string p = std::string("/") + n;
        ASSERT_EQ(put(fs, p.c_str(), pattern(10, 1)), FR_OK) << n;
    }
    ASSERT_EQ(v.mount(), FR_OK);
    std::vector<std::string> got = list(fs, "/");
    ASSERT_EQ(got.size(), std::size(names));
    for (const char* n : names) {
        EXPECT_NE(std::find(got.begin(), got.end(), std::string(n)), got.end()) << n;
        FILINFO fi;
        std::string upper = std::string("/") + n;
        // In the C locale only ASCII letters change, so the other scripts are looked up as they
        // were written.
        for (char& c : upper) c = (char)toupper((unsigned char)c);
        ASSERT_EQ(f_stat(fs, upper.c_str(), &fi), FR_OK) << upper;  // case-insensitive
        // The lookup ignores case, but the name comes back in the spelling it was created with.
        EXPECT_STREQ(fi.fname, n);
    }
    // Many names with one short-name stem: numeric tails, then hashed tails.
    for (int i = 0; i < 12; i++) {
        std::string p = "/Long file name number " + std::to_string(i) + ".text";
        ASSERT_EQ(put(fs, p.c_str(), pattern(3, i)), FR_OK);
    }
    FILINFO fi;
    ASSERT_EQ(f_stat(fs, "/Long file name number 0.text", &fi), FR_OK);
    if (fs->fs_type != FS_EXFAT) {
        // The stem loses its spaces and keeps six letters before the tail ~1, and the extension is
        // cut to three. exFAT has no short names, so the check is left out there.
        EXPECT_STREQ(fi.altname, "LONGFI~1.TEX");
        ASSERT_EQ(f_stat(fs, "/longfi~1.tex", &fi), FR_OK);  // found by its short name
        EXPECT_STREQ(fi.fname, "Long file name number 0.text");
    }
    EXPECT_EQ(f_open(fs, nullptr, "/x", FA_READ), FR_INVALID_OBJECT);
    FIL f;
    EXPECT_EQ(f_open(fs, &f, "/bad*name", FA_WRITE | FA_CREATE_NEW), FR_INVALID_NAME);
    EXPECT_EQ(f_open(fs, &f, "/README.TXT", FA_WRITE | FA_CREATE_NEW), FR_EXIST);
    EXPECT_EQ(f_open(fs, &f, "/nothere", FA_READ), FR_NO_FILE);
    // A missing directory on the way gives another code than a missing last part.
    EXPECT_EQ(f_open(fs, &f, "/nodir/x", FA_READ), FR_NO_PATH);

    // Deep directories.
    std::string deep;
    for (int i = 0; i < 12; i++) {
        // Each pass adds one component, so the final path is twelve directories deep and every
        // step is created inside the one before.
        deep += "/level " + std::to_string(i);
        ASSERT_EQ(f_mkdir(fs, deep.c_str()), FR_OK) << deep;
    }
    EXPECT_EQ(f_mkdir(fs, deep.c_str()), FR_EXIST);
    std::string deepfile = deep + "/deep file.bin";
    std::vector<uint8_t> data = pattern(20000, 9);
    ASSERT_EQ(put(fs, deepfile.c_str(), data), FR_OK);
    std::vector<uint8_t> back;
    ASSERT_EQ(get(fs, deepfile.c_str(), &back), FR_OK);
    EXPECT_EQ(back, data);
    // Many entries in one directory (it grows over several clusters).
    ASSERT_EQ(f_mkdir(fs, "/many"), FR_OK);
    for (int i = 0; i < 150; i++) {
        std::string p = "/many/entry with a long name " + std::to_string(i);
        ASSERT_EQ(put(fs, p.c_str(), {}), FR_OK) << i;
    }
    EXPECT_EQ(list(fs, "/many").size(), 150u);

    // chdir / getcwd and relative paths.
    ASSERT_EQ(f_chdir(fs, "/level 0/level 1"), FR_OK);
    char cwd[256];
    ASSERT_EQ(f_getcwd(fs, cwd, sizeof cwd), FR_OK);
    // exFAT directories hold no ".." entries to walk back through, so on exFAT only the success of
    // the call is required.
    if (fs->fs_type != FS_EXFAT) {
        EXPECT_STREQ(cwd, "/level 0/level 1");
    }
    // No leading slash, so the file goes into the current directory; the next check finds it by
    // its full path.
    ASSERT_EQ(put(fs, "rel.txt", pattern(5, 5)), FR_OK);
    ASSERT_EQ(f_stat(fs, "/level 0/level 1/rel.txt", &fi), FR_OK);
    if (fs->fs_type != FS_EXFAT) {
        ASSERT_EQ(f_stat(fs, "../level 1/rel.txt", &fi), FR_OK);
        ASSERT_EQ(f_chdir(fs, ".."), FR_OK);
        ASSERT_EQ(f_getcwd(fs, cwd, sizeof cwd), FR_OK);
        EXPECT_STREQ(cwd, "/level 0");
    }
    ASSERT_EQ(f_chdir(fs, "/"), FR_OK);
    ASSERT_EQ(f_getcwd(fs, cwd, sizeof cwd), FR_OK);
    EXPECT_STREQ(cwd, "/");

    // Rename: across directories, onto an existing name, and into its own subtree.
    ASSERT_EQ(f_rename(fs, "/README.TXT", "/level 0/moved readme.txt"), FR_OK);
    EXPECT_EQ(f_stat(fs, "/README.TXT", &fi), FR_NO_FILE);
    ASSERT_EQ(f_stat(fs, "/level 0/moved readme.txt", &fi), FR_OK);
    EXPECT_EQ(f_rename(fs, "/readme2.txt", "/a.b.c.d"), FR_EXIST);
    // The new name matches the file's own entry when case is ignored, and that must not count as
    // an existing file.
    ASSERT_EQ(f_rename(fs, "/readme2.txt", "/README2.TXT"), FR_OK);  // a case change
    ASSERT_EQ(f_stat(fs, "/readme2.txt", &fi), FR_OK);
    EXPECT_STREQ(fi.fname, "README2.TXT");
    // Moving a directory below itself would cut the whole subtree off from the root, so both the
    // deep and the direct form are refused.
    EXPECT_EQ(f_rename(fs, "/level 0", "/level 0/level 1/inside"), FR_INVALID_NAME);
    EXPECT_EQ(f_rename(fs, "/level 0", "/level 0/inside"), FR_INVALID_NAME);
    ASSERT_EQ(f_stat(fs, "/level 0/level 1", &fi), FR_OK);  // nothing changed
    ASSERT_EQ(f_rename(fs, "/level 0/level 1", "/many/moved level"), FR_OK);
    // The first 16 characters of the path are replaced by the new place; "/level 2" down to
    // "/level 11" stay as they were.
    std::string moved = "/many/moved level" + deep.substr(std::string("/level 0/level 1").size()) + "/deep file.bin";
    ASSERT_EQ(get(fs, moved.c_str(), &back), FR_OK);
    EXPECT_EQ(back, data);
    if (fs->fs_type != FS_EXFAT) {
        ASSERT_EQ(f_chdir(fs, "/many/moved level/level 2"), FR_OK);
        ASSERT_EQ(f_getcwd(fs, cwd, sizeof cwd), FR_OK);
        EXPECT_STREQ(cwd, "/many/moved level/level 2");  // ".." was updated by the move
        ASSERT_EQ(f_chdir(fs, "/"), FR_OK);
    }

    // Delete: a non-empty directory is refused; files and empty directories go.
    EXPECT_EQ(f_unlink(fs, "/many"), FR_DENIED);
    for (int i = 0; i < 150; i++) {
        std::string p = "/many/entry with a long name " + std::to_string(i);
        ASSERT_EQ(f_unlink(fs, p.c_str()), FR_OK);
    }
    EXPECT_EQ(f_unlink(fs, "/"), FR_INVALID_NAME);
    EXPECT_EQ(f_unlink(fs, "/nothing"), FR_NO_FILE);
    EXPECT_FALSE(v.disk.out_of_range);
}

TEST_P(EachType, FullVolumeGivesShortWrite) {
    Kind k = GetParam();
    // Smaller volumes fill faster. FAT32 cannot go below its own size, and with 4096 sectors the
    // fat16 case gets the same volume as fat12.
    uint32_t sectors = (k.type == FS_FAT32) ? k.sectors : (k.type == FS_EXFAT ? 8192 : 4096);
    Vol v(sectors);
    ASSERT_EQ(v.mkfs(k.opt, k.au), FR_OK);
    ASSERT_EQ(put(&v.fs, "/keep.txt", pattern(1000, 3)), FR_OK);
    FIL f;
    ASSERT_EQ(f_open(&v.fs, &f, "/fill.bin", FA_WRITE | FA_CREATE_ALWAYS), FR_OK);
    std::vector<uint8_t> buf(65536, 0x77);
    FSIZE_t total = 0;
    for (;;) {
        UINT bw;
        ASSERT_EQ(f_write(&f, buf.data(), (UINT)buf.size(), &bw), FR_OK);
        total += bw;
        // The first short count means that the last free cluster is used up; the part that did fit
        // is included in total.
        if (bw < buf.size()) break;
    }
    ASSERT_EQ(f_close(&f), FR_OK);
    DWORD nfree;
    ASSERT_EQ(f_getfree(&v.fs, &nfree), FR_OK);
    EXPECT_EQ(nfree, 0u);
    // A new directory needs a cluster of its own, so it fails although the root may still have
    // room for an entry.
    EXPECT_EQ(f_mkdir(&v.fs, "/nospace"), FR_DENIED);
    std::vector<uint8_t> back;
    ASSERT_EQ(get(&v.fs, "/keep.txt", &back), FR_OK);
    EXPECT_EQ(back, pattern(1000, 3));
    ASSERT_EQ(get(&v.fs, "/fill.bin", &back), FR_OK);
    // Each byte reported as written has to be in the file, including those of the last, short
    // write.
    EXPECT_EQ(back.size(), total);
    ASSERT_EQ(f_unlink(&v.fs, "/fill.bin"), FR_OK);
    ASSERT_EQ(f_getfree(&v.fs, &nfree), FR_OK);
    EXPECT_GT(nfree, 0u);
    // The clusters given back by the delete can be used again without a new mount.
    ASSERT_EQ(f_mkdir(&v.fs, "/space again"), FR_OK);
}

TEST_P(EachType, FastSeekTable) {
    Vol v(GetParam().sectors);
    ASSERT_EQ(v.mkfs(GetParam().opt, GetParam().au), FR_OK);
    // Interleave two files so that each is fragmented.
    FIL a, b;
    ASSERT_EQ(f_open(&v.fs, &a, "/a.bin", FA_WRITE | FA_CREATE_ALWAYS), FR_OK);
    ASSERT_EQ(f_open(&v.fs, &b, "/b.bin", FA_WRITE | FA_CREATE_ALWAYS), FR_OK);
    std::vector<uint8_t> da = pattern(200000, 1), db = pattern(100000, 2);
    UINT bw;
    // One cluster per write, so the two files take turns in getting the next free cluster.
    UINT step = v.fs.csize * 512;
    for (size_t at = 0; at < da.size(); at += step) {
        UINT n = (UINT)std::min<size_t>(step, da.size() - at);
        ASSERT_EQ(f_write(&a, da.data() + at, n, &bw), FR_OK);
        // The second file is half as long and drops out at 100000 bytes; from there on the first
        // one grows alone.
        if (at < db.size()) {
            ASSERT_EQ(f_write(&b, db.data() + at, (UINT)std::min<size_t>(n, db.size() - at), &bw), FR_OK);
        }
    }
    ASSERT_EQ(f_close(&a), FR_OK);
    ASSERT_EQ(f_close(&b), FR_OK);
    ASSERT_EQ(f_open(&v.fs, &a, "/a.bin", FA_READ), FR_OK);
    // The first element tells how many elements the table has. Two are too few, and the failing
    // call puts the number needed in their place.
    DWORD small[2] = {2, 0};
    a.cltbl = small;
    ASSERT_EQ(f_lseek(&a, CREATE_LINKMAP), FR_NOT_ENOUGH_CORE);
    DWORD need = small[0];
    // A file in one piece needs 4 elements, so a larger number proves that the file is fragmented.
    EXPECT_GT(need, 4u);
    std::vector<DWORD> tbl(need);
    // The size has to be in place before the call, and the table must live as long as the file
    // uses it, since seeks and reads go through it.
    tbl[0] = need;
    a.cltbl = tbl.data();
    ASSERT_EQ(f_lseek(&a, CREATE_LINKMAP), FR_OK);
    std::mt19937 g(3);
    for (int k = 0; k < 300; k++) {
        FSIZE_t at = g() % da.size();
        // Limited to the rest of the file, so the number of bytes read must be exactly n.
        UINT n = std::min<UINT>(g() % 5000, (UINT)(da.size() - at));
        std::vector<uint8_t> buf(n);
        UINT br;
        ASSERT_EQ(f_lseek(&a, at), FR_OK);
        ASSERT_EQ(f_read(&a, buf.data(), n, &br), FR_OK);
        ASSERT_EQ(br, n);
        ASSERT_TRUE(std::equal(buf.begin(), buf.end(), da.begin() + (long)at)) << at;
    }
    ASSERT_EQ(f_close(&a), FR_OK);
}

TEST_P(EachType, LabelsAndTimes) {
    Vol v(GetParam().sectors);
    // Set before formatting, because f_mkfs asks make_volid for the serial number and stores it in
    // the volume. The end of the test puts the default back for the tests that follow.
    test_volid = 0xCAFEF00D;
    ASSERT_EQ(v.mkfs(GetParam().opt, GetParam().au), FR_OK);
    char lab[40];
    DWORD vsn;
    ASSERT_EQ(f_getlabel(&v.fs, lab, &vsn), FR_OK);
    EXPECT_STREQ(lab, "");
    EXPECT_EQ(vsn, 0xCAFEF00Du);
    ASSERT_EQ(f_setlabel(&v.fs, "VELVANEIO"), FR_OK);
    ASSERT_EQ(v.mount(), FR_OK);
    ASSERT_EQ(f_getlabel(&v.fs, lab, nullptr), FR_OK);
    EXPECT_STREQ(lab, "VELVANEIO");
    EXPECT_EQ(f_setlabel(&v.fs, "BAD*LABEL"), FR_INVALID_NAME);
    // An empty string removes the label.
    ASSERT_EQ(f_setlabel(&v.fs, ""), FR_OK);
    ASSERT_EQ(f_getlabel(&v.fs, lab, nullptr), FR_OK);
    EXPECT_STREQ(lab, "");
    test_fattime = 0x49218571;
    ASSERT_EQ(put(&v.fs, "/t.txt", pattern(3, 3)), FR_OK);
    FILINFO fi;
    ASSERT_EQ(f_stat(&v.fs, "/t.txt", &fi), FR_OK);
    // The high half of the time stamp is the date and the low half the time.
    EXPECT_EQ(fi.fdate, 0x4921);
    EXPECT_EQ(fi.ftime, 0x8571);
    // The fields are packed as year, month and day, and as hours, minutes and seconds. The year
    // counts from 1980, and seconds are stored in steps of two, so 5 means 10 seconds.
    fi.fdate = (WORD)((44 << 9) | (3 << 5) | 7);
    fi.ftime = (WORD)((12 << 11) | (30 << 5) | 5);
    ASSERT_EQ(f_utime(&v.fs, "/t.txt", &fi), FR_OK);
    FILINFO fi2;
    ASSERT_EQ(f_stat(&v.fs, "/t.txt", &fi2), FR_OK);
    EXPECT_EQ(fi2.fdate, fi.fdate);
    EXPECT_EQ(fi2.ftime, fi.ftime);
    test_volid = 0x12345678;
}

TEST_P(EachType, WriteProtectionAndStaleObjects) {
    Vol v(GetParam().sectors);
    ASSERT_EQ(v.mkfs(GetParam().opt, GetParam().au), FR_OK);
    ASSERT_EQ(put(&v.fs, "/r.txt", pattern(100, 1)), FR_OK);
    // Set while the volume is mounted, so each call below has to ask the disk for its state
    // instead of relying on what the mount found.
    v.disk.protect = true;
    FIL f;
    EXPECT_EQ(f_open(&v.fs, &f, "/w.txt", FA_WRITE | FA_CREATE_ALWAYS), FR_WRITE_PROTECTED);
    EXPECT_EQ(f_mkdir(&v.fs, "/d"), FR_WRITE_PROTECTED);
    EXPECT_EQ(f_unlink(&v.fs, "/r.txt"), FR_WRITE_PROTECTED);
    EXPECT_EQ(f_setlabel(&v.fs, "X"), FR_WRITE_PROTECTED);
    std::vector<uint8_t> back;
    // Reading is not affected by the protection.
    EXPECT_EQ(get(&v.fs, "/r.txt", &back), FR_OK);
    v.disk.protect = false;
    ASSERT_EQ(f_open(&v.fs, &f, "/r.txt", FA_READ), FR_OK);
    ASSERT_EQ(v.mount(), FR_OK);  // a new mount invalidates open objects
    UINT br;
    char c;
    // The file belongs to the mount before, so it has to be refused although its structure still
    // looks complete.
    EXPECT_EQ(f_read(&f, &c, 1, &br), FR_INVALID_OBJECT);
    v.disk.noinit = true;
    EXPECT_EQ(v.mount(), FR_NOT_READY);
}

INSTANTIATE_TEST_SUITE_P(Fat, EachType, ::testing::ValuesIn(kinds),
                         [](const ::testing::TestParamInfo<Kind>& i) { return std::string(i.param.name); });

TEST(FatFs, BlankDeviceHasNoFilesystem) {
    Vol v(8192);
    EXPECT_EQ(v.mount(), FR_NO_FILESYSTEM);
    FIL f;
    // Opening tries to mount the volume again and gives the same reason as the mount itself.
    EXPECT_EQ(f_open(&v.fs, &f, "/x", FA_READ), FR_NO_FILESYSTEM);
}

TEST(FatFs, MkfsOptions) {
    {
        Vol v(16384);  // 8 MB: too small for FAT32
        // Formatting gives up rather than choose another type, since FAT32 was the only one
        // allowed.
        EXPECT_EQ(v.mkfs(FM_FAT32), FR_MKFS_ABORTED);
        ASSERT_EQ(v.mkfs(FM_ANY), FR_OK);  // 7: FAT by size, inside a new partition
        ASSERT_EQ(v.mount(), FR_OK);
        EXPECT_EQ(v.fs.fs_type, FS_FAT16);
        // The type byte of the first partition entry, which starts at 446. 0x04 stands for FAT16
        // with fewer than 65536 sectors.
        EXPECT_EQ(v.disk.data[446 + 4], 0x04);
        EXPECT_EQ(v.disk.data[510], 0x55);
    }
    {
        // The internal drive's layout: MBR in block 0, the volume as partition 1.
        Vol v(16384);
        uint8_t* m = v.disk.data.data();
        // Type, first sector and length of the first partition entry, written by hand. The
        // partition starts at sector 1 and takes the other 16383 of the 16384 sectors.
        m[446 + 4] = 0x06;
        m[446 + 8] = 1;
        uint32_t n = 16383;
        std::memcpy(m + 446 + 12, &n, 4);
        m[510] = 0x55;
        m[511] = 0xAA;
        // Makes f_mkfs format inside partition 1 instead of writing a new partition table over it.
        v.fs.part = 1;
        ASSERT_EQ(v.mkfs(FM_ANY), FR_OK);
        ASSERT_EQ(v.mount(), FR_OK);
        // The volume starts where the partition entry says, so sector 0 keeps the table.
        EXPECT_EQ(v.fs.volbase, 1u);
        ASSERT_EQ(f_setlabel(&v.fs, "VELVANEIO"), FR_OK);
        ASSERT_EQ(f_mkdir(&v.fs, "/lib"), FR_OK);
    }
    {
        Vol v(300);
        EXPECT_EQ(v.mkfs(FM_FAT | FM_SFD), FR_OK);  // a tiny FAT12 volume
        ASSERT_EQ(v.mount(), FR_OK);
        EXPECT_EQ(v.fs.fs_type, FS_FAT12);
    }
    Vol v(1000);
    uint8_t work[512];
    // A work area below one sector is refused before the disk is used.
    EXPECT_EQ(f_mkfs(&v.fs, FM_ANY, 0, work, 100), FR_NOT_ENOUGH_CORE);
    v.disk.protect = true;
    EXPECT_EQ(f_mkfs(&v.fs, FM_ANY, 0, work, 512), FR_WRITE_PROTECTED);
}

// Writes to one byte of the image as the FAT volume sees it.
void poke32(Vol& v, size_t off, uint32_t val) { std::memcpy(v.disk.data.data() + off, &val, 4); }

TEST(FatFs, DamagedVolumesGiveResultCodes) {
    for (const Kind& k : kinds) {
        SCOPED_TRACE(k.name);
        Vol v(k.sectors);
        ASSERT_EQ(v.mkfs(k.opt, k.au), FR_OK);
        ASSERT_EQ(f_mkdir(&v.fs, "/d"), FR_OK);
        ASSERT_EQ(put(&v.fs, "/d/loop.bin", pattern(50000, 1)), FR_OK);
        ASSERT_EQ(put(&v.fs, "/f.bin", pattern(50000, 2)), FR_OK);
        // Each kind of damage starts again from this copy, so the faults do not add up. It is
        // taken after the files are closed, when their data has reached the image.
        std::vector<uint8_t> clean = v.disk.data;
        FATFS& fs = v.fs;
        ASSERT_EQ(v.mount(), FR_OK);
        LBA_t fatbase = fs.fatbase;
        BYTE type = fs.fs_type;
        // Find the first cluster of /f.bin through a directory read.
        FIL f;
        ASSERT_EQ(f_open(&fs, &f, "/f.bin", FA_READ), FR_OK);
        // The files were written in one go on a new volume, so the tests below take the following
        // cluster numbers for the next links of the chain.
        DWORD cl = f.obj.sclust;
        f_close(&f);
        // Overwrites one entry of the first FAT in the image, behind the back of the mounted
        // volume. That is why a mount follows each use: it drops the sectors held in memory.
        auto set_fat = [&](DWORD c, DWORD val) {
            size_t base = (size_t)fatbase * 512;
            if (type == FS_FAT12) {
                // An entry takes a byte and a half. Cluster 3 starts at byte 3 + 1 = 4 and, being
                // odd, uses the upper 12 bits of that word; an even one uses the lower 12. The
                // other 4 bits belong to the neighbour and are kept.
                size_t o = base + c + c / 2;
                uint16_t w = (uint16_t)(v.disk.data[o] | (v.disk.data[o + 1] << 8));
                w = (c & 1) ? (uint16_t)((w & 0x000F) | (val << 4)) : (uint16_t)((w & 0xF000) | (val & 0xFFF));
                v.disk.data[o] = (uint8_t)w;
                v.disk.data[o + 1] = (uint8_t)(w >> 8);
            } else if (type == FS_FAT16) {
                v.disk.data[base + c * 2] = (uint8_t)val;
                v.disk.data[base + c * 2 + 1] = (uint8_t)(val >> 8);
            } else {
                poke32(v, base + c * 4, val);
            }
        };
        // A chain that loops back on itself.
        set_fat(cl + 2, cl);
        ASSERT_EQ(v.mount(), FR_OK);
        std::vector<uint8_t> back;
        EXPECT_EQ(get(&fs, "/f.bin", &back), FR_OK);  // the size bounds the walk
        ASSERT_EQ(f_open(&fs, &f, "/f.bin", FA_READ), FR_OK);
        DWORD tbl[64] = {64};
        f.cltbl = tbl;
        EXPECT_NE(f_lseek(&f, CREATE_LINKMAP), FR_OK);  // the loop is found, not followed
        f_close(&f);
        FRESULT ur = f_unlink(&fs, "/f.bin");  // exFAT notices the bitmap disagreeing
        EXPECT_TRUE(ur == FR_OK || ur == FR_INT_ERR) << ur;
        // A chain pointing outside the volume, and one marked free.
        v.disk.data = clean;
        set_fat(cl + 1, type == FS_FAT12 ? 0xFF0 : 0xFFF0);
        ASSERT_EQ(v.mount(), FR_OK);
        EXPECT_EQ(get(&fs, "/f.bin", &back), FR_INT_ERR);
        v.disk.data = clean;
        set_fat(cl + 1, 0);
        ASSERT_EQ(v.mount(), FR_OK);
        EXPECT_EQ(get(&fs, "/f.bin", &back), FR_INT_ERR);
        FIL w;
        // Appending has to walk the chain to its end and may meet the damage there or not, so both
        // results pass. What counts is that no sector outside the image is touched.
        FRESULT ar = f_open(&fs, &w, "/f.bin", FA_WRITE | FA_OPEN_APPEND);
        EXPECT_TRUE(ar == FR_OK || ar == FR_INT_ERR) << ar;
        if (ar == FR_OK) {
            UINT bw;
            f_write(&w, "x", 1, &bw);
            f_close(&w);
        }
        EXPECT_FALSE(v.disk.out_of_range);
        // Bad boot records.
        for (size_t off : {11u, 13u, 14u, 16u, 17u, 19u, 22u, 32u, 36u, 44u, 72u, 80u, 88u, 92u, 96u, 108u, 109u}) {
            v.disk.data = clean;
            // Two neighbouring bytes change, all bits of the first and every other bit of the
            // second. The same offsets are used for all four types, so some hit fields that a type
            // does not use.
            v.disk.data[off] ^= 0xFF;
            v.disk.data[off + 1] ^= 0x55;
            FRESULT r = v.mount();
            // A mount may succeed in spite of the damage. The volume is then listed, read and
            // written with the results ignored, and the test fails only on an access outside the
            // image.
            if (r == FR_OK) {
                std::string p;
                list(&fs, "/");
                list(&fs, "/d");
                get(&fs, "/f.bin", &back);
                put(&fs, "/new.bin", pattern(3000, 1));
            }
            EXPECT_FALSE(v.disk.out_of_range) << off;
        }
    }
}

TEST(FatFs, ImpossibleEntrySizes) {
    Vol v(65536);
    ASSERT_EQ(v.mkfs(FM_FAT | FM_SFD), FR_OK);
    ASSERT_EQ(put(&v.fs, "/f.bin", pattern(3000, 2)), FR_OK);
    ASSERT_EQ(v.mount(), FR_OK);
    // Root directory entry 0 is /f.bin (no long name needed): make its size 4 GiB - 1.
    size_t e = (size_t)v.fs.dirbase * 512;
    // Makes sure that the entry is the right one before its bytes are changed.
    ASSERT_EQ(std::memcmp(v.disk.data.data() + e, "F       BIN", 11), 0);
    // The file size is the 32-bit field at byte 28 of the 32-byte entry.
    poke32(v, e + 28, 0xFFFFFFFF);
    ASSERT_EQ(v.mount(), FR_OK);
    FIL f;
    ASSERT_EQ(f_open(&v.fs, &f, "/f.bin", FA_READ), FR_OK);
    std::vector<uint8_t> buf(1 << 16);
    UINT br;
    // The chain was made for 3000 bytes and ends long before 65536, so the read runs into the end
    // mark while the size still promises data.
    EXPECT_EQ(f_read(&f, buf.data(), (UINT)buf.size(), &br), FR_INT_ERR);
    EXPECT_EQ(f_lseek(&f, 0xF0000000), FR_INT_ERR);
    f_close(&f);
    // A start cluster beyond the volume.
    poke32(v, e + 28, 3000);
    // Bytes 26 and 27 hold the low half of the start cluster, and 0xFFFF is no cluster of this
    // volume. The size is put back first so that this is the only fault.
    v.disk.data[e + 26] = 0xFF;
    v.disk.data[e + 27] = 0xFF;
    ASSERT_EQ(v.mount(), FR_OK);
    std::vector<uint8_t> back;
    EXPECT_EQ(get(&v.fs, "/f.bin", &back), FR_INT_ERR);
    EXPECT_NE(f_unlink(&v.fs, "/f.bin"), FR_OK);
    EXPECT_FALSE(v.disk.out_of_range);
}

TEST(FatFs, DirectoryChainLoopEnds) {
    Vol v(65536);
    // Clusters of one sector hold 16 entries of 32 bytes. Each of the 40 names needs a long and a
    // short entry, so the directory spreads over several clusters and has a chain to damage.
    ASSERT_EQ(v.mkfs(FM_FAT | FM_SFD, 512), FR_OK);
    ASSERT_EQ(f_mkdir(&v.fs, "/d"), FR_OK);
    for (int i = 0; i < 40; i++) {
        std::string p = "/d/file " + std::to_string(i);
        ASSERT_EQ(put(&v.fs, p.c_str(), {}), FR_OK);
    }
    ASSERT_EQ(v.mount(), FR_OK);
    FF_DIR d;
    ASSERT_EQ(f_opendir(&v.fs, &d, "/d"), FR_OK);
    DWORD first = d.obj.sclust;
    f_closedir(&d);
    // Make the directory's second cluster point back to its first.
    FFOBJID o{};
    (void)o;
    size_t base = (size_t)v.fs.fatbase * 512;
    // The entry of the first cluster, low byte first, names the second one.
    uint16_t second = (uint16_t)(v.disk.data[base + first * 2] | (v.disk.data[base + first * 2 + 1] << 8));
    v.disk.data[base + second * 2] = (uint8_t)first;
    v.disk.data[base + second * 2 + 1] = (uint8_t)(first >> 8);
    ASSERT_EQ(v.mount(), FR_OK);
    // The listing has to stop, by an error or by an end. Names may be missing or repeated, so only
    // some output is required.
    size_t n = list(&v.fs, "/d").size();
    EXPECT_GT(n, 0u);
    FILINFO fi;
    EXPECT_EQ(f_stat(&v.fs, "/d/not there", &fi), FR_NO_FILE);
    FIL f;
    // A search for room goes round the same loop. Success and failure both pass, as long as the
    // call returns.
    FRESULT r = f_open(&v.fs, &f, "/d/new one", FA_WRITE | FA_CREATE_NEW);
    if (r == FR_OK) f_close(&f);
    EXPECT_FALSE(v.disk.out_of_range);
}

// Power cuts: the disk stops taking writes after a random number of sectors; files synced
// before the cut still read back as they were.
TEST(FatFs, PowerCutKeepsSyncedFiles) {
    for (const Kind& k : kinds) {
        SCOPED_TRACE(k.name);
        // Prepared once for each type; the rounds work on copies of its image, so each of them
        // starts from the same synced files.
        Vol base(k.sectors);
        ASSERT_EQ(base.mkfs(k.opt, k.au), FR_OK);
        ASSERT_EQ(f_mkdir(&base.fs, "/keep"), FR_OK);
        std::map<std::string, std::vector<uint8_t>> kept;
        for (int i = 0; i < 6; i++) {
            std::string p = "/keep/synced file " + std::to_string(i);
            kept[p] = pattern(3000 + 7000 * i, i);
            ASSERT_EQ(put(&base.fs, p.c_str(), kept[p]), FR_OK);
        }
        std::mt19937 g(11);
        for (int round = 0; round < 25; round++) {
            Vol v(k.sectors);
            v.disk.data = base.disk.data;
            // Between 0 and 299 sectors, so the cut falls at different points of an operation, in
            // some rounds even before the first write.
            v.disk.write_budget = g() % 300;
            if (v.mount() != FR_OK) continue;
            // Stops soon after the cut. The results are ignored because the call that meets the
            // cut is meant to fail, and /keep gets renamed files so that its directory is being
            // changed too.
            for (int j = 0; j < 20 && !v.disk.cut; j++) {
                std::string p = "/new " + std::to_string(j);
                if (j % 3 == 0) f_mkdir(&v.fs, ("/dir " + std::to_string(j)).c_str());
                put(&v.fs, p.c_str(), pattern(5000 + 900 * j, 100 + j));
                if (j % 4 == 1) f_unlink(&v.fs, ("/new " + std::to_string(j - 1)).c_str());
                if (j % 5 == 2) f_rename(&v.fs, p.c_str(), ("/keep/renamed " + std::to_string(j)).c_str());
            }
            v.disk.write_budget = -1;
            // Both have to be reset: with the flag still set, each sync would go on failing. The
            // mount after it reads the state from the image, as after a restart.
            v.disk.cut = false;
            ASSERT_EQ(v.mount(), FR_OK);
            for (auto& [p, data] : kept) {
                std::vector<uint8_t> back;
                ASSERT_EQ(get(&v.fs, p.c_str(), &back), FR_OK) << p << " round " << round;
                EXPECT_EQ(back, data) << p;
            }
            EXPECT_FALSE(v.disk.out_of_range);
        }
    }
}

// A seeded random mutator: mutated volumes mount (or not), are walked and changed, and
// never make the kit crash, hang or touch sectors outside the image.
TEST(FatFs, FuzzMutatedVolumes) {
    std::vector<std::vector<uint8_t>> bases;
    for (const Kind& k : kinds) {
        // FAT32 keeps its minimum size; the others are made small, 4096 sectors or 16384 for
        // exFAT, because an image is copied in each round.
        Vol v(k.type == FS_FAT32 ? k.sectors : 4096 * (k.type == FS_EXFAT ? 4 : 1));
        ASSERT_EQ(v.mkfs(k.opt, k.au), FR_OK);
        f_mkdir(&v.fs, "/a");
        f_mkdir(&v.fs, "/a/b");
        put(&v.fs, "/a/b/long name file.txt", pattern(9000, 1));
        put(&v.fs, "/short.txt", pattern(700, 2));
        put(&v.fs, "/a/x.bin", pattern(40000, 3));
        f_setlabel(&v.fs, "FUZZ");
        bases.push_back(v.disk.data);
    }
    // A fixed seed makes the rounds the same in each run, so the round number in a failure message
    // is enough to repeat it.
    std::mt19937 g(20240917);
    for (int round = 0; round < 400; round++) {
        ImageDisk d;
        d.data = bases[g() % bases.size()];
        // Mutate the first 64 KiB (boot record, FAT, root directory) most of the time.
        int muts = 1 + g() % 16;
        for (int m = 0; m < muts; m++) {
            // Three out of four changes fall in the first 64 KiB, the rest anywhere in the image.
            size_t lim = (g() % 4) ? 65536 : d.data.size();
            size_t at = g() % lim;
            // Either a random byte or a single flipped bit, which leaves the rest of the value
            // plausible and so gets further into the code.
            d.data[at] = (g() & 1) ? (uint8_t)g() : (uint8_t)(d.data[at] ^ (1u << (g() % 8)));
        }
        FATFS fs{};
        fs.drv = &d;
        // Refusing a damaged volume is a valid outcome, so the round just ends.
        if (f_mount(&fs) != FR_OK) continue;
        list(&fs, "/");
        list(&fs, "/a");
        list(&fs, "/a/b");
        std::vector<uint8_t> back;
        get(&fs, "/a/b/long name file.txt", &back);
        get(&fs, "/a/x.bin", &back);
        put(&fs, "/a/new.bin", pattern(5000, 5));
        f_rename(&fs, "/short.txt", "/a/b/moved.txt");
        f_unlink(&fs, "/a/x.bin");
        DWORD nf;
        f_getfree(&fs, &nf);
        char lab[40];
        f_getlabel(&fs, lab, nullptr);
        // The one condition checked in each round. The results of the calls above are free to be
        // errors, and a crash or an endless loop would show by itself.
        ASSERT_FALSE(d.out_of_range) << "round " << round;
    }
}

}  // namespace
