// settings.toml: key matching, value kinds, escapes, lengths and the error reports, read from a
// real FAT volume (in memory) as the supervisor reads it before the interpreter exists.
#include <gtest/gtest.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "extmod/vfs_fat.h"
#include "image_disk.h"
#include "py/parsenum.h"
#include "supervisor/shared/filesystem.h"
#include "supervisor/shared/settings.h"

// Writes small settings.toml files to a FAT volume in memory and reads them back through the
// settings_get functions, checking the return code, the output value and the console text. The
// volume is formatted and mounted once for the suite, and the tests replace the file on it through
// write_settings. The reader finds the volume through filesystem_velvaneio, defined here, which
// can also report that there is no drive. fake_console is shared by all tests, so it is cleared
// before each test and before each case whose report is compared.
extern std::string fake_console;

// What the console received (the stand-in console turns every LF into CR LF, even after a CR).
static std::string console() {
    std::string s = fake_console;
    // Each pass drops one CR and searches again from the start, so CR CR LF becomes CR LF, the
    // line end that report() spells out.
    for (size_t i; (i = s.find("\r\r\n")) != std::string::npos;) {
        s.erase(i, 1);
    }
    return s;
}

static ImageDisk disk;
static fs_user_mount_t drive;
static bool drive_present = true;

fs_user_mount_t *filesystem_velvaneio(void) { return drive_present ? &drive : nullptr; }

// The interpreter's decimal parser, for texts the reader has already checked.
zn_obj_t zn_parse_num_decimal(const char *str, size_t len, bool allow_imag, bool force_complex, struct _zn_lexer_t *lex) {
    // The text comes as pointer and length, while strtof reads up to a NUL, so it is copied into a
    // terminated string first.
    std::string s(str, len);
    return zn_obj_new_float(strtof(s.c_str(), nullptr));
}
zn_obj_t zn_obj_new_str_from_vstr(vstr_t *vstr) {
    // Releases the buffer and returns None: the tests look at strings through settings_get_str and
    // settings_get_raw_vstr, so no string object is needed.
    vstr_clear(vstr);
    return zn_const_none;
}

class Settings : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // 2048 blocks of 512 bytes, 1 MiB in all. The image must have its size and be attached to
        // drive.fatfs before f_mkfs and f_mount, which reach it through that structure.
        disk.data.assign(2048 * 512, 0);
        drive.fatfs.drv = &disk;
        drive.fatfs.part = 0;
        static uint8_t work[512];
        ASSERT_EQ(f_mkfs(&drive.fatfs, 1, 0, work, sizeof work), FR_OK);
        ASSERT_EQ(f_mount(&drive.fatfs), FR_OK);
    }
    void SetUp() override {
        // MissingFileOrDriveIsSilent leaves this false, so it is set back for whichever test runs
        // next.
        drive_present = true;
        fake_console.clear();
    }
    static void write_settings(const std::string &text) {
        FIL fp;
        // FA_CREATE_ALWAYS empties an existing file, so no lines of an earlier test remain. A
        // failed ASSERT in this helper marks the test as failed but returns only from the helper.
        ASSERT_EQ(f_open(&drive.fatfs, &fp, "/settings.toml", FA_WRITE | FA_CREATE_ALWAYS), FR_OK);
        UINT n;
        ASSERT_EQ(f_write(&fp, text.data(), static_cast<UINT>(text.size()), &n), FR_OK);
        ASSERT_EQ(f_close(&fp), FR_OK);
    }
    static std::string report(const char *key, const char *what) {
        return std::string("An error occurred while retrieving '") + key + "':\r\n" + what + "\r\n";
    }
};

TEST_F(Settings, IntegersWithBaseDetectionAndTheirErrors) {
    write_settings("A = 0x4000\nB = 010\nC = -12   # note\nD = \"16384\"\nE = 12abc\nF = 99999999999\n"
                   "G = 1234567890123456789\nH =\n  I=7\r\nJ = 5" +
                   std::string(100, ' ') + "\t# trailing blanks longer than the buffer\n");
    struct {
        const char *key;
        settings_err_t err;
        int32_t value;
        const char *printed;
    } cases[] = {
        {"A", SETTINGS_OK, 16384, nullptr},
        {"B", SETTINGS_OK, 8, nullptr},
        {"C", SETTINGS_OK, -12, nullptr},
        {"D", SETTINGS_ERR_BAD_VALUE, 0, "Invalid format"},
        {"E", SETTINGS_ERR_BAD_VALUE, 0, "Invalid format"},
        {"F", SETTINGS_ERR_BAD_VALUE, 0, "Invalid format"},  // out of range: refused, not clamped
        {"G", SETTINGS_ERR_LENGTH, 0, "Internal error"},     // longer than the 16-byte buffer
        {"H", SETTINGS_ERR_BAD_VALUE, 0, "Invalid format"},
        {"I", SETTINGS_OK, 7, nullptr},
        {"J", SETTINGS_OK, 5, nullptr},
        {"MISSING", SETTINGS_ERR_NOT_FOUND, 0, nullptr},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.key);
        fake_console.clear();
        // No case expects -777, so a value written on a failed lookup would show.
        int32_t v = -777;
        EXPECT_EQ(settings_get_int(c.key, &v), c.err);
        EXPECT_EQ(v, c.err == SETTINGS_OK ? c.value : -777); // written only on success
        // MISSING has no printed text: a key that is absent returns an error but reports nothing
        // on the console.
        EXPECT_EQ(console(), c.printed ? report(c.key, c.printed) : "");
    }
}

TEST_F(Settings, KeyMatchingIsExactAndStopsAtTables) {
    // KEY_LONG starts with KEY, and KE is a prefix of it. Both stand before the real match, so a
    // comparison by prefix would give 1 or 2 where 3 is expected.
    write_settings("# comment\n\nKEY_LONG = 1\nKE = 2\n   KEY   =   3\nKEY = 4\n[table]\nOTHER = 5\n");
    int32_t v = 0;
    EXPECT_EQ(settings_get_int("KEY", &v), SETTINGS_OK);
    EXPECT_EQ(v, 3); // the first matching line wins; a longer key does not match
    // OTHER is in the file but below [table], and the search ends at the table header.
    EXPECT_EQ(settings_get_int("OTHER", &v), SETTINGS_ERR_NOT_FOUND);
    EXPECT_EQ(settings_get_int("key", &v), SETTINGS_ERR_NOT_FOUND);
}

TEST_F(Settings, QuotedStringsAndEscapes) {
    write_settings("S = \"a\\u00e9b\"\nT = \"tab\\there \\\"q\\\" \\\\ \\x\" # c\nU = \"bad\" x\nV = \"\\U00110000\"\n"
                   "W = \"\\U0001F40D\"\nX = \"twenty characters!!\"\nY = \"open\nZ = plain  \nQ = \"\\u12\"\n"
                   "R1 = \"\\uD800\"\nR2 = \"a\\udfffb\"\nR3 = \"\\U0000DC00\"\nE1 = \"\\uD7FF\"\nE2 = \"\\uE000\"\n");
    // Sixteen bytes hold 15 characters and the NUL. The 19 characters of X do not fit and give the
    // length error below; T needs 17 bytes with its NUL and is read into big.
    char buf[16];
    EXPECT_EQ(settings_get_str("S", buf, sizeof buf), SETTINGS_OK);
    // The literal is split because b is a hex digit and would otherwise be taken as part of the
    // \xa9 escape.
    EXPECT_STREQ(buf, "a\xc3\xa9"
                      "b");
    char big[32];
    EXPECT_EQ(settings_get_str("T", big, sizeof big), SETTINGS_OK);
    // An unknown escape loses its backslash and keeps its letter, so \x comes out as x.
    EXPECT_STREQ(big, "tab\there \"q\" \\ x");
    EXPECT_EQ(settings_get_str("W", buf, sizeof buf), SETTINGS_OK);
    // U+1F40D lies above U+FFFF, so it takes four bytes in UTF-8.
    EXPECT_STREQ(buf, "\xf0\x9f\x90\x8d");
    // The code points on either side of the surrogates are characters.
    EXPECT_EQ(settings_get_str("E1", buf, sizeof buf), SETTINGS_OK);
    EXPECT_STREQ(buf, "\xed\x9f\xbf");
    EXPECT_EQ(settings_get_str("E2", buf, sizeof buf), SETTINGS_OK);
    EXPECT_STREQ(buf, "\xee\x80\x80");
    // U has text after its closing quote and Y has no closing quote. V is 0x110000, one past the
    // last code point, 0x10FFFF.
    struct {
        const char *key;
        settings_err_t err;
        const char *printed;
    } errors[] = {
        {"U", SETTINGS_ERR_BAD_VALUE, "Invalid format"},
        {"V", SETTINGS_ERR_UNICODE, "Invalid unicode escape"},
        {"X", SETTINGS_ERR_LENGTH, "Internal error"},
        {"Y", SETTINGS_ERR_BAD_VALUE, "Invalid format"},
        {"Z", SETTINGS_ERR_BAD_VALUE, "Invalid format"}, // unquoted: not a string
        {"Q", SETTINGS_ERR_BAD_VALUE, "Invalid format"}, // the escape's 4 bytes are not all hex
        {"R1", SETTINGS_ERR_UNICODE, "Invalid unicode escape"}, // surrogates are no characters
        {"R2", SETTINGS_ERR_UNICODE, "Invalid unicode escape"},
        {"R3", SETTINGS_ERR_UNICODE, "Invalid unicode escape"},
    };
    for (auto &c : errors) {
        SCOPED_TRACE(c.key);
        fake_console.clear();
        EXPECT_EQ(settings_get_str(c.key, buf, sizeof buf), c.err);
        EXPECT_EQ(console(), report(c.key, c.printed));
    }
    // The raw text: escapes decoded for a quoted value, trailing blanks dropped for a plain one.
    char raw[32];
    vstr_t v;
    vstr_init_fixed_buf(&v, sizeof raw, raw);
    EXPECT_EQ(settings_get_raw_vstr("Z", &v), SETTINGS_OK);
    EXPECT_EQ(std::string(v.buf, v.len), "plain");
    // The vstr still holds the text of Z, so it is set up again as empty over the same storage.
    vstr_init_fixed_buf(&v, sizeof raw, raw);
    EXPECT_EQ(settings_get_raw_vstr("S", &v), SETTINGS_OK);
    EXPECT_EQ(std::string(v.buf, v.len), "a\xc3\xa9"
                                         "b");
}

TEST_F(Settings, BooleansAndFloats) {
    write_settings("B1 = true\nB2 = false\nB3 = True\nF1 = 1.5\nF2 = -inf\nF3 = nan\nF4 = -nan\nF5 = 2.5e-1\n"
                   "F6 = 1.5x\nF7 = .5\nF8 = e5\nF9 = \"1.0\"\nF10 = 3\n");
    bool b = false;
    EXPECT_EQ(settings_get_bool("B1", &b), SETTINGS_OK);
    EXPECT_TRUE(b);
    EXPECT_EQ(settings_get_bool("B2", &b), SETTINGS_OK);
    EXPECT_FALSE(b);
    // The two words are matched with their case, so True is refused.
    EXPECT_EQ(settings_get_bool("B3", &b), SETTINGS_ERR_BAD_VALUE);
    zn_float_t f = 0;
    EXPECT_EQ(settings_get_float("F1", &f), SETTINGS_OK);
    // The finite values expected here, 1.5, 0.25, 0.5 and 3, are exact in binary, so plain
    // equality is enough.
    EXPECT_EQ(f, 1.5f);
    EXPECT_EQ(settings_get_float("F2", &f), SETTINGS_OK);
    EXPECT_TRUE(isinf(f) && f < 0);
    uint32_t bits;
    EXPECT_EQ(settings_get_float("F3", &f), SETTINGS_OK);
    // NaN compares unequal even to itself, so the bits are compared instead. F4 must differ from
    // F3 in the sign bit alone. Copying 4 bytes relies on zn_float_t being single precision.
    memcpy(&bits, &f, 4);
    EXPECT_EQ(bits, 0x7FC00000u);
    EXPECT_EQ(settings_get_float("F4", &f), SETTINGS_OK);
    memcpy(&bits, &f, 4);
    EXPECT_EQ(bits, 0xFFC00000u);
    EXPECT_EQ(settings_get_float("F5", &f), SETTINGS_OK);
    EXPECT_EQ(f, 0.25f);
    EXPECT_EQ(settings_get_float("F7", &f), SETTINGS_OK);
    EXPECT_EQ(f, 0.5f);
    EXPECT_EQ(settings_get_float("F10", &f), SETTINGS_OK);
    EXPECT_EQ(f, 3.0f);
    // F6 has a letter after the number, F8 an exponent without digits before it, and F9 is quoted.
    for (const char *bad : {"F6", "F8", "F9"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(settings_get_float(bad, &f), SETTINGS_ERR_BAD_VALUE);
    }
}

TEST_F(Settings, MissingFileOrDriveIsSilent) {
    // The result is not checked, because the file does not exist yet when this test runs alone.
    f_unlink(&drive.fatfs, "/settings.toml");
    int32_t v = 5;
    EXPECT_EQ(settings_get_int("A", &v), SETTINGS_ERR_OPEN);
    drive_present = false;
    EXPECT_EQ(settings_get_int("A", &v), SETTINGS_ERR_OPEN);
    EXPECT_EQ(v, 5);
    EXPECT_EQ(console(), "");
}

TEST_F(Settings, KeyAtEndOfFileWithoutNewline) {
    write_settings("LAST = 42");
    int32_t v = 0;
    EXPECT_EQ(settings_get_int("LAST", &v), SETTINGS_OK);
    EXPECT_EQ(v, 42);
    // The file now ends before any equals sign, so the line does not count as a setting.
    write_settings("LAST");
    EXPECT_EQ(settings_get_int("LAST", &v), SETTINGS_ERR_NOT_FOUND);
}
