// The compiler's own SyntaxErrors: texts, lines and scope names, the first error only, and the
// operand limits of the format (counts that do not fit their encoding are errors, never truncated).
#include "compile_support.h"

using namespace cmp_test;

namespace {

// Compiles source strings that must fail and compares the reported exception, text, line and block
// with what is expected. One test walks a table of short snippets, one error to a row. The others
// generate long sources, with names() or a local lambda, that sit on an encoding limit: a size
// that fits must compile, and a larger one must be refused with its own message. For several
// accepted sizes the bytecode is decoded as well, to see that the largest count reached the
// operand whole.
class Errors : public CompileTest {};

struct error_case {
    const char *src;
    // Holds the message without its "SyntaxError: " prefix, which the loop adds before comparing.
    const char *text;
    size_t line;
    // Names the scope the error is reported against, which need not be the function being defined:
    // a repeated parameter is charged to "f", but a non-default argument after a default one to
    // the enclosing "<module>".
    const char *block;
};

TEST_F(Errors, MessagesLinesAndBlocks) {
    const error_case cases[] = {
        {"return 1", "'return' outside function", 1, "<module>"},
        {"class C:\n return", "'return' outside function", 2, "C"},
        {"x = 1\nbreak", "'break'/'continue' outside loop", 2, "<module>"},
        {"while x:\n pass\nelse:\n continue", "'break'/'continue' outside loop", 4, "<module>"},
        {"def f(a, a):\n pass", "argument name reused", 1, "f"},
        {"def f(**k, a):\n pass", "invalid syntax", 1, "f"},
        {"def f(*a, *b):\n pass", "invalid syntax", 1, "f"},
        {"def f(a=1, b):\n pass", "non-default argument follows default argument", 1, "<module>"},
        {"lambda a=1, b: 0", "non-default argument follows default argument", 1, "<module>"},
        {"nonlocal y", "can't declare nonlocal in outer code", 1, "<module>"},
        {"def f():\n nonlocal y", "no binding for nonlocal found", 2, "f"},
        {"y = 1\ndef f():\n nonlocal y", "no binding for nonlocal found", 3, "f"},
        {"def f():\n x = 1\n nonlocal x", "identifier redefined as nonlocal", 3, "f"},
        {"def f():\n x = 1\n global x", "identifier redefined as global", 3, "f"},
        {"f() = 1", "can't assign to expression", 1, "<module>"},
        {"x + 1 = 2", "can't assign to expression", 1, "<module>"},
        {"() = x", "can't assign to expression", 1, "<module>"},
        {"[a for a in b] = x", "can't assign to expression", 1, "<module>"},
        {"(f() := 1)", "can't assign to expression", 1, "<module>"},
        {"del f()", "can't delete expression", 1, "<module>"},
        {"del ()", "can't delete expression", 1, "<module>"},
        {"del 1", "can't delete expression", 1, "<module>"},
        {"a, *b, *c = x", "multiple *x in assignment", 1, "<module>"},
        {"*a", "*x must be assignment target", 1, "<module>"},
        {"f(a=1, *b)", "* arg after kwarg", 1, "<module>"},
        {"f(**k, *a)", "* arg after **", 1, "<module>"},
        {"f(**k, x)", "positional arg after **", 1, "<module>"},
        {"f(a=1, b)", "positional arg after keyword arg", 1, "<module>"},
        {"f(1=2)", "LHS of keyword arg must be an id", 1, "<module>"},
        {"x = {1: 2, 3}", "expecting key:value for dict", 1, "<module>"},
        {"x = {1, 2: 3}", "expecting just a value for set", 1, "<module>"},
        {"def f():\n super()", "super() can't find self", 2, "f"},
        {"yield 1", "'yield' outside function", 1, "<module>"},
        {"class C:\n yield", "'yield' outside function", 2, "C"},
        {"x = [(yield) for a in b]", "'yield' outside function", 1, "<listcomp>"},
        {"async def f():\n yield from x", "'yield from' inside async function", 2, "f"},
        {"await x", "'await' outside function", 1, "<module>"},
        {"def f():\n async for x in y:\n  pass", "async for/with outside async function", 2, "f"},
        {"def f():\n async with y:\n  pass", "async for/with outside async function", 2, "f"},
        {"@zarnic.native\ndef f():\n pass", "invalid zarnic decorator", 1, "<module>"},
        {"@zarnic\ndef f():\n pass", "invalid zarnic decorator", 1, "<module>"},
        {"def f():\n from m import *", "import * not at module level", 2, "f"},
        {"try:\n pass\nexcept:\n pass\nexcept ValueError:\n pass", "default 'except' must be last", 3, "<module>"},
        // Only the first error is reported.
        {"x = 1\nreturn\nbreak", "'return' outside function", 2, "<module>"},
        {"def f():\n return\nx = 1\nyield 2", "'yield' outside function", 4, "<module>"},
    };
    for (const error_case &c : cases) {
        compiled r = compile(c.src);
        // A row that compiles ends the whole test here, because the checks below need a real
        // exception object. The later checks only record a failure, so the remaining rows still
        // run.
        ASSERT_NE(r.error, ZN_OBJ_NULL) << c.src;
        // A subclass of SyntaxError would pass this check too; the text comparison that follows
        // pins the exact class name.
        EXPECT_TRUE(zn_obj_is_subclass_fast(ZN_OBJ_FROM_PTR(zn_obj_get_type(r.error)), ZN_OBJ_FROM_PTR(&zn_type_SyntaxError))) << c.src;
        EXPECT_EQ(r.error_text, std::string("SyntaxError: ") + c.text) << c.src;
        EXPECT_EQ(r.error_line, c.line) << c.src;
        EXPECT_EQ(r.error_block, c.block) << c.src;
    }
}

// Joins numbered names with no trailing separator, so callers can append ", *b" or a closing
// bracket directly: names("a", 3) gives "a0, a1, a2". The numbering keeps the names distinct, and
// n = 0 gives an empty string.
std::string names(const char *prefix, size_t n, const char *sep = ", ") {
    std::string s;
    for (size_t i = 0; i < n; i++) {
        if (i > 0) {
            s += sep;
        }
        s += prefix + std::to_string(i);
    }
    return s;
}

TEST_F(Errors, StarArgumentBitmapLimit) {
    // The bitmap of * positions is a small int: a * argument at position 30 does not fit.
    compiled ok = compile("f(" + names("a", 29) + ", *b)");
    // With 29 arguments ahead of it, the star argument has index 29, and 1 << 29 = 536870912 is
    // below the small-int maximum of 1073741823.
    EXPECT_EQ(ok.error, ZN_OBJ_NULL) << ok.error_text;
    // One more argument moves the star to index 30, and 1 << 30 = 1073741824 is one above that
    // maximum.
    compiled bad = compile("f(" + names("a", 30) + ", *b)");
    EXPECT_EQ(bad.error_text, "SyntaxError: too many args");
}

TEST_F(Errors, CallArgumentCountsMustFitTheirByte) {
    compiled ok = compile("f(" + names("a", 255) + ")");
    ASSERT_EQ(ok.error, ZN_OBJ_NULL) << ok.error_text;
    std::vector<insn> code = decode(ok.scope("<module>").bytecode);
    bool found = false;
    for (const insn &in : code) {
        if (in.op == ZN_BC_CALL_FUNCTION) {
            // There are no keyword arguments, so the operand is just the positional count, at the
            // largest value one byte holds.
            EXPECT_EQ(in.int_arg, 255);
            found = true;
        }
    }
    // Without this flag the loop would pass silently if no call instruction had been decoded.
    EXPECT_TRUE(found);

    compiled pos = compile("f(" + names("a", 256) + ")");
    EXPECT_EQ(pos.error_text, "SyntaxError: too many arguments");
    // The method-call form is tried separately and must refuse the same count with the same
    // message.
    compiled meth = compile("o.m(" + names("a", 256) + ")");
    EXPECT_EQ(meth.error_text, "SyntaxError: too many arguments");

    std::string kws;
    for (int i = 0; i < 256; i++) {
        kws += (i ? ", k" : "k") + std::to_string(i) + "=1";
    }
    // There are no positional arguments here, so the keyword count must hit the limit by itself.
    // The names k0 to k255 all differ, which keeps repeated keywords out of the case.
    compiled kw = compile("f(" + kws + ")");
    EXPECT_EQ(kw.error_text, "SyntaxError: too many arguments");
    // Class creation adds two positional words: 254 bases still fit, 254 + 2 = 256 does not.
    compiled cls_ok = compile("class C(" + names("b", 253) + "):\n pass");
    EXPECT_EQ(cls_ok.error, ZN_OBJ_NULL) << cls_ok.error_text;
    compiled cls = compile("class C(" + names("b", 254) + "):\n pass");
    EXPECT_EQ(cls.error_text, "SyntaxError: too many arguments");
}

TEST_F(Errors, TargetsBeforeAStarMustFitTheirByte) {
    compiled ok = compile(names("a", 255) + ", *rest = x");
    ASSERT_EQ(ok.error, ZN_OBJ_NULL) << ok.error_text;
    for (const insn &in : decode(ok.scope("<module>").bytecode)) {
        if (in.op == ZN_BC_UNPACK_EX) {
            // Nothing follows the star, so the operand equals the number of targets before it.
            EXPECT_EQ(in.int_arg, 255);
        }
    }
    // Many targets after the star are fine: they live above bit 8.
    compiled after = compile("first, *rest, " + names("a", 300) + " = x");
    // One target precedes the star and 300 follow it. 300 is more than a byte holds, so success
    // here shows that the 255 limit binds only the left side.
    EXPECT_EQ(after.error, ZN_OBJ_NULL) << after.error_text;
    compiled bad = compile(names("a", 256) + ", *rest = x");
    EXPECT_EQ(bad.error_text, "SyntaxError: too many expressions in star-unpacking assignment");
}

TEST_F(Errors, ClosedOverCountsAndCellSlotsMustFitTheirByte) {
    // gp's locals reach the lambda through p: p passes n_a free values and its own 127 cells,
    // all in slots below 256, and the lambda closes over all of them.
    auto closure_src = [](size_t n_a) {
        std::string s = "def gp():\n";
        for (size_t i = 0; i < n_a; i++) {
            s += " a" + std::to_string(i) + " = 0\n";
        }
        s += " def p():\n";
        for (size_t i = 0; i < 127; i++) {
            s += "  b" + std::to_string(i) + " = 0\n";
        }
        // The lambda reads every a and b, which makes each a closed-over variable. The a names
        // belong to gp, so p has to take them in as free values before it can hand them on.
        s += "  return lambda: (" + names("a", n_a) + ", " + names("b", 127) + ")\n return p\n";
        return s;
    };
    // 128 values from gp plus 127 cells of p make 255 closed-over variables, the most that one
    // byte can count.
    compiled ok = compile(closure_src(128));
    ASSERT_EQ(ok.error, ZN_OBJ_NULL) << ok.error_text;
    bool found = false;
    for (const insn &in : decode(ok.scope("p").bytecode)) {
        if (in.op == ZN_BC_MAKE_CLOSURE) {
            // The closed-over count is the last byte of the instruction, so it is read from the
            // raw bytecode at the instruction's end.
            EXPECT_EQ(ok.scope("p").bytecode[in.offset + in.len - 1], 255);
            found = true;
        }
    }
    EXPECT_TRUE(found);
    // 129 + 127 = 256, one too many.
    compiled bad = compile(closure_src(129));
    ASSERT_NE(bad.error, ZN_OBJ_NULL);
    EXPECT_EQ(bad.error_text, "SyntaxError: too many closed-over variables");
    // The error is charged to the lambda that closes over the variables, not to p, where the
    // closure is made.
    EXPECT_EQ(bad.error_block, "<lambda>");

    // A cell numbered after 256 plain locals cannot be listed in the one-byte cell list.
    auto cell_src = [](size_t n_plain) {
        std::string s = "def f():\n";
        for (size_t i = 0; i < n_plain; i++) {
            s += " w" + std::to_string(i) + " = 0\n";
        }
        // The read inside g turns c into a cell. Although c is assigned before g is defined, its
        // slot comes after g's.
        s += " c = 1\n def g():\n  return c\n return g\n";
        return s;
    };
    // n plain locals plus g: the cell takes slot n + 1.
    compiled cell_ok = compile(cell_src(254));
    ASSERT_EQ(cell_ok.error, ZN_OBJ_NULL) << cell_ok.error_text;
    // w0 to w253 take slots 0 to 253 and g takes 254, which leaves 255 for c.
    EXPECT_EQ(id_of(cell_ok.scope("f"), "c").local_num, 255);
    EXPECT_EQ(cell_ok.scope("f").cells.at(0), 255);
    // One more plain local moves g to slot 255 and c to 256, which a one-byte entry cannot hold.
    compiled cell_bad = compile(cell_src(255));
    EXPECT_EQ(cell_bad.error_text, "SyntaxError: too many local variables");
}

} // namespace
