// The parser: trees of every statement and expression form, input kinds, error reports, node
// queries, and large inputs under a small heap.
#include "parse_support.h"

#include "py/gc.h"
#include "py/runtime.h"
#include "py/state.h"

using namespace parse_test;

namespace {

// The fixture adds nothing of its own to Interp. It gives TEST_F a class name, and with it the
// suite name Parser, under which the tests are grouped and filtered.
class Parser : public Interp {};

// One source text and the text that parse_text must give for it. A source that parses gives a
// tree. A source that fails gives the exception type, its message and, for syntax errors, "@" with
// a line number, so good and bad input fit the same table.
struct tree_case {
    // A std::string and not a char pointer, because a source may hold a NUL byte. The case in
    // Errors built with length 11 counts "x = 1", a newline, "y = " and the NUL itself; a plain C
    // string would stop after ten bytes.
    std::string src;
    const char *expected;
};

// Uses EXPECT and not ASSERT, so one wrong tree does not hide the cases after it. The source is
// printed on failure, since many expected trees look alike. All cases of one call share the same
// input kind.
void run_cases(const tree_case *cases, size_t n, zn_parse_input_kind_t kind = ZN_PARSE_FILE_INPUT) {
    for (size_t i = 0; i < n; i++) {
        EXPECT_EQ(parse_text(cases[i].src, kind), cases[i].expected) << "source: " << cases[i].src;
    }
}

// Takes the element count from sizeof, so the argument must be the array itself; a pointer would
// give a wrong count. The ## before __VA_ARGS__ drops the comma when no kind is given, and then
// the default of run_cases, file input, applies.
#define RUN_CASES(table, ...) run_cases(table, sizeof(table) / sizeof(table[0]), ##__VA_ARGS__)

// In the expected text a node is written as its rule name and then its children, with "-" for an
// empty slot. A rule that adds nothing is left out: "x = 1" has no statement wrapper, while "x =
// 1;" keeps simple_stmt_2 around its one child because of the semicolon. Four periods before
// import come as two tokens, ELLIPSIS and DEL_PERIOD, since the lexer takes the longest match.
TEST_F(Parser, SimpleStatements) {
    static const tree_case cases[] = {
        {"x = 1", "(expr_stmt x 1)"},
        {"a = b = c", "(expr_stmt a (expr_stmt_assign_list b c))"},
        {"a += 1", "(expr_stmt a (expr_stmt_augassign DEL_PLUS_EQUAL 1))"},
        {"a //= b", "(expr_stmt a (expr_stmt_augassign DEL_DBL_SLASH_EQUAL b))"},
        {"a: int = 5", "(expr_stmt a (annassign int 5))"},
        {"a: int", "(expr_stmt a (annassign int -))"},
        {"*a, b = c", "(expr_stmt (testlist_star_expr (star_expr a) b) c)"},
        {"x = yield from y", "(expr_stmt x (yield_expr (yield_arg_from y)))"},
        {"x = 1; y = 2;", "(simple_stmt_2 (expr_stmt x 1) (expr_stmt y 2))"},
        {"x = 1;", "(simple_stmt_2 (expr_stmt x 1))"},
        {"del a, b", "(del_stmt (exprlist a b))"},
        {"pass", "(pass_stmt)"},
        {"break", "(break_stmt)"},
        {"continue", "(continue_stmt)"},
        {"return", "(return_stmt -)"},
        {"return a, b", "(return_stmt (testlist a b))"},
        {"yield x", "(yield_stmt (yield_expr x))"},
        {"raise", "(raise_stmt -)"},
        {"raise E from c", "(raise_stmt (raise_stmt_arg E c))"},
        {"import a", "(import_name a)"},
        {"import a.b as c, d", "(import_name (dotted_as_names (dotted_as_name (dotted_name a b) c) d))"},
        {"from . import x", "(import_from DEL_PERIOD (import_as_name x -))"},
        {"from .. a import (b as c, d,)",
         "(import_from (import_from_2b (one_or_more_period_or_ellipsis DEL_PERIOD DEL_PERIOD) a) "
         "(import_as_names (import_as_name b c) (import_as_name d -)))"},
        {"from .... import x", "(import_from (one_or_more_period_or_ellipsis ELLIPSIS DEL_PERIOD) (import_as_name x -))"},
        {"from ...a import b", "(import_from (import_from_2b ELLIPSIS a) (import_as_name b -))"},
        {"from a import *", "(import_from a OP_STAR)"},
        {"global a, b", "(global_stmt (name_list a b))"},
        {"nonlocal a", "(nonlocal_stmt a)"},
        {"assert x, 'msg'", "(assert_stmt x 'msg')"},
        {"assert x", "(assert_stmt x -)"},
    };
    // None of these sources ends in a newline, so the table also checks that the end of input
    // closes a statement.
    RUN_CASES(cases);
}

// The shape depends on how many parts there are. One elif stands alone as if_stmt_elif, two are
// wrapped in if_stmt_elif_list, and a missing else still holds its slot with "-". Code that reads
// these trees must handle both the single and the wrapped form. "class C:" and "class C():" stay
// distinct: the first has "-" for its bases, the second an empty classdef_2.
TEST_F(Parser, CompoundStatements) {
    static const tree_case cases[] = {
        {"if a:\n b\nelif c:\n d\nelse:\n e", "(if_stmt a (expr_stmt b -) (if_stmt_elif c (expr_stmt d -)) (expr_stmt e -))"},
        {"if a:\n b\nelif c:\n d\nelif e:\n f",
         "(if_stmt a (expr_stmt b -) (if_stmt_elif_list (if_stmt_elif c (expr_stmt d -)) (if_stmt_elif e (expr_stmt f -))) -)"},
        {"if a: b; c", "(if_stmt a (simple_stmt_2 (expr_stmt b -) (expr_stmt c -)) - -)"},
        {"if a:\n b\n c", "(if_stmt a (suite_block_stmts (expr_stmt b -) (expr_stmt c -)) - -)"},
        {"while x:\n pass\nelse:\n pass", "(while_stmt x (pass_stmt) (pass_stmt))"},
        {"while (n := f()):\n pass", "(while_stmt (namedexpr_test n (atom_expr_normal f (trailer_paren -))) (pass_stmt) -)"},
        {"for a, b in c:\n pass", "(for_stmt (exprlist a b) c (pass_stmt) -)"},
        {"try:\n a\nexcept E as e:\n b\nexcept:\n c\nelse:\n d\nfinally:\n f",
         "(try_stmt (expr_stmt a -) (try_stmt_except_and_more (try_stmt_except_list (try_stmt_except (try_stmt_as_name E e) "
         "(expr_stmt b -)) (try_stmt_except - (expr_stmt c -))) (expr_stmt d -) (try_stmt_finally (expr_stmt f -))))"},
        {"try:\n a\nexcept E:\n b", "(try_stmt (expr_stmt a -) (try_stmt_except E (expr_stmt b -)))"},
        {"try:\n a\nfinally:\n b", "(try_stmt (expr_stmt a -) (try_stmt_finally (expr_stmt b -)))"},
        {"with a as b, c:\n pass", "(with_stmt (with_stmt_list (with_item a b) c) (pass_stmt))"},
        {"def f(a, b=1, *c, d, **e) -> int:\n return a",
         "(funcdef f (typedargslist a (typedargslist_name b - 1) (typedargslist_star (tfpdef c -)) d "
         "(typedargslist_dbl_star e -)) int (return_stmt a) -)"},
        {"def f(x: int = 3, *, y):\n pass", "(funcdef f (typedargslist (typedargslist_name x int 3) (typedargslist_star -) y) - (pass_stmt) -)"},
        {"def f(a,): pass", "(funcdef f (typedargslist a) - (pass_stmt) -)"},
        {"def f(): pass", "(funcdef f - - (pass_stmt) -)"},
        {"class C(B, metaclass=M):\n pass", "(classdef C (arglist B (argument metaclass M)) (pass_stmt) -)"},
        {"class C: pass", "(classdef C - (pass_stmt) -)"},
        {"class C(): pass", "(classdef C (classdef_2 -) (pass_stmt) -)"},
        {"@d\n@e.f(1)\ndef g(): pass",
         "(decorated (decorators (decorator d -) (decorator (dotted_name e f) (trailer_paren 1))) (funcdef g - - (pass_stmt) -))"},
        {"@d\nclass C: pass", "(decorated (decorator d -) (classdef C - (pass_stmt) -))"},
        {"@d\nasync def f(): pass", "(decorated (decorator d -) (async_funcdef (funcdef f - - (pass_stmt) -)))"},
        {"async def f():\n await x", "(async_stmt (funcdef f - - (expr_stmt (atom_expr_await x -) -) -))"},
        {"async with a: pass", "(async_stmt (with_stmt a (pass_stmt)))"},
        {"async for a in b: pass", "(async_stmt (for_stmt a b (pass_stmt) -))"},
        {"x = 1\ny = 2\n\nz = 3\n", "(file_input_2 (expr_stmt x 1) (expr_stmt y 2) (expr_stmt z 3))"},
        {"", "(file_input -)"},
        {"\n\n", "NEWLINE"},
    };
    // The last two cases differ although neither has a statement: empty text gives a file_input
    // with an empty child, while blank lines alone give the bare NEWLINE token.
    RUN_CASES(cases);
}

// Nesting shows precedence: in the chain from "|" to "**" each tighter operator sits one level
// deeper. "a ** -b ** c" reads as a ** (-(b ** c)), so the minus encloses the inner power.
// Comparisons stay flat in one node, operands and operators in turn, because Python chains them.
// An f-string turns into a call of format on a string with its expressions cut out, so f'{a}{b}'
// gives '{}{}' with the arguments a and b.
TEST_F(Parser, Expressions) {
    static const tree_case cases[] = {
        {"lambda x, *y, **z: x", "(expr_stmt (lambdef (varargslist x (varargslist_star y) (varargslist_dbl_star z)) x -) -)"},
        {"lambda: 0", "(expr_stmt (lambdef - 0 -) -)"},
        {"lambda *a: 0", "(expr_stmt (lambdef (varargslist_star a) 0 -) -)"},
        {"lambda a=1: a", "(expr_stmt (lambdef (varargslist_name a 1) a -) -)"},
        {"x if y else z", "(expr_stmt (test_if_expr x (test_if_else y z)) -)"},
        {"x = a if b else c if d else e", "(expr_stmt x (test_if_expr a (test_if_else b (test_if_expr c (test_if_else d e)))))"},
        {"a or b and not c", "(expr_stmt (or_test a (and_test b (not_test_2 c))) -)"},
        {"a < b <= c != d is not e not in f in g",
         "(expr_stmt (comparison a OP_LESS b OP_LESS_EQUAL c OP_NOT_EQUAL d (comp_op_is (comp_op_is_not)) e "
         "(comp_op_not_in) f KW_IN g) -)"},
        {"a > b == c >= d is e", "(expr_stmt (comparison a OP_MORE b OP_DBL_EQUAL c OP_MORE_EQUAL d (comp_op_is -) e) -)"},
        {"a | b ^ c & d << e + f * g ** h",
         "(expr_stmt (expr a (xor_expr b (and_expr c (shift_expr d OP_DBL_LESS (arith_expr e OP_PLUS (term f OP_STAR "
         "(power g h))))))) -)"},
        {"a @ b // c % d / e >> f - g",
         "(expr_stmt (shift_expr (term a OP_AT b OP_DBL_SLASH c OP_PERCENT d OP_SLASH e) OP_DBL_MORE (arith_expr f OP_MINUS g)) -)"},
        {"-a + ~b", "(expr_stmt (arith_expr (factor_2 OP_MINUS a) OP_PLUS (factor_2 OP_TILDE b)) -)"},
        {"a ** -b ** c", "(expr_stmt (power a (factor_2 OP_MINUS (power b c))) -)"},
        {"await a.b", "(expr_stmt (atom_expr_await a (trailer_period b)) -)"},
        {"f(x, *y, k=1, **z)", "(expr_stmt (atom_expr_normal f (trailer_paren (arglist x (arglist_star y) (argument k 1) (arglist_dbl_star z)))) -)"},
        {"print(*a)", "(expr_stmt (atom_expr_normal print (trailer_paren (arglist_star a))) -)"},
        {"f(a=1, b := 2)", "(expr_stmt (atom_expr_normal f (trailer_paren (arglist (argument a 1) (argument b (argument_3 2))))) -)"},
        {"f(x for x in y if x)", "(expr_stmt (atom_expr_normal f (trailer_paren (argument x (comp_for x y (comp_if x -) -)))) -)"},
        {"[x for x in y]", "(expr_stmt (atom_bracket (testlist_comp x (comp_for x y - -))) -)"},
        {"x = [i for i in r for j in k]", "(expr_stmt x (atom_bracket (testlist_comp i (comp_for i r (comp_for j k - -) -))))"},
        {"(x for x in y)", "(expr_stmt (atom_paren (testlist_comp x (comp_for x y - -))) -)"},
        {"{a: b for a, b in c}", "(expr_stmt (atom_brace (dictorsetmaker (dictorsetmaker_item a b) (comp_for (exprlist a b) c - -))) -)"},
        {"{a for a in c}", "(expr_stmt (atom_brace (dictorsetmaker a (comp_for a c - -))) -)"},
        {"{a, b}", "(expr_stmt (atom_brace (dictorsetmaker a (dictorsetmaker_list b))) -)"},
        {"{a,}", "(expr_stmt (atom_brace (dictorsetmaker a (dictorsetmaker_list -))) -)"},
        {"{a: 1, b: 2}", "(expr_stmt (atom_brace (dictorsetmaker (dictorsetmaker_item a 1) (dictorsetmaker_list (dictorsetmaker_item b 2)))) -)"},
        {"{}", "(expr_stmt (atom_brace -) -)"},
        {"[]", "(expr_stmt (atom_bracket -) -)"},
        {"[a]", "(expr_stmt (atom_bracket a) -)"},
        {"[*a, b]", "(expr_stmt (atom_bracket (testlist_comp (star_expr a) b)) -)"},
        {"a[i]", "(expr_stmt (atom_expr_normal a (trailer_bracket i)) -)"},
        {"a[1:2, ::3]", "(expr_stmt (atom_expr_normal a (trailer_bracket (subscriptlist (subscript_2 1 (subscript_3 2)) (subscript_3 (subscript_3c 3))))) -)"},
        {"a[::]", "(expr_stmt (atom_expr_normal a (trailer_bracket (subscript_3 (subscript_3c -)))) -)"},
        {"a[1:]", "(expr_stmt (atom_expr_normal a (trailer_bracket (subscript_2 1 (subscript_3 -)))) -)"},
        {"a[:2]", "(expr_stmt (atom_expr_normal a (trailer_bracket (subscript_3 2))) -)"},
        {"a[1:2:3]", "(expr_stmt (atom_expr_normal a (trailer_bracket (subscript_2 1 (subscript_3 (subscript_3d 2 (sliceop 3)))))) -)"},
        {"a.b.c(d)[e]", "(expr_stmt (atom_expr_normal a (atom_expr_trailers (trailer_period b) (trailer_period c) (trailer_paren d) (trailer_bracket e))) -)"},
        {"(yield)", "(expr_stmt (yield_expr -) -)"},
        {"(x := 5)", "(expr_stmt (namedexpr_test x 5) -)"},
        {"x = ...", "(expr_stmt x ELLIPSIS)"},
        {"x = None", "(expr_stmt x KW_NONE)"},
        {"x = 'a' 'b'", "(expr_stmt x 'ab')"},
        {"x = b'aa'", "(expr_stmt x {b'aa'})"},
        {"f'{x}'", "(expr_stmt (atom_expr_normal '{}' (atom_expr_trailers (trailer_period format) (trailer_paren (arglist x)))) -)"},
        {"f'{a}{b}'", "(expr_stmt (atom_expr_normal '{}{}' (atom_expr_trailers (trailer_period format) (trailer_paren (arglist a b)))) -)"},
    };
    // Parentheses that only group leave no node: "(x := 5)" gives namedexpr_test directly.
    // atom_paren appears where they carry meaning, as around a generator expression.
    RUN_CASES(cases);
}

TEST_F(Parser, StringInterning) {
    // Up to 10 bytes: interned; longer: an existing interned string if there is one, else an object.
    EXPECT_EQ(parse_text("x = '0123456789'"), "(expr_stmt x '0123456789')");
    // Eleven bytes, one over the limit. The braces in the expected text mark a constant held as an
    // object, where a plain quoted text is an interned string.
    EXPECT_EQ(parse_text("x = '0123456789a'"), "(expr_stmt x {'0123456789a'})");
    // Twelve bytes, also over the limit, yet written without braces, because this name is already
    // interned before the source is parsed.
    EXPECT_EQ(parse_text("x = '__qualname__'"), "(expr_stmt x '__qualname__')");
    // A long string that is interned now (as a name) is used as such.
    EXPECT_EQ(parse_text("long_name_here = 1\nx = 'long_name_here'"),
              "(file_input_2 (expr_stmt long_name_here 1) (expr_stmt x 'long_name_here'))");
    // A short str literal must be valid UTF-8 like every str.
    zn_obj_t exc = parse_raises("x = '\xff'");
    // The C++ escape puts the single raw byte 0xFF between the quotes, and that byte occurs
    // nowhere in valid UTF-8. The type is compared by address, so a SyntaxError would not pass;
    // the message is printed only on failure.
    EXPECT_EQ(zn_obj_get_type(exc), &zn_type_UnicodeError) << exception_text(exc);
}

// In file input a statement made only of constants has no effect, so it shrinks to pass_stmt. This
// covers joined strings and the tuple "1, 2", whose parts are all constant. The name x stays,
// because looking it up can raise NameError. In the function body the doc string is replaced and
// not removed, so the return is still the second statement of the block.
TEST_F(Parser, LoneConstantsGenerateNothing) {
    static const tree_case cases[] = {
        {"'doc'", "(pass_stmt)"},
        {"\"a\" \"b\"", "(pass_stmt)"},
        {"'a long doc string, longer than ten'", "(pass_stmt)"},
        {"b'x'", "(pass_stmt)"},
        {"1.5", "(pass_stmt)"},
        {"10000000000", "(pass_stmt)"},
        {"5", "(pass_stmt)"},
        {"None", "(pass_stmt)"},
        {"...", "(pass_stmt)"},
        {"1, 2", "(pass_stmt)"},
        {"x", "(expr_stmt x -)"},
        {"def f():\n 'doc'\n return 1", "(funcdef f - - (suite_block_stmts (pass_stmt) (return_stmt 1)) -)"},
    };
    RUN_CASES(cases);
    // Interactive input evaluates them.
    EXPECT_EQ(parse_text("'doc'\n", ZN_PARSE_SINGLE_INPUT), "(expr_stmt 'doc' -)");
    // The same 5 is a pass_stmt in the table above; only the input kind differs. Dropping it here
    // would lose the value that an interactive prompt has to show.
    EXPECT_EQ(parse_text("5\n", ZN_PARSE_SINGLE_INPUT), "(expr_stmt 5 -)");
}

TEST_F(Parser, InputKinds) {
    EXPECT_EQ(parse_text("x = 1\n", ZN_PARSE_SINGLE_INPUT), "(expr_stmt x 1)");
    // An empty line at the prompt is complete input, not an error.
    EXPECT_EQ(parse_text("\n", ZN_PARSE_SINGLE_INPUT), "NEWLINE");
    // The blank line ends the block. Without it an interactive reader could not tell whether more
    // lines of the body follow.
    EXPECT_EQ(parse_text("if x:\n  y\n\n", ZN_PARSE_SINGLE_INPUT), "(if_stmt x (expr_stmt y -) - -)");
    // One statement only.
    EXPECT_EQ(parse_text("x = 1\ny = 2\n", ZN_PARSE_SINGLE_INPUT), "SyntaxError: invalid syntax @2");
    // Evaluation input always has a root eval_input with two children, the expression and an empty
    // eval_input_2, so the expression is found at index 0. NodeQueries relies on this.
    EXPECT_EQ(parse_text("1 + x", ZN_PARSE_EVAL_INPUT), "(eval_input (arith_expr 1 OP_PLUS x) (eval_input_2))");
    EXPECT_EQ(parse_text("a, b", ZN_PARSE_EVAL_INPUT), "(eval_input (testlist a b) (eval_input_2))");
    // An expression is required here, while the same empty text is valid as file input.
    EXPECT_EQ(parse_text("", ZN_PARSE_EVAL_INPUT), "SyntaxError: invalid syntax @1");
    // An assignment is a statement, so the parse stops at the equals sign.
    EXPECT_EQ(parse_text("x = 1", ZN_PARSE_EVAL_INPUT), "SyntaxError: invalid syntax @1");
    EXPECT_EQ(parse_text("x\ny", ZN_PARSE_EVAL_INPUT), "SyntaxError: invalid syntax @2");
}

TEST_F(Parser, Errors) {
    static const tree_case cases[] = {
        // Indentation.
        {" x = 1", "IndentationError: unexpected indent @1"},
        {"if x:\n    y\n      z", "IndentationError: unexpected indent @3"},
        {"x = 1\n\n\n y = 2", "IndentationError: unexpected indent @4"},
        {"for x in y:\n  a\n   b", "IndentationError: unexpected indent @3"},
        {"if x:\n    y\n  z", "IndentationError: unindent doesn't match any outer indent level @2"},
        {"if x:\npass", "SyntaxError: invalid syntax @2"},
        // Lexical errors.
        {"x = f'{}'", "SyntaxError: malformed f-string @1"},
        {"x = f'{a}{}'", "SyntaxError: malformed f-string @1"},
        {"x = f'{=}'", "SyntaxError: malformed f-string @1"},
        {"x = 'abc", "SyntaxError: invalid syntax @1"},
        {"a\nb = 'abc\n", "SyntaxError: invalid syntax @2"},
        {"x = '''abc\n\n", "SyntaxError: invalid syntax @1"},
        {"x = $", "SyntaxError: invalid syntax @1"},
        {"x = a ! b", "SyntaxError: invalid syntax @1"},
        {"x = '\\x4g'", "SyntaxError: invalid syntax @1"},
        {"x = b'\\400'", "SyntaxError: invalid syntax @1"},
        {std::string("x = 1\ny = \0", 11), "SyntaxError: invalid syntax @2"},
        {"'a' b'b'", "SyntaxError: invalid syntax @1"},
        // Grammar.
        {"x = 1 +", "SyntaxError: invalid syntax @1"},
        {"x = (1,\n2", "SyntaxError: invalid syntax @3"},
        {"def f(:\n pass", "SyntaxError: invalid syntax @1"},
        {"x = 3\nreturn return", "SyntaxError: invalid syntax @2"},
        {"f(**)", "SyntaxError: invalid syntax @1"},
        {"class", "SyntaxError: invalid syntax @1"},
        {"a.b.", "SyntaxError: invalid syntax @1"},
        {"import a.", "SyntaxError: invalid syntax @1"},
        {"x = a <", "SyntaxError: invalid syntax @1"},
        {"x = (a b)", "SyntaxError: invalid syntax @1"},
        {"{**a, 'b': 1}", "SyntaxError: invalid syntax @1"},
        // Number tokens the number reader rejects.
        {"x = 0b12", "SyntaxError: invalid syntax for integer with base 2 @1"},
        {"x = 1\nx = 1if", "SyntaxError: invalid syntax for integer with base 10 @2"},
        {"x = 012", "SyntaxError: invalid syntax for integer with base 0 @1"},
        {"x = 2jx", "SyntaxError: invalid syntax for number @1"},
        {"x = 1e", "SyntaxError: invalid syntax for number @1"},
        // Escapes and const().
        {"x = '\\N{DASH}'", "NotImplementedError: unicode name escapes"},
        {"Z = const(f())", "SyntaxError: not a constant @1"},
        {"a = 1\nZ = const()", "SyntaxError: not a constant @2"},
        {"Z = const(1, 2)", "SyntaxError: not a constant @1"},
    };
    // Errors go through the same comparison as trees because parse_text returns a raised exception
    // as text. Type, message and line are thus all fixed by each case.
    RUN_CASES(cases);
}

// Calls the lexer and parser directly, because the test needs its own file name and a look at the
// lexer after the exception.
TEST_F(Parser, ErrorNamesTheSourceFile) {
    static const char src[] = "x = (";
    // The pointer itself is volatile. It is set after nlr_push and read after the jump back, and
    // an ordinary local could have lost its new value by then.
    zn_lexer_t *volatile lex = nullptr;
    nlr_buf_t nlr;
    zn_obj_t volatile exc = ZN_OBJ_NULL;
    // nlr_push returns 0 when the buffer is set up. If something below raises, control comes back
    // here with a nonzero result and the exception in nlr.ret_val.
    if (nlr_push(&nlr) == 0) {
        lex = zn_lexer_new_from_str_len(qstr_from_str("lib/mod.py"), src, sizeof(src) - 1, 0);
        (void)zn_parse(lex, ZN_PARSE_FILE_INPUT);
        // Needed only when nothing was raised; the other branch has no pop, because the jump has
        // already taken the buffer off the chain.
        nlr_pop();
    } else {
        exc = static_cast<zn_obj_t>(nlr.ret_val);
    }
    EXPECT_EQ(exception_text(exc), "SyntaxError: invalid syntax @2 in lib/mod.py");
    // The jump callback freed the lexer (and its buffers).
    ASSERT_NE(lex, nullptr);
    // A size of 0 means that the address is no longer an allocated block. Only the address is
    // used; the lexer must not be read any more.
    EXPECT_EQ(gc_nbytes(const_cast<zn_lexer_t *>(lex)), 0u);
    // Callbacks form a chain in the thread state. One left behind would be run by some later jump,
    // for a lexer that is already gone.
    EXPECT_EQ(ZN_STATE_THREAD(nlr_jump_callback_top), nullptr);
}

TEST_F(Parser, SuccessFreesTheLexerAndLeavesNoCallback) {
    static const char src[] = "x = [1, 2]\n";
    zn_lexer_t *lex = zn_lexer_new_from_str_len(ZN_QSTR__lt_string_gt_, src, sizeof(src) - 1, 0);
    // Saved before the parse, since zn_parse frees the lexer and lex->indent_level cannot be read
    // afterwards.
    uint16_t *indent = lex->indent_level;
    zn_parse_tree_t tree = zn_parse(lex, ZN_PARSE_FILE_INPUT);
    // The sizes are checked right after the parse, before other work could allocate into the freed
    // blocks.
    EXPECT_EQ(gc_nbytes(lex), 0u);
    EXPECT_EQ(gc_nbytes(indent), 0u);
    EXPECT_EQ(ZN_STATE_THREAD(nlr_jump_callback_top), nullptr);
    // ASSERT, because the lines below read the tree and clear it.
    ASSERT_NE(tree.chunk, nullptr);
    // Rendered after the lexer is gone, which shows that the tree does not depend on the lexer's
    // buffers.
    EXPECT_EQ(tree_text(tree.root), "(expr_stmt x (atom_bracket (testlist_comp 1 2)))");
    // Clearing the tree sets tree.chunk to null, so the address is kept here for the check on the
    // freed memory.
    zn_parse_chunk_t *chunk = tree.chunk;
    zn_parse_tree_clear(&tree);
    EXPECT_EQ(tree.chunk, nullptr);
    EXPECT_EQ(gc_nbytes(chunk), 0u);
}

// Asks each item of one tuple whether it is constant, whether it is true or false, and what object
// it stands for. The items are chosen to cover true, false and non-constant answers.
TEST_F(Parser, NodeQueries) {
    static const char src[] = "(1, 'a', (), None, x, 0, '', [])";
    zn_lexer_t *lex = zn_lexer_new_from_str_len(ZN_QSTR__lt_string_gt_, src, sizeof(src) - 1, 0);
    zn_parse_tree_t tree = zn_parse(lex, ZN_PARSE_EVAL_INPUT);
    // (eval_input (atom_paren (testlist_comp ...)) (eval_input_2))
    zn_parse_node_struct_t *root = ZN_PARSE_NODE_STRUCT(tree.root);
    // Child 0 is the expression; child 1 is the empty eval_input_2.
    zn_parse_node_t paren = root->nodes[0];
    ASSERT_TRUE(ZN_PARSE_NODE_IS_STRUCT_KIND(paren, ZN_PN_atom_paren));
    // A local copy, because zn_parse_node_extract_list takes the address of a node and can hand
    // that same address back as the list.
    zn_parse_node_t list = ZN_PARSE_NODE_STRUCT(paren)->nodes[0];
    zn_parse_node_t *items;
    // ASSERT, because the loop below reads eight items whatever the count was.
    ASSERT_EQ(zn_parse_node_extract_list(&list, ZN_PN_testlist_comp, &items), 8u);
    // The empty tuple counts as constant but the empty list does not: a list can be changed, so
    // each evaluation has to build a new one.
    const bool is_const[] = {true, true, true, true, false, true, true, false};
    // The third value is needed because "not constant" differs from "false". For x, item 4, the
    // entry is -1, so both the true query and the false query below must answer no.
    const int truth[] = {1, 1, 0, 0, -1, 0, 0, -1}; // -1: not a constant
    for (size_t i = 0; i < 8; i++) {
        EXPECT_EQ(zn_parse_node_is_const(items[i]), is_const[i]) << i;
        EXPECT_EQ(zn_parse_node_is_const_true(items[i]), truth[i] == 1) << i;
        EXPECT_EQ(zn_parse_node_is_const_false(items[i]), truth[i] == 0) << i;
    }
    // These compare the object words themselves, not values. It works because small integers and
    // interned strings are encoded in the word, and the empty tuple and None are single shared
    // objects.
    EXPECT_EQ(zn_parse_node_convert_to_obj(items[0]), ZN_OBJ_NEW_SMALL_INT(1));
    EXPECT_EQ(zn_parse_node_convert_to_obj(items[1]), ZN_OBJ_NEW_QSTR(qstr_from_str("a")));
    EXPECT_EQ(zn_parse_node_convert_to_obj(items[2]), zn_const_empty_tuple);
    EXPECT_EQ(zn_parse_node_convert_to_obj(items[3]), zn_const_none);
    // A node of another kind is a list of one; an empty node a list of none.
    zn_parse_node_t *one;
    EXPECT_EQ(zn_parse_node_extract_list(&items[4], ZN_PN_testlist_comp, &one), 1u);
    // The returned list is the caller's own node, not a copy, so the variable passed in must live
    // as long as the list is used.
    EXPECT_EQ(one, &items[4]);
    zn_parse_node_t none = ZN_PARSE_NODE_NULL;
    EXPECT_EQ(zn_parse_node_extract_list(&none, ZN_PN_testlist_comp, &one), 0u);
    // Comes last, because the nodes in items belong to the tree and must not be read once it is
    // cleared.
    zn_parse_tree_clear(&tree);
}

// A program of many statements and a deeply nested expression on a bounded heap: the rule and
// result stacks and the chunk chain grow, and the tree stays intact.
struct big_ctx {
    // Both strings belong to the test; the struct only points to them.
    std::string *src;
    std::string *last;
    // Set for file input only. For evaluation input it keeps the value it was given.
    size_t n_stmts;
    zn_parse_input_kind_t kind;
};

// Has no handler of its own, so an exception jumps straight to the nlr_push in the test. Such a
// jump runs no C++ destructors, so no object that needs one may be alive here across zn_parse.
void parse_big(big_ctx *c) {
    zn_lexer_t *lex = zn_lexer_new_from_str_len(ZN_QSTR__lt_string_gt_, c->src->data(), c->src->size(), 0);
    zn_parse_tree_t tree = zn_parse(lex, c->kind);
    if (c->kind == ZN_PARSE_FILE_INPUT) {
        zn_parse_node_t *stmts;
        // The source must hold at least one statement, because the next line takes the element at
        // n_stmts - 1.
        c->n_stmts = zn_parse_node_extract_list(&tree.root, ZN_PN_file_input_2, &stmts);
        *c->last = tree_text(stmts[c->n_stmts - 1]);
    } else {
        *c->last = tree_text(tree.root);
    }
    // The text has been copied to last by now; stmts points to nodes of this tree and is of no use
    // afterwards.
    zn_parse_tree_clear(&tree);
}

// Runs two parses on a heap of 512 KB, one long and one deep. Checking the last statement and the
// full nested tree shows that growth along the way did not damage the result.
TEST_F(Parser, LargeInputOnASmallHeap) {
    // The order matters: the old heap is given up, the new one is set up, and then zn_init builds
    // the interpreter state in it. Objects from the old heap must not be used after this line.
    gc_deinit();
    // Static, because the fixture is torn down after the test body returns, when the interpreter
    // state still lies in this memory.
    alignas(16) static char small_heap[512 * 1024];
    // The second argument is the address just past the last byte.
    gc_init(small_heap, small_heap + sizeof(small_heap));
    zn_init();

    std::string src;
    const int n = 400;
    for (int i = 0; i < n; i++) {
        // Each text is 13 to 15 bytes long, above the interning limit of 10, so every statement
        // also allocates a string object. The divisions by zero and the negative shift would raise
        // if computed, so the parser must leave them as operators.
        src += "v" + std::to_string(i) + " = f('text number " + std::to_string(i) + "', 1 // 0, 2 % 0, 3 << -1, 4 / 0, 5 // 0)\n";
    }
    std::string last;
    big_ctx c{&src, &last, 0, ZN_PARSE_FILE_INPUT};
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        parse_big(&c);
        nlr_pop();
    } else {
        // FAIL leaves the test at once, so the second parse does not run after a failed first one.
        FAIL() << exception_text(static_cast<zn_obj_t>(nlr.ret_val));
    }
    EXPECT_EQ(c.n_stmts, static_cast<size_t>(n));
    // The loop counts from 0, so statement 400 is v399. The operations are still there unfolded,
    // while the -1 has become a single constant instead of a factor_2 node.
    EXPECT_EQ(last, "(expr_stmt v399 (atom_expr_normal f (trailer_paren (arglist {'text number 399'} (term 1 OP_DBL_SLASH 0) "
                    "(term 2 OP_PERCENT 0) (shift_expr 3 OP_DBL_LESS -1) (term 4 OP_SLASH 0) (term 5 OP_DBL_SLASH 0)))))");

    // Nesting deeper than the initial rule and result stacks.
    std::string deep = std::string(150, '(') + "x" + std::string(150, ')') + " + [[[[[[[[[[1]]]]]]]]]]";
    // The 150 parentheses only group, so they vanish and x stands directly under arith_expr. The
    // ten square brackets build lists and each must leave its own atom_bracket.
    big_ctx d{&deep, &last, 0, ZN_PARSE_EVAL_INPUT};
    // The buffer can be used again because the first use ended with nlr_pop.
    if (nlr_push(&nlr) == 0) {
        parse_big(&d);
        nlr_pop();
    } else {
        FAIL() << exception_text(static_cast<zn_obj_t>(nlr.ret_val));
    }
    EXPECT_EQ(last, "(eval_input (arith_expr x OP_PLUS (atom_bracket (atom_bracket (atom_bracket (atom_bracket (atom_bracket "
                    "(atom_bracket (atom_bracket (atom_bracket (atom_bracket (atom_bracket 1))))))))))) (eval_input_2))");
}

} // namespace
