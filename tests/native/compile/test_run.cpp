// Compiled programs run on the virtual machine: each leaves its results in module globals, which
// are compared with the values CPython gives for the same program.
#include "compile_support.h"

#include "py/objdict.h"
#include "py/objfun.h"

using namespace cmp_test;

namespace {

// Runs a table of small programs and compares the repr of the global r that each one leaves with a
// literal string. run_src compiles and executes one source in the globals dict it is given and
// hands a raised exception back as a value, with null meaning success. The test loop then looks r
// up in that dict and renders it with repr_of. A program that raises is reported with its source
// and the loop goes on, while one that leaves no r ends the test.
class Run : public CompileTest {};

struct run_job {
    const char *src;
    zn_obj_dict_t *globals;
};

zn_obj_t run_src(run_job *job) {
    nlr_buf_t nlr;
    // nlr_push returns 0 when it is first called. A raise inside the block comes back here with a
    // nonzero value and the exception in nlr.ret_val, so control drops to the last return.
    if (nlr_push(&nlr) == 0) {
        zn_lexer_t *lex = zn_lexer_new_from_str_len(ZN_QSTR__lt_string_gt_, job->src, strlen(job->src), 0);
        zn_obj_t r = zn_parse_compile_execute(lex, ZN_PARSE_FILE_INPUT, job->globals, job->globals);
        (void)r;
        // The handler lives in this stack frame and must be unlinked before the function returns,
        // or a later raise would jump into a dead frame. On the raising path the jump has already
        // unlinked it.
        nlr_pop();
        return ZN_OBJ_NULL;
    }
    return static_cast<zn_obj_t>(nlr.ret_val);
}

std::string repr_of(zn_obj_t o) {
    std::string out;
    zn_print_t p = {&out, [](void *d, const char *s, size_t n) { static_cast<std::string *>(d)->append(s, n); }};
    zn_obj_print_helper(&p, o, PRINT_REPR);
    return out;
}

TEST_F(Run, ProgramsGiveCPythonsResults) {
    struct {
        const char *src;
        const char *result; // repr of the global r
    } cases[] = {
        {"r = [i * i for i in range(5)]", "[0, 1, 4, 9, 16]"},
        {"r = []\nfor i in range(10, 0, -3):\n r.append(i)\n", "[10, 7, 4, 1]"},
        {"log = []\ndef f(x):\n log.append(x)\n return x\nfor i in range(f(1), f(3)):\n pass\nr = log", "[1, 3]"},
        {"def f(a, *b, c=5, **d):\n return (a, b, c, sorted(d))\nr = f(1, 2, 3, c=4, z=6)", "(1, (2, 3), 4, ['z'])"},
        {"def mk():\n n = 0\n def inc():\n  nonlocal n\n  n += 1\n  return n\n return inc\ni = mk()\ni()\nr = i()", "2"},
        {"def f():\n x = 1\n def g():\n  def h():\n   nonlocal x\n   x = 7\n  h()\n g()\n return x\nr = f()", "7"},
        {"class A:\n def m(self):\n  return 'A'\nclass B(A):\n def m(self):\n  return 'B' + super().m()\nr = B().m()", "'BA'"},
        {"x = 1\nclass C:\n x = 2\n def m(self):\n  return x\nr = C().m()", "1"},
        {"def g():\n yield 1\n yield from [2, 3]\nr = list(g())", "[1, 2, 3]"},
        {"r = []\nfor i in range(3):\n try:\n  if i == 1:\n   continue\n  r.append(i)\n finally:\n  r.append('f')\n", "[0, 'f', 'f', 2, 'f']"},
        {"def f():\n try:\n  return 1\n finally:\n  r.append(2)\nr = []\nr.append(f())", "[2, 1]"},
        {"try:\n raise ValueError('x')\nexcept ValueError as e:\n r = str(e)\ntry:\n e\nexcept NameError:\n r += '!'\n", "'x!'"},
        {"r = 1 < 2 < 3, 3 < 2 < 1, 'a' not in 'bc'", "(True, False, True)"},
        {"d = {'b': 1, 'a': 2}\nr = sorted({k: v * 2 for k, v in d.items()}.items())", "[('a', 4), ('b', 2)]"},
        {"a, *b, c = range(5)\nr = (a, b, c)", "(0, [1, 2, 3], 4)"},
        {"def f(data):\n [y := v for v in data]\n return y\nr = f([1, 2, 3])", "3"},
        {"r = (lambda a, b=2: a + b)(1)", "3"},
        {"r = 0\nwhile True:\n r += 1\n if r > 3:\n  break\nelse:\n r = -1\n", "4"},
        {"r = [x for x in range(3) if x for y in range(x)]", "[1, 2, 2]"},
        {"def f(*a, **k):\n return a, k\nr = f(*[1, 2], *(3,), **{'z': 4})", "((1, 2, 3), {'z': 4})"},
    };
    for (auto &c : cases) {
        // A new dict for each program keeps an r left by an earlier one from passing for this
        // one's result.
        zn_obj_dict_t *globals = static_cast<zn_obj_dict_t *>(ZN_OBJ_TO_PTR(zn_obj_new_dict(4)));
        run_job job{c.src, globals};
        zn_obj_t exc = run_src(&job);
        if (exc != ZN_OBJ_NULL) {
            std::string out;
            zn_print_t p = {&out, [](void *d, const char *s, size_t n) { static_cast<std::string *>(d)->append(s, n); }};
            zn_obj_print_exception(&p, exc);
            ADD_FAILURE() << c.src << "\nraised: " << out;
            continue;
        }
        // ZN_MAP_LOOKUP only searches and adds nothing, so a program that never assigned r gives
        // null here.
        zn_map_elem_t *e = zn_map_lookup(&globals->map, ZN_OBJ_NEW_QSTR(qstr_from_str("r")), ZN_MAP_LOOKUP);
        ASSERT_NE(e, nullptr) << c.src;
        EXPECT_EQ(repr_of(e->value), c.result) << c.src;
    }
}

} // namespace
