// The line editor, driven byte by byte through a scripted console: what it returns, what the line
// holds and exactly what it sends to the terminal.
#include <gtest/gtest.h>

#include <string>

#include "fakes.h"
#include "py/state.h"
#include "shared/readline/readline.h"

using repl_test::queue_input;
using repl_test::take_output;

namespace {

const std::string UP = "\x1b[A", DOWN = "\x1b[B", RIGHT = "\x1b[C", LEFT = "\x1b[D", HOME = "\x1b[H", END = "\x1b[F";

struct Line {
    int ret;
    std::string text;   // the whole buffer after the call
    std::string output; // what was sent to the terminal
};

class Readline : public ::testing::Test {
protected:
    void SetUp() override {
        repl_test::reset_world();
        // A fresh editor: the newline pairing state is cleared by a key that is not a newline.
        vstr_t v;
        vstr_init(&v, 8);
        queue_input("x\x03");
        readline(&v, "");
        vstr_clear(&v);
        take_output();
    }

    // Reads one line of input (bytes queued first) into a buffer that already holds prefix.
    Line read(const std::string &input, const std::string &prefix = "", const char *prompt = ">>> ") {
        queue_input(input);
        vstr_t v;
        vstr_init(&v, 8);
        vstr_add_strn(&v, prefix.data(), prefix.size());
        int ret = readline(&v, prompt);
        Line l{ret, std::string(v.buf, v.len), take_output()};
        vstr_clear(&v);
        return l;
    }
};

TEST_F(Readline, EnterByEitherNewlineAndPairs) {
    struct {
        const char *input;
        const char *first, *second;
    } cases[] = {
        {"ab\r\ncd\r\n", "ab", "cd"},
        {"ab\ncd\n", "ab", "cd"},
        {"ab\rcd\r", "ab", "cd"},
        {"ab\n\rcd\n\r", "ab", "cd"},
    };
    for (auto &c : cases) {
        SetUp();
        Line a = read(c.input);
        EXPECT_EQ(a.ret, 0) << c.input;
        EXPECT_EQ(a.text, c.first);
        EXPECT_EQ(a.output, std::string(">>> ") + c.first + "\r\n");
        Line b = read("");
        EXPECT_EQ(b.ret, 0);
        EXPECT_EQ(b.text, c.second) << "the second byte of a newline pair must not end a line";
    }
    // Two CRs are two lines (the second an empty one).
    SetUp();
    EXPECT_EQ(read("a\r\r").text, "a");
    Line empty = read("");
    EXPECT_EQ(empty.ret, 0);
    EXPECT_EQ(empty.text, "");
}

TEST_F(Readline, ControlKeys) {
    for (int c : {1, 2, 4, 5}) {
        Line l = read(std::string(1, static_cast<char>(c)));
        EXPECT_EQ(l.ret, c);
        EXPECT_EQ(l.output, ">>> ");
    }
    // Ctrl-C always returns, also with text typed.
    EXPECT_EQ(read("abc\x03").ret, 3);
    // On a non-empty line Ctrl-D and Ctrl-B do nothing; Ctrl-A is Home and Ctrl-E is End.
    Line l = read("bc\x04\x02\x01" "a\x05" "d\r");
    EXPECT_EQ(l.ret, 0);
    EXPECT_EQ(l.text, "abcd");
    // Control keys of an earlier line in the buffer don't count: only the edited part.
    EXPECT_EQ(read("\x04", "x = 1\n", "... ").ret, 4);
    // Other control bytes are ignored.
    EXPECT_EQ(read("a\x07\x0b" "b\r").text, "ab");
}

TEST_F(Readline, BackspaceRemovesIndentLevelOrOneCharacter) {
    Line l = read("        \x7f\r");
    EXPECT_EQ(l.text, "    ");
    EXPECT_EQ(l.output, ">>>         \b\b\b\b\x1b[K\r\n");
    l = read("ab\x08\r");
    EXPECT_EQ(l.text, "a");
    EXPECT_EQ(l.output, ">>> ab\b\x1b[K\r\n");
    // Three spaces are not a whole level: one goes.
    EXPECT_EQ(read("   \x7f\r").text, "  ");
    // In the middle of a line the rest is drawn again and the cursor put back.
    l = read("abc" + LEFT + "\x7f\r");
    EXPECT_EQ(l.text, "ac");
    EXPECT_EQ(l.output, ">>> abc\b\b\x1b[Kc\b\r\n");
    // Nothing before the edited part is removed.
    EXPECT_EQ(read("\x7f\x7fz\r", "x = (\n", "... ").text, "x = (\nz");
}

TEST_F(Readline, InsertInTheMiddleRedraws) {
    Line l = read("ac" + LEFT + "b\r");
    EXPECT_EQ(l.text, "abc");
    EXPECT_EQ(l.output, ">>> ac\bbc\b\r\n");
}

TEST_F(Readline, HomeEndAndLongMoves) {
    // Longer moves than four columns use ESC [ n D with all digits.
    Line l = read("abcdefghijkl" + HOME + "X\r");
    EXPECT_EQ(l.text, "Xabcdefghijkl");
    EXPECT_EQ(l.output, ">>> abcdefghijkl\x1b[12DXabcdefghijkl\x1b[12D\r\n");
    struct {
        std::string keys;
        const char *text;
    } cases[] = {
        {"bc" + HOME + "a" + END + "d\r", "abcd"},
        {"bc\x1b[1~a\x1b[4~d\r", "abcd"},
        {"bc\x1b[7~a\x1b[8~d\r", "abcd"},
        {"bc\x1bOHa\x1bOFd\r", "abcd"},
        {"abc" + HOME + "\x1b[3~\r", "bc"},
        {"abc\x1b[3~\r", "abc"},
        // An unknown key with a longer number is swallowed whole, its '~' included.
        {"ab\x1b[15~c\r", "abc"},
        // Left stops at the start of the edited part.
        {"ab" + LEFT + LEFT + LEFT + "x\r", "xab"},
    };
    for (auto &c : cases) {
        EXPECT_EQ(read(c.keys).text, c.text);
    }
    std::string many(1234, 'a');
    l = read(many + HOME + "\r");
    EXPECT_NE(l.output.find("\x1b[1234D"), std::string::npos);
}

TEST_F(Readline, Utf8CharactersMoveAsOneColumn) {
    const std::string e_acute = "\xc3\xa9";
    // Typed: both bytes go in, shown once complete.
    Line l = read("a" + e_acute + "\r");
    EXPECT_EQ(l.text, "a" + e_acute);
    EXPECT_EQ(l.output, ">>> a" + e_acute + "\r\n");
    // Left over it is one column; an insert before it keeps it whole.
    l = read("a" + e_acute + LEFT + "b\r");
    EXPECT_EQ(l.text, "ab" + e_acute);
    EXPECT_EQ(l.output, ">>> a" + e_acute + "\bb" + e_acute + "\b\r\n");
    // Right over it moves past the whole character, so the insert lands after it.
    l = read(e_acute + HOME + RIGHT + "x\r");
    EXPECT_EQ(l.text, e_acute + "x");
    // Three- and four-byte characters too.
    const std::string euro = "\xe2\x82\xac", clef = "\xf0\x9d\x84\x9e";
    EXPECT_EQ(read(euro + clef + HOME + RIGHT + RIGHT + "y\r").text, euro + clef + "y");
    EXPECT_EQ(read(euro + clef + LEFT + "z\r").text, euro + "z" + clef);
    // Backspace and Delete remove the whole character.
    EXPECT_EQ(read("a" + euro + "\x7f\r").text, "a");
    EXPECT_EQ(read("a" + euro + LEFT + "\x1b[3~\r").text, "a");
    // Columns, not bytes, when moving back over the rest of the line.
    l = read(euro + euro + euro + euro + euro + HOME + "\r");
    EXPECT_NE(l.output.find("\x1b[5D"), std::string::npos);
    // A continuation byte with no character before it is dropped.
    EXPECT_EQ(read("a\xa9" "b\r").text, "ab");
}

TEST_F(Readline, ClearScreenRedraws) {
    Line l = read("abc" + LEFT + "\x0c\r");
    EXPECT_EQ(l.output, ">>> abc\b\x1b[;H\x1b[2J>>> abc\b\r\n");
}

TEST_F(Readline, HistoryRecallAndLimit) {
    for (int i = 1; i <= 9; i++) {
        read("line" + std::to_string(i) + "\r");
    }
    // Up shows the newest first; the ninth press finds nothing older than eight entries.
    std::string ups;
    for (int i = 0; i < 9; i++) {
        ups += UP;
    }
    EXPECT_EQ(read(ups + "\r").text, "line2");
    // Up then Down: back to the newer entry; Down past the newest: empty line.
    EXPECT_EQ(read(UP + UP + DOWN + "\r").text, "line2");
    EXPECT_EQ(read(UP + DOWN + "\r").text, "");
    // Recalled text replaces what was typed; the shorter line erases the rest of the screen line.
    Line l = read("abc" + UP + "\r");
    EXPECT_EQ(l.text, "line2");
    EXPECT_EQ(l.output, ">>> abc\b\b\bline2\r\n");
    read("xy\r");
    l = read(UP + UP + "\r");
    EXPECT_EQ(l.text, "line2");
    EXPECT_EQ(l.output, ">>> xy\b\bline2\r\n");
    // Now "line2" is the newest again, "xy" the one before.
    l = read(UP + UP + DOWN + "\r");
    EXPECT_EQ(l.output, ">>> line2\x1b[5D\x1b[Kxy\b\bline2\r\n");
}

TEST_F(Readline, HistorySkipsEmptyAndRepeatsAndSurvivesNoMemory) {
    readline_push_history("a");
    readline_push_history("a");
    readline_push_history("");
    readline_push_history("b");
    EXPECT_STREQ(ZN_STATE_VM(readline_hist)[0], "b");
    EXPECT_STREQ(ZN_STATE_VM(readline_hist)[1], "a");
    EXPECT_EQ(ZN_STATE_VM(readline_hist)[2], nullptr);
    // No memory for the copy: no entry, nothing shifted.
    repl_test::fail_allocations_after(0);
    readline_push_history("c");
    EXPECT_STREQ(ZN_STATE_VM(readline_hist)[0], "b");
    EXPECT_STREQ(ZN_STATE_VM(readline_hist)[1], "a");
    repl_test::fail_allocations_after(-1);
    // Only the edited part of a continuation line goes into the history.
    read("pass\r", "if x:\n", "... ");
    EXPECT_STREQ(ZN_STATE_VM(readline_hist)[0], "    pass");
    readline_init0();
    EXPECT_EQ(ZN_STATE_VM(readline_hist)[0], nullptr);
    EXPECT_EQ(read(UP + "\r").text, "");
}

TEST_F(Readline, AutoIndent) {
    struct {
        const char *prefix;
        const char *indent;
    } cases[] = {
        {"if x:\n", "    "},
        {"if x:\n    a\n", "    "},
        {"if x:\n    while y:\n", "        "},
        {"if x:\n    a\n    \n", "    "},   // one blank line keeps the level
        {"if x:\n    \n    \n", ""},       // two blank lines end it
        {"if x:\n    a\n\n", ""},          // a blank line without spaces
        {"x = (1,\n", ""},
        {"   x\n", ""},                    // three leading spaces are no level
    };
    for (auto &c : cases) {
        Line l = read("\r", c.prefix, "... ");
        EXPECT_EQ(l.text, std::string(c.prefix) + c.indent) << c.prefix;
        EXPECT_EQ(l.output, std::string("... ") + c.indent + "\r\n") << c.prefix;
    }
    // A space right after the indent turns it into a single space (pasted indentation adds up).
    EXPECT_EQ(read("    y\r", "if x:\n", "... ").text, "if x:\n    y");
    Line l = read(" \r", "if x:\n", "... ");
    EXPECT_EQ(l.text, "if x:\n ");
    EXPECT_EQ(l.output, "...     \b\b\b\x1b[K\r\n");
    // Tab right after the indent only ends that state; a second Tab indents further.
    EXPECT_EQ(read("\t\r", "if x:\n", "... ").text, "if x:\n    ");
    EXPECT_EQ(read("\t\t\r", "if x:\n", "... ").text, "if x:\n        ");
    // Backspace removes the automatic level.
    EXPECT_EQ(read("\x7f\r", "if x:\n", "... ").text, "if x:\n");
}
}  // namespace
