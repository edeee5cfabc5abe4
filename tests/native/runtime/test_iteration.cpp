// Iteration (own iterators, getiter with lent buffers, the __getitem__ fallback, __next__ with
// StopIteration), resumption with send and throw, and sequence unpacking.
#include "runtime_test.h"

#include "py/objlist.h"

using namespace rt_test;

namespace {

// A kind-1 iterator over 0..n-1.
struct counter_t {
    // The base has to come first: the runtime finds the type through the object pointer, and the
    // slot functions cast that same pointer back to counter_t.
    zn_obj_base_t base;
    // new_counter sets only n, so the tests that expect 0 as the first item rely on the allocation
    // leaving cur at zero.
    zn_int_t cur, n;
};
zn_obj_t counter_next(zn_obj_t self_in) {
    counter_t *c = static_cast<counter_t *>(ZN_OBJ_TO_PTR(self_in));
    // Null marks the end. cur stops at n, so asking again after the end gives null again.
    return c->cur < c->n ? I(c->cur++) : ZN_OBJ_NULL;
}
ZN_DEFINE_CONST_OBJ_TYPE(counter_type, ZN_QSTR_iter, ZN_TYPE_FLAG_ITER_NEXT, iternext, counter_next);
// The type argument lets the same layout serve proto_type objects, whose py_next uses cur but
// ignores n.
zn_obj_t new_counter(zn_int_t n, const zn_obj_type_t *type = &counter_type) {
    counter_t *c = zn_obj_malloc<counter_t>(type);
    c->n = n;
    return ZN_OBJ_FROM_PTR(c);
}

// A kind-0 object whose Python-level protocol is in its locals dict: __next__ (yields 0, 1 then
// raises StopIteration(7)), __getitem__ (index * 10, IndexError from 3 on), send, close, throw.
zn_obj_t py_next(zn_obj_t self_in) {
    counter_t *c = static_cast<counter_t *>(ZN_OBJ_TO_PTR(self_in));
    // Once cur is 2 it no longer moves, so every later call raises StopIteration(7) again.
    if (c->cur < 2) {
        return I(c->cur++);
    }
    zn_raise_StopIteration(I(7));
}
ZN_DEFINE_CONST_FUN_OBJ_1(py_next_obj, py_next);
zn_obj_t py_getitem(zn_obj_t self_in, zn_obj_t index) {
    // The index is unpacked without a type check, so callers have to pass a small int.
    zn_int_t i = ZN_OBJ_SMALL_INT_VALUE(index);
    if (i >= 3) {
        zn_raise_type_arg(&zn_type_IndexError, index);
    }
    return I(i * 10);
}
ZN_DEFINE_CONST_FUN_OBJ_2(py_getitem_obj, py_getitem);
// The last value handed to py_send or py_throw. SetUp resets it so that a value left by an earlier
// test can't satisfy an assertion.
zn_obj_t g_sent;
zn_obj_t py_send(zn_obj_t self_in, zn_obj_t v) {
    g_sent = v;
    // send, close and throw return 100, 200 and 300, so the result alone tells a test which method
    // was run.
    return I(100);
}
ZN_DEFINE_CONST_FUN_OBJ_2(py_send_obj, py_send);
zn_obj_t py_close(zn_obj_t self_in) { return I(200); }
ZN_DEFINE_CONST_FUN_OBJ_1(py_close_obj, py_close);
zn_obj_t py_throw(zn_obj_t self_in, zn_obj_t v) {
    g_sent = v;
    return I(300);
}
ZN_DEFINE_CONST_FUN_OBJ_2(py_throw_obj, py_throw);

// The tables are filled in SetUp, before a test looks anything up. The counts in each dict
// initializer match the table length (5 and 1) and have to change with it.
zn_rom_map_elem_t proto_table[5];
zn_obj_dict_t proto_locals = {{&zn_type_dict}, {1, 1, 1, 5, 5, reinterpret_cast<zn_map_elem_t *>(proto_table)}};
zn_rom_map_elem_t getitem_table[1];
zn_obj_dict_t getitem_locals = {{&zn_type_dict}, {1, 1, 1, 1, 1, reinterpret_cast<zn_map_elem_t *>(getitem_table)}};
ZN_DEFINE_CONST_OBJ_TYPE(proto_type, ZN_QSTR_object, ZN_TYPE_FLAG_NONE, locals_dict, &proto_locals);
ZN_DEFINE_CONST_OBJ_TYPE(getitem_type, ZN_QSTR_object, ZN_TYPE_FLAG_NONE, locals_dict, &getitem_locals);

class RuntimeIteration : public RuntimeCore {
protected:
    void SetUp() override {
        RuntimeCore::SetUp();
        proto_table[0] = {Q(ZN_QSTR___next__), ZN_ROM_PTR(&py_next_obj)};
        proto_table[1] = {Q(ZN_QSTR___getitem__), ZN_ROM_PTR(&py_getitem_obj)};
        proto_table[2] = {Q(ZN_QSTR_send), ZN_ROM_PTR(&py_send_obj)};
        proto_table[3] = {Q(ZN_QSTR_close), ZN_ROM_PTR(&py_close_obj)};
        proto_table[4] = {Q(ZN_QSTR_throw), ZN_ROM_PTR(&py_throw_obj)};
        getitem_table[0] = {Q(ZN_QSTR___getitem__), ZN_ROM_PTR(&py_getitem_obj)};
        g_sent = ZN_OBJ_NULL;
    }
};

std::string drain(zn_obj_t iterable) {
    // The function given to run captures nothing, so the input and output travel through statics.
    // s_out points at the local string and is valid only during this call.
    static zn_obj_t s_it;
    static std::string *s_out;
    std::string out;
    s_it = iterable;
    s_out = &out;
    outcome r = run([](void *) {
        // The iterator may be built inside this buffer, so the buffer has to stay in scope for the
        // whole loop.
        zn_obj_iter_buf_t buf;
        zn_obj_t it = zn_getiter(s_it, &buf);
        zn_obj_t item;
        while ((item = zn_iternext(it)) != ZN_OBJ_NULL) {
            *s_out += print_as(item) + ",";
        }
        return zn_const_none;
    }, nullptr);
    if (r.exc != ZN_OBJ_NULL) {
        // Items collected before the exception are dropped; only the exception text is returned.
        return "raised " + exc_text(r);
    }
    return out;
}

TEST_F(RuntimeIteration, GetiterAndIternext) {
    zn_obj_t items[] = {I(1), I(2), I(3)};
    EXPECT_EQ(drain(zn_obj_new_list(3, items)), "1,2,3,");
    EXPECT_EQ(drain(zn_obj_new_tuple(3, items)), "1,2,3,");
    // An own iterator is returned as it is.
    zn_obj_t c = new_counter(3);
    // A null buffer is enough here because no new iterator is needed. The call consumes nothing,
    // so the drain below still starts at 0.
    EXPECT_EQ(zn_getiter(c, nullptr), c);
    EXPECT_EQ(drain(c), "0,1,2,");
    // Without a buffer a heap one is used.
    zn_obj_t it = zn_getiter(zn_obj_new_list(3, items), nullptr);
    EXPECT_EQ(zn_iternext(it), I(1));
    // __getitem__ only: indexes 0, 1, 2 until IndexError.
    zn_obj_base_t *g = zn_obj_malloc<zn_obj_base_t>(&getitem_type);
    EXPECT_EQ(drain(ZN_OBJ_FROM_PTR(g)), "0,10,20,");
    EXPECT_EQ(drain(zn_const_none), "raised TypeError: 'NoneType' object isn't iterable");
}

TEST_F(RuntimeIteration, NextMethodAndStopIteration) {
    zn_obj_t p = new_counter(0, &proto_type);
    EXPECT_EQ(zn_iternext(p), I(0));
    EXPECT_EQ(zn_iternext(p), I(1));
    // The StopIteration raised by py_next is turned into the null end marker, and its argument 7
    // is kept in the thread state.
    EXPECT_EQ(zn_iternext(p), ZN_OBJ_NULL);
    EXPECT_EQ(ZN_STATE_THREAD(stop_iteration_arg), I(7));
    // The raising variant lets StopIteration through.
    static zn_obj_t s_p;
    s_p = p;
    // This has to go through run because the exception leaves the call. cur is still 2, so py_next
    // raises at once.
    outcome r = run([](void *) { return zn_iternext_allow_raise(s_p); }, nullptr);
    ASSERT_NE(r.exc, ZN_OBJ_NULL);
    EXPECT_EQ(zn_obj_get_type(r.exc), &zn_type_StopIteration);
    // Own iterators clear the stop value.
    zn_obj_t c = new_counter(0);
    EXPECT_EQ(zn_iternext(c), ZN_OBJ_NULL);
    // If the old value stayed, a caller could take the 7 of an earlier iterator for the return
    // value of this one.
    EXPECT_EQ(ZN_STATE_THREAD(stop_iteration_arg), ZN_OBJ_NULL);
    EXPECT_EQ(type_get_iternext(&counter_type), &counter_next);
    // The lookup gives null here because __next__ is an entry in the locals dict, not a native
    // slot.
    EXPECT_EQ(type_get_iternext(&proto_type), nullptr);
    // Not an iterator.
    s_p = zn_const_none;
    EXPECT_EQ(exc_text(run([](void *) { return zn_iternext(s_p); }, nullptr)),
              "TypeError: 'NoneType' object isn't an iterator");
}

TEST_F(RuntimeIteration, NextOfANativeIteratorIsCallable) {
    zn_obj_t c = new_counter(2);
    zn_obj_t next = zn_load_attr(c, ZN_QSTR___next__);
    // The loaded method is already bound to c, so it is called with no arguments.
    EXPECT_EQ(call(next, 0, 0, nullptr).value, I(0));
    EXPECT_EQ(call(next, 0, 0, nullptr).value, I(1));
    // At Python level the null from counter_next has to appear as a raised StopIteration.
    outcome r = call(next, 0, 0, nullptr);
    ASSERT_NE(r.exc, ZN_OBJ_NULL);
    EXPECT_EQ(zn_obj_get_type(r.exc), &zn_type_StopIteration);
}

TEST_F(RuntimeIteration, Resume) {
    zn_obj_t ret;
    // An own iterator: items, then NORMAL with None.
    zn_obj_t c = new_counter(1);
    // The second argument is the value to send and the third the exception to throw; one of the
    // two is null in each call here.
    EXPECT_EQ(zn_resume(c, zn_const_none, ZN_OBJ_NULL, &ret), ZN_VM_RETURN_YIELD);
    EXPECT_EQ(ret, I(0));
    EXPECT_EQ(zn_resume(c, zn_const_none, ZN_OBJ_NULL, &ret), ZN_VM_RETURN_NORMAL);
    EXPECT_EQ(ret, zn_const_none);
    // Python-level protocol: __next__ for None, send for other values.
    zn_obj_t p = new_counter(0, &proto_type);
    EXPECT_EQ(zn_resume(p, zn_const_none, ZN_OBJ_NULL, &ret), ZN_VM_RETURN_YIELD);
    EXPECT_EQ(ret, I(0));
    EXPECT_EQ(zn_resume(p, I(5), ZN_OBJ_NULL, &ret), ZN_VM_RETURN_YIELD);
    EXPECT_EQ(ret, I(100));
    EXPECT_EQ(g_sent, I(5));
    // Throws: GeneratorExit goes to close, anything else to throw.
    zn_obj_t gexit = zn_obj_new_exception(&zn_type_GeneratorExit);
    // The value returned by close ends the iteration, hence NORMAL, while the value returned by
    // throw below counts as a yielded item.
    EXPECT_EQ(zn_resume(p, ZN_OBJ_NULL, gexit, &ret), ZN_VM_RETURN_NORMAL);
    EXPECT_EQ(ret, I(200));
    zn_obj_t verr = zn_obj_new_exception(&zn_type_ValueError);
    EXPECT_EQ(zn_resume(p, ZN_OBJ_NULL, verr, &ret), ZN_VM_RETURN_YIELD);
    EXPECT_EQ(ret, I(300));
    EXPECT_EQ(g_sent, verr);
    // Without the methods: the exception to raise.
    EXPECT_EQ(zn_resume(c, ZN_OBJ_NULL, verr, &ret), ZN_VM_RETURN_EXCEPTION);
    EXPECT_EQ(ret, verr);
    // A class may be thrown as well as an instance; the result is then an instance made from it.
    EXPECT_EQ(zn_resume(c, ZN_OBJ_NULL, ZN_OBJ_FROM_PTR(&zn_type_KeyError), &ret), ZN_VM_RETURN_EXCEPTION);
    EXPECT_EQ(zn_obj_get_type(ret), &zn_type_KeyError);
    // A StopIteration passed on unchanged would look like a normal end, so it is replaced by a
    // RuntimeError.
    EXPECT_EQ(zn_resume(c, ZN_OBJ_NULL, ZN_OBJ_FROM_PTR(&zn_type_StopIteration), &ret), ZN_VM_RETURN_EXCEPTION);
    EXPECT_EQ(print_as(ret, PRINT_EXC), "RuntimeError: generator raised StopIteration");
    // send of a value to an object without send.
    static zn_obj_t s_c;
    s_c = c;
    // The missing send raises out of zn_resume instead of coming back as a return code, so run has
    // to catch it.
    outcome r = run([](void *) {
        zn_obj_t ret;
        zn_resume(s_c, I(1), ZN_OBJ_NULL, &ret);
        return ret;
    }, nullptr);
    EXPECT_EQ(exc_text(r), "AttributeError: 'iter' object has no attribute 'send'");
}

// ---- Unpacking ----

struct unpack_ctx {
    zn_obj_t seq;
    // A plain count, or with ex the number of names left of the star in the low byte and right of
    // it in the next: 2 | (1 << 8) is two left, one right.
    size_t num;
    bool ex;
    // With ex, left + 1 + right slots are written; the largest case here uses 5 of the 8.
    zn_obj_t items[8];
};
outcome unpack(unpack_ctx *c) {
    return run([](void *p) {
        unpack_ctx *c = static_cast<unpack_ctx *>(p);
        if (c->ex) {
            zn_unpack_ex(c->seq, c->num, c->items);
        } else {
            zn_unpack_sequence(c->seq, c->num, c->items);
        }
        return zn_const_none;
    }, c);
}

TEST_F(RuntimeIteration, UnpackSequence) {
    zn_obj_t three[] = {I(1), I(2), I(3)};
    zn_obj_t sources[] = {zn_obj_new_list(3, three), zn_obj_new_tuple(3, three), ZN_OBJ_NULL};
    for (int k = 0; k < 3; k++) {
        // Unpacking uses up an iterator, so each attempt with k == 2 gets a fresh counter, while
        // the list and tuple are reused.
        zn_obj_t seq = k < 2 ? sources[k] : new_counter(3);
        unpack_ctx c{seq, 3, false, {}};
        ASSERT_EQ(unpack(&c).exc, ZN_OBJ_NULL) << k;
        // Reversed: the order in which the VM pushes them.
        EXPECT_EQ(print_as(zn_obj_new_tuple(3, c.items)), k < 2 ? "(3, 2, 1)" : "(2, 1, 0)") << k;

        c = {k < 2 ? sources[k] : new_counter(3), 2, false, {}};
        EXPECT_EQ(exc_text(unpack(&c)), "ValueError: too many values to unpack (expected 2)") << k;
        c = {k < 2 ? sources[k] : new_counter(3), 4, false, {}};
        EXPECT_EQ(exc_text(unpack(&c)), "ValueError: need more than 3 values to unpack") << k;
    }
    unpack_ctx c{zn_const_none, 2, false, {}};
    EXPECT_EQ(exc_text(unpack(&c)), "TypeError: 'NoneType' object isn't iterable");
}

TEST_F(RuntimeIteration, UnpackWithStar) {
    zn_obj_t five[] = {I(0), I(1), I(2), I(3), I(4)};
    // a, *b, c = ...: left 1, right 1.
    for (int k = 0; k < 3; k++) {
        zn_obj_t seq = k == 0 ? zn_obj_new_list(5, five) : k == 1 ? zn_obj_new_tuple(5, five) : new_counter(5);
        unpack_ctx c{seq, 1 | (1 << 8), true, {}};
        ASSERT_EQ(unpack(&c).exc, ZN_OBJ_NULL) << k;
        // Slot 0 holds the last name and slot 2 the first, with the starred list between them.
        EXPECT_EQ(c.items[0], I(4)) << k;
        EXPECT_EQ(print_as(c.items[1]), "[1, 2, 3]") << k;
        EXPECT_EQ(c.items[2], I(0)) << k;
    }
    // a, b, *c, d, e = range(4): the middle is empty.
    unpack_ctx c{new_counter(4), 2 | (2 << 8), true, {}};
    ASSERT_EQ(unpack(&c).exc, ZN_OBJ_NULL);
    EXPECT_EQ(print_as(zn_obj_new_tuple(5, c.items)), "(3, 2, [], 1, 0)");
    // Only the first four elements of five are taken, so the tuple holds 0 to 3 like the counter
    // above.
    c = {zn_obj_new_tuple(4, five), 2 | (2 << 8), true, {}};
    ASSERT_EQ(unpack(&c).exc, ZN_OBJ_NULL);
    EXPECT_EQ(print_as(zn_obj_new_tuple(5, c.items)), "(3, 2, [], 1, 0)");
    // Too short.
    c = {zn_obj_new_tuple(2, five), 2 | (1 << 8), true, {}};
    // Two left and one right need at least three items; the text reports the tuple's length, 2.
    EXPECT_EQ(exc_text(unpack(&c)), "ValueError: need more than 2 values to unpack");
    c = {new_counter(1), 2 | (1 << 8), true, {}};
    EXPECT_EQ(exc_text(unpack(&c)), "ValueError: need more than 1 values to unpack");
    // Two items fill the left names and one remains for two right names. The text counts the 2
    // items taken before the star.
    c = {new_counter(3), 2 | (2 << 8), true, {}};
    EXPECT_EQ(exc_text(unpack(&c)), "ValueError: need more than 2 values to unpack");
}

} // namespace
