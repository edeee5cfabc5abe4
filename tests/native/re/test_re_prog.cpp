// The byte programs of the re engine: prefix, each construct's code and jump offsets, the two
// compile passes agreeing, errors, and the matcher's captures, anchoring and search.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "extmod/re_prog.h"

namespace {

struct Compiled {
    bool ok = false;
    bool stopped_at_end = false;
    int len = 0;
    int sub = 0;
    std::vector<uint8_t> code;
};

Compiled compile(const std::string &pattern) {
    Compiled c;
    alignas(8) uint8_t sizing_buf[sizeof(re_prog_t)];
    re_prog_t *sizing = reinterpret_cast<re_prog_t *>(sizing_buf);
    const char *stop = nullptr;
    if (!re_compile(pattern.data(), pattern.size(), sizing, true, &stop)) {
        return c;
    }
    std::vector<uint8_t> storage(sizeof(re_prog_t) + static_cast<size_t>(sizing->bytelen) + 8);
    re_prog_t *prog = reinterpret_cast<re_prog_t *>(storage.data());
    c.ok = re_compile(pattern.data(), pattern.size(), prog, false, &stop);
    EXPECT_EQ(prog->bytelen, sizing->bytelen) << pattern;
    EXPECT_EQ(prog->len, sizing->len) << pattern;
    c.stopped_at_end = stop == pattern.data() + pattern.size();
    c.len = prog->len;
    c.sub = prog->sub;
    c.code.assign(prog->insts, prog->insts + prog->bytelen);
    return c;
}

// The code between the search prefix (7 bytes) and the closing Save 1, Match.
std::vector<uint8_t> body(const Compiled &c) {
    if (c.code.size() < 10) {
        return {};
    }
    return std::vector<uint8_t>(c.code.begin() + 7, c.code.end() - 3);
}

TEST(ReProgram, PrefixAndEnd) {
    Compiled c = compile("a");
    ASSERT_TRUE(c.ok);
    EXPECT_EQ(c.code, (std::vector<uint8_t>{0x62, 3, 0x02, 0x60, 0xFB, 0x7E, 0, 0x01, 'a', 0x7E, 1, 0x7F}));
    EXPECT_EQ(c.len, 7);
    EXPECT_EQ(c.sub, 0);
}

TEST(ReProgram, EachConstructsCode) {
    struct Case {
        const char *pattern;
        std::vector<uint8_t> code;
    };
    const Case cases[] = {
        {".", {0x02}},
        {"^$", {0x50, 0x51}},
        {"\\n\\t\\a\\q", {0x01, 10, 0x01, 9, 0x01, 7, 0x01, 'q'}},
        {"\\d\\W", {0x05, 'd', 0x05, 'W'}},
        {"a*", {0x61, 4, 0x01, 'a', 0x60, 0xFA}},
        {"a*?", {0x62, 4, 0x01, 'a', 0x60, 0xFA}},
        {"a+", {0x01, 'a', 0x62, 0xFC}},
        {"a+?", {0x01, 'a', 0x61, 0xFC}},
        {"a?", {0x61, 2, 0x01, 'a'}},
        {"a??", {0x62, 2, 0x01, 'a'}},
        {"a|b", {0x61, 4, 0x01, 'a', 0x60, 2, 0x01, 'b'}},
        {"a|b|c", {0x61, 10, 0x61, 4, 0x01, 'a', 0x60, 2, 0x01, 'b', 0x60, 2, 0x01, 'c'}},
        {"(a)", {0x7E, 2, 0x01, 'a', 0x7E, 3}},
        {"(?:a)b", {0x01, 'a', 0x01, 'b'}},
        {"(a)*", {0x61, 8, 0x7E, 2, 0x01, 'a', 0x7E, 3, 0x60, 0xF6}},
        {"[a-c\\d]", {0x03, 2, 'a', 'c', 0, 'd'}},
        {"[^x-]", {0x04, 2, 'x', 'x', '-', '-'}},
        {"[]", {0x03, 0}},
        // The upper bound as written: the backslash; the n after it is a member of its own.
        {"[a-\\n]", {0x03, 2, 'a', '\\', 'n', 'n'}},
        {"a{2}", {0x01, 'a', 0x01, '{', 0x01, '2', 0x01, '}'}},
    };
    for (const Case &k : cases) {
        Compiled c = compile(k.pattern);
        ASSERT_TRUE(c.ok) << k.pattern;
        EXPECT_TRUE(c.stopped_at_end) << k.pattern;
        EXPECT_EQ(body(c), k.code) << k.pattern;
    }
}

TEST(ReProgram, GroupsAreNumberedInOrderOfOpening) {
    Compiled c = compile("((a)(b))");
    ASSERT_TRUE(c.ok);
    EXPECT_EQ(c.sub, 3);
    EXPECT_EQ(body(c), (std::vector<uint8_t>{0x7E, 2, 0x7E, 4, 0x01, 'a', 0x7E, 5, 0x7E, 6, 0x01, 'b', 0x7E, 7, 0x7E, 3}));
}

TEST(ReProgram, ErrorsOfTheSizingPassAndAStrayCloser) {
    for (const char *bad : {"a(", "*a", "a**", "a|*", "[ab", "a\\", "(?:a", "+"}) {
        EXPECT_FALSE(compile(bad).ok) << bad;
    }
    // A pattern that stops at an unmatched ')': compiled, but not to its end.
    Compiled c = compile("a)");
    ASSERT_TRUE(c.ok);
    EXPECT_FALSE(c.stopped_at_end);
    // A jump beyond a signed byte, a class of more than 127 members, 64 groups.
    EXPECT_FALSE(compile("(" + std::string(130, 'a') + ")*").ok);
    EXPECT_TRUE(compile("[" + std::string(127, 'a') + "]").ok);
    EXPECT_FALSE(compile("[" + std::string(128, 'a') + "]").ok);
    std::string groups;
    for (int i = 0; i < 63; i++) {
        groups += "(a)";
    }
    EXPECT_TRUE(compile(groups).ok);
    EXPECT_FALSE(compile(groups + "(a)").ok);
}

// Runs a compiled pattern; returns the capture offsets (-1 for none), empty when no match.
std::vector<int> run(const std::string &pattern, const std::string &subject, bool anchored, size_t pos = 0) {
    Compiled c = compile(pattern);
    EXPECT_TRUE(c.ok) << pattern;
    std::vector<uint8_t> storage(sizeof(re_prog_t) + c.code.size() + 8);
    re_prog_t *prog = reinterpret_cast<re_prog_t *>(storage.data());
    prog->bytelen = static_cast<int>(c.code.size());
    prog->len = c.len;
    prog->sub = c.sub;
    memcpy(prog->insts, c.code.data(), c.code.size());
    int ncaps = (c.sub + 1) * 2;
    std::vector<const char *> caps(static_cast<size_t>(ncaps), nullptr);
    re_subject_t s = {subject.data(), subject.data() + pos, subject.data() + subject.size()};
    if (!re_exec(prog, anchored ? RE_ANCHORED_START : 0, &s, caps.data(), ncaps)) {
        return {};
    }
    std::vector<int> out;
    for (const char *p : caps) {
        out.push_back(p == nullptr ? -1 : static_cast<int>(p - subject.data()));
    }
    return out;
}

TEST(ReMatcher, AnchoredSearchAndCaptures) {
    EXPECT_EQ(run("b+", "abbbc", false), (std::vector<int>{1, 4}));
    EXPECT_EQ(run("b", "ab", true), std::vector<int>{});
    EXPECT_EQ(run("a(x)?(b)", "zzab", false), (std::vector<int>{2, 4, -1, -1, 3, 4}));
    EXPECT_EQ(run("(a|ab)(c|bcd)", "abcd", true), (std::vector<int>{0, 4, 0, 1, 1, 4}));
    // ^ stays at the start of the data: never after pos.
    EXPECT_EQ(run("^b", "ab", false, 1), std::vector<int>{});
    EXPECT_EQ(run("b$", "ab", false, 1), (std::vector<int>{1, 2}));
    // Lazy and greedy forms.
    EXPECT_EQ(run("a.*b", "axbxb", true), (std::vector<int>{0, 5}));
    EXPECT_EQ(run("a.*?b", "axbxb", true), (std::vector<int>{0, 3}));
    // Bytes, not characters: any byte matches '.', a newline too.
    EXPECT_EQ(run("..", "\xc3\xa9", true), (std::vector<int>{0, 2}));
    EXPECT_EQ(run("a.c", "a\nc", true), (std::vector<int>{0, 3}));
    // An empty match at the end of the subject is found by the search.
    EXPECT_EQ(run("x*$", "ab", false), (std::vector<int>{2, 2}));
    EXPECT_EQ(run("[\\s,]+", "a, \tb", false), (std::vector<int>{1, 4}));
    EXPECT_EQ(run("[^\\w]", "ab_9-", false), (std::vector<int>{4, 5}));
}

} // namespace
