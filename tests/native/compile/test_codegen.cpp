// Code generation: the streams of statements and expressions, loops, jumps out of blocks, calls,
// imports, the for-range loop and its argument order, raw codes and the function classes.
#include "compile_support.h"

#include "py/objfun.h"

using namespace cmp_test;

namespace {

class Codegen : public CompileTest {};

// Gives the opcodes without operands, so expected lists leave out name indexes and counts. A
// failed compile is recorded as a test failure and gives an empty list.
std::vector<byte> module_ops(const std::string &src, zn_parse_input_kind_t kind = ZN_PARSE_FILE_INPUT, int opt = 0) {
    compiled r = compile(src, kind, opt);
    EXPECT_EQ(r.error, ZN_OBJ_NULL) << src << ": " << r.error_text;
    return r.error == ZN_OBJ_NULL ? opcodes(r.scope("<module>").bytecode) : std::vector<byte>{};
}

// Matches an unbroken run: the listed opcodes must follow one another directly, although their
// operands may lie between them in the real stream.
bool contains(const std::vector<byte> &ops, std::initializer_list<byte> seq) {
    return std::search(ops.begin(), ops.end(), seq.begin(), seq.end()) != ops.end();
}

TEST_F(Codegen, ExactStreams) {
    // Each string is the whole module stream, so each ends in 51 63, which loads None and returns
    // it. In "x += 1", 11 02 loads name 2, 81 is the small int 1, e5 adds in place and 16 02
    // stores to name 2. In "f(*a, *b)", 83 pushes 3, a bitmap with one bit for each starred
    // argument, and 02 counts the two positional arguments.
    struct {
        const char *src;
        const char *bytes;
    } cases[] = {
        // Names: file 0, <module> 1, then in order of first use (a stored name after its value).
        {"del a.b", "11 02 53 5a 18 03 51 63"},
        {"del a[0]", "11 02 80 53 5b 56 51 63"},
        {"a not in b", "11 02 11 03 dd d3 59 51 63"},
        {"not (a in b)", "11 02 11 03 dd d3 59 51 63"},
        {"a is not b", "11 02 11 03 de d3 59 51 63"},
        {"x = a[1:2:]", "11 02 81 82 2e 02 55 16 03 51 63"},
        {"x = a[::3]", "11 02 51 51 83 2e 03 55 16 03 51 63"},
        {"a, b = b, a", "11 02 11 03 5a 16 03 16 02 51 63"},
        {"x = y = 5", "85 57 16 02 16 03 51 63"},
        {"x += 1", "11 02 81 e5 16 02 51 63"},
        {"o.m(1)", "11 02 14 03 81 36 01 59 51 63"},
        {"f(*a, *b)", "11 02 11 03 11 04 83 35 02 59 51 63"},
        // ** sets the star flag: the VAR_KW form with an empty bitmap, n_kw 2 in the high byte.
        {"f(x=1, **k)", "11 02 10 03 81 53 11 04 80 35 84 00 59 51 63"},
        {"x = 1 if c else 2", "11 02 44 43 81 42 41 82 16 03 51 63"},
        {"import a.b.c as d", "80 51 1b 02 13 03 13 04 16 05 51 63"},
        {"from . import x", "81 10 02 2a 01 1b 03 1c 02 16 02 59 51 63"},
        {"from m import *", "80 10 02 2a 01 1b 03 69 51 63"},
        {"if 0:\n x = 1", "51 63"},
        {"while 0:\n x = 1\nelse:\n y = 2", "82 16 02 51 63"},
        {"x = OrderedDict({'b': 1, 'a': 2})", "11 02 34 00 81 10 03 62 82 10 04 62 16 05 51 63"},
    };
    for (auto &c : cases) {
        compiled r = compile(c.src);
        ASSERT_EQ(r.error, ZN_OBJ_NULL) << c.src << ": " << r.error_text;
        EXPECT_EQ(hex(r.scope("<module>").bytecode), c.bytes) << c.src;
    }
    // A dotted name is stored whole as one entry. In the stream, 1b 02 imports it, then 13 03 and
    // 13 04 step down to b and c before the store to d.
    compiled r = compile("import a.b.c as d");
    EXPECT_EQ(r.qstr_at(2), "a.b.c");
    compiled rel = compile("from . import x");
    EXPECT_EQ(rel.qstr_at(3), "");
}

// Name 3, the middle operand, is loaded once and DUP_TOP keeps its copy for the second test. If
// the first test fails, 46 05 jumps from position 9 to 14, where ROT_TWO and POP_TOP drop the copy
// and keep the result. Otherwise 42 42 jumps from 14 to 16, past that clean-up and straight to the
// store.
TEST_F(Codegen, ChainedComparisonEvaluatesTheMiddleOnce) {
    compiled r = compile("x = a < b < c");
    ASSERT_EQ(r.error, ZN_OBJ_NULL) << r.error_text;
    // a b DUP_TOP ROT_THREE < JUMP_IF_FALSE_OR_POP c < JUMP end; fail: ROT_TWO POP_TOP; end.
    EXPECT_EQ(hex(r.scope("<module>").bytecode), "11 02 11 03 57 5b d7 46 05 11 04 d7 42 42 5a 59 16 05 51 63");
}

TEST_F(Codegen, BreakOutOfLoops) {
    // No enclosing try: four POP_TOP and a JUMP; inside a try: UNWIND_JUMP with the for flag.
    std::vector<byte> plain = module_ops("for i in x:\n break\n");
    // The loop's iterator takes four stack slots, and break has to drop them itself because it
    // leaves without passing the loop's normal end.
    EXPECT_TRUE(contains(plain, {ZN_BC_FOR_ITER, ZN_BC_STORE_NAME, ZN_BC_POP_TOP, ZN_BC_POP_TOP, ZN_BC_POP_TOP, ZN_BC_POP_TOP, ZN_BC_JUMP}));
    compiled r = compile("for i in x:\n try:\n  break\n finally:\n  pass\n");
    ASSERT_EQ(r.error, ZN_OBJ_NULL) << r.error_text;
    // Without this flag the test would also pass if the stream held no UNWIND_JUMP, since the
    // check in the loop would not run.
    bool found = false;
    for (const insn &in : decode(r.scope("<module>").bytecode)) {
        if (in.op == ZN_BC_UNWIND_JUMP) {
            // 0x80 is the for flag, which tells the jump to drop the iterator as well; the low
            // bits hold 1, the single enclosing handler to unwind.
            EXPECT_EQ(in.int_arg, 0x81);
            found = true;
        }
    }
    EXPECT_TRUE(found);
    // A while loop has no iterator to drop.
    compiled w = compile("while x:\n try:\n  continue\n except E:\n  break\n");
    ASSERT_EQ(w.error, ZN_OBJ_NULL) << w.error_text;
    int n = 0;
    for (const insn &in : decode(w.scope("<module>").bytecode)) {
        if (in.op == ZN_BC_UNWIND_JUMP) {
            EXPECT_EQ(in.int_arg, 1);
            n++;
        }
    }
    // One jump comes from the continue in the try body and one from the break in the except
    // handler. Both still have one handler to unwind, and both lack the 0x80 flag.
    EXPECT_EQ(n, 2);
}

TEST_F(Codegen, CodeAfterReturnIsNotWritten) {
    compiled r = compile("def f():\n return 1\n x = 2\n y = 3\n");
    ASSERT_EQ(r.error, ZN_OBJ_NULL) << r.error_text;
    // 81 loads the small int 1 and 63 returns it. Neither the two stores nor the usual closing
    // return of None is written after that.
    EXPECT_EQ(hex(r.scope("f").bytecode), "81 63");
    compiled t = compile("def f():\n return\n");
    // A bare return loads None explicitly. The function's implicit return would be the same two
    // bytes, and they appear once.
    EXPECT_EQ(hex(t.scope("f").bytecode), "51 63");
}

TEST_F(Codegen, ForRangeCountsOnTheStack) {
    std::vector<byte> ops = module_ops("for i in range(0, 10, 2):\n pass\n");
    // No iterator is made and range is not called: the counter and the end are kept as plain stack
    // values, and the step is added in place.
    EXPECT_FALSE(contains(ops, {ZN_BC_GET_ITER_STACK}));
    EXPECT_FALSE(contains(ops, {ZN_BC_CALL_FUNCTION}));
    // Each binary operator has its own opcode, the base plus the operator's number, so the
    // operator can be matched without looking at operands.
    EXPECT_TRUE(contains(ops, {ZN_BC_BINARY_OP_MULTI + ZN_BINARY_OP_INPLACE_ADD}));
    // The constant end is loaded at the test: DUP_TOP, 10, LESS.
    EXPECT_TRUE(contains(ops, {ZN_BC_DUP_TOP, 0x8a, ZN_BC_BINARY_OP_MULTI + ZN_BINARY_OP_LESS}));
    // Counting down compares with MORE.
    std::vector<byte> down = module_ops("for i in range(10, 0, -1):\n pass\n");
    // The sign of the constant step picks the comparison at compile time: 2 counts up and uses
    // LESS, -1 counts down and uses MORE.
    EXPECT_TRUE(contains(down, {ZN_BC_BINARY_OP_MULTI + ZN_BINARY_OP_MORE}));
    // A variable step, a zero step or keyword arguments use the generic loop.
    for (const char *src : {"for i in range(n, m, k):\n pass\n", "for i in range(0, 5, 0):\n pass\n",
                            "for i in range(*a):\n pass\n", "for i in range():\n pass\n",
                            "for i, j in range(3):\n pass\n"}) {
        // The short form needs a direction known at compile time, which a variable step or a zero
        // step cannot give. Starred or absent arguments and a target that is not a single name
        // also take the generic loop, recognised by its GET_ITER_STACK.
        EXPECT_TRUE(contains(module_ops(src), {ZN_BC_GET_ITER_STACK})) << src;
    }
}

TEST_F(Codegen, ForRangeEvaluatesArgumentsLeftToRight) {
    compiled r = compile("for i in range(f(), g()):\n pass\n");
    ASSERT_EQ(r.error, ZN_OBJ_NULL) << r.error_text;
    std::vector<insn> code = decode(r.scope("<module>").bytecode);
    // f is called before g; the end is then moved below the counter.
    ASSERT_GE(code.size(), 6u);
    // The operand is an index into the module's name table, so the name has to be looked up to
    // prove which function is called first.
    EXPECT_EQ(r.qstr_at(code[0].int_arg), "f");
    EXPECT_EQ(code[1].op, ZN_BC_CALL_FUNCTION);
    EXPECT_EQ(r.qstr_at(code[2].int_arg), "g");
    EXPECT_EQ(code[3].op, ZN_BC_CALL_FUNCTION);
    // After both calls the end, from g, is on top of the start, from f. The loop wants the counter
    // on top, so the two are swapped; loading them in the other order would call g first.
    EXPECT_EQ(code[4].op, ZN_BC_ROT_TWO);
    EXPECT_EQ(code[5].op, ZN_BC_JUMP);
    // A constant start has nothing to reorder.
    compiled c = compile("for i in range(0, n):\n pass\n");
    std::vector<insn> cc = decode(c.scope("<module>").bytecode);
    EXPECT_EQ(c.qstr_at(cc[0].int_arg), "n");
    // 0x80 is the small int 0. Loading a constant has no side effect, so the start can be loaded
    // after n and is already on top, with no ROT_TWO.
    EXPECT_EQ(cc[1].op, 0x80);
    EXPECT_EQ(cc[2].op, ZN_BC_JUMP);
}

TEST_F(Codegen, FunctionsClosuresAndDefaults) {
    compiled r = compile("def f(a=1, *, k=2):\n x = 1\n def g(b=2):\n  return x\n return g\n");
    ASSERT_EQ(r.error, ZN_OBJ_NULL) << r.error_text;
    // Defaults are evaluated where the def statement runs, so those of f are found in the module's
    // stream and those of g in the stream of f.
    std::vector<byte> mod = opcodes(r.scope("<module>").bytecode);
    // (1,) tuple, then the keyword-defaults dict built in place.
    EXPECT_TRUE(contains(mod, {0x81, ZN_BC_BUILD_TUPLE, ZN_BC_BUILD_MAP, 0x82, ZN_BC_LOAD_CONST_STRING, ZN_BC_STORE_MAP, ZN_BC_MAKE_FUNCTION_DEFARGS}));
    // g has no keyword-only defaults, so LOAD_NULL holds their place. The closure form expects
    // both default slots before its cells, even if one is unused.
    std::vector<byte> f = opcodes(r.scope("f").bytecode);
    // The default tuple and null dict come before the cell.
    EXPECT_TRUE(contains(f, {0x82, ZN_BC_BUILD_TUPLE, ZN_BC_LOAD_NULL, ZN_BC_LOAD_FAST_MULTI + 3, ZN_BC_MAKE_CLOSURE_DEFARGS}));
    EXPECT_EQ(r.scope("g").num_def_pos_args, 1);
}

TEST_F(Codegen, ReplPrintsExpressionStatements) {
    std::vector<byte> repl = module_ops("1 + 1", ZN_PARSE_SINGLE_INPUT);
    // The LOAD_NAME fetches the print function, 0x82 is 1 + 1 already folded to 2, and the call's
    // own result is dropped before the usual return of None.
    EXPECT_EQ(repl, (std::vector<byte>{ZN_BC_LOAD_NAME, 0x82, ZN_BC_CALL_FUNCTION, ZN_BC_POP_TOP, ZN_BC_LOAD_CONST_NONE, ZN_BC_RETURN_VALUE}));
    compiled r = compile("1 + 1", ZN_PARSE_SINGLE_INPUT);
    EXPECT_EQ(r.qstr_at(decode(r.scope("<module>").bytecode)[0].int_arg), "__repl_print__");
    // In a file the value is discarded without code.
    EXPECT_EQ(module_ops("1 + 1\nx\n"), (std::vector<byte>{ZN_BC_LOAD_NAME, ZN_BC_POP_TOP, ZN_BC_LOAD_CONST_NONE, ZN_BC_RETURN_VALUE}));
    // Eval input returns the expression.
    EXPECT_EQ(module_ops("a + 1", ZN_PARSE_EVAL_INPUT), (std::vector<byte>{ZN_BC_LOAD_NAME, 0x81, ZN_BC_BINARY_OP_MULTI + ZN_BINARY_OP_ADD, ZN_BC_RETURN_VALUE}));
}

TEST_F(Codegen, AssertDependsOnTheOptimisationLevel) {
    std::vector<byte> on = module_ops("assert x, 'm'");
    // The message is passed to the exception's constructor, so the call comes between loading the
    // string and raising.
    EXPECT_TRUE(contains(on, {ZN_BC_LOAD_GLOBAL, ZN_BC_LOAD_CONST_STRING, ZN_BC_CALL_FUNCTION, ZN_BC_RAISE_OBJ}));
    // At level 1 the whole statement goes, condition and message included, and what is left is the
    // module's return of None. An assert condition with side effects would not run.
    EXPECT_EQ(module_ops("assert False, 'x'", ZN_PARSE_FILE_INPUT, 1), (std::vector<byte>{ZN_BC_LOAD_CONST_NONE, ZN_BC_RETURN_VALUE}));
}

TEST_F(Codegen, SuperAndMethodCalls) {
    compiled r = compile("class C(B):\n def m(self, a):\n  return super().m(a)\n def n(self):\n  return super()\n");
    ASSERT_EQ(r.error, ZN_OBJ_NULL) << r.error_text;
    std::vector<const scope_info *> ms;
    for (const scope_info &s : r.scopes) {
        if (s.name == "m" || s.name == "n") {
            ms.push_back(&s);
        }
    }
    // Scopes come in compile order, which puts m at index 0 and n at index 1. The size check has
    // to come before both accesses.
    ASSERT_EQ(ms.size(), 2u);
    std::vector<byte> m = opcodes(ms[0]->bytecode);
    // Local 0 is the __class__ cell, which moves self to local 1 and a to local 2. No
    // CALL_FUNCTION appears before LOAD_SUPER_METHOD, so the method is looked up without first
    // calling super().
    EXPECT_TRUE(contains(m, {ZN_BC_LOAD_GLOBAL, ZN_BC_LOAD_DEREF, ZN_BC_LOAD_FAST_MULTI + 1, ZN_BC_LOAD_SUPER_METHOD, ZN_BC_LOAD_FAST_MULTI + 2, ZN_BC_CALL_METHOD}));
    std::vector<byte> n = opcodes(ms[1]->bytecode);
    // Here the result of super() is itself the value returned, so it has to be an ordinary call
    // with the class and self as arguments.
    EXPECT_TRUE(contains(n, {ZN_BC_LOAD_GLOBAL, ZN_BC_LOAD_DEREF, ZN_BC_LOAD_FAST_MULTI + 1, ZN_BC_CALL_FUNCTION}));
    // The class body returns its __class__ cell.
    std::vector<byte> c = opcodes(r.scope("C").bytecode);
    ASSERT_GE(c.size(), 2u);
    // The entry before the final RETURN_VALUE loads local 0, the slot that holds the cell.
    EXPECT_EQ(c[c.size() - 2], ZN_BC_LOAD_FAST_MULTI + 0);
    EXPECT_EQ(c.back(), ZN_BC_RETURN_VALUE);
    std::vector<byte> mod = opcodes(r.scope("<module>").bytecode);
    // The order is the class builder, the body as a function, the class name as a string and then
    // the base B. One call takes these and its result is stored as C.
    EXPECT_TRUE(contains(mod, {ZN_BC_LOAD_BUILD_CLASS, ZN_BC_MAKE_FUNCTION, ZN_BC_LOAD_CONST_STRING, ZN_BC_LOAD_NAME, ZN_BC_CALL_FUNCTION, ZN_BC_STORE_NAME}));
}

TEST_F(Codegen, ComprehensionStreams) {
    compiled r = compile("x = [a for a in b if a]\ny = {k: v for k, v in d}\nz = (a for a in b)\n");
    ASSERT_EQ(r.error, ZN_OBJ_NULL) << r.error_text;
    const scope_info &lc = r.scope("<listcomp>");
    // The comprehension is a function of its own that receives the iterable as local 0. It makes
    // the iterator itself, on the stack above the list it is filling.
    EXPECT_TRUE(contains(opcodes(lc.bytecode), {ZN_BC_BUILD_LIST, ZN_BC_LOAD_FAST_MULTI, ZN_BC_GET_ITER_STACK, ZN_BC_FOR_ITER}));
    bool saw_store_comp = false;
    for (const insn &in : decode(lc.bytecode)) {
        if (in.op == ZN_BC_STORE_COMP) {
            // The low two bits give the kind of collection, 0 for a list, and the rest tells how
            // far below the top it lies. The new item is on top with four iterator slots under it,
            // so the list is at depth 5 and the operand is 20.
            EXPECT_EQ(in.int_arg, (5 << 2) | 0);
            saw_store_comp = true;
        }
    }
    EXPECT_TRUE(saw_store_comp);
    for (const insn &in : decode(r.scope("<dictcomp>").bytecode)) {
        if (in.op == ZN_BC_STORE_COMP) {
            // A dict has both key and value on top of the iterator, one slot more than a list, so
            // the depth is 6; kind 1 marks the dict and the operand is 25.
            EXPECT_EQ(in.int_arg, (6 << 2) | 1);
        }
    }
    const scope_info &ge = r.scope("<genexpr>");
    EXPECT_TRUE(ge.scope_flags & ZN_SCOPE_FLAG_GENERATOR);
    // The generator gets a finished iterator as local 0. The three nulls fill the remaining slots
    // of the four that FOR_ITER expects, so there is no GET_ITER_STACK here.
    EXPECT_TRUE(contains(opcodes(ge.bytecode), {ZN_BC_LOAD_NULL, ZN_BC_LOAD_FAST_MULTI, ZN_BC_LOAD_NULL, ZN_BC_LOAD_NULL, ZN_BC_FOR_ITER}));
    std::vector<byte> mod = opcodes(r.scope("<module>").bytecode);
    // The matching half of the generator expression: GET_ITER runs in the enclosing scope before
    // the call, so a value that cannot be iterated fails where the expression is created, not at
    // the first item.
    EXPECT_TRUE(contains(mod, {ZN_BC_MAKE_FUNCTION, ZN_BC_LOAD_NAME, ZN_BC_GET_ITER, ZN_BC_CALL_FUNCTION}));
    // Nested loops: the collection is 4 slots deeper per level.
    compiled n = compile("x = [a for b in c for a in b]");
    for (const insn &in : decode(n.scope("<listcomp>").bytecode)) {
        if (in.op == ZN_BC_STORE_COMP) {
            // The second loop adds four more iterator slots between the item and the list: 5 + 4 =
            // 9.
            EXPECT_EQ(in.int_arg, (9 << 2) | 0);
        }
    }
}

// Every construct at once: each scope's stream must decode exactly, with every label on an
// instruction, and the frame must hold the deepest stack.
TEST_F(Codegen, EveryConstructDecodes) {
    const char *src =
        "import a.b as c, d\nfrom .. import e as f, g\nfrom m import *\n"
        "x = 1; y: int = 2; z: int\n"
        "a, *b, c = q\n[p, (r, s)] = t\n"
        "x.y.z += 1; x[1] **= 2; del x, y[0], z.w\n"
        "@dec\n@dec2(1, k=2)\nclass K(Base, metaclass=M):\n"
        " attr = 1\n"
        " def m(self, a, b=2, *args, c, d=4, **kw):\n"
        "  nonlocal_name = [i * j for i in args for j in range(i) if i if j]\n"
        "  def inner():\n"
        "   nonlocal a\n   a += 1\n   return lambda q=1: (yield q)\n"
        "  with open(a) as fh, lock:\n   return fh.read()\n"
        "  try:\n   pass\n  except (ValueError, TypeError) as err:\n   raise RuntimeError() from err\n  except:\n   raise\n  else:\n   b = 1\n  finally:\n   c = 2\n"
        "  while a:\n   if b:\n    break\n   elif c:\n    continue\n   else:\n    a -= 1\n  else:\n   pass\n"
        "  for k, v in kw.items():\n   for i in range(len(args), 0, -1):\n    if i: break\n   else:\n    continue\n  return super().m(a, *args, **kw)\n"
        "async def co(x):\n async with x as y, z:\n  async for q in y:\n   await q\n  else:\n   return [w async for w in z] if 0 else None\n"
        "def gen():\n x = yield\n y = yield from x\n return {1: x, 2: y} if x else {x, y}\n"
        "assert x, 'no'\n"
        "g = (v for v in range(3))\nh = {k: v for k, v in d.items()}\n"
        "s = x[1:2, ::3, 4:]\n"
        "f(*a, b, *c, d=1, **e)\n"
        "w = not a and b or c and not d\n"
        "u = -x ** 2 + ~y << 3 | z & 1 ^ 2 // 3 % 4 @ m\n"
        "v = a if b else c if d else e\n"
        "if (n := len(a)) > 10:\n print(n)\n";
    compiled r = compile(src);
    // "async for" in a comprehension is not supported by the grammar here; drop that part if the
    // parser rejects it.
    if (r.error != ZN_OBJ_NULL) {
        std::string s2 = src;
        size_t p = s2.find("[w async for w in z]");
        s2.replace(p, strlen("[w async for w in z]"), "[w for w in z]");
        // Any error leads to this retry, not just one about the comprehension. A different problem
        // remains in the shortened source and is reported by the assertion below.
        r = compile(s2);
    }
    ASSERT_EQ(r.error, ZN_OBJ_NULL) << r.error_text;
    // The ten are the module, K, m and its list comprehension, inner, its lambda, co, gen, the
    // generator expression and the dict comprehension. The comprehension in co is under a constant
    // false condition, so the bound does not count on it.
    EXPECT_GE(r.scopes.size(), 10u);
    for (const scope_info &s : r.scopes) {
        std::vector<insn> code = decode(s.bytecode);
        ASSERT_FALSE(code.empty()) << s.name;
        // The frame holds the locals and the deepest operand stack together: 2 locals and a stack
        // of 3 need 5 slots. A frame with neither still has one slot.
        EXPECT_EQ(s.prelude.n_state, std::max<size_t>(1, s.num_locals + s.stack_size)) << s.name;
        EXPECT_EQ(s.prelude.n_exc_stack, s.exc_stack_size) << s.name;
    }
    EXPECT_EQ(r.scope("m").exc_stack_size, 3); // with + with + try/finally... nested at most 3 deep
}

TEST_F(Codegen, RawCodesAndFunctionClasses) {
    compiled r = compile("def g():\n yield 1\nasync def c():\n pass\nasync def ag():\n yield\ndef f():\n pass\nl = lambda: (yield)\n"
                         "def h(a=7):\n pass\n");
    ASSERT_EQ(r.error, ZN_OBJ_NULL) << r.error_text;
    zn_raw_code_t *mod = r.raw_code;
    EXPECT_EQ(mod->kind, ZN_CODE_BYTECODE);
    ASSERT_NE(mod->children, nullptr);
    // Children are numbered in source order: g, c, ag, f, the lambda, then h as 5, which is used
    // further down. An async function is flagged as a generator even without a yield, as c shows,
    // and the async flag then selects the coroutine class over the generator class.
    struct {
        size_t child;
        const zn_obj_type_t *type;
        bool gen, async_;
    } cases[] = {
        {0, &zn_type_gen_wrap, true, false},
        {1, &zn_type_coro_wrap, true, true},
        {2, &zn_type_coro_wrap, true, true},
        {3, &zn_type_fun_bc, false, false},
        {4, &zn_type_gen_wrap, true, false},
    };
    for (auto &c : cases) {
        zn_raw_code_t *rc = mod->children[c.child];
        ASSERT_NE(rc, nullptr);
        EXPECT_EQ(rc->kind, ZN_CODE_BYTECODE);
        EXPECT_EQ(rc->is_generator, c.gen) << c.child;
        EXPECT_EQ(rc->is_async, c.async_) << c.child;
        zn_obj_t fun = zn_make_function_from_proto_fun(rc, r.context, nullptr);
        EXPECT_EQ(zn_obj_get_type(fun), c.type) << c.child;
    }
    // The lambda generator returns None after its yield.
    const scope_info &lam = r.scope("<lambda>");
    std::vector<byte> ops = opcodes(lam.bytecode);
    // A bare yield hands out None, and the value sent back in is dropped by POP_TOP, so it does
    // not become the lambda's result.
    EXPECT_EQ(ops, (std::vector<byte>{ZN_BC_LOAD_CONST_NONE, ZN_BC_YIELD_VALUE, ZN_BC_POP_TOP, ZN_BC_LOAD_CONST_NONE, ZN_BC_RETURN_VALUE}));

    // A closure with defaults takes the two defaults before the cells (h has one default).
    zn_obj_t seven[1] = {ZN_OBJ_NEW_SMALL_INT(7)};
    // The order is fixed: the tuple of positional defaults, the keyword defaults or null, and then
    // the cells.
    zn_obj_t defaults[3] = {zn_obj_new_tuple(1, seven), ZN_OBJ_NULL, zn_obj_new_cell(ZN_OBJ_NEW_SMALL_INT(9))};
    // 0x100 says that the two default slots are present, and the low byte counts the cells after
    // them, one here. Without that bit the tuple would be taken for a cell.
    zn_obj_t clo = zn_make_closure_from_proto_fun(mod->children[5], r.context, 0x100 | 1, defaults);
    ASSERT_EQ(zn_obj_get_type(clo), &zn_type_closure);
    zn_obj_closure_t *co = static_cast<zn_obj_closure_t *>(ZN_OBJ_TO_PTR(clo));
    EXPECT_EQ(co->n_closed, 1u);
    // The closure must hold the very same cell object, not a copy of its content, or assignments
    // in the outer function would not be seen inside.
    EXPECT_EQ(co->closed[0], defaults[2]);
    zn_obj_fun_bc_t *fb = static_cast<zn_obj_fun_bc_t *>(ZN_OBJ_TO_PTR(co->fun));
    // The function underneath unpacks the defaults tuple, so the first extra argument is the 7
    // itself.
    EXPECT_EQ(fb->extra_args[0], ZN_OBJ_NEW_SMALL_INT(7));

    // The module context holds the names by index, the file first.
    EXPECT_EQ(r.qstr_at(0), "<string>");
    EXPECT_EQ(r.qstr_at(1), "<module>");
    zn_raw_code_t *fresh = zn_emit_glue_new_raw_code();
    EXPECT_EQ(fresh->kind, ZN_CODE_RESERVED);
    // The two indicator bytes are combined with OR, so the result is 0 just when both are 0.
    EXPECT_EQ(fresh->proto_fun_indicator[0] | fresh->proto_fun_indicator[1], 0);
}

} // namespace
