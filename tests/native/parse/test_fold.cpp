// Parse-time simplification and constant folding: what is folded, what is left for run time.
#include "parse_support.h"

using namespace parse_test;

namespace {

// Checks the parser's simplifications by comparing the text form of whole trees. Each test holds a
// table of source and expected text, which run_cases feeds through parse_text. In the expected
// text a bare number is a small-int leaf and braces mark a constant object, so the tables pin down
// the kind of node as well as its value. A source that raised would yield the exception's text and
// so fail the comparison with the tree.
class Fold : public Interp {};

struct fold_case {
    const char *src;
    const char *expected;
};

// EXPECT_EQ lets the remaining cases run after a mismatch. The fixture is set up once per test, so
// all cases of a table share one interpreter and heap.
void run_cases(const fold_case *cases, size_t n) {
    for (size_t i = 0; i < n; i++) {
        EXPECT_EQ(parse_text(cases[i].src), cases[i].expected) << "source: " << cases[i].src;
    }
}

// Takes the array itself; with a pointer the sizeof division would give a wrong count.
#define RUN_CASES(table) run_cases(table, sizeof(table) / sizeof(table[0]))

// Plain parentheses vanish, and a tuple becomes one constant only if every element is constant.
// One name or list display is enough to keep the whole rule: (1, [2]) stays a tree. A bare () also
// stays a tree on its own, yet counts as a constant element inside ((), 1).
TEST_F(Fold, ParenthesesAndTuples) {
    static const fold_case cases[] = {
        {"x = (1)", "(expr_stmt x 1)"},
        {"x = ((a))", "(expr_stmt x a)"},
        {"x = (1,)", "(expr_stmt x {(1,)})"},
        {"x = 1, 2", "(expr_stmt x {(1, 2)})"},
        {"x = (1, 2, 3)", "(expr_stmt x {(1, 2, 3)})"},
        {"x = (1, 'a', None, ..., True, 2.5)", "(expr_stmt x {(1, 'a', None, Ellipsis, True, 2.5)})"},
        {"x = ()", "(expr_stmt x (atom_paren -))"},
        {"x = (a, 1)", "(expr_stmt x (atom_paren (testlist_comp a 1)))"},
        {"x = (a,)", "(expr_stmt x (atom_paren (testlist_comp a)))"},
        {"y = ((), 1)", "(expr_stmt y {((), 1)})"},
        {"x = (1, (2, 3))", "(expr_stmt x {(1, (2, 3))})"},
        {"x = (1, [2])", "(expr_stmt x (atom_paren (testlist_comp 1 (atom_bracket 2))))"},
        {"x = [1, 2, 3]", "(expr_stmt x (atom_bracket (testlist_comp 1 2 3)))"},
        {"x = a[1, 2]", "(expr_stmt x (atom_expr_normal a (trailer_bracket {(1, 2)})))"},
        {"return 1, 2", "(return_stmt {(1, 2)})"},
        {"for x in 1, 2: pass", "(for_stmt x {(1, 2)} (pass_stmt) -)"},
        {"x = 1, a", "(expr_stmt x (testlist_star_expr 1 a))"},
    };
    RUN_CASES(cases);
}

// Operands that cannot decide the result are dropped, and the chain is cut after one that does. In
// y or 0 or z the 0 goes; in y or 1 or z the 1 ends the chain and z goes. The last operand has to
// stay even when false, because y or 0 can evaluate to 0.
TEST_F(Fold, Logical) {
    static const fold_case cases[] = {
        {"x = 1 or y", "(expr_stmt x 1)"},
        {"x = 0 or y", "(expr_stmt x y)"},
        {"x = y or 0 or z", "(expr_stmt x (or_test y z))"},
        {"x = y or 0", "(expr_stmt x (or_test y 0))"},
        {"x = y or 1 or z", "(expr_stmt x (or_test y 1))"},
        {"x = '' or 5", "(expr_stmt x 5)"},
        {"x = () or z", "(expr_stmt x z)"},
        {"x = 1 and y", "(expr_stmt x y)"},
        {"x = 0 and y", "(expr_stmt x 0)"},
        {"x = y and 1 and z", "(expr_stmt x (and_test y z))"},
        {"x = None and y", "(expr_stmt x KW_NONE)"},
        {"x = not 0", "(expr_stmt x KW_TRUE)"},
        {"x = not 'a'", "(expr_stmt x KW_FALSE)"},
        {"x = not not 1", "(expr_stmt x KW_TRUE)"},
        {"x = not y", "(expr_stmt x (not_test_2 y))"},
        {"x = 0 or 0.0 or 2.5", "(expr_stmt x {2.5})"},
    };
    RUN_CASES(cases);
}

// Folding follows precedence: in 1 + 2 * 3 - 4 // 3 % 5 the terms become 6 and 1, giving 1 + 6 - 1
// = 6. Division rounds down, so -5 // 2 is -3 and -5 % 3 is 1. A big intermediate value may shrink
// back to a small-int leaf, as 10000000000 - 9999999999 does. The expression a + 1 + 2 keeps both
// numbers, since it means (a + 1) + 2.
TEST_F(Fold, Numbers) {
    static const fold_case cases[] = {
        {"x = 2 ** 10", "(expr_stmt x 1024)"},
        {"x = 1 + 2 * 3 - 4 // 3 % 5", "(expr_stmt x 6)"},
        {"x = 1 | 6 ^ 3 & 5", "(expr_stmt x 7)"},
        {"x = 1 << 4 >> 2", "(expr_stmt x 4)"},
        {"x = ~5", "(expr_stmt x -6)"},
        {"x = -(3)", "(expr_stmt x -3)"},
        {"x = +-+4", "(expr_stmt x -4)"},
        {"x = -5 // 2", "(expr_stmt x -3)"},
        {"x = -5 % 3", "(expr_stmt x 1)"},
        {"x = 0x10 + 0o10 + 0b10", "(expr_stmt x 26)"},
        {"x = 1_000", "(expr_stmt x 1000)"},
        {"x = 7 / 2", "(expr_stmt x {3.5})"},
        {"x = 1.5 * 2", "(expr_stmt x {3.0})"},
        {"x = 2 ** -1", "(expr_stmt x {0.5})"},
        {"x = -1.5", "(expr_stmt x {-1.5})"},
        {"x = 1 ** 0.5", "(expr_stmt x {1.0})"},
        // Results beyond a small int become big ints.
        {"x = 1000000000 + 1000000000", "(expr_stmt x {2000000000})"},
        {"x = 1 << 40", "(expr_stmt x {1099511627776})"},
        {"x = 2 ** 100", "(expr_stmt x {1267650600228229401496703205376})"},
        {"x = -(1 << 30)", "(expr_stmt x {-1073741824})"},
        {"x = 10000000000 - 9999999999", "(expr_stmt x 1)"},
        // Partly constant: only the whole rule folds.
        {"x = 10 - a", "(expr_stmt x (arith_expr 10 OP_MINUS a))"},
        {"x = a + 1 + 2", "(expr_stmt x (arith_expr a OP_PLUS 1 OP_PLUS 2))"},
        {"x = (1 + 2) * a", "(expr_stmt x (term 3 OP_STAR a))"},
    };
    RUN_CASES(cases);
}

// Only the failing operation is kept; its operands are still folded, which is why 1 << -1 and (-1)
// ** 0.5 show a finished -1. True is a keyword token rather than a number here, so arithmetic on
// it is left alone too.
TEST_F(Fold, NotFolded) {
    // Operations that raise, give a complex number or are not numeric stay for run time.
    static const fold_case cases[] = {
        {"x = 1 / 0", "(expr_stmt x (term 1 OP_SLASH 0))"},
        {"x = 5 // 0", "(expr_stmt x (term 5 OP_DBL_SLASH 0))"},
        {"x = 10 % 0", "(expr_stmt x (term 10 OP_PERCENT 0))"},
        {"x = 1.0 / 0", "(expr_stmt x (term {1.0} OP_SLASH 0))"},
        {"x = 1 << -1", "(expr_stmt x (shift_expr 1 OP_DBL_LESS -1))"},
        {"x = 1 @ 2", "(expr_stmt x (term 1 OP_AT 2))"},
        {"x = 1j * 2", "(expr_stmt x (term {1j} OP_STAR 2))"},
        {"x = (-1) ** 0.5", "(expr_stmt x (power -1 {0.5}))"},
        {"x = ~1.5", "(expr_stmt x (factor_2 OP_TILDE {1.5}))"},
        {"x = -1j", "(expr_stmt x (factor_2 OP_MINUS {1j}))"},
        {"x = 'a' * 3", "(expr_stmt x (term 'a' OP_STAR 3))"},
        {"x = True + 1", "(expr_stmt x (arith_expr KW_TRUE OP_PLUS 1))"},
        {"x = +True", "(expr_stmt x (factor_2 OP_PLUS KW_TRUE))"},
        {"x = b'aa' + b'bb'", "(expr_stmt x (arith_expr {b'aa'} OP_PLUS {b'bb'}))"},
        {"x = 1 < 2", "(expr_stmt x (comparison 1 OP_LESS 2))"},
        {"x = (1, 2) + (3,)", "(expr_stmt x (arith_expr {(1, 2)} OP_PLUS {(3,)}))"},
    };
    RUN_CASES(cases);
}

// The const() wrapper disappears and later reads of the name become the value, also inside further
// const() calls: A is 3, so B is 6. A name with a leading underscore loses its assignment as well,
// leaving pass_stmt. Replacement ignores scope: the parameter N keeps its name, but return N in
// the body becomes 2.
TEST_F(Fold, ConstNames) {
    static const fold_case cases[] = {
        {"X = const(3)\nprint(X)", "(file_input_2 (expr_stmt X 3) (expr_stmt (atom_expr_normal print (trailer_paren 3)) -))"},
        {"_Y = const(4)\nz = _Y", "(file_input_2 (pass_stmt) (expr_stmt z 4))"},
        {"N = const(2)\ndef f(N=0):\n return N", "(file_input_2 (expr_stmt N 2) (funcdef f (typedargslist_name N - 0) - (return_stmt 2) -))"},
        {"A = const(1 + 2)\nB = const(A * 2)\nc = B", "(file_input_2 (expr_stmt A 3) (expr_stmt B 6) (expr_stmt c 6))"},
        {"S = const('abc')\nq = S", "(file_input_2 (expr_stmt S 'abc') (expr_stmt q {'abc'}))"},
        {"T = const((1, 2))\nq = T", "(file_input_2 (expr_stmt T {(1, 2)}) (expr_stmt q {(1, 2)}))"},
        {"B = const(1 << 40)\nq = B", "(file_input_2 (expr_stmt B {1099511627776}) (expr_stmt q {1099511627776}))"},
        {"x: int = const(7)\ny = x", "(file_input_2 (expr_stmt x (annassign int 7)) (expr_stmt y 7))"},
        // Names defined with const() are only replaced where they are read as atoms.
        {"K = const(1)\no.K = K", "(file_input_2 (expr_stmt K 1) (expr_stmt (atom_expr_normal o (trailer_period K)) 1))"},
        // Not a const() form: a call of something else, an assignment chain, an augmented assignment.
        {"X = f(3)", "(expr_stmt X (atom_expr_normal f (trailer_paren 3)))"},
        {"X = Y = const(3)", "(expr_stmt X (expr_stmt_assign_list Y (atom_expr_normal const (trailer_paren 3))))"},
        {"X += const(3)", "(expr_stmt X (expr_stmt_augassign DEL_PLUS_EQUAL (atom_expr_normal const (trailer_paren 3))))"},
        {"X = const(3).real", "(expr_stmt X (atom_expr_normal const (atom_expr_trailers (trailer_paren 3) (trailer_period real))))"},
    };
    RUN_CASES(cases);
}

// The values come from the errno module linked into the tests, where EIO is 5 and ENOENT is 2. The
// lookup happens before arithmetic folding, so ENOENT + 1 gives 3. It needs a known module, a
// numeric attribute and exactly one trailer; errno.EIO.real has two and stays whole.
TEST_F(Fold, ModuleConstants) {
    static const fold_case cases[] = {
        {"x = errno.EIO", "(expr_stmt x 5)"},
        {"x = errno.ENOENT + 1", "(expr_stmt x 3)"},
        {"x = errno.EXYZ", "(expr_stmt x (atom_expr_normal errno (trailer_period EXYZ)))"},
        {"x = errno.EIO.real", "(expr_stmt x (atom_expr_normal errno (atom_expr_trailers (trailer_period EIO) (trailer_period real))))"},
        // Only numbers are folded: the module's name attribute is not.
        {"x = errno.__name__", "(expr_stmt x (atom_expr_normal errno (trailer_period __name__)))"},
        {"x = other.EIO", "(expr_stmt x (atom_expr_normal other (trailer_period EIO)))"},
    };
    RUN_CASES(cases);
}

} // namespace
