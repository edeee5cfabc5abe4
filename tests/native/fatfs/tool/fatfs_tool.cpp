// fatfs_tool: drives the FAT kit on a disk image file, for the tests that check it against
// the real tools (mkfs.fat, fsck.fat, mtools, mkfs.exfat, fsck.exfat).
//
//   fatfs_tool run IMAGE [PART]            commands from stdin, one per line, fields split by tabs
//   fatfs_tool powercut IMAGE BUDGET [PART] the same, the disk dying after BUDGET sector writes
//   fatfs_tool fuzz SEED ROUNDS IMAGE...    mounts and walks seeded mutations of the images
//
// Commands (answers on stdout: "ok ..." or "err CODE"):
//   mkfs OPT [AU] | label TEXT | getlabel | free | mkdir P | rmdir P | rm P | mv OLD NEW
//   put P HOSTFILE | get P HOSTFILE | write P SIZE SEED | append P SIZE SEED
//   seekwrite P OFFSET SIZE SEED | truncate P SIZE | fill P | stat P | ls P | walk
//   chdir P | getcwd | sync-write P SIZE SEED (write, then report "synced P SIZE HASH")
//   fastseek P (reads the file through the fast-seek table, reports its hash) | utime P DATE TIME
//   chmod P ATTR MASK
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ff.h"
#include "image_disk.h"

namespace {

// Running hash whose state carries over between add calls, so the result depends only on the byte
// sequence and not on how it was cut into blocks. hash_file feeds it blocks and pattern_hash feeds
// it single bytes, and equal content still gives equal values. Changing either constant changes
// every hash the tool prints.
struct Fnv {
    uint64_t h = 1469598103934665603ULL;
    void add(const uint8_t* p, size_t n) {
        for (size_t i = 0; i < n; i++) {
            h ^= p[i];
            h *= 1099511628211ULL;
        }
    }
};

// Deterministic content: byte i of a stream seeded with seed.
struct Pattern {
    // The whole state is this one word, so a stream can only be produced from its start. Callers
    // that need the same bytes again build a new Pattern from the same seed.
    uint32_t x;
    explicit Pattern(uint32_t seed) : x(seed * 2654435761u + 1) {}
    uint8_t next() {
        x = x * 1103515245u + 12345u;
        // Takes bits 16 to 23 of the state as the byte. With seed 0 the state starts at 1, the
        // first step makes it 0x41C67EA6, and the first byte is 0xC6.
        return (uint8_t)(x >> 16);
    }
};

// Keeps empty fields, so field numbers stay fixed: "a", tab, tab, "b" gives three fields with an
// empty one in the middle. The result holds at least one element even for an empty line, which is
// why run may use a[0] unchecked.
std::vector<std::string> split(const std::string& line) {
    std::vector<std::string> out;
    size_t s = 0;
    for (;;) {
        size_t t = line.find('\t', s);
        out.push_back(line.substr(s, t == std::string::npos ? std::string::npos : t - s));
        if (t == std::string::npos) break;
        s = t + 1;
    }
    return out;
}

// Writes the first size bytes of the seeded stream at the current file position. A full volume is
// not an error here: the result is FR_OK with *done below size, so callers must report *done
// rather than the size they asked for.
FRESULT write_pattern(FIL* f, FSIZE_t size, uint32_t seed, FSIZE_t* done) {
    Pattern p(seed);
    uint8_t buf[4096];
    *done = 0;
    UINT chunk = 1;  // vary chunk sizes to cross sector and cluster edges in many ways
    while (*done < size) {
        UINT n = (UINT)((size - *done) < chunk ? (size - *done) : chunk);
        for (UINT i = 0; i < n; i++) buf[i] = p.next();
        UINT bw;
        FRESULT r = f_write(f, buf, n, &bw);
        if (r != FR_OK) return r;
        *done += bw;
        if (bw < n) return FR_OK;  // full
        // The sizes run 1, 10, 37, 118, 361, 1090, 3277. The next would be 9838, which exceeds the
        // buffer and wraps to 9838 % 4096 + 1 = 1647. The wrap yields 1 to 4096, so a chunk is
        // never zero and never larger than buf.
        chunk = chunk * 3 + 7;
        if (chunk > sizeof buf) chunk = (chunk % sizeof buf) + 1;
    }
    return FR_OK;
}

// Hashes a file either front to back or, with fast set, through a cluster link map. Both ways must
// give the same hash for the same content, which is what makes the fast-seek answer comparable
// with the plain one. The limit applies to the plain way only. After a failed open, size and hash
// are left unset.
FRESULT hash_file(FATFS* fs, const char* path, FSIZE_t* size, uint64_t* hash, bool fast,
                  FSIZE_t limit = ~(FSIZE_t)0) {
    FIL f;
    FRESULT r = f_open(fs, &f, path, FA_READ);
    if (r != FR_OK) return r;
    // Static to keep 16 KB off the stack, since walk calls this function at the bottom of a deep
    // recursion. All calls share the table, so two fast reads must not overlap.
    static DWORD tbl[4096];
    if (fast) {
        f.cltbl = tbl;
        // Entry 0 tells the library how many entries the table has. Starting with only 2 makes a
        // file with data fail on purpose, and the library then leaves the size it needs in entry
        // 0. This exercises the too-small answer before the real attempt.
        tbl[0] = 2;
        r = f_lseek(&f, CREATE_LINKMAP);
        if (r != FR_NOT_ENOUGH_CORE && r != FR_OK) {
            f_close(&f);
            return r;
        }
        if (r == FR_NOT_ENOUGH_CORE) {
            DWORD need = tbl[0];
            // A file so fragmented that its map exceeds the table is reported as not enough core
            // instead of being read without the map.
            if (need > 4096) {
                f_close(&f);
                return FR_NOT_ENOUGH_CORE;
            }
            f.cltbl = tbl;
            // Entry 0 now holds the needed size from the first attempt, so it must be set to the
            // real capacity before trying again.
            tbl[0] = 4096;
            r = f_lseek(&f, CREATE_LINKMAP);
            if (r != FR_OK) {
                f_close(&f);
                return r;
            }
        }
        // Read backwards in blocks through seeks, then hash in order.
        FSIZE_t sz = f_size(&f);
        std::vector<uint8_t> all((size_t)sz);
        FSIZE_t blk = 1000;
        for (FSIZE_t end = sz; end > 0;) {
            // For a file of 2500 bytes the blocks are 1500 to 2500, 500 to 1500 and 0 to 500. Each
            // step seeks backwards, mostly to places inside a sector. An empty file skips the loop
            // and hashes to the start value.
            FSIZE_t start = end > blk ? end - blk : 0;
            r = f_lseek(&f, start);
            UINT br = 0;
            if (r == FR_OK) r = f_read(&f, all.data() + start, (UINT)(end - start), &br);
            // The range lies inside the file size, so a short read without an error code means the
            // map or the chain led astray, and it is turned into FR_INT_ERR.
            if (r != FR_OK || br != end - start) {
                f_close(&f);
                return r != FR_OK ? r : FR_INT_ERR;
            }
            end = start;
        }
        Fnv h;
        h.add(all.data(), all.size());
        *hash = h.h;
        *size = sz;
        return f_close(&f);
    }
    Fnv h;
    uint8_t buf[3000];
    *size = 0;
    for (;;) {
        UINT br;
        r = f_read(&f, buf, sizeof buf, &br);
        if (r != FR_OK) break;
        h.add(buf, br);
        *size += br;
        // A short block marks the end of the file. The limit is tested after a whole block, so it
        // can be overshot: with 65536 the loop stops at 66000 bytes, after 22 blocks of 3000.
        if (br < sizeof buf || *size >= limit) break;
    }
    FRESULT c = f_close(&f);
    *hash = h.h;
    return r != FR_OK ? r : c;
}

// Computes the hash that hash_file should report for a file holding size bytes from write_pattern
// with the same seed, without touching the disk. It works because the stream advances per byte,
// whatever the chunk sizes were.
uint64_t pattern_hash(FSIZE_t size, uint32_t seed) {
    Pattern p(seed);
    Fnv h;
    for (FSIZE_t i = 0; i < size; i++) {
        uint8_t b = p.next();
        h.add(&b, 1);
    }
    return h.h;
}

// Recursive walk: prints "D path" and "F path size hash". Returns the first error.
FRESULT walk(FATFS* fs, std::string& path, int depth, bool print, unsigned long* budget) {
    FF_DIR d;
    FRESULT r = f_opendir(fs, &d, path.empty() ? "/" : path.c_str());
    if (r != FR_OK) return r;
    FILINFO fi;
    for (;;) {
        // The counter is shared by the whole recursion and pays for each f_readdir call, including
        // the one that finds the end. Running out ends the walk with r still FR_OK, so it does not
        // count as an error. A null pointer means no bound.
        if (budget) {
            if (*budget == 0) break;
            (*budget)--;
        }
        r = f_readdir(&d, &fi);
        if (r != FR_OK || fi.fname[0] == 0) break;
        size_t keep = path.size();
        path += "/";
        path += fi.fname;
        if (fi.fattrib & AM_DIR) {
            if (print) std::printf("D %s\n", path.c_str());
            // A damaged volume can hold a directory that leads back to itself, so the depth is
            // bounded. At depth 40 a subdirectory is still printed but no longer entered.
            if (depth < 40) {
                FRESULT r2 = walk(fs, path, depth + 1, print, budget);
                if (r2 != FR_OK && print) std::printf("err %d walking %s\n", r2, path.c_str());
            }
        } else {
            FSIZE_t sz = 0;
            uint64_t hh = 0;
            // The silent walk stops each file once 64 KB have been read, because a corrupt size
            // field could otherwise make one file cost very long. The printing walk needs full
            // hashes and sets no bound.
            FRESULT r2 = hash_file(fs, path.c_str(), &sz, &hh, false, print ? ~(FSIZE_t)0 : 65536);
            if (print) {
                if (r2 == FR_OK) {
                    std::printf("F %s %llu %016llx\n", path.c_str(), (unsigned long long)sz,
                                (unsigned long long)hh);
                } else {
                    std::printf("err %d reading %s\n", r2, path.c_str());
                }
            }
        }
        path.resize(keep);
    }
    f_closedir(&d);
    return r;
}

void answer(FRESULT r) {
    if (r == FR_OK) {
        std::printf("ok\n");
    } else {
        std::printf("err %d\n", r);
    }
}

// Loads the image, carries out commands from stdin until they end or the disk is cut, then saves
// to the same path. The exit status is 2 when the image cannot be read or written, 3 when the
// library reached outside it, and 0 otherwise. Failed commands show only in the output.
int run(const char* image, long budget, int part) {
    ImageDisk disk;
    if (!disk.load(image)) {
        std::fprintf(stderr, "cannot read %s\n", image);
        return 2;
    }
    disk.write_budget = budget;
    FATFS fs{};
    fs.drv = &disk;
    fs.part = (BYTE)part;
    FRESULT mr = f_mount(&fs);
    // A volume without a file system passes silently, since a blank image that mkfs will format is
    // a normal start. Other mount errors are printed, and the commands are still accepted.
    if (mr != FR_OK && mr != FR_NO_FILESYSTEM) std::printf("mount err %d\n", mr);
    static uint8_t work[8192];
    char linebuf[4096];
    // A command has to fit the buffer, because fgets hands over a longer line in pieces and each
    // piece would be taken for a command of its own.
    while (std::fgets(linebuf, sizeof linebuf, stdin)) {
        std::string line(linebuf);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        if (line.empty()) continue;
        std::vector<std::string> a = split(line);
        const std::string& c = a[0];
        // A missing field reads as an empty string and, through num, as 0, so optional arguments
        // need no separate check.
        auto arg = [&](size_t i) -> const char* { return i < a.size() ? a[i].c_str() : ""; };
        // Base 0 lets scripts write 0x20 for 32. It also reads a leading zero as octal, so 010
        // means 8.
        auto num = [&](size_t i) -> unsigned long long { return std::strtoull(arg(i), nullptr, 0); };
        FRESULT r = FR_OK;
        if (c == "mkfs") {
            r = f_mkfs(&fs, (BYTE)num(1), (DWORD)num(2), work, (UINT)(a.size() > 3 ? num(3) : sizeof work));
            answer(r);
        } else if (c == "label") {
            answer(f_setlabel(&fs, arg(1)));
        } else if (c == "getlabel") {
            char lab[40];
            DWORD vsn = 0;
            r = f_getlabel(&fs, lab, &vsn);
            if (r == FR_OK) {
                std::printf("ok %s|%08lx\n", lab, (unsigned long)vsn);
            } else {
                answer(r);
            }
        } else if (c == "free") {
            DWORD n = 0;
            r = f_getfree(&fs, &n);
            if (r == FR_OK) {
                // Prints free clusters, all clusters and sectors per cluster. Cluster numbers
                // start at 2, so n_fatent is two above the count: 1002 means 1000 usable clusters.
                std::printf("ok %lu %lu %u\n", (unsigned long)n, (unsigned long)(fs.n_fatent - 2), fs.csize);
            } else {
                answer(r);
            }
        } else if (c == "mkdir") {
            answer(f_mkdir(&fs, arg(1)));
        } else if (c == "rm" || c == "rmdir") {
            answer(f_unlink(&fs, arg(1)));
        } else if (c == "mv") {
            answer(f_rename(&fs, arg(1), arg(2)));
        } else if (c == "chdir") {
            answer(f_chdir(&fs, arg(1)));
        } else if (c == "getcwd") {
            char cwd[300];
            r = f_getcwd(&fs, cwd, sizeof cwd);
            if (r == FR_OK) {
                std::printf("ok %s\n", cwd);
            } else {
                answer(r);
            }
        } else if (c == "put") {
            FILE* h = std::fopen(arg(2), "rb");
            if (!h) {
                std::printf("err host\n");
                continue;
            }
            FIL f;
            r = f_open(&fs, &f, arg(1), FA_WRITE | FA_CREATE_ALWAYS);
            if (r == FR_OK) {
                uint8_t buf[5000];
                size_t n;
                size_t total = 0;
                bool full = false;
                while (r == FR_OK && (n = std::fread(buf, 1, sizeof buf, h)) > 0) {
                    UINT bw;
                    r = f_write(&f, buf, (UINT)n, &bw);
                    total += bw;
                    // Fewer bytes accepted with no error code means the volume is full. The copy
                    // ends there as a success, with the partial count and the word "full" in the
                    // answer.
                    if (bw < n) {
                        full = true;
                        break;
                    }
                }
                FRESULT c2 = f_close(&f);
                // Closing writes out cached data and the directory entry, so its failure is a
                // failure of the command. An earlier write error is kept, being the first cause.
                // The other writing commands follow the same rule.
                if (r == FR_OK) r = c2;
                if (r == FR_OK) {
                    std::printf("ok %zu%s\n", total, full ? " full" : "");
                } else {
                    answer(r);
                }
            } else {
                answer(r);
            }
            std::fclose(h);
        } else if (c == "get") {
            FIL f;
            r = f_open(&fs, &f, arg(1), FA_READ);
            if (r == FR_OK) {
                // The host file is created only after the source has been opened, so a wrong path
                // on the volume leaves no empty file behind.
                FILE* h = std::fopen(arg(2), "wb");
                uint8_t buf[7000];
                for (;;) {
                    UINT br;
                    r = f_read(&f, buf, sizeof buf, &br);
                    if (r != FR_OK || br == 0) break;
                    if (h) std::fwrite(buf, 1, br, h);
                }
                if (h) std::fclose(h);
                f_close(&f);
            }
            answer(r);
        } else if (c == "write" || c == "append" || c == "sync-write") {
            FIL f;
            BYTE mode = FA_WRITE | (c == "append" ? FA_OPEN_APPEND : FA_CREATE_ALWAYS);
            r = f_open(&fs, &f, arg(1), mode);
            FSIZE_t done = 0;
            if (r == FR_OK) {
                r = write_pattern(&f, num(2), (uint32_t)num(3), &done);
                FRESULT c2 = f_close(&f);
                if (r == FR_OK) r = c2;
            }
            if (r == FR_OK) {
                if (c == "sync-write") {
                    // This line appears only after f_close succeeded, so what it names has been
                    // handed to the disk by then. Size and hash are taken from done, the bytes
                    // actually written, so they also hold when the volume filled up early.
                    std::printf("synced\t%s\t%llu\t%016llx\n", arg(1), (unsigned long long)done,
                                (unsigned long long)pattern_hash(done, (uint32_t)num(3)));
                } else {
                    std::printf("ok %llu\n", (unsigned long long)done);
                }
            } else {
                answer(r);
            }
        } else if (c == "seekwrite") {
            FIL f;
            // FA_OPEN_ALWAYS keeps existing content, unlike the plain write command, so only the
            // range from OFFSET on is overwritten. An offset past the end makes the seek extend
            // the file first.
            r = f_open(&fs, &f, arg(1), FA_WRITE | FA_READ | FA_OPEN_ALWAYS);
            FSIZE_t done = 0;
            if (r == FR_OK) {
                r = f_lseek(&f, num(2));
                if (r == FR_OK) r = write_pattern(&f, num(3), (uint32_t)num(4), &done);
                FRESULT c2 = f_close(&f);
                if (r == FR_OK) r = c2;
            }
            if (r == FR_OK) {
                std::printf("ok %llu\n", (unsigned long long)done);
            } else {
                answer(r);
            }
        } else if (c == "truncate") {
            FIL f;
            r = f_open(&fs, &f, arg(1), FA_WRITE | FA_READ);
            if (r == FR_OK) {
                // f_truncate cuts at the current position, so the seek chooses the new size: a
                // file of 5000 bytes with SIZE 1200 keeps its first 1200. A SIZE past the end
                // makes the seek grow the file instead.
                r = f_lseek(&f, num(2));
                if (r == FR_OK) r = f_truncate(&f);
                FRESULT c2 = f_close(&f);
                if (r == FR_OK) r = c2;
            }
            answer(r);
        } else if (c == "fill") {
            FIL f;
            r = f_open(&fs, &f, arg(1), FA_WRITE | FA_CREATE_ALWAYS);
            unsigned long long total = 0;
            if (r == FR_OK) {
                uint8_t buf[4096];
                std::memset(buf, 0x5A, sizeof buf);
                for (;;) {
                    UINT bw;
                    // 1000 is no multiple of the sector size, so the writes keep crossing sector
                    // edges. The short write at the end is the expected way out, and its bytes are
                    // part of the total.
                    r = f_write(&f, buf, 1000, &bw);
                    total += bw;
                    if (r != FR_OK || bw < 1000) break;
                }
                FRESULT c2 = f_close(&f);
                if (r == FR_OK) r = c2;
            }
            if (r == FR_OK) {
                std::printf("ok %llu\n", total);
            } else {
                answer(r);
            }
        } else if (c == "stat") {
            FILINFO fi;
            r = f_stat(&fs, arg(1), &fi);
            if (r == FR_OK) {
                // FAT names cannot contain "|", so it separates the fields without ambiguity.
                // Attributes, date and time are printed raw in hex.
                std::printf("ok %s|%s|%llu|%02x|%04x|%04x\n", fi.fname, fi.altname,
                            (unsigned long long)fi.fsize, fi.fattrib, fi.fdate, fi.ftime);
            } else {
                answer(r);
            }
        } else if (c == "ls") {
            FF_DIR d;
            r = f_opendir(&fs, &d, arg(1));
            if (r == FR_OK) {
                FILINFO fi;
                for (;;) {
                    r = f_readdir(&d, &fi);
                    if (r != FR_OK || !fi.fname[0]) break;
                    std::printf("%c %s|%s|%llu\n", (fi.fattrib & AM_DIR) ? 'D' : 'F', fi.fname,
                                fi.altname, (unsigned long long)fi.fsize);
                }
                f_closedir(&d);
            }
            answer(r);
        } else if (c == "walk") {
            std::string p;
            answer(walk(&fs, p, 0, true, nullptr));
        } else if (c == "hash") {
            FSIZE_t sz;
            uint64_t hh;
            r = hash_file(&fs, arg(1), &sz, &hh, false);
            if (r == FR_OK) {
                std::printf("ok %llu %016llx\n", (unsigned long long)sz, (unsigned long long)hh);
            } else {
                answer(r);
            }
        } else if (c == "fastseek") {
            FSIZE_t sz;
            uint64_t hh;
            r = hash_file(&fs, arg(1), &sz, &hh, true);
            if (r == FR_OK) {
                std::printf("ok %llu %016llx\n", (unsigned long long)sz, (unsigned long long)hh);
            } else {
                answer(r);
            }
        } else if (c == "pattern") {
            // Lets a test get the expected hash for a size and seed, to hold against the answer of
            // "hash" or "fastseek".
            std::printf("ok %016llx\n", (unsigned long long)pattern_hash(num(1), (uint32_t)num(2)));
        } else if (c == "utime") {
            FILINFO fi{};
            // Date and time are the packed FAT words, passed on as they are; 0x582F is 15 January
            // 2024.
            fi.fdate = (WORD)num(2);
            fi.ftime = (WORD)num(3);
            answer(f_utime(&fs, arg(1), &fi));
        } else if (c == "chmod") {
            // Only the attribute bits set in MASK change. ATTR 0 with MASK 1 clears the read-only
            // flag and leaves the rest alone.
            answer(f_chmod(&fs, arg(1), (BYTE)num(2), (BYTE)num(3)));
        } else if (c == "time") {
            test_fattime = (DWORD)num(1);
            answer(FR_OK);
        } else if (c == "protect") {
            disk.protect = num(1) != 0;
            answer(FR_OK);
        } else if (c == "remount") {
            answer(f_mount(&fs));
        } else {
            std::printf("err unknown command %s\n", c.c_str());
        }
        // Flushed after the command so that a program driving the tool through a pipe sees each
        // answer before it sends the next command.
        std::fflush(stdout);
        if (disk.cut) break;
    }
    // After a cut there is no unmount, and the image is saved in the state the cut left it in, for
    // the checks that follow.
    if (!disk.cut) f_umount(&fs);
    if (disk.out_of_range) std::printf("OUT OF RANGE ACCESS\n");
    if (disk.cut) std::printf("cut after %lu writes\n", disk.writes);
    if (!disk.save(image)) {
        std::fprintf(stderr, "cannot write %s\n", image);
        return 2;
    }
    return disk.out_of_range ? 3 : 0;
}

// Mutates images with a seeded generator and mounts, walks and modifies them.
int fuzz(uint32_t seed, unsigned rounds, int nimg, char** imgs) {
    std::vector<ImageDisk> base((size_t)nimg);
    for (int i = 0; i < nimg; i++) {
        if (!base[(size_t)i].load(imgs[i])) {
            std::fprintf(stderr, "cannot read %s\n", imgs[i]);
            return 2;
        }
    }
    uint32_t x = seed * 747796405u + 2891336453u;
    // The same seed, rounds and images replay the same run. Later rounds depend on how many
    // numbers were drawn before, and the draws in the directory loop below depend on what the
    // library returns, so an added call or a changed library shifts every round after it.
    auto rnd = [&]() {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        return x;
    };
    unsigned mounted = 0, bad = 0;
    // One working copy per image; after each round only the sectors that changed are restored.
    std::vector<ImageDisk> work = base;
    std::vector<uint32_t> touched;
    for (ImageDisk& w : work) w.write_log = &touched;
    for (unsigned round = 0; round < rounds; round++) {
        size_t which = rnd() % (size_t)nimg;
        ImageDisk& d = work[which];
        for (uint32_t s : touched) {
            std::memcpy(d.data.data() + (size_t)s * 512, base[which].data.data() + (size_t)s * 512, 512);
        }
        touched.clear();
        size_t n = d.data.size();
        // Mostly hit the metadata at the front of the volume; sometimes anywhere.
        unsigned muts = 1 + rnd() % 24;
        for (unsigned m = 0; m < muts; m++) {
            // Three mutations in four stay within the first 262144 bytes, which are 512 sectors,
            // or within the whole image if it is smaller.
            size_t limit = (rnd() % 4) ? (n < 262144 ? n : 262144) : n;
            size_t at = rnd() % limit;
            touched.push_back((uint32_t)(at / 512));
            // A four-byte value can straddle two sectors, so the sector of its last byte is logged
            // too: at offset 510 that is sector 1 besides sector 0.
            if (at + 4 <= n) touched.push_back((uint32_t)((at + 3) / 512));
            switch (rnd() % 5) {
                case 0: d.data[at] ^= (uint8_t)(1u << (rnd() % 8)); break;
                case 1: d.data[at] = (uint8_t)rnd(); break;
                case 2: d.data[at] = (rnd() & 1) ? 0xFF : 0x00; break;
                case 3: {  // a random 32-bit value, often a plausible cluster number
                    uint32_t v = (rnd() & 1) ? rnd() % 5000 : rnd();
                    // Stored low byte first, as FAT stores its numbers, so 0x1234 becomes 34 12 00
                    // 00. The bound on at + k drops bytes that would fall past the end of the
                    // image.
                    for (size_t k = 0; k < 4 && at + k < n; k++) d.data[at + k] = (uint8_t)(v >> (8 * k));
                    break;
                }
                default: {  // copy a sector over another
                    size_t s1 = (rnd() % (limit / 512 + 1)) * 512, s2 = (rnd() % (n / 512)) * 512;
                    // The target is drawn from limit / 512 + 1 positions, so it can land exactly
                    // on the end of the image; such a copy is dropped.
                    if (s1 + 512 <= n) {
                        std::memcpy(d.data.data() + s1, d.data.data() + s2, 512);
                        touched.push_back((uint32_t)(s1 / 512));
                    }
                    break;
                }
            }
        }
        const char* dump = std::getenv("FATFS_FUZZ_DUMP");  // "ROUND:FILE" saves that round's image
        // With "17:bad.img" atoi stops at the colon and gives 17, and the text after the colon is
        // the file name. The image is saved after its mutations and before the mount, so it is
        // what the library would have been given. The earlier rounds still have to run to reach
        // the same random state.
        if (dump && (unsigned)std::atoi(dump) == round && std::strchr(dump, ':')) {
            d.save(std::strchr(dump, ':') + 1);
            return 0;
        }
        FATFS fs{};
        fs.drv = &d;
        // Refusing a damaged volume is a valid outcome, so the round just ends here and is left
        // out of the mounted count.
        if (f_mount(&fs) != FR_OK) continue;
        mounted++;
        std::string p;
        // Bounds the walk when damaged directories loop or never end; 3000 entries are shared by
        // all levels.
        unsigned long budget = 3000;
        if (walk(&fs, p, 0, false, &budget) != FR_OK) bad++;
        DWORD nf;
        f_getfree(&fs, &nf);
        char lab[40];
        f_getlabel(&fs, lab, nullptr);
        // Some writes on the damaged volume: they may fail, but never crash or stray.
        FIL f;
        if (f_open(&fs, &f, "/fuzz_new.bin", FA_WRITE | FA_CREATE_ALWAYS) == FR_OK) {
            uint8_t buf[1500];
            std::memset(buf, 0xA5, sizeof buf);
            UINT bw;
            for (int k = 0; k < 4; k++) f_write(&f, buf, sizeof buf, &bw);
            f_close(&f);
        }
        f_mkdir(&fs, "/fuzzdir");
        // Moves the file to another directory and gives it a long name, which takes several
        // directory entries. If an earlier step failed, this one fails too, and that is accepted.
        f_rename(&fs, "/fuzz_new.bin", "/fuzzdir/renamed long name.bin");
        FF_DIR dd;
        FILINFO fi;
        if (f_opendir(&fs, &dd, "/") == FR_OK) {
            // The bound covers a damaged root directory that has no end.
            for (int k = 0; k < 50; k++) {
                if (f_readdir(&dd, &fi) != FR_OK || !fi.fname[0]) break;
                // About one file in three is changed while the directory is still open for
                // reading, so the listing has to cope with entries that change under it.
                if (!(fi.fattrib & AM_DIR) && (rnd() % 3 == 0)) {
                    std::string q = std::string("/") + fi.fname;
                    if (rnd() & 1) {
                        f_unlink(&fs, q.c_str());
                    } else if (f_open(&fs, &f, q.c_str(), FA_READ | FA_WRITE) == FR_OK) {
                        f_lseek(&f, f_size(&f) / 2);
                        f_truncate(&f);
                        // The file was just cut to half its size, so this position, up to 99999,
                        // often lies past the end. The seek then allocates new clusters from a
                        // possibly corrupt table before the one-byte write.
                        f_lseek(&f, (FSIZE_t)(rnd() % 100000));
                        UINT bw;
                        f_write(&f, "x", 1, &bw);
                        f_close(&f);
                    }
                }
            }
            f_closedir(&dd);
        }
        // The file goes first because f_unlink refuses a directory that still has entries.
        f_unlink(&fs, "/fuzzdir/renamed long name.bin");
        f_unlink(&fs, "/fuzzdir");
        f_setlabel(&fs, "FUZZ");
        f_umount(&fs);
        if (d.out_of_range) {
            std::printf("round %u: access outside the image\n", round);
            return 1;
        }
    }
    std::printf("fuzz: %u rounds, %u mounted, %u walks ended with an error\n", rounds, mounted, bad);
    return 0;
}

}  // namespace

// Modes are told apart by name and by a minimum argument count, and whatever does not match falls
// through to the usage text and status 2. PART defaults to 0, and run passes -1 where powercut
// passes its write budget.
int main(int argc, char** argv) {
    if (argc >= 3 && std::strcmp(argv[1], "run") == 0) {
        return run(argv[2], -1, argc > 3 ? std::atoi(argv[3]) : 0);
    }
    if (argc >= 4 && std::strcmp(argv[1], "powercut") == 0) {
        return run(argv[2], std::atol(argv[3]), argc > 4 ? std::atoi(argv[4]) : 0);
    }
    if (argc >= 5 && std::strcmp(argv[1], "fuzz") == 0) {
        // The images start at argv[4], and the check for five arguments guarantees at least one.
        return fuzz((uint32_t)std::strtoul(argv[2], nullptr, 0), (unsigned)std::atoi(argv[3]), argc - 4,
                    argv + 4);
    }
    std::fprintf(stderr, "usage: fatfs_tool run IMAGE [PART] | powercut IMAGE BUDGET [PART] | "
                         "fuzz SEED ROUNDS IMAGE...\n");
    return 2;
}
