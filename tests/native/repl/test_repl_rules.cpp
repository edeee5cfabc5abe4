// Whether an input needs continuation lines, and Tab completion over a fixed world of names.
#include <gtest/gtest.h>

#include <string>

#include "fakes.h"
#include "py/repl.h"
#include "py/runtime.h"
#include "shared/readline/readline.h"

using namespace repl_test;

namespace {

TEST(ReplContinue, Table) {
    struct {
        const char *input;
        bool more;
    } cases[] = {
        {"", false},
        {"x = 1", false},
        {"if x:", true},
        {"if x:\n    pass", true},
        {"if x:\n    pass\n", false},
        {"x = (1,", true},
        {"x = [1, {2:", true},
        {"x = (1,\n2)", false},
        {"s = '''abc", true},
        {"s = '''abc\ndef'''", false},
        {"s = \"\"\"a'''b", true},
        {"s = '(' ", false},
        {"print(')')", false},
        {"print(\"(\")", false},
        {"s = 'it\\'s ('", false},
        {"s = '\\\\'; (", true},
        {"x = 1 \\", true},
        {"@dec", true},
        {"@dec\ndef f(): pass\n", false},
        {"iff = 3", false},
        {"classy = 1", false},
        {"while", true},
        {"for i in x: pass", true},
        {"try:", true},
        {"with a:", true},
        {"def f():", true},
        {"class A:", true},
        {"async def f():", true},
        {"x = '''(", true},
        {"# comment (", true},  // comments are not recognised
    };
    for (auto &c : cases) {
        EXPECT_EQ(zn_repl_continue_with_input(c.input), c.more) << c.input;
    }
}

class Complete : public ::testing::Test {
protected:
    void SetUp() override { reset_world(); }
    // Returns the inserted text, or "<list>" followed by what was printed.
    std::string complete(const std::string &line) {
        const char *compl_str = nullptr;
        size_t n = zn_repl_autocomplete(line.data(), line.size(), &zn_plat_print, &compl_str);
        if (n == SIZE_MAX) {
            return "<list>" + take_output();
        }
        EXPECT_EQ(take_output(), "");
        return n == 0 ? "" : std::string(compl_str, n);
    }
};

TEST_F(Complete, SingleCandidateAndCommonPrefix) {
    set_names({"print", "println_x", "private", "mod", "split", "splitlines", "sp_only"});
    set_attrs(main_obj(), {"print", "println_x", "private", "mod"});
    set_attrs(other_obj(), {"split", "splitlines"});
    // print, println_x, private: nothing in common beyond the typed prefix, so they are listed.
    EXPECT_EQ(complete("pri"), "<list>\r\nprint           println_x       private\r\n");
    EXPECT_EQ(complete("prin"), "t");          // common prefix of print and println_x
    EXPECT_EQ(complete("x = priv"), "ate");    // the name at the end of the line
    EXPECT_EQ(complete("mod.sp"), "lit");      // attribute of an attribute
    // Candidates are probed with warnings ignored, and the filter is restored afterwards.
    EXPECT_EQ(last_probe_warnings_action(), 2u);
    EXPECT_EQ(zn_obj_word(ZN_STATE_THREAD(warnings_action)), 0u);
    EXPECT_EQ(complete("mod.splitl"), "ines");
    EXPECT_EQ(complete("mod.q"), "");
    EXPECT_EQ(complete("nothere.sp"), "");     // not an interned name
    EXPECT_EQ(complete("split.sp"), "");       // interned but not an attribute of __main__
}

TEST_F(Complete, ListsInColumns) {
    set_names({"alpha", "beta", "_hidden", "gamma_gamma_gam", "delta", "a_very_long_name_indeed_x", "eps"});
    set_attrs(main_obj(), {"alpha", "beta", "_hidden", "gamma_gamma_gam", "delta", "a_very_long_name_indeed_x", "eps"});
    // An empty prefix lists the public names only, in number order, in 16-column slots on lines of
    // at most 64 columns: after gamma_gamma_gam (ending at column 47) the gap to 48 would be 1, so
    // it is 17 and delta no longer fits.
    EXPECT_EQ(complete(""), "<list>\r\nalpha           beta            gamma_gamma_gam\r\n"
                            "delta           a_very_long_name_indeed_x       eps\r\n");
    EXPECT_EQ(complete("x = "), complete(""));
}

TEST_F(Complete, ImportNames) {
    set_names({"time", "tick", "math", "machine_x", "import"});
    set_modules({"time", "math"});
    set_attrs(main_obj(), {"tick", "machine_x"});
    // After "import " only built-in modules count.
    EXPECT_EQ(complete("import ti"), "me");
    EXPECT_EQ(complete("import ma"), "th");
    EXPECT_EQ(complete("import "), "<list>\r\ntime            math\r\n");
    // A bare start of the word "import" completes to the keyword and a space.
    EXPECT_EQ(complete("imp"), "ort ");
    EXPECT_EQ(complete("i"), "mport ");
    EXPECT_EQ(complete("x = imp"), "");
    // Without "import " the attributes of __main__ count.
    EXPECT_EQ(complete("ti"), "ck");
}

TEST_F(Complete, TabInTheEditor) {
    set_names({"alpha", "beta"});
    set_attrs(main_obj(), {"alpha", "beta"});
    vstr_t v;
    vstr_init(&v, 8);
    queue_input("al\t\r");
    EXPECT_EQ(readline(&v, ">>> "), 0);
    EXPECT_EQ(std::string(v.buf, v.len), "alpha");
    EXPECT_EQ(take_output(), ">>> alpha\r\n");
    // Several candidates: listed, then the prompt and the line again.
    vstr_reset(&v);
    queue_input("x = \x1b[D\t\r");
    take_output();
    readline(&v, ">>> ");
    EXPECT_EQ(take_output(), ">>> x = \b\r\nalpha           beta\r\n>>> x = \b\r\n");
    vstr_clear(&v);
}

}  // namespace
