// The print engine (padding, printf conversions, int and float printers) and growable strings.
#include <gtest/gtest.h>
#include <stdio.h>

#include <string>

#include "core_fakes.h"
#include "py/messages.h"
#include "py/print.h"
#include "py/state.h"

// Tests the formatted printer and the growable string built for the runtime. Text goes through a
// `zn_print_t`, a data pointer paired with a write function; here `to_out` appends to the shared
// string `out`, which the small helpers clear before each call. The helpers also compare the
// returned count with the length produced, so table rows check both. The fixture provides a fresh
// garbage-collected heap for the string tests, and error paths are observed through `raises` and
// `fake_last_raise`. `fake_console` holds what the platform printer writes.
extern std::string fake_console;

namespace {

alignas(16) uint8_t heap_mem[16384];

void sink(void *data, const char *str, size_t len) {
    static_cast<std::string *>(data)->append(str, len);
}

std::string out;
const zn_print_t to_out = {&out, sink};

template <typename... A>
std::string fmt(const char *f, A... args) {
    // Clearing first keeps calls independent, and returning a copy lets one table hold the results
    // of many calls although they share `out`.
    out.clear();
    int n = zn_printf(&to_out, f, args...);
    EXPECT_EQ(static_cast<size_t>(n), out.size()) << "returned count for " << f;
    return out;
}

// Formats with the C library to give the reference text; results must stay under 256 bytes or they
// are cut.
template <typename... A>
std::string host(const char *f, A... args) {
    char buf[256];
    snprintf(buf, sizeof(buf), f, args...);
    return buf;
}

class Print : public ::testing::Test {
protected:
    // Each test starts with zeroed interpreter state, no recorded raise and an empty heap, so
    // nothing leaks from one test into the next.
    void SetUp() override {
        memset(&zn_state_ctx, 0, sizeof(zn_state_ctx));
        fake_reset_raise();
        gc_init(heap_mem, heap_mem + sizeof(heap_mem));
    }
    void TearDown() override { gc_deinit(); }
};

TEST_F(Print, StandardConversionsMatchTheHostPrintf) {
    struct {
        const char *f;
        int v;
    } ints[] = {{"%d", 0},       {"%d", -42},      {"%5d", -42},     {"%05d", -42},     {"%-5d|", -42},
                {"%+d", 7},      {"% d", 7},       {"%+05d", 7},     {"%d", INT32_MIN}, {"%d", INT32_MAX},
                {"%u", 0},       {"%u", static_cast<int>(4000000000u)}, {"%x", 255},   {"%X", 255},       {"%08x", 0xbeef},
                {"%-6x|", 0xab}, {"%c", 'A'},      {"%3c|", 'z'},    {"%-3c|", 'z'},    {"%ld", -5},
                {"%lu", 17},     {"%-05d|", -42},  {"%-08x|", 0xab},     {"a%%b", 0},      {"%10d", 123456}, {"%1d", 123456}};
    // The same format and value go to both printers, so the C library defines the right answer and
    // the table needs no expected strings.
    for (auto &c : ints) {
        EXPECT_EQ(fmt(c.f, c.v), host(c.f, c.v)) << c.f << " " << c.v;
    }
    struct {
        const char *f;
        const char *s;
    } strs[] = {{"%s", "abc"}, {"%.3s", "abcdef"}, {"%6s|", "ab"}, {"%-6s|", "ab"}, {"%s", ""}, {"%.10s", "short"},
                {"[%s]", "x y"}};
    for (auto &c : strs) {
        EXPECT_EQ(fmt(c.f, c.s), host(c.f, c.s)) << c.f;
    }
    // The star takes its precision from the arguments, so two arguments are used up by one
    // conversion.
    EXPECT_EQ(fmt("%.*s|", 2, "abcdef"), host("%.*s|", 2, "abcdef"));
    EXPECT_EQ(fmt("%d and %s and %x", 1, "two", 3), "1 and two and 3");
}

TEST_F(Print, ConversionsOfTheRuntime) {
    // These expectations are written out because the C library lacks the conversions or need not
    // agree. A null string becomes `(null)` before the precision cuts it, so `%.3s` gives `(nu`. A
    // lone percent sign at the end prints nothing, and a negative star precision gives empty text,
    // where C would ignore the precision.
    struct {
        std::string got, want;
    } cases[] = {
        {fmt("%s", static_cast<const char *>(nullptr)), "(null)"},
        {fmt("%.0s", static_cast<const char *>(nullptr)), ""},
        {fmt("%.3s", static_cast<const char *>(nullptr)), "(nu"},
        {fmt("%p", reinterpret_cast<void *>(0x1234)), "0x1234"},
        {fmt("%P", reinterpret_cast<void *>(0xabcd)), "0xABCD"},
        {fmt("%b", 1), "true"},
        {fmt("%b", 0), "false"},
        {fmt("%6b|", 1), "  true|"},
        {fmt("%5%"), "%"},
        {fmt("%q", static_cast<qstr>(ZN_QSTR___init__)), "__init__"},
        {fmt("%.2q", static_cast<qstr>(ZN_QSTR___init__)), "__"},
        {fmt("%-5q|", static_cast<qstr>(ZN_QSTR_len)), "len  |"},
        {fmt("%S", ZN_ERROR_TEXT("memory allocation failed, heap is locked")), "memory allocation failed, heap is locked"},
        {fmt("%.6S", ZN_ERROR_TEXT("memory allocation failed, heap is locked")), "memory"},
        {fmt("x%"), "x"},
        {fmt("%.*s", -3, "abc"), ""},
    };
    for (auto &c : cases) {
        EXPECT_EQ(c.got, c.want);
    }
}

TEST_F(Print, CompressedFormat) {
    out.clear();
    // The format itself is a ZN_ERROR_TEXT message, so its text has to be expanded before the
    // conversion in it is applied.
    int n = zn_cprintf(&to_out, ZN_ERROR_TEXT("memory allocation failed, allocating %u bytes"), 1234u);
    EXPECT_EQ(out, "memory allocation failed, allocating 1234 bytes");
    EXPECT_EQ(static_cast<size_t>(n), out.size());
}

TEST_F(Print, FloatsGoThroughTheFloatPrinter) {
    EXPECT_EQ(fmt("%f", 1.5), "1.500000");
    EXPECT_EQ(fmt("%.2f", 3.14159), "3.14");
    EXPECT_EQ(fmt("%8.3f|", -2.5), "  -2.500|");
    EXPECT_EQ(fmt("%08.3f|", -2.5), "-002.500|") << "zero fill goes after the sign";
    EXPECT_EQ(fmt("%+.1f", 2.0), "+2.0");
    // `1.0e+03` is already seven characters wide, so the left adjustment adds nothing before the
    // bar.
    EXPECT_EQ(fmt("%-7.1e|", 1000.0), "1.0e+03|");
    EXPECT_EQ(fmt("%G", 0.5), "0.5");
}

TEST_F(Print, FloatPrinterFlags) {
    out.clear();
    // The `g` format would print a bare `3`; the flag adds `.0` so that the text still reads as a
    // float. In the next case 2.5 already has a point and stays unchanged.
    zn_print_float(&to_out, 3.0f, 'g', ZN_PRINT_FLAG_FORCE_POINT, ' ', 0, 6);
    EXPECT_EQ(out, "3.0");
    out.clear();
    zn_print_float(&to_out, 2.5f, 'g', ZN_PRINT_FLAG_FORCE_POINT, ' ', 0, 6);
    EXPECT_EQ(out, "2.5");
    out.clear();
    // The percent sign counts towards the width: `50.0%` is five characters, so three spaces fill
    // up to eight.
    zn_print_float(&to_out, 50.0f, 'f', ZN_PRINT_FLAG_ADD_PERCENT, ' ', 8, 1);
    EXPECT_EQ(out, "   50.0%");
    out.clear();
    // `+1.00` is five characters, so two zeros go between the sign and the digits.
    int n = zn_print_float(&to_out, 1.0f, 'f', ZN_PRINT_FLAG_SHOW_SIGN | ZN_PRINT_FLAG_PAD_AFTER_SIGN, '0', 7, 2);
    EXPECT_EQ(out, "+001.00");
    EXPECT_EQ(n, 7);
}

std::string strn(const char *s, unsigned flags, char fill, int width) {
    out.clear();
    int n = zn_print_strn(&to_out, s, strlen(s), flags, fill, width);
    EXPECT_EQ(static_cast<size_t>(n), out.size());
    return out;
}

// The separator character travels in the upper bits of the flags, so that zero padding can
// continue the digit grouping.
constexpr unsigned SEP_COMMA = unsigned(',') << ZN_PRINT_FLAG_SEP_SHIFT;
constexpr unsigned SEP_UNDER = unsigned('_') << ZN_PRINT_FLAG_SEP_SHIFT;

TEST_F(Print, PaddingRules) {
    // A fill of 0 falls back to a space, and centring puts the odd fill character on the right.
    // With a separator, zeros are grouped by three for a comma and by four for an underscore. The
    // result may be one wider than asked: `1,234` at width 8 would begin with a comma, so it
    // becomes `0,001,234`.
    struct {
        const char *s;
        unsigned flags;
        char fill;
        int width;
        const char *want;
    } cases[] = {
        {"ab", 0, ' ', 5, "   ab"},
        {"ab", 0, 0, 5, "   ab"},
        {"ab", ZN_PRINT_FLAG_LEFT_ADJUST, ' ', 5, "ab   "},
        {"ab", ZN_PRINT_FLAG_CENTER_ADJUST, '*', 5, "*ab**"},
        {"ab", ZN_PRINT_FLAG_CENTER_ADJUST, '*', 6, "**ab**"},
        {"abcdef", 0, ' ', 3, "abcdef"},
        {"7", 0, '0', 40, "0000000000000000000000000000000000000007"},
        {"x", 0, ' ', 37, "                                    x"},
        {"1,234", SEP_COMMA, '0', 7, "001,234"},
        {"1,234", SEP_COMMA, '0', 8, "0,001,234"},
        {"1,234", SEP_COMMA, '0', 10, "00,001,234"},
        {"1,234", SEP_COMMA, '0', 14, "00,000,001,234"},
        {"1_2345", SEP_UNDER, '0', 8, "001_2345"},
        {"1_2345", SEP_UNDER, '0', 10, "0_0001_2345"},
        {"1_2345", SEP_UNDER, '0', 13, "000_0001_2345"},
        {"9", 0, '#', 4, "###9"},
    };
    for (auto &c : cases) {
        EXPECT_EQ(strn(c.s, c.flags, c.fill, c.width), c.want) << c.s << " width " << c.width;
    }
    out.clear();
    EXPECT_EQ(zn_print_str(&to_out, ""), 0);
    EXPECT_EQ(zn_print_str(&to_out, "hello"), 5);
    EXPECT_EQ(out, "hello");
}

// `base_char` sets the case of both digits and prefix, so 255 with `A` gives `0XFF`. A `prec` of
// -1 means that no precision is given.
std::string zint(int v, unsigned base, int base_char, unsigned flags, char fill, int width, int prec) {
    out.clear();
    int n = zn_print_zn_int(&to_out, ZN_OBJ_NEW_SMALL_INT(v), base, base_char, flags, fill, width, prec);
    EXPECT_EQ(static_cast<size_t>(n), out.size());
    return out;
}

TEST_F(Print, IntPrinter) {
    constexpr unsigned L = ZN_PRINT_FLAG_LEFT_ADJUST, S = ZN_PRINT_FLAG_SHOW_SIGN, P = ZN_PRINT_FLAG_SHOW_PREFIX,
                       A = ZN_PRINT_FLAG_PAD_AFTER_SIGN, O = ZN_PRINT_FLAG_SHOW_OCTAL_LETTER,
                       SP = ZN_PRINT_FLAG_SPACE_SIGN;
    // Precision sets a minimum number of digits and is applied before the width: -42 with
    // precision 5 is `-00042`, then two spaces reach width 8. With PAD_AFTER_SIGN the zeros follow
    // both sign and prefix, so -255 in hex at width 8 gives `-0x000ff`.
    struct {
        int v;
        unsigned base;
        int bc;
        unsigned flags;
        char fill;
        int width, prec;
        const char *want;
    } cases[] = {
        {42, 10, 'a', 0, ' ', 0, -1, "42"},
        {-42, 10, 'a', 0, ' ', 6, -1, "   -42"},
        {42, 10, 'a', S, ' ', 0, -1, "+42"},
        {42, 10, 'a', SP, ' ', 0, -1, " 42"},
        {255, 16, 'a', P, ' ', 0, -1, "0xff"},
        {255, 16, 'A', P, ' ', 0, -1, "0XFF"},
        {5, 2, 'a', P, ' ', 0, -1, "0b101"},
        {8, 8, 'a', P | O, ' ', 0, -1, "0o10"},
        {8, 8, 'a', P, ' ', 0, -1, "010"},
        {-255, 16, 'a', P | A, '0', 8, -1, "-0x000ff"},
        {255, 16, 'a', P | S | A, '0', 8, -1, "+0x000ff"},
        {-42, 10, 'a', A, '0', 6, -1, "-00042"},
        {42, 10, 'a', 0, ' ', 8, 5, "   00042"},
        {-42, 10, 'a', 0, ' ', 8, 5, "  -00042"},
        {42, 10, 'a', L, ' ', 8, 5, "00042   "},
        {42, 10, 'a', 0, '0', 3, 6, "000042"},
        {1234, 10, 'a', SEP_COMMA | A, '0', 7, -1, "001,234"},
        {1234567, 10, 'a', SEP_COMMA, ' ', 12, -1, "   1,234,567"},
        {-1234, 10, 'a', SEP_COMMA | A, '0', 8, -1, "-001,234"},
        {42, 10, 'a', L, ' ', 5, -1, "42   "},
    };
    for (auto &c : cases) {
        EXPECT_EQ(zint(c.v, c.base, c.bc, c.flags, c.fill, c.width, c.prec), c.want) << c.v << " -> " << c.want;
    }
    EXPECT_EQ(zint(7, 3, 'a', 0, ' ', 0, -1), "") << "only bases 2, 8, 10 and 16";
    out.clear();
    zn_print_zn_int(&to_out, zn_const_true, 10, 'a', 0, ' ', 0, -1);
    EXPECT_EQ(out, "1") << "other objects convert through zn_obj_get_int";
}

TEST_F(Print, PlatformPrintCooksNewlines) {
    fake_console.clear();
    // The newline inside the text and the one after the conversion must both gain a carriage
    // return.
    zn_printf(&zn_plat_print, "a\nb%d\n", 1);
    EXPECT_EQ(fake_console, "a\r\nb1\r\n");
}

// ---- vstr ----

TEST_F(Print, VstrGrowthAndFixedBuffers) {
    vstr_t v;
    vstr_init(&v, 0);
    EXPECT_EQ(v.alloc, 1u) << "vstr_init of 0 allocates 1 byte";
    vstr_clear(&v);
    vstr_init(&v, 5);
    vstr_add_str(&v, "hello");
    EXPECT_EQ(v.alloc, 5u);
    vstr_add_len(&v, 10);
    EXPECT_EQ(v.alloc, 32u) << "len 5 growing by 10: ((15 rounded down to 8) + 24)";
    vstr_clear(&v);
    EXPECT_EQ(v.buf, nullptr);

    vstr_init(&v, 4);
    // Extending reserves space without changing the length. The returned pointer marks the end of
    // the text, which is the start of the buffer here because the string is empty.
    char *ext = vstr_extend(&v, 6);
    EXPECT_EQ(v.alloc, 10u) << "extend grows by exactly n";
    EXPECT_EQ(ext, v.buf);
    vstr_add_strn(&v, "abcd", 4);
    EXPECT_EQ(v.alloc, 10u);
    vstr_add_strn(&v, "efghij", 6);
    EXPECT_EQ(v.alloc, 10u);
    // The terminator is not part of the text: it needs an eleventh byte, while `len` stays 10.
    EXPECT_EQ(std::string(vstr_null_terminated_str(&v)), "abcdefghij");
    EXPECT_EQ(v.alloc, 11u) << "a full vstr extends by exactly 1 for the terminator";
    EXPECT_EQ(v.len, 10u);
    vstr_clear(&v);

    char fixed[8];
    vstr_init_fixed_buf(&v, sizeof(fixed), fixed);
    // Seven characters plus the terminator fill the eight bytes exactly.
    vstr_add_str(&v, "1234567");
    EXPECT_STREQ(vstr_null_terminated_str(&v), "1234567");
    // The `x` takes the place of the terminator, the last free byte, so it is the `y` that raises.
    EXPECT_TRUE(raises([&] { vstr_add_byte(&v, 'x'); vstr_add_byte(&v, 'y'); }));
    EXPECT_EQ(fake_last_raise.type, &zn_type_RuntimeError);
    EXPECT_EQ(fake_last_raise.msg, nullptr) << "no message";
    EXPECT_TRUE(raises([&] { vstr_extend(&v, 1); }));
    vstr_clear(&v); // a fixed buffer is never freed
    // One byte more than the length is allocated, as the next test shows with 3 and 4, so SIZE_MAX
    // would wrap to 0 if it were not caught.
    EXPECT_TRUE(raises([&] { vstr_init_len(&v, SIZE_MAX); }));
    EXPECT_EQ(fake_last_raise.type, &zn_type_MemoryError);
}

TEST_F(Print, VstrEditing) {
    vstr_t v;
    vstr_init_len(&v, 3);
    EXPECT_EQ(v.len, 3u);
    EXPECT_EQ(v.alloc, 4u);
    memcpy(v.buf, "abc", 3);
    // The code points are stored as UTF-8 and take 3, 2, 4 and 1 bytes, which also forces growth
    // beyond the 4 bytes allocated.
    vstr_add_char(&v, 0x20AC);
    vstr_add_char(&v, 0xE9);
    vstr_add_char(&v, 0x1F600);
    vstr_add_char(&v, 'z');
    EXPECT_EQ(std::string(v.buf, v.len), "abc\xE2\x82\xAC\xC3\xA9\xF0\x9F\x98\x80z");
    vstr_reset(&v);
    vstr_add_str(&v, "hello world");
    vstr_ins_byte(&v, 0, '>');
    EXPECT_EQ(std::string(v.buf, v.len), ">hello world");
    char *gap = vstr_ins_blank_bytes(&v, 100, 2); // position clamped to the end
    EXPECT_EQ(gap, v.buf + 12);
    memcpy(gap, "!!", 2);
    // Positions count bytes, not characters. The inserted character takes two bytes, so the cut of
    // 3 below removes it together with the `>`.
    vstr_ins_char(&v, 1, 0xE9);
    EXPECT_EQ(std::string(v.buf, v.len), ">\xC3\xA9hello world!!");
    vstr_cut_head_bytes(&v, 3);
    EXPECT_EQ(std::string(v.buf, v.len), "hello world!!");
    vstr_cut_out_bytes(&v, 5, 6);
    EXPECT_EQ(std::string(v.buf, v.len), "hello!!");
    vstr_cut_out_bytes(&v, 50, 2); // past the end: nothing
    EXPECT_EQ(v.len, 7u);
    vstr_cut_out_bytes(&v, 5, 100); // to the end
    EXPECT_EQ(std::string(v.buf, v.len), "hello");
    vstr_cut_tail_bytes(&v, 2);
    EXPECT_EQ(std::string(v.buf, v.len), "hel");
    // A cut longer than the text empties it instead of taking the length below zero.
    vstr_cut_tail_bytes(&v, 10);
    EXPECT_EQ(v.len, 0u);
    vstr_printf(&v, "%d-%s", 12, "ab");
    EXPECT_EQ(std::string(v.buf, v.len), "12-ab");
    // Appending the vstr's own text to itself while it grows.
    vstr_add_strn(&v, v.buf, v.len);
    EXPECT_EQ(std::string(v.buf, v.len), "12-ab12-ab");
    vstr_clear(&v);

    vstr_t *h = vstr_new(2);
    zn_print_t p;
    // Links a printer to the string, so that formatted output is appended to `h`, which starts
    // small and has to grow.
    vstr_init_print(h, 1, &p);
    zn_printf(&p, "%s=%u", "n", 5u);
    EXPECT_EQ(std::string(h->buf, h->len), "n=5");
    vstr_free(h);
    EXPECT_TRUE(raises([&] {
        vstr_t w;
        vstr_init(&w, 1);
        vstr_add_len(&w, 4);
        // The length is 4, and 4 + SIZE_MAX - 2 wraps to 1, which would seem to fit the buffer.
        // The overflow has to be noticed before the sizes are compared.
        vstr_add_len(&w, SIZE_MAX - 2); // the size would wrap
    }));
    EXPECT_EQ(fake_last_raise.type, &zn_type_MemoryError);
}

} // namespace
