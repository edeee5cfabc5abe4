// Scope analysis: identifier kinds and slots after numbering, closing over through several
// levels, class and comprehension scopes, parameters and their slots.
#include "compile_support.h"

using namespace cmp_test;

namespace {

class Scopes : public CompileTest {};

// "name:KIND[slot]" expectations per scope. Kinds: L local, C cell, F free, G global (explicit),
// N name lookup (implicit), A assigned in a module/class body.
struct id_expect {
    const char *scope;
    const char *name;
    char kind;
    int slot; // -1: not checked
};

char kind_letter(uint8_t k) {
    switch (k) {
        case ID_INFO_KIND_LOCAL: return 'L';
        case ID_INFO_KIND_CELL: return 'C';
        case ID_INFO_KIND_FREE: return 'F';
        case ID_INFO_KIND_GLOBAL_EXPLICIT: return 'G';
        case ID_INFO_KIND_GLOBAL_IMPLICIT: return 'N';
        case ID_INFO_KIND_GLOBAL_IMPLICIT_ASSIGNED: return 'A';
        default: return '?';
    }
}

void check_ids(const compiled &r, std::initializer_list<id_expect> expects, const char *src) {
    for (const id_expect &e : expects) {
        const scope_info &s = r.scope(e.scope);
        auto it = s.ids.find(e.name);
        if (e.kind == '-') {
            EXPECT_EQ(it, s.ids.end()) << src << ": " << e.scope << "." << e.name << " should not exist";
            continue;
        }
        ASSERT_NE(it, s.ids.end()) << src << ": no " << e.scope << "." << e.name;
        EXPECT_EQ(kind_letter(it->second.kind), e.kind) << src << ": " << e.scope << "." << e.name;
        if (e.slot >= 0) {
            EXPECT_EQ(it->second.local_num, e.slot) << src << ": " << e.scope << "." << e.name;
        }
    }
}

TEST_F(Scopes, ParameterSlots) {
    const char *src = "def f(a, *b, c):\n pass\n"
                      "def g(a, *b, c, **d):\n e = 1\n"
                      "def h(a, *, b, c=3):\n pass\n";
    compiled r = compile(src);
    ASSERT_EQ(r.error, ZN_OBJ_NULL) << r.error_text;
    check_ids(r, {{"f", "a", 'L', 0}, {"f", "c", 'L', 1}, {"f", "b", 'L', 2},
                  {"g", "a", 'L', 0}, {"g", "c", 'L', 1}, {"g", "b", 'L', 2}, {"g", "d", 'L', 3}, {"g", "e", 'L', 4},
                  {"h", "a", 'L', 0}, {"h", "b", 'L', 1}, {"h", "c", 'L', 2}}, src);
    EXPECT_EQ(r.scope("f").num_pos_args, 1);
    EXPECT_EQ(r.scope("f").num_kwonly_args, 1);
    EXPECT_EQ(r.scope("f").scope_flags & ZN_SCOPE_FLAG_VARARGS, ZN_SCOPE_FLAG_VARARGS);
    EXPECT_EQ(r.scope("h").scope_flags & (ZN_SCOPE_FLAG_VARARGS | ZN_SCOPE_FLAG_DEFKWARGS), ZN_SCOPE_FLAG_DEFKWARGS);
}

TEST_F(Scopes, FreeVariablesComeFirst) {
    // The nested function's free variable takes slot 0 and shifts its parameters up.
    const char *src = "def f(a, *b, c):\n def g(x):\n  return c + x\n return g\n";
    compiled r = compile(src);
    ASSERT_EQ(r.error, ZN_OBJ_NULL) << r.error_text;
    check_ids(r, {{"f", "c", 'C', 1}, {"f", "a", 'L', 0}, {"f", "b", 'L', 2}, {"f", "g", 'L', 3},
                  {"g", "c", 'F', 0}, {"g", "x", 'L', 1}}, src);
    EXPECT_EQ(r.scope("g").num_pos_args, 2);
    // The free slot is named "*" in the code info; the parameter keeps its name.
    const scope_info &g = r.scope("g");
    EXPECT_EQ(r.qstr_at(g.code_info[1]), "*");
    EXPECT_EQ(r.qstr_at(g.code_info[2]), "x");
    // f's cell list names the parameter's slot.
    ASSERT_EQ(r.scope("f").cells.size(), 1u);
    EXPECT_EQ(r.scope("f").cells[0], 1);
}

TEST_F(Scopes, GlobalsLocalsAndLateAssignment) {
    const char *src = "def f():\n print(x)\n x = 1\n"
                      "def g():\n global y\n y = 1\n return z\n"
                      "w = 2\n";
    compiled r = compile(src);
    ASSERT_EQ(r.error, ZN_OBJ_NULL) << r.error_text;
    check_ids(r, {{"f", "x", 'L', 0}, {"f", "print", 'G', -1}, {"g", "y", 'G', -1}, {"g", "z", 'G', -1},
                  {"<module>", "w", 'A', -1}, {"<module>", "f", 'A', -1}}, src);
}

TEST_F(Scopes, ClassScopes) {
    // A class attribute is not visible in a method; __class__ is a cell only when a method
    // uses super().
    const char *src = "x = 1\n"
                      "class C:\n x = 2\n def m(self):\n  return x\n"
                      "class D(C):\n def m(self):\n  return super().m()\n"
                      "def outer():\n v = 1\n class E:\n  def m(self):\n   return v\n";
    compiled r = compile(src);
    ASSERT_EQ(r.error, ZN_OBJ_NULL) << r.error_text;
    check_ids(r, {{"C", "x", 'A', -1}, {"C", "__class__", 'L', -1}}, src);
    // The two methods named m: the first reads the global x, the second closes over __class__.
    std::vector<const scope_info *> ms;
    for (const scope_info &s : r.scopes) {
        if (s.name == "m") {
            ms.push_back(&s);
        }
    }
    ASSERT_EQ(ms.size(), 3u);
    EXPECT_EQ(kind_letter(id_of(*ms[0], "x").kind), 'G');
    EXPECT_EQ(kind_letter(id_of(*ms[1], "__class__").kind), 'F');
    EXPECT_EQ(id_of(*ms[1], "__class__").local_num, 0);
    EXPECT_EQ(id_of(*ms[1], "self").local_num, 1);
    EXPECT_EQ(kind_letter(id_of(r.scope("D"), "__class__").kind), 'C');
    EXPECT_EQ(r.scope("D").cells.size(), 1u);
    // A function's local reaches a method through the class body, which passes it on.
    check_ids(r, {{"outer", "v", 'C', -1}, {"E", "v", 'F', 0}}, src);
    EXPECT_EQ(kind_letter(id_of(*ms[2], "v").kind), 'F');
    EXPECT_EQ(r.scope("E").num_pos_args, 1);
}

TEST_F(Scopes, ComprehensionScopes) {
    const char *src = "def f(k, data):\n return [x * k for x in data]\n"
                      "def g(data):\n [y := v for v in data]\n return y\n"
                      "[z := w for w in q]\n"
                      "s = {a for a in b}\n";
    compiled r = compile(src);
    ASSERT_EQ(r.error, ZN_OBJ_NULL) << r.error_text;
    std::vector<const scope_info *> lcs;
    for (const scope_info &s : r.scopes) {
        if (s.name == "<listcomp>") {
            lcs.push_back(&s);
        }
    }
    // Scopes are listed in order of creation: the module's comprehension comes first.
    ASSERT_EQ(lcs.size(), 3u);
    lcs = {lcs[1], lcs[2], lcs[0]}; // f's, g's, the module's
    // The loop variable stays in the comprehension; k is closed over; the iterator is the
    // parameter named by the empty string, after the free variable.
    check_ids(r, {{"f", "k", 'C', 0}, {"f", "x", '-', -1}}, src);
    EXPECT_EQ(kind_letter(id_of(*lcs[0], "k").kind), 'F');
    EXPECT_EQ(id_of(*lcs[0], "k").local_num, 0);
    EXPECT_EQ(id_of(*lcs[0], "").local_num, 1);
    EXPECT_EQ(kind_letter(id_of(*lcs[0], "x").kind), 'L');
    EXPECT_EQ(lcs[0]->num_pos_args, 2);
    // := binds in the enclosing function (through a cell) or, at module level, as a global.
    check_ids(r, {{"g", "y", 'C', -1}, {"g", "v", '-', -1}}, src);
    EXPECT_EQ(kind_letter(id_of(*lcs[1], "y").kind), 'F');
    EXPECT_EQ(kind_letter(id_of(*lcs[2], "z").kind), 'G');
    check_ids(r, {{"<module>", "z", 'A', -1}, {"<module>", "w", '-', -1}, {"<setcomp>", "a", 'L', -1}}, src);
}

TEST_F(Scopes, NonlocalAcrossSeveralLevels) {
    const char *src = "def f():\n x = 1\n def g():\n  def h():\n   nonlocal x\n   x = 2\n  h()\n g()\n return x\n";
    compiled r = compile(src);
    ASSERT_EQ(r.error, ZN_OBJ_NULL) << r.error_text;
    check_ids(r, {{"f", "x", 'C', -1}, {"g", "x", 'F', 0}, {"h", "x", 'F', 0}}, src);
    // g passes the cell on to h, f to g.
    std::vector<byte> g_ops = opcodes(r.scope("g").bytecode);
    EXPECT_NE(std::find(g_ops.begin(), g_ops.end(), ZN_BC_MAKE_CLOSURE), g_ops.end());
    std::vector<byte> h_ops = opcodes(r.scope("h").bytecode);
    EXPECT_NE(std::find(h_ops.begin(), h_ops.end(), ZN_BC_STORE_DEREF), h_ops.end());

    // nonlocal declared twice is accepted; nonlocal reaching past a class to a function works.
    const char *src2 = "def f():\n x = 1\n class C:\n  def m(self):\n   nonlocal x\n   nonlocal x\n   x = 3\n";
    compiled r2 = compile(src2);
    ASSERT_EQ(r2.error, ZN_OBJ_NULL) << r2.error_text;
    check_ids(r2, {{"f", "x", 'C', -1}, {"C", "x", 'F', 0}, {"m", "x", 'F', 0}}, src2);
}

TEST_F(Scopes, ExceptNameIsUnboundAfterTheHandler) {
    compiled r = compile("def f():\n try:\n  pass\n except Exception as e:\n  pass\n");
    ASSERT_EQ(r.error, ZN_OBJ_NULL) << r.error_text;
    std::vector<byte> ops = opcodes(r.scope("f").bytecode);
    // The handler ends with None stored into e and e deleted, inside a finally block.
    std::vector<byte> tail = {ZN_BC_LOAD_CONST_NONE, ZN_BC_LOAD_CONST_NONE, ZN_BC_STORE_FAST_MULTI, ZN_BC_DELETE_FAST, ZN_BC_END_FINALLY};
    EXPECT_NE(std::search(ops.begin(), ops.end(), tail.begin(), tail.end()), ops.end()) << hex(ops);
    EXPECT_EQ(r.scope("f").exc_stack_size, 2);
}

} // namespace
