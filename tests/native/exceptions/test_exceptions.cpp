// Exceptions: raise functions and their texts, pending interrupts, the emergency objects when no
// memory is left, traceback growth and printing, chained exceptions.
#include <gtest/gtest.h>

#include <string>

#include "py/gc.h"
#include "py/nlr.h"
#include "py/objexcept.h"
#include "py/runtime.h"
#include "py/state.h"

namespace {

// Runs the exception code of the runtime on a small static heap and checks the objects, texts and
// tracebacks it yields. A raise function runs inside raised_by, which catches the jump and returns
// the exception; attr and store then read or change its attributes, and print_as and print_exc
// turn it into text through one shared string. The fixture builds the runtime anew for each test
// on the same heap, so no object may be carried from one test to the next.
alignas(16) char heap[96 * 1024];

// Filled by capture_strn, piece by piece. The print helpers clear it first and return a copy, so a
// later print does not change an earlier result.
std::string g_out;
void capture_strn(void *, const char *s, size_t n) { g_out.append(s, n); }
const zn_print_t capture = {nullptr, capture_strn};

std::string print_as(zn_obj_t o, zn_print_kind_t kind) {
    g_out.clear();
    zn_obj_print_helper(&capture, o, kind);
    return g_out;
}

// A limit of 0 prints all entries, a positive one the most recently added, a negative one the
// first added.
std::string print_exc(zn_obj_t o, zn_int_t limit = 0) {
    g_out.clear();
    zn_obj_print_exception_with_limit(&capture, o, limit);
    return g_out;
}

// Runs f and returns what it raised (null when it returned). No C++ object lives in the frames
// that the jump crosses.
zn_obj_t raised_by(void (*f)(void)) {
    nlr_buf_t nlr;
    // Returns 0 when the buffer is set up, and a second time with another value when f raises,
    // which leads to the return at the end.
    if (nlr_push(&nlr) == 0) {
        f();
        // Needed on the normal path because nlr lives in this frame: left registered, it would
        // make a later raise jump into a frame that is gone. After a raise the jump has already
        // removed it.
        nlr_pop();
        return ZN_OBJ_NULL;
    }
    return static_cast<zn_obj_t>(nlr.ret_val);
}

const zn_obj_type_t *type_of(zn_obj_t o) { return zn_obj_get_type(o); }

zn_obj_t attr(zn_obj_t o, qstr name) {
    // A null first slot asks for a load. It stays null when the exception has no such attribute,
    // so callers can compare the result with ZN_OBJ_NULL.
    zn_obj_t dest[2] = {ZN_OBJ_NULL, ZN_OBJ_NULL};
    zn_obj_exception_attr(o, name, dest);
    return dest[0];
}

// These four carry the arguments and the outcome of a store, because raised_by accepts only a
// function without parameters.
zn_obj_t g_store_obj;
qstr g_store_attr;
zn_obj_t g_store_value;
bool g_store_done;
void do_store(void) {
    // The sentinel in the first slot with a value in the second asks for a store. The handler sets
    // the first slot to null when it has accepted the value.
    zn_obj_t dest[2] = {ZN_OBJ_SENTINEL, g_store_value};
    zn_obj_exception_attr(g_store_obj, g_store_attr, dest);
    g_store_done = dest[0] == ZN_OBJ_NULL;
}
// Returns the exception that the store raised, or null. g_store_done is reset first so that a
// success of an earlier call cannot show through.
zn_obj_t store(zn_obj_t o, qstr name, zn_obj_t value) {
    g_store_obj = o;
    g_store_attr = name;
    g_store_value = value;
    g_store_done = false;
    return raised_by(do_store);
}

class Exceptions : public ::testing::Test {
protected:
    void SetUp() override {
        zn_stack_ctrl_init();
        // Set again for each test, which also undoes the smaller limit that the long chain test
        // sets.
        zn_stack_set_limit(256 * 1024);
        gc_init(heap, heap + sizeof(heap));
        zn_init();
    }
    void TearDown() override {
        // A failed ASSERT can leave a test between gc_lock and gc_unlock. Locks nest, so they are
        // undone until none is left before the runtime is shut down.
        while (gc_is_locked()) {
            gc_unlock();
        }
        zn_deinit();
    }
};

// ---- Texts and shapes of the raise functions ----

struct raise_case {
    const char *name;
    void (*raise)(void);
    const zn_obj_type_t *type;
    const char *str;
};

// The lambdas capture nothing and so convert to plain function pointers. The rows cover the edge
// cases too: a null message or argument gives an empty text, zn_raise_msg_str copies percent signs
// without formatting them, and %q takes an interned string.
const raise_case raise_cases[] = {
    {"ZeroDivisionError", [] { zn_raise_ZeroDivisionError(); }, &zn_type_ZeroDivisionError, "division by zero"},
    {"recursion", [] { zn_raise_recursion_depth(); }, &zn_type_RuntimeError, "maximum recursion depth exceeded"},
    {"int conversion", [] { zn_raise_TypeError_int_conversion(zn_const_none); }, &zn_type_TypeError,
     "can't convert NoneType to int"},
    {"msg_str keeps percent", [] { zn_raise_msg_str(&zn_type_ValueError, "100% %d %s %q"); }, &zn_type_ValueError,
     "100% %d %s %q"},
    {"msg_str null", [] { zn_raise_msg_str(&zn_type_ValueError, nullptr); }, &zn_type_ValueError, ""},
    {"msg null", [] { zn_raise_msg(&zn_type_KeyError, nullptr); }, &zn_type_KeyError, ""},
    {"varg", [] { zn_raise_ValueError_varg(ZN_ERROR_TEXT("%q must be of type %q or %q, not %q"), ZN_QSTR_args, ZN_QSTR_int, ZN_QSTR_str, ZN_QSTR_list); },
     &zn_type_ValueError, "args must be of type int or str, not list"},
    {"StopIteration null", [] { zn_raise_StopIteration(ZN_OBJ_NULL); }, &zn_type_StopIteration, ""},
    {"StopIteration arg", [] { zn_raise_StopIteration(ZN_OBJ_NEW_SMALL_INT(7)); }, &zn_type_StopIteration, "7"},
    {"type_arg", [] { zn_raise_type_arg(&zn_type_IndexError, ZN_OBJ_NEW_SMALL_INT(-3)); }, &zn_type_IndexError, "-3"},
    {"OSError msg", [] { zn_raise_OSError_msg(ZN_ERROR_TEXT("division by zero")); }, &zn_type_OSError, "division by zero"},
    {"ConnectionError", [] { zn_raise_ConnectionError(ZN_ERROR_TEXT("division by zero")); }, &zn_type_ConnectionError,
     "division by zero"},
};

TEST_F(Exceptions, RaiseFunctionsBuildTheGivenException) {
    for (const raise_case &c : raise_cases) {
        zn_obj_t e = raised_by(c.raise);
        // An ASSERT, since the checks after it would read the type and text of a null object.
        ASSERT_NE(e, ZN_OBJ_NULL) << c.name;
        EXPECT_EQ(type_of(e), c.type) << c.name;
        EXPECT_EQ(print_as(e, PRINT_STR), c.str) << c.name;
    }
}

TEST_F(Exceptions, ArgumentShapes) {
    zn_obj_t e = raised_by([] { zn_raise_StopIteration(ZN_OBJ_NULL); });
    // No argument means the shared empty tuple itself, so comparing the pointers is enough; value
    // then reads as None.
    EXPECT_EQ(attr(e, ZN_QSTR_args), zn_const_empty_tuple);
    EXPECT_EQ(attr(e, ZN_QSTR_value), zn_const_none);
    e = raised_by([] { zn_raise_StopIteration(ZN_OBJ_NEW_SMALL_INT(7)); });
    EXPECT_EQ(attr(e, ZN_QSTR_value), ZN_OBJ_NEW_SMALL_INT(7));
    // value exists on StopIteration only.
    e = raised_by([] { zn_raise_type_arg(&zn_type_ValueError, ZN_OBJ_NEW_SMALL_INT(7)); });
    EXPECT_EQ(attr(e, ZN_QSTR_value), ZN_OBJ_NULL);

    e = raised_by([] { zn_raise_OSError_errno_str(5, ZN_OBJ_NEW_QSTR(ZN_QSTR_args)); });
    EXPECT_EQ(attr(e, ZN_QSTR_errno), ZN_OBJ_NEW_SMALL_INT(5));
    EXPECT_EQ(attr(e, ZN_QSTR_strerror), ZN_OBJ_NEW_QSTR(ZN_QSTR_args));
    // A filename that was not given reads as None, not as a missing attribute.
    EXPECT_EQ(attr(e, ZN_QSTR_filename), zn_const_none);
    // The text for number 5 comes from the errno table, and the string argument follows after a
    // colon.
    EXPECT_EQ(print_as(e, PRINT_STR), "[Errno 5] Input/output error: args");

    e = raised_by([] { zn_raise_OSError(2); });
    EXPECT_EQ(attr(e, ZN_QSTR_errno), ZN_OBJ_NEW_SMALL_INT(2));
    EXPECT_EQ(print_as(e, PRINT_EXC), "OSError: [Errno 2] No such file/directory");
}

TEST_F(Exceptions, PrintKinds) {
    zn_obj_t e = zn_obj_new_exception(&zn_type_ValueError);
    EXPECT_EQ(print_as(e, PRINT_STR), "");
    EXPECT_EQ(print_as(e, PRINT_EXC), "ValueError: ");
    zn_obj_t one = ZN_OBJ_NEW_QSTR(ZN_QSTR_args);
    e = zn_obj_new_exception_args(&zn_type_ValueError, 1, &one);
    // The repr shows the argument tuple, with the trailing comma of a tuple of one. The plain text
    // shows a single argument bare, and the whole tuple only from two arguments on.
    EXPECT_EQ(print_as(e, PRINT_REPR), "ValueError('args',)");
    EXPECT_EQ(print_as(e, PRINT_STR), "args");
    zn_obj_t two[2] = {ZN_OBJ_NEW_SMALL_INT(1), ZN_OBJ_NEW_SMALL_INT(2)};
    e = zn_obj_new_exception_args(&zn_type_KeyError, 2, two);
    EXPECT_EQ(print_as(e, PRINT_STR), "(1, 2)");
    // An OSError subclass never uses the errno form; four arguments print the tuple.
    zn_obj_t en = ZN_OBJ_NEW_SMALL_INT(2);
    e = zn_obj_new_exception_args(&zn_type_TimeoutError, 1, &en);
    EXPECT_EQ(print_as(e, PRINT_STR), "2");
    zn_obj_t four[4] = {en, en, en, en};
    e = zn_obj_new_exception_args(&zn_type_OSError, 4, four);
    EXPECT_EQ(print_as(e, PRINT_STR), "(2, 2, 2, 2)");
}

// A class is instantiated with no arguments and an instance passes through unchanged. Anything
// else, including a class that is no exception such as int, yields a TypeError that is returned
// and not raised, so no raised_by is needed here.
TEST_F(Exceptions, MakeRaiseObj) {
    zn_obj_t e = zn_make_raise_obj(ZN_OBJ_FROM_PTR(&zn_type_ValueError));
    EXPECT_EQ(type_of(e), &zn_type_ValueError);
    EXPECT_EQ(attr(e, ZN_QSTR_args), zn_const_empty_tuple);
    zn_obj_t inst = zn_obj_new_exception(&zn_type_KeyError);
    EXPECT_EQ(zn_make_raise_obj(inst), inst);
    e = zn_make_raise_obj(ZN_OBJ_NEW_SMALL_INT(5));
    EXPECT_EQ(type_of(e), &zn_type_TypeError);
    EXPECT_EQ(print_as(e, PRINT_STR), "exceptions must derive from BaseException");
    e = zn_make_raise_obj(ZN_OBJ_FROM_PTR(&zn_type_int));
    EXPECT_EQ(type_of(e), &zn_type_TypeError);
}

TEST_F(Exceptions, ClassTree) {
    struct {
        const zn_obj_type_t *sub, *base;
    } pairs[] = {
        {&zn_type_BrokenPipeError, &zn_type_ConnectionError}, {&zn_type_ConnectionError, &zn_type_OSError},
        {&zn_type_FutureWarning, &zn_type_Warning},           {&zn_type_Warning, &zn_type_Exception},
        {&zn_type_ReloadException, &zn_type_BaseException},   {&zn_type_NotImplementedError, &zn_type_RuntimeError},
        {&zn_type_KeyError, &zn_type_LookupError},            {&zn_type_UnicodeError, &zn_type_ValueError},
    };
    for (auto &p : pairs) {
        zn_obj_t e = zn_obj_new_exception(p.sub);
        // The left side may be an instance or a class. The match goes from derived to base only,
        // which the third check confirms by swapping the two.
        EXPECT_TRUE(zn_obj_exception_match(e, ZN_OBJ_FROM_PTR(p.base)));
        EXPECT_TRUE(zn_obj_exception_match(ZN_OBJ_FROM_PTR(p.sub), ZN_OBJ_FROM_PTR(p.base)));
        EXPECT_FALSE(zn_obj_exception_match(ZN_OBJ_FROM_PTR(p.base), ZN_OBJ_FROM_PTR(p.sub)));
    }
    // ReloadException derives from BaseException directly, so a handler for Exception does not
    // stop it.
    EXPECT_FALSE(zn_obj_exception_match(zn_obj_new_exception(&zn_type_ReloadException), ZN_OBJ_FROM_PTR(&zn_type_Exception)));
}

// ---- Pending exceptions ----

TEST_F(Exceptions, KeyboardInterruptRaisedOnceWithEmptyTraceback) {
    // The interrupt is one static object in the VM state, reused for each interrupt. The entry
    // added next stands for what an earlier raise left behind, and scheduling has to remove it.
    zn_obj_t kbd = ZN_OBJ_FROM_PTR(&ZN_STATE_VM(zn_kbd_exception));
    zn_obj_exception_add_traceback(kbd, ZN_QSTR_main, 3, ZN_QSTR_main);
    EXPECT_FALSE(zn_hal_is_interrupted());
    zn_sched_keyboard_interrupt();
    // A second request while one is pending changes nothing: the first zn_handle_pending raises
    // and the next one finds nothing.
    zn_sched_keyboard_interrupt();
    EXPECT_TRUE(zn_hal_is_interrupted());
    size_t n;
    size_t *values;
    zn_obj_exception_get_traceback(kbd, &n, &values);
    EXPECT_EQ(n, 0u);
    zn_obj_t e = raised_by([] { zn_handle_pending(ZN_HANDLE_PENDING_CALLBACKS_AND_EXCEPTIONS); });
    EXPECT_EQ(e, kbd);
    EXPECT_FALSE(zn_hal_is_interrupted());
    EXPECT_EQ(raised_by([] { zn_handle_pending(ZN_HANDLE_PENDING_CALLBACKS_AND_EXCEPTIONS); }), ZN_OBJ_NULL);

    // Callbacks-only leaves it pending; the clearing behaviour drops it without raising.
    zn_sched_keyboard_interrupt();
    EXPECT_EQ(raised_by([] { zn_handle_pending(ZN_HANDLE_PENDING_CALLBACKS_ONLY); }), ZN_OBJ_NULL);
    EXPECT_TRUE(zn_hal_is_interrupted());
    EXPECT_EQ(raised_by([] { zn_handle_pending(ZN_HANDLE_PENDING_CALLBACKS_AND_CLEAR_EXCEPTIONS); }), ZN_OBJ_NULL);
    EXPECT_FALSE(zn_hal_is_interrupted());

    // Waiting ends with the interrupt.
    zn_sched_keyboard_interrupt();
    // The wait has to raise the pending interrupt itself, without a separate call to
    // zn_handle_pending.
    EXPECT_EQ(raised_by([] { zn_event_wait_ms(10); }), kbd);
}

// ---- No memory left ----

TEST_F(Exceptions, EmergencyObjectsWhenHeapUnavailable) {
    // While locked, the heap gives out no memory, so each new exception falls back to the static
    // objects.
    gc_lock();
    zn_obj_t a = zn_obj_new_exception(&zn_type_MemoryError);
    zn_obj_t b = zn_obj_new_exception_msg(&zn_type_ValueError, ZN_ERROR_TEXT("division by zero"));
    EXPECT_EQ(a, ZN_OBJ_FROM_PTR(&ZN_STATE_VM(zn_emergency_exception_obj)));
    // There is only one emergency exception: creating b changes the type of a as well, and a
    // pointer kept to the older one now reads as ValueError. Message and arguments are dropped
    // because they would need memory.
    EXPECT_EQ(a, b);
    EXPECT_EQ(type_of(b), &zn_type_ValueError);
    EXPECT_EQ(attr(b, ZN_QSTR_args), zn_const_empty_tuple);
    zn_obj_t arg = ZN_OBJ_NEW_SMALL_INT(1);
    zn_obj_t c = zn_obj_new_exception_args(&zn_type_KeyError, 1, &arg);
    EXPECT_EQ(attr(c, ZN_QSTR_args), zn_const_empty_tuple);

    // The emergency traceback keeps the first entry; further entries are dropped.
    zn_obj_exception_add_traceback(c, ZN_QSTR_main, 10, ZN_QSTR_start);
    zn_obj_exception_add_traceback(c, ZN_QSTR_main, 20, ZN_QSTR_stop);
    size_t n;
    size_t *values;
    zn_obj_exception_get_traceback(c, &n, &values);
    ASSERT_EQ(n, 3u);
    EXPECT_EQ(values[1], 10u);
    EXPECT_EQ(attr(c, ZN_QSTR___traceback__), ZN_OBJ_FROM_PTR(&ZN_STATE_VM(zn_emergency_traceback_obj)));
    gc_unlock();
}

// ---- Message formatting ----

TEST_F(Exceptions, FormattedMessageGrowsItsBuffer) {
    // Long enough that the formatted text has to be carried over into a larger buffer; a cut or a
    // lost piece would show in the comparison.
    std::string long_text(300, 'q');
    zn_obj_t e = zn_obj_new_exception_msg_varg(&zn_type_ValueError, ZN_ERROR_TEXT("%s"), long_text.c_str());
    EXPECT_EQ(print_as(e, PRINT_STR), long_text);
}

// ---- Tracebacks ----

void add_frames(zn_obj_t e, size_t count) {
    for (size_t i = 0; i < count; i++) {
        zn_obj_exception_add_traceback(e, ZN_QSTR_main, 100 + i, i == 2 ? qstr(0) : qstr(ZN_QSTR_start));
    }
}

TEST_F(Exceptions, TracebackGrowsAndPrintsWithLimits) {
    zn_obj_t e = zn_obj_new_exception(&zn_type_ValueError);
    add_frames(e, 5);
    size_t n;
    size_t *values;
    zn_obj_exception_get_traceback(e, &n, &values);
    // Five entries of three values each; the line number of entry i is at i * 3 + 1.
    ASSERT_EQ(n, 15u);
    for (size_t i = 0; i < 5; i++) {
        EXPECT_EQ(values[i * 3 + 1], 100 + i);
    }
    const std::string head = "Traceback (most recent call last):\r\n";
    // Without a block name the line ends right after the number with a bare newline, while the
    // others end with the name and a carriage return.
    auto line = [](int l) { return "  File \"main\", line " + std::to_string(l) + (l == 102 ? "\n" : ", in start\r\n"); };
    EXPECT_EQ(print_exc(e, 0), head + line(104) + line(103) + line(102) + line(101) + line(100) + "ValueError: \n");
    EXPECT_EQ(print_exc(e, 2), head + line(104) + line(103) + "ValueError: \n");
    EXPECT_EQ(print_exc(e, -2), head + line(100) + line(101) + "ValueError: \n");
    // A limit above the number of entries prints them all. print_exc returns copies, so both calls
    // may stand in one comparison.
    EXPECT_EQ(print_exc(e, 9), print_exc(e, 0));

    zn_obj_exception_clear_traceback(e);
    zn_obj_exception_get_traceback(e, &n, &values);
    EXPECT_EQ(n, 0u);
    // With no entries left the heading line goes too.
    EXPECT_EQ(print_exc(e), "ValueError: \n");
}

// ---- Attributes and chaining ----

TEST_F(Exceptions, ChainAttributes) {
    zn_obj_t e = zn_obj_new_exception(&zn_type_ValueError);
    zn_obj_t other = zn_obj_new_exception(&zn_type_KeyError);
    // A value of the wrong type is refused with a TypeError that names the attribute and the type
    // given.
    zn_obj_t err = store(e, ZN_QSTR___cause__, ZN_OBJ_NEW_SMALL_INT(5));
    ASSERT_NE(err, ZN_OBJ_NULL);
    EXPECT_EQ(type_of(err), &zn_type_TypeError);
    EXPECT_EQ(print_as(err, PRINT_STR), "__cause__ must be of type BaseException or None, not int");
    err = store(e, ZN_QSTR___traceback__, ZN_OBJ_NEW_SMALL_INT(5));
    ASSERT_NE(err, ZN_OBJ_NULL);
    EXPECT_EQ(print_as(err, PRINT_STR), "__traceback__ must be of type traceback or None, not int");

    EXPECT_EQ(attr(e, ZN_QSTR___suppress_context__), zn_const_false);
    // Storing a cause also turns __suppress_context__ on, which the check before and the one after
    // show.
    EXPECT_EQ(store(e, ZN_QSTR___cause__, other), ZN_OBJ_NULL);
    EXPECT_TRUE(g_store_done);
    EXPECT_EQ(attr(e, ZN_QSTR___cause__), other);
    EXPECT_EQ(attr(e, ZN_QSTR___suppress_context__), zn_const_true);
    // None for __context__ leaves __suppress_context__ alone.
    EXPECT_EQ(store(e, ZN_QSTR___context__, zn_const_none), ZN_OBJ_NULL);
    EXPECT_EQ(attr(e, ZN_QSTR___suppress_context__), zn_const_true);
    EXPECT_EQ(attr(e, ZN_QSTR___context__), zn_const_none);
}

TEST_F(Exceptions, ChainedPrinting) {
    zn_obj_t inner = zn_obj_new_exception(&zn_type_KeyError);
    zn_obj_t outer = zn_obj_new_exception(&zn_type_ValueError);
    store(outer, ZN_QSTR___context__, inner);
    EXPECT_EQ(print_exc(outer), "KeyError: \n\nDuring handling of the above exception, another exception occurred:\n\nValueError: \n");
    // The same object is now both cause and context, yet it is printed once, with the text for a
    // cause.
    store(outer, ZN_QSTR___cause__, inner); // also suppresses the context
    EXPECT_EQ(print_exc(outer), "KeyError: \n\nThe above exception was the direct cause of the following exception:\n\nValueError: \n");
    // A cycle of contexts ends.
    zn_obj_t a = zn_obj_new_exception(&zn_type_KeyError);
    zn_obj_t b = zn_obj_new_exception(&zn_type_IndexError);
    store(a, ZN_QSTR___context__, b);
    store(b, ZN_QSTR___context__, a);
    // Printing starts at a, goes to its context b and must not enter a again. The exception asked
    // for still comes last, and its text "KeyError: \n" is 11 characters long.
    std::string out = print_exc(a);
    EXPECT_NE(out.find("IndexError"), std::string::npos);
    EXPECT_EQ(out.substr(out.size() - 11), "KeyError: \n");
}

// A very long __context__ chain is cut where the stack runs low instead of overflowing it.
TEST_F(Exceptions, LongContextChainStopsBeforeStackRunsOut) {
    // Lowered so that the chain of 1500 runs into the limit, since printing goes one level deeper
    // for each context.
    zn_stack_set_limit(48 * 1024);
    zn_obj_t prev = zn_obj_new_exception(&zn_type_KeyError);
    zn_obj_t last = prev;
    const int links = 1500;
    for (int i = 0; i < links; i++) {
        zn_obj_t e = zn_obj_new_exception(&zn_type_ValueError);
        store(e, ZN_QSTR___context__, prev);
        prev = e;
        last = e;
    }
    std::string out = print_exc(last);
    size_t count = 0;
    // Each printed link adds one such sentence, so the count is the number of links followed.
    // Searching from p + 1 moves past the match just found.
    for (size_t p = out.find("During handling"); p != std::string::npos; p = out.find("During handling", p + 1)) {
        count++;
    }
    EXPECT_GT(count, 0u);
    EXPECT_LT(count, static_cast<size_t>(links));
    // The cut drops the oldest exceptions at the far end of the chain. The newest is printed last,
    // in 13 characters.
    EXPECT_EQ(out.substr(out.size() - 13), "ValueError: \n");
}

} // namespace
