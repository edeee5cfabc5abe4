// Names, attribute lookup in method form (binding rules for functions, static and class methods,
// properties and built-in functions), attribute stores, and calls with keyword, * and **
// arguments through built-in functions, with the argument-count errors.
#include "runtime_test.h"

#include "py/objdict.h"
#include "py/objlist.h"
#include "py/objmodule.h"
#include "py/objproperty.h"
#include "py/objtype.h"

using namespace rt_test;

namespace {

// ---- A native test class "Thing" ----

struct thing_t {
    // Must stay the first field: an object pointer is also read as a pointer to its base to find
    // the type.
    zn_obj_base_t base;
    zn_obj_t stored;
};

// Native functions have no context to report through, so they leave what they received here. The
// fixture's SetUp clears both, so a value from an earlier test cannot pass for a new one.
zn_obj_t g_seen_self, g_seen_arg;

zn_obj_t thing_meth(zn_obj_t self) {
    g_seen_self = self;
    return I(11);
}
ZN_DEFINE_CONST_FUN_OBJ_1(thing_meth_obj, thing_meth);
// Returns 42 whatever is stored, so a 42 in a test proves that the getter ran.
zn_obj_t thing_get(zn_obj_t self) { return I(42); }
ZN_DEFINE_CONST_FUN_OBJ_1(thing_get_obj, thing_get);
zn_obj_t thing_set(zn_obj_t self, zn_obj_t v) {
    static_cast<thing_t *>(ZN_OBJ_TO_PTR(self))->stored = v;
    return zn_const_none;
}
ZN_DEFINE_CONST_FUN_OBJ_2(thing_set_obj, thing_set);
// Leaves a text in the field the setter also writes, so a test can tell a delete from a store.
zn_obj_t thing_del(zn_obj_t self) {
    static_cast<thing_t *>(ZN_OBJ_TO_PTR(self))->stored = S("deleted");
    return zn_const_none;
}
ZN_DEFINE_CONST_FUN_OBJ_1(thing_del_obj, thing_del);
zn_obj_t thing_static(zn_obj_t a) {
    g_seen_arg = a;
    return I(7);
}
ZN_DEFINE_CONST_FUN_OBJ_1(thing_static_obj, thing_static);

// The three entries are getter, setter and deleter in that order; None marks an operation the
// property does not offer, as in the read-only and write-only ones below.
const zn_obj_property_t thing_prop_obj = {{&zn_type_property},
                                          {ZN_ROM_PTR(&thing_get_obj), ZN_ROM_PTR(&thing_set_obj), ZN_ROM_PTR(&thing_del_obj)}};
const zn_obj_property_t thing_ro_prop_obj = {{&zn_type_property}, {ZN_ROM_PTR(&thing_get_obj), ZN_ROM_NONE, ZN_ROM_NONE}};
const zn_obj_property_t thing_wo_prop_obj = {{&zn_type_property}, {ZN_ROM_NONE, ZN_ROM_PTR(&thing_set_obj), ZN_ROM_NONE}};
// Both wrappers hold the same function, so a difference in how they bind comes from the wrapper
// type alone.
const zn_obj_static_class_method_t thing_sm_obj = {{&zn_type_staticmethod}, ZN_ROM_PTR(&thing_static_obj)};
const zn_obj_static_class_method_t thing_cm_obj = {{&zn_type_classmethod}, ZN_ROM_PTR(&thing_static_obj)};

// Keys are interned at run time (test names are not in the build's tables), so the table is
// filled in SetUp.
zn_rom_map_elem_t thing_table[7];
// Both 7s are the size of thing_table. Adding a member means changing them together with the array
// size and the two lists and the loop in SetUp.
zn_obj_dict_t thing_locals = {{&zn_type_dict}, {1, 1, 1, 7, 7, reinterpret_cast<zn_map_elem_t *>(thing_table)}};

// Not const, because the name stays 0 until SetUp writes the interned one.
constinit zn_obj_type_t thing_type = zn_type_detail::make(0, ZN_TYPE_FLAG_ACCESSORS,
                                                          ZN_TYPE_SLOT_PAIR_(locals_dict, &thing_locals));
// The same table without ZN_TYPE_FLAG_ACCESSORS: its properties are not found by loads.
constinit zn_obj_type_t plain_thing_type = zn_type_detail::make(0, ZN_TYPE_FLAG_NONE,
                                                                ZN_TYPE_SLOT_PAIR_(locals_dict, &thing_locals));

class RuntimeAttrs : public RuntimeCore {
protected:
    void SetUp() override {
        // The base set-up must come first: interning the names below needs a running interpreter.
        RuntimeCore::SetUp();
        thing_type.name = static_cast<uint16_t>(qstr_from_str("Thing"));
        plain_thing_type.name = static_cast<uint16_t>(qstr_from_str("PlainThing"));
        const char *names[7] = {"meth", "prop", "ro", "wo", "sm", "cm", "const"};
        zn_obj_t values[7] = {ZN_ROM_PTR(&thing_meth_obj), ZN_ROM_PTR(&thing_prop_obj), ZN_ROM_PTR(&thing_ro_prop_obj),
                              ZN_ROM_PTR(&thing_wo_prop_obj), ZN_ROM_PTR(&thing_sm_obj), ZN_ROM_PTR(&thing_cm_obj),
                              I(99)};
        for (int i = 0; i < 7; i++) {
            // Names and values are paired by index, so the two lists must keep the same order.
            thing_table[i] = {S(names[i]), values[i]};
        }
        g_seen_self = g_seen_arg = ZN_OBJ_NULL;
    }
    // Pass plain_thing_type for an object with the same members but without the accessors flag.
    zn_obj_t new_thing(const zn_obj_type_t *type = &thing_type) {
        thing_t *t = zn_obj_malloc<thing_t>(type);
        t->stored = zn_const_none;
        return ZN_OBJ_FROM_PTR(t);
    }
};

qstr q(const char *s) { return qstr_from_str(s); }

// dest is part of the context because the lookup writes two words, while run can hand back only
// one.
struct load_ctx {
    zn_obj_t obj;
    qstr attr;
    zn_obj_t dest[2];
};
// dest is copied out after a raise as well; it starts as two nulls, so a lookup that fails before
// writing leaves nulls there.
outcome load_method(zn_obj_t obj, qstr attr, zn_obj_t *dest) {
    load_ctx c{obj, attr, {}};
    outcome r = run([](void *p) {
        load_ctx *c = static_cast<load_ctx *>(p);
        zn_load_method(c->obj, c->attr, c->dest);
        return zn_const_none;
    }, &c);
    dest[0] = c.dest[0];
    dest[1] = c.dest[1];
    return r;
}
outcome load_attr(zn_obj_t obj, qstr attr) {
    load_ctx c{obj, attr, {}};
    return run([](void *p) {
        load_ctx *c = static_cast<load_ctx *>(p);
        return zn_load_attr(c->obj, c->attr);
    }, &c);
}
struct store_ctx {
    zn_obj_t obj;
    qstr attr;
    zn_obj_t value;
};
// A null value asks for deletion of the attribute instead of a store.
outcome store_attr(zn_obj_t obj, qstr attr, zn_obj_t value) {
    store_ctx c{obj, attr, value};
    return run([](void *p) {
        store_ctx *c = static_cast<store_ctx *>(p);
        zn_store_attr(c->obj, c->attr, c->value);
        return zn_const_none;
    }, &c);
}

// The method form fills dest[0] with the function or value and dest[1] with the self to pass
// along, or null when there is none. The assertions check this pair for each kind of member.
TEST_F(RuntimeAttrs, MethodFormBindsFunctionsAndConvertsMembers) {
    zn_obj_t t = new_thing();
    zn_obj_t dest[2];
    // A built-in function found through an instance is bound to it.
    ASSERT_EQ(load_method(t, q("meth"), dest).exc, ZN_OBJ_NULL);
    EXPECT_EQ(dest[0], ZN_ROM_PTR(&thing_meth_obj));
    EXPECT_EQ(dest[1], t);
    // The attribute form folds the same pair into one bound method, so calling it without
    // arguments still passes t as self and returns the 11 of thing_meth.
    EXPECT_EQ(call(zn_load_attr(t, q("meth")), 0, 0, nullptr).value, I(11));
    EXPECT_EQ(g_seen_self, t);
    // A staticmethod gives its function unbound; a classmethod binds the instance's class.
    load_method(t, q("sm"), dest);
    EXPECT_EQ(dest[0], ZN_ROM_PTR(&thing_static_obj));
    EXPECT_EQ(dest[1], ZN_OBJ_NULL);
    load_method(t, q("cm"), dest);
    EXPECT_EQ(dest[0], ZN_ROM_PTR(&thing_static_obj));
    // The class takes the place of the instance: the bound word is thing_type, not t.
    EXPECT_EQ(dest[1], ZN_OBJ_FROM_PTR(&thing_type));
    // A property of a native class with accessors calls its getter; plain values come as they are.
    load_method(t, q("prop"), dest);
    // The getter has already run, so dest[0] is its result; the null beside it says there is no
    // self to add.
    EXPECT_EQ(dest[0], I(42));
    EXPECT_EQ(dest[1], ZN_OBJ_NULL);
    load_method(t, q("const"), dest);
    EXPECT_EQ(dest[0], I(99));
    // __class__ is the type.
    load_method(t, ZN_QSTR___class__, dest);
    EXPECT_EQ(dest[0], ZN_OBJ_FROM_PTR(&thing_type));
}

TEST_F(RuntimeAttrs, MissingAttributesAndPropertyRules) {
    zn_obj_t t = new_thing();
    zn_obj_t dest[2];
    // The message depends on what was searched: an instance is named by its type, while a class is
    // itself called a type object.
    EXPECT_EQ(exc_text(load_method(t, q("nothing"), dest)), "AttributeError: 'Thing' object has no attribute 'nothing'");
    EXPECT_EQ(exc_text(load_method(ZN_OBJ_FROM_PTR(&thing_type), q("nothing"), dest)),
              "AttributeError: type object 'Thing' has no attribute 'nothing'");
    // The property is found but its getter is None, so the error differs from the one for a
    // missing name.
    EXPECT_EQ(exc_text(load_method(t, q("wo"), dest)), "AttributeError: unreadable attribute");
    // Without the accessors flag a property in the table is not found.
    zn_obj_t p = new_thing(&plain_thing_type);
    EXPECT_EQ(exc_text(load_method(p, q("prop"), dest)), "AttributeError: 'PlainThing' object has no attribute 'prop'");
    // The maybe form reports a missing attribute with a null dest[0] instead of raising.
    zn_load_method_maybe(p, q("prop"), dest);
    EXPECT_EQ(dest[0], ZN_OBJ_NULL);
}

TEST_F(RuntimeAttrs, MemberConversionOnClasses) {
    // The conversion takes self, the class the member was found in, the member, and the pair to
    // fill. Passing a null self stands for a fetch from the class itself.
    zn_obj_t dest[2] = {};
    // A native method fetched from its native class is a checked function.
    zn_convert_member_lookup(ZN_OBJ_NULL, &thing_type, ZN_ROM_PTR(&thing_meth_obj), dest);
    ASSERT_TRUE(zn_obj_is_type(dest[0], &zn_type_checked_fun));
    EXPECT_EQ(dest[1], ZN_OBJ_NULL);
    zn_obj_t checked = dest[0];
    zn_obj_t t = new_thing();
    EXPECT_EQ(call(checked, 1, 0, &t).value, I(11));
    zn_obj_t wrong = zn_const_empty_tuple;
    // thing_meth would accept any object, so this error can only come from the wrapper, which
    // compares the first argument's type with the class it was fetched from.
    EXPECT_EQ(exc_text(call(checked, 1, 0, &wrong)), "TypeError: self must be of type Thing, not tuple");
    // From object, no wrapper; in a user class, never bound.
    dest[0] = dest[1] = ZN_OBJ_NULL;
    // Every object is an instance of object, so a self check for it could never fail and the
    // function comes back as it is.
    zn_convert_member_lookup(ZN_OBJ_NULL, &zn_type_object, ZN_ROM_PTR(&thing_meth_obj), dest);
    EXPECT_EQ(dest[0], ZN_ROM_PTR(&thing_meth_obj));
    EXPECT_EQ(dest[1], ZN_OBJ_NULL);
    // Static storage fits a type record that objects refer to by address. Only the user-class flag
    // matters here; the name is an arbitrary built-in one.
    constinit static zn_obj_type_t user_type = zn_type_detail::make(ZN_QSTR_object, ZN_TYPE_FLAG_USER_CLASS);
    // Cleared before each conversion, so a word left by the previous one cannot satisfy the next
    // check.
    dest[0] = dest[1] = ZN_OBJ_NULL;
    // An instance is passed, yet dest[1] stays null: a built-in function kept in a Python class
    // does not become a method, just as in CPython.
    zn_convert_member_lookup(t, &user_type, ZN_ROM_PTR(&thing_meth_obj), dest);
    EXPECT_EQ(dest[0], ZN_ROM_PTR(&thing_meth_obj));
    EXPECT_EQ(dest[1], ZN_OBJ_NULL);
    // A classmethod: the lookup class without self, self itself when it is a class.
    dest[0] = dest[1] = ZN_OBJ_NULL;
    zn_convert_member_lookup(ZN_OBJ_NULL, &thing_type, ZN_ROM_PTR(&thing_cm_obj), dest);
    EXPECT_EQ(dest[1], ZN_OBJ_FROM_PTR(&thing_type));
    dest[0] = dest[1] = ZN_OBJ_NULL;
    // self is the list class here while the lookup class is thing_type; the bound word is list, so
    // self wins when it is a class.
    zn_convert_member_lookup(ZN_OBJ_FROM_PTR(&zn_type_list), &thing_type, ZN_ROM_PTR(&thing_cm_obj), dest);
    EXPECT_EQ(dest[1], ZN_OBJ_FROM_PTR(&zn_type_list));
    // A property fetched without an instance, or found in a user class, is the property itself.
    dest[0] = dest[1] = ZN_OBJ_NULL;
    zn_convert_member_lookup(ZN_OBJ_NULL, &thing_type, ZN_ROM_PTR(&thing_prop_obj), dest);
    EXPECT_EQ(dest[0], ZN_ROM_PTR(&thing_prop_obj));
    dest[0] = dest[1] = ZN_OBJ_NULL;
    // The flag on the lookup class decides: the same property and the same t would call the getter
    // if found in thing_type.
    zn_convert_member_lookup(t, &user_type, ZN_ROM_PTR(&thing_prop_obj), dest);
    EXPECT_EQ(dest[0], ZN_ROM_PTR(&thing_prop_obj));
}

TEST_F(RuntimeAttrs, NativeMethodFromItsClassChecksSelf) {
    // list.append fetched from the class.
    outcome r = load_attr(ZN_OBJ_FROM_PTR(&zn_type_list), ZN_QSTR_append);
    ASSERT_EQ(r.exc, ZN_OBJ_NULL) << exc_text(r);
    // When fetched from the class, append gets the list as an explicit first argument; the tuple
    // in its place must be refused before append touches it.
    zn_obj_t args[2] = {zn_const_empty_tuple, I(1)};
    EXPECT_EQ(exc_text(call(r.value, 2, 0, args)), "TypeError: self must be of type list, not tuple");
    // The second call reuses the checked function with a real list, and the list's new content
    // shows that the call was passed on.
    args[0] = zn_obj_new_list(0, nullptr);
    EXPECT_EQ(call(r.value, 2, 0, args).exc, ZN_OBJ_NULL);
    EXPECT_EQ(print_as(args[0]), "[1]");
}

TEST_F(RuntimeAttrs, StoresGoThroughPropertiesOrFail) {
    zn_obj_t t = new_thing();
    thing_t *obj = static_cast<thing_t *>(ZN_OBJ_TO_PTR(t));
    EXPECT_EQ(store_attr(t, q("prop"), I(5)).exc, ZN_OBJ_NULL);
    EXPECT_EQ(obj->stored, I(5));
    // A null value reaches the deleter, and the next line recognises its text by the interned
    // word.
    EXPECT_EQ(store_attr(t, q("prop"), ZN_OBJ_NULL).exc, ZN_OBJ_NULL);
    EXPECT_EQ(obj->stored, S("deleted"));
    // Stores honour properties without the accessors flag too.
    zn_obj_t p = new_thing(&plain_thing_type);
    EXPECT_EQ(store_attr(p, q("prop"), I(6)).exc, ZN_OBJ_NULL);
    EXPECT_EQ(static_cast<thing_t *>(ZN_OBJ_TO_PTR(p))->stored, I(6));
    // A None setter and a None deleter give the same message, so deleting is reported as a failed
    // set as well.
    EXPECT_EQ(exc_text(store_attr(t, q("ro"), I(1))), "AttributeError: can't set attribute 'ro'");
    EXPECT_EQ(exc_text(store_attr(t, q("ro"), ZN_OBJ_NULL)), "AttributeError: can't set attribute 'ro'");
    // A plain value in the class table cannot be replaced through an instance, because a Thing has
    // no attribute dict of its own.
    EXPECT_EQ(exc_text(store_attr(t, q("const"), I(1))), "AttributeError: can't set attribute 'const'");
    // A small int has nowhere to keep attributes; the error names the attribute even though it
    // never existed.
    EXPECT_EQ(exc_text(store_attr(I(3), q("x"), I(1))), "AttributeError: can't set attribute 'x'");
}

// An attr slot that raises, for the protected lookup.
const zn_obj_type_t *g_raise_type;
// Leaves by the jump without writing dest, so whatever dest holds afterwards is the work of the
// protected lookup.
void raising_attr(zn_obj_t self, qstr attr, zn_obj_t *dest) {
    zn_raise_msg(g_raise_type, nullptr);
}
constinit zn_obj_type_t raising_type = zn_type_detail::make(ZN_QSTR_object, 0, ZN_TYPE_SLOT_PAIR_(attr, raising_attr));

TEST_F(RuntimeAttrs, ProtectedLookup) {
    thing_t *o = zn_obj_malloc<thing_t>(&raising_type);
    zn_obj_t obj = ZN_OBJ_FROM_PTR(o);
    // These are static because the lambda must stay free of captures to convert to the function
    // pointer run expects.
    static zn_obj_t s_obj;
    static bool s_all;
    static zn_obj_t s_dest[2];
    s_obj = obj;
    auto protected_load = [](void *) {
        // Both words start as 1, so a null found after the call proves that the lookup cleared
        // them.
        s_dest[0] = s_dest[1] = I(1);
        zn_load_method_protected(s_obj, ZN_QSTR_args, s_dest, s_all);
        return zn_const_none;
    };
    g_raise_type = &zn_type_AttributeError;
    // With the flag false, an AttributeError counts as not found, while the ValueError below must
    // still reach the outer handler.
    s_all = false;
    EXPECT_EQ(run(protected_load, nullptr).exc, ZN_OBJ_NULL);
    EXPECT_EQ(s_dest[0], ZN_OBJ_NULL);
    g_raise_type = &zn_type_ValueError;
    outcome r = run(protected_load, nullptr);
    ASSERT_NE(r.exc, ZN_OBJ_NULL);
    EXPECT_EQ(zn_obj_get_type(r.exc), &zn_type_ValueError);
    // With the flag true, the same ValueError is swallowed too and ends as a null dest[0].
    s_all = true;
    EXPECT_EQ(run(protected_load, nullptr).exc, ZN_OBJ_NULL);
    EXPECT_EQ(s_dest[0], ZN_OBJ_NULL);
}

TEST_F(RuntimeAttrs, BoundMethods) {
    zn_obj_t t = new_thing();
    // One method is built directly and one by attribute lookup. They are different objects with
    // the same function and self, so they must be equal and hash alike; m3 differs only in its
    // self and must not be equal.
    zn_obj_t m1 = zn_obj_new_bound_meth(ZN_ROM_PTR(&thing_meth_obj), t);
    zn_obj_t m2 = zn_load_attr(t, q("meth"));
    EXPECT_NE(m1, m2);
    EXPECT_TRUE(zn_obj_equal(m1, m2));
    EXPECT_EQ(unop(ZN_UNARY_OP_HASH, m1).value, unop(ZN_UNARY_OP_HASH, m2).value);
    zn_obj_t m3 = zn_obj_new_bound_meth(ZN_ROM_PTR(&thing_meth_obj), new_thing());
    EXPECT_FALSE(zn_obj_equal(m1, m3));
    EXPECT_EQ(call(m1, 0, 0, nullptr).value, I(11));
    EXPECT_EQ(g_seen_self, t);
    // Too many arguments reach the function's own check, self included.
    zn_obj_t extra = I(1);
    // One explicit argument plus the prepended self makes the 2 in the message.
    EXPECT_EQ(exc_text(call(m1, 1, 0, &extra)), "TypeError: function takes 1 positional arguments but 2 were given");
}

// ---- Names ----

TEST_F(RuntimeCore, NameLookupOrder) {
    static zn_obj_t s_value;
    static qstr s_name;
    auto load_name = [](void *) { return zn_load_name(s_name); };
    auto load_global = [](void *) { return zn_load_global(s_name); };
    qstr len = ZN_QSTR_len;
    // Keeps the builtin entry for comparison, so the test does not depend on which object
    // implements len.
    zn_map_elem_t *builtin = zn_map_lookup(&zn_module_builtins.globals->map, Q(len), ZN_MAP_LOOKUP);
    ASSERT_NE(builtin, nullptr);

    // The same name is looked up as layers are added and then removed. The values 1, 2 and 3 mark
    // the override, globals and locals, so the results run builtin, 1, 2, 3, then 2, 1 and builtin
    // again.
    s_name = len;
    EXPECT_EQ(run(load_name, nullptr).value, builtin->value);

    // The override dict shadows the builtins.
    zn_obj_dict_t override = {{&zn_type_dict}, {}};
    zn_map_init(&override.map, 1);
    ZN_STATE_VM(zn_module_builtins_override_dict) = &override;
    // The lookup adds the missing key and returns its slot, whose value is filled in place.
    zn_map_lookup(&override.map, Q(len), ZN_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = I(1);
    EXPECT_EQ(run(load_name, nullptr).value, I(1));
    // Globals before the override.
    zn_store_global(len, I(2));
    EXPECT_EQ(run(load_name, nullptr).value, I(2));
    // Locals first, when they are not the globals.
    zn_obj_dict_t locals = {{&zn_type_dict}, {}};
    zn_map_init(&locals.map, 1);
    // Until now locals and globals were the same dict. From here a store by name goes to locals,
    // while the global lookup below still finds 2.
    zn_locals_set(&locals);
    zn_store_name(len, I(3));
    EXPECT_EQ(run(load_name, nullptr).value, I(3));
    EXPECT_EQ(run(load_global, nullptr).value, I(2));
    // Removes the entry from locals alone; the global 2 shows through again.
    zn_delete_name(len);
    EXPECT_EQ(run(load_name, nullptr).value, I(2));
    zn_delete_global(len);
    EXPECT_EQ(run(load_name, nullptr).value, I(1));
    // The override dict lives in this test's frame, so the state must stop pointing to it before
    // the test returns.
    ZN_STATE_VM(zn_module_builtins_override_dict) = nullptr;
    EXPECT_EQ(run(load_name, nullptr).value, builtin->value);

    s_name = qstr_from_str("no_such_name");
    EXPECT_EQ(exc_text(run(load_name, nullptr)), "NameError: name 'no_such_name' isn't defined");
    auto delete_global = [](void *) {
        zn_delete_global(s_name);
        return zn_const_none;
    };
    // Deleting a missing global is a failed dict removal, hence KeyError with the bare key as its
    // text, where a failed lookup gives NameError.
    outcome r = run(delete_global, nullptr);
    ASSERT_NE(r.exc, ZN_OBJ_NULL);
    EXPECT_EQ(zn_obj_get_type(r.exc), &zn_type_KeyError);
    EXPECT_EQ(print_as(r.exc, PRINT_STR), "no_such_name");
    (void)s_value;
}

TEST_F(RuntimeCore, InitialState) {
    // At module level locals and globals are one dict, so a store by name and a global store end
    // in the same place.
    EXPECT_EQ(zn_locals_get(), &ZN_STATE_VM(dict_main));
    EXPECT_EQ(zn_globals_get(), &ZN_STATE_VM(dict_main));
    EXPECT_EQ(zn_load_name(ZN_QSTR___name__), Q(ZN_QSTR___main__));
    EXPECT_EQ(print_as(ZN_STATE_VM(sys_mutable)[0]), "['']");
    EXPECT_EQ(ZN_STATE_VM(zn_sys_argv_obj).len, 0u);
    EXPECT_EQ(ZN_STATE_VM(zn_loaded_modules_dict).map.used, 0u);
    // Null means that no exception is waiting to be raised.
    EXPECT_EQ(ZN_STATE_THREAD(zn_pending_exception), ZN_OBJ_NULL);
    EXPECT_EQ(ZN_STATE_VM(zn_kbd_exception).base.type, &zn_type_KeyboardInterrupt);
    EXPECT_EQ(ZN_STATE_VM(zn_reload_exception).base.type, &zn_type_ReloadException);
}

// Jump callbacks: restoring the current dicts and calling a function when a raise passes by.
zn_obj_t g_callback_arg;
// Leaves its argument in a global, the one trace a callback run during a jump can show the test.
zn_obj_t record_arg(zn_obj_t a) {
    g_callback_arg = a;
    return zn_const_none;
}
ZN_DEFINE_CONST_FUN_OBJ_1(record_arg_obj, record_arg);
zn_obj_dict_t g_other_dict;

TEST_F(RuntimeCore, JumpCallbacksRestoreDictsAndCallFunctions) {
    zn_obj_dict_t *saved_globals = zn_globals_get();
    zn_obj_dict_t *saved_locals = zn_locals_get();
    g_other_dict = {{&zn_type_dict}, {}};
    zn_map_init(&g_other_dict.map, 0);
    g_callback_arg = ZN_OBJ_NULL;
    // The return type is written out because the body ends in a raise: without a return statement
    // it would be deduced as void, which does not convert to the pointer run takes.
    outcome r = run([](void *) -> zn_obj_t {
        nlr_jump_callback_node_globals_locals_t dicts;
        // The current dicts are saved in the node before they are replaced further down; saving
        // them after the switch would restore g_other_dict.
        dicts.globals = zn_globals_get();
        dicts.locals = zn_locals_get();
        // Registers a node that lives in this frame. The raise runs the callback on its way to the
        // handler in run, while the frame is still intact.
        nlr_push_jump_callback(&dicts.callback, zn_globals_locals_set_from_nlr_jump_callback);
        nlr_jump_callback_node_call_function_1_t fun;
        fun.func = ZN_ROM_PTR(&record_arg_obj);
        fun.arg = I(77);
        nlr_push_jump_callback(&fun.callback, zn_call_function_1_from_nlr_jump_callback);
        zn_globals_set(&g_other_dict);
        zn_locals_set(&g_other_dict);
        zn_raise_msg(&zn_type_ValueError, nullptr);
    }, nullptr);
    ASSERT_NE(r.exc, ZN_OBJ_NULL);
    EXPECT_EQ(zn_globals_get(), saved_globals);
    EXPECT_EQ(zn_locals_get(), saved_locals);
    EXPECT_EQ(g_callback_arg, I(77));
    // Both nodes must be off the list by now, since the frame that held them is gone and a later
    // raise would follow dangling pointers.
    EXPECT_EQ(ZN_STATE_THREAD(nlr_jump_callback_top), nullptr);
}

TEST_F(RuntimeCore, BuildClassComesFromTheOverrideWhenSet) {
    EXPECT_EQ(zn_load_build_class(), ZN_OBJ_FROM_PTR(&zn_builtin___build_class___obj));
    zn_obj_dict_t override = {{&zn_type_dict}, {}};
    zn_map_init(&override.map, 1);
    ZN_STATE_VM(zn_module_builtins_override_dict) = &override;
    // The override dict is set but still lacks the key, so the lookup falls back to the builtin;
    // the entry added next takes over.
    EXPECT_EQ(zn_load_build_class(), ZN_OBJ_FROM_PTR(&zn_builtin___build_class___obj));
    zn_map_lookup(&override.map, Q(ZN_QSTR___build_class__), ZN_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = I(5);
    EXPECT_EQ(zn_load_build_class(), I(5));
    ZN_STATE_VM(zn_module_builtins_override_dict) = nullptr;
}

// ---- Calls ----

// Records what a keyword-taking built-in function received.
size_t g_n_args;
// Holds the first 16 positional arguments; the recorder counts further ones in g_n_args but does
// not keep them.
zn_obj_t g_args[16];
std::string g_kw;
zn_obj_t recorder(size_t n_args, const zn_obj_t *args, zn_map_t *kw) {
    g_n_args = n_args;
    for (size_t i = 0; i < n_args && i < 16; i++) {
        g_args[i] = args[i];
    }
    g_kw.clear();
    // Walks the slots up to alloc and skips unfilled ones, because a map may have gaps between its
    // entries. The pairs become text such as a=3;b=4; so one string comparison checks names,
    // values and order.
    for (size_t i = 0; i < kw->alloc; i++) {
        if (zn_map_slot_is_filled(kw, i)) {
            g_kw += qstr_str(ZN_OBJ_QSTR_VALUE(kw->table[i].key));
            g_kw += "=" + print_as(kw->table[i].value) + ";";
        }
    }
    // Returning the positional count lets a test check by the result alone how many arguments
    // arrived.
    return I(static_cast<zn_int_t>(n_args));
}
ZN_DEFINE_CONST_FUN_OBJ_KW(recorder_obj, 0, recorder);
// Accepts 2 or 3 positional arguments and no keywords; it covers the range checks, while the
// fixed-count functions cover the exact ones.
const zn_obj_fun_builtin_var_t between_obj = {{&zn_type_fun_builtin_var}, ZN_OBJ_FUN_MAKE_SIG(2, 3, false),
                                              {.var = [](size_t n, const zn_obj_t *) { return I(static_cast<zn_int_t>(n)); }}};
zn_obj_t one_arg(zn_obj_t a) { return a; }
ZN_DEFINE_CONST_FUN_OBJ_1(one_arg_obj, one_arg);
zn_obj_t no_arg(void) { return I(0); }
ZN_DEFINE_CONST_FUN_OBJ_0(no_arg_obj, no_arg);
// Returns its arguments as a tuple, so their order shows in the result.
zn_obj_t three_args(zn_obj_t a, zn_obj_t b, zn_obj_t c) {
    zn_obj_t items[3] = {a, b, c};
    return zn_obj_new_tuple(3, items);
}
ZN_DEFINE_CONST_FUN_OBJ_3(three_args_obj, three_args);

TEST_F(RuntimeCore, BuiltinFunctionSignatureChecks) {
    zn_obj_t args[4] = {I(1), I(2), I(3), I(4)};
    // A keyword argument takes two words, the interned name and then the value.
    zn_obj_t kw[2] = {S("k"), I(1)};
    struct {
        const void *fun;
        size_t n_args, n_kw;
        const zn_obj_t *args;
        const char *err;
    } cases[] = {
        {&one_arg_obj, 2, 0, args, "TypeError: function takes 1 positional arguments but 2 were given"},
        {&one_arg_obj, 0, 0, args, "TypeError: function takes 1 positional arguments but 0 were given"},
        {&one_arg_obj, 0, 1, kw, "TypeError: function doesn't take keyword arguments"},
        {&no_arg_obj, 1, 0, args, "TypeError: function takes 0 positional arguments but 1 were given"},
        {&three_args_obj, 2, 0, args, "TypeError: function takes 3 positional arguments but 2 were given"},
        {&between_obj, 1, 0, args, "TypeError: function missing 1 required positional arguments"},
        {&between_obj, 4, 0, args, "TypeError: function expected at most 3 arguments, got 4"},
        {&between_obj, 2, 1, kw, "TypeError: function doesn't take keyword arguments"},
    };
    // The keyword case of one_arg also lacks its positional argument, yet the message is about
    // keywords: that check comes before the count.
    for (const auto &c : cases) {
        EXPECT_EQ(exc_text(call(ZN_ROM_PTR(c.fun), c.n_args, c.n_kw, c.args)), c.err);
    }
    EXPECT_EQ(call(ZN_ROM_PTR(&between_obj), 3, 0, args).value, I(3));
    EXPECT_EQ(call(ZN_ROM_PTR(&no_arg_obj), 0, 0, nullptr).value, I(0));
    EXPECT_EQ(print_as(call(ZN_ROM_PTR(&three_args_obj), 3, 0, args).value), "(1, 2, 3)");
    EXPECT_EQ(exc_text(call(I(5), 0, 0, nullptr)), "TypeError: 'int' object isn't callable");
}

TEST_F(RuntimeCore, KeywordArgumentsReachTheFunctionAsAMap) {
    // Positional arguments come first, then the name and value pairs, so 2 positional and 2
    // keyword arguments fill six words.
    zn_obj_t args[] = {I(1), I(2), S("a"), I(3), S("b"), I(4)};
    EXPECT_EQ(call(ZN_ROM_PTR(&recorder_obj), 2, 2, args).value, I(2));
    EXPECT_EQ(g_kw, "a=3;b=4;");
    // Method form: with self, the self word is the first positional argument.
    zn_obj_t meth[] = {ZN_ROM_PTR(&recorder_obj), S("self"), I(1), S("a"), I(3)};
    // The array holds the function, the self word, the arguments and the pairs. The count of 1
    // leaves self out, so the recorder sees 2.
    EXPECT_EQ(zn_call_method_n_kw(1, 1, meth), I(2));
    EXPECT_EQ(g_args[0], S("self"));
    EXPECT_EQ(g_kw, "a=3;");
    meth[1] = ZN_OBJ_NULL;
    // A null self word is skipped, so the same array now delivers one argument and I(1) moves to
    // the front.
    EXPECT_EQ(zn_call_method_n_kw(1, 1, meth), I(1));
    EXPECT_EQ(g_args[0], I(1));
    // self prepended on the Python stack, which is back where it was afterwards.
    uint8_t *top = ZN_STATE_THREAD(pystack_cur);
    zn_obj_t rest[] = {I(8), S("z"), I(9)};
    // The arguments lie in an array without room for self, so a block with self in front is built
    // for the call; the given count of 1 becomes 2.
    EXPECT_EQ(zn_call_method_self_n_kw(ZN_ROM_PTR(&recorder_obj), I(7), 1, 1, rest), I(2));
    EXPECT_EQ(g_args[0], I(7));
    EXPECT_EQ(g_args[1], I(8));
    EXPECT_EQ(g_kw, "z=9;");
    // A pointer that had not returned would mean each such call leaks part of the Python stack.
    EXPECT_EQ(ZN_STATE_THREAD(pystack_cur), top);
}

// A kind-1 iterator over 0..n-1 without a length.
struct counter_t {
    zn_obj_base_t base;
    // cur is the next value to hand out and n the end, which is itself not produced.
    zn_int_t cur, n;
};
// Gives the current value and moves on; null marks the end, after which further calls keep
// returning null.
zn_obj_t counter_next(zn_obj_t self_in) {
    counter_t *c = static_cast<counter_t *>(ZN_OBJ_TO_PTR(self_in));
    return c->cur < c->n ? I(c->cur++) : ZN_OBJ_NULL;
}
ZN_DEFINE_CONST_OBJ_TYPE(counter_type, ZN_QSTR_iter, ZN_TYPE_FLAG_ITER_NEXT, iternext, counter_next);
zn_obj_t new_counter(zn_int_t n) {
    counter_t *c = zn_obj_malloc<counter_t>(&counter_type);
    c->n = n;
    return ZN_OBJ_FROM_PTR(c);
}

// A mapping that is not a dict: keys() and __getitem__ (value = key's text doubled).
zn_obj_t mapping_keys(zn_obj_t self) {
    // One key is interned and the other made by zn_obj_new_str, so both ways of creating a str go
    // through the keyword expansion.
    zn_obj_t keys[2] = {S("p"), zn_obj_new_str("q", 1)};
    return zn_obj_new_list(2, keys);
}
ZN_DEFINE_CONST_FUN_OBJ_1(mapping_keys_obj, mapping_keys);
zn_obj_t mapping_getitem(zn_obj_t self, zn_obj_t key) {
    // Returns 10 for the key p and 20 for whatever else is asked, which is enough to tell the two
    // entries apart.
    return zn_obj_is_qstr(key) && ZN_OBJ_QSTR_VALUE(key) == qstr_from_str("p") ? I(10) : I(20);
}
ZN_DEFINE_CONST_FUN_OBJ_2(mapping_getitem_obj, mapping_getitem);
zn_rom_map_elem_t mapping_table[2];
// Both 2s are the size of mapping_table, whose entries the test fills before it creates an object
// of this type.
zn_obj_dict_t mapping_locals = {{&zn_type_dict}, {1, 1, 1, 2, 2, reinterpret_cast<zn_map_elem_t *>(mapping_table)}};
ZN_DEFINE_CONST_OBJ_TYPE(mapping_type, ZN_QSTR_dict, ZN_TYPE_FLAG_NONE, locals_dict, &mapping_locals);

TEST_F(RuntimeCore, StarAndDoubleStarCalls) {
    uint8_t *top = ZN_STATE_THREAD(pystack_cur);
    zn_obj_t tuple_items[] = {I(1), I(2)};
    zn_obj_t tuple = zn_obj_new_tuple(2, tuple_items);
    zn_obj_t list = zn_obj_new_list(0, nullptr);

    // f(0, *(1, 2), *[], 3, a=5): bits 1 and 2 mark the * arguments.
    zn_obj_t a1[] = {ZN_ROM_PTR(&recorder_obj), I(0), tuple, list, I(3), S("a"), I(5), I(0b0110)};
    // The low byte holds the positional count and the bits from 8 up the keyword count, here 4 and
    // 1. The last array word is the star bitmap, bit 0 for the first positional argument. The
    // tuple gives two values and the empty list none, so 0, 1, 2 and 3 arrive.
    EXPECT_EQ(zn_call_method_n_kw_var(false, 4 | (1 << 8), a1), I(4));
    EXPECT_EQ(print_as(zn_obj_new_tuple(4, g_args)), "(0, 1, 2, 3)");
    EXPECT_EQ(g_kw, "a=5;");

    // With self, and a * argument of unknown length far larger than the estimate: the block grows.
    zn_obj_t a2[] = {ZN_ROM_PTR(&recorder_obj), S("me"), new_counter(12), I(0b1)};
    // One marked argument expands to 12 values, and self makes 13. The iterator's last value, 11,
    // therefore sits at index 12.
    EXPECT_EQ(zn_call_method_n_kw_var(true, 1, a2), I(13));
    EXPECT_EQ(g_args[0], S("me"));
    EXPECT_EQ(g_args[12], I(11));
    // The grown block must be released as well, not just one of the size first estimated.
    EXPECT_EQ(ZN_STATE_THREAD(pystack_cur), top);
    // Method form whose self word is null: no self is passed.
    a2[1] = ZN_OBJ_NULL;
    // The first counter is used up by the previous call, so a new one is needed. It gives 0 and 1,
    // and without self the first argument is 0.
    a2[2] = new_counter(2);
    EXPECT_EQ(zn_call_method_n_kw_var(true, 1, a2), I(2));
    EXPECT_EQ(g_args[0], I(0));

    // f(*range(3), **{'a': 1, heap-str 'bb': 2}, c=3)
    zn_obj_t dict = zn_obj_new_dict(2);
    zn_obj_dict_store(dict, S("a"), I(1));
    zn_obj_dict_store(dict, zn_obj_new_str("bb", 2), I(2));
    zn_obj_t a3[] = {ZN_ROM_PTR(&recorder_obj), zn_obj_new_range(0, 3, 1), ZN_OBJ_NULL, dict, S("c"), I(3), I(0b1)};
    // A ** argument sits among the keyword pairs as a null name followed by the mapping. It counts
    // as one pair, so with c=3 the keyword count is 2, while the range expands to 3 positional
    // arguments.
    EXPECT_EQ(zn_call_method_n_kw_var(false, 1 | (2 << 8), a3), I(3));
    EXPECT_EQ(print_as(zn_obj_new_tuple(3, g_args)), "(0, 1, 2)");
    // The order of dict entries is not fixed here, so the test compares the total length and then
    // looks for each pair; together they rule out extra or repeated ones.
    EXPECT_EQ(g_kw.size(), std::string("a=1;bb=2;c=3;").size());
    EXPECT_NE(g_kw.find("a=1;"), std::string::npos);
    EXPECT_NE(g_kw.find("bb=2;"), std::string::npos);
    EXPECT_NE(g_kw.find("c=3;"), std::string::npos);

    // ** of a mapping that is not a dict: keys() then __getitem__ for each.
    mapping_table[0] = {Q(ZN_QSTR_keys), ZN_ROM_PTR(&mapping_keys_obj)};
    mapping_table[1] = {Q(ZN_QSTR___getitem__), ZN_ROM_PTR(&mapping_getitem_obj)};
    zn_obj_base_t *mapping = zn_obj_malloc<zn_obj_base_t>(&mapping_type);
    zn_obj_t a4[] = {ZN_ROM_PTR(&recorder_obj), ZN_OBJ_NULL, ZN_OBJ_FROM_PTR(mapping), I(0)};
    // There are no positional arguments, so the bitmap is 0 and the result is 0. The pairs follow
    // the order of the list that keys() returned, so the text can be compared whole.
    EXPECT_EQ(zn_call_method_n_kw_var(false, 0 | (1 << 8), a4), I(0));
    EXPECT_EQ(g_kw, "p=10;q=20;");
    EXPECT_EQ(ZN_STATE_THREAD(pystack_cur), top);

    // A ** key that is not a str is refused.
    zn_obj_t bad = zn_obj_new_dict(1);
    zn_obj_dict_store(bad, I(1), I(2));
    // The array is static so that the lambda can reach it without a capture; the call is expected
    // to raise and therefore runs under the handler.
    static zn_obj_t s_a5[4];
    s_a5[0] = ZN_ROM_PTR(&recorder_obj);
    s_a5[1] = ZN_OBJ_NULL;
    s_a5[2] = bad;
    s_a5[3] = I(0);
    outcome r = run([](void *) { return zn_call_method_n_kw_var(false, 1 << 8, s_a5); }, nullptr);
    ASSERT_NE(r.exc, ZN_OBJ_NULL);
    EXPECT_EQ(zn_obj_get_type(r.exc), &zn_type_TypeError);
}

// Has no return statement because the raise does not come back; the protected call must turn it
// into a null result.
zn_obj_t raising_fun(zn_obj_t a) { zn_raise_ValueError(ZN_ERROR_TEXT("negative shift count")); }
ZN_DEFINE_CONST_FUN_OBJ_1(raising_fun_obj, raising_fun);

TEST_F(RuntimeCore, ProtectedCallSwallowsTheException) {
    // Without a raise the function's own result comes through; the null in the next check is what
    // tells the caller that an exception was dropped.
    EXPECT_EQ(zn_call_function_1_protected(ZN_ROM_PTR(&one_arg_obj), I(4)), I(4));
    EXPECT_EQ(zn_call_function_1_protected(ZN_ROM_PTR(&raising_fun_obj), I(4)), ZN_OBJ_NULL);
    // The chain of handlers is empty after both the normal and the raising call. One left behind
    // would point into a finished frame, and the next raise would jump there.
    EXPECT_EQ(ZN_STATE_THREAD(nlr_top), nullptr);
}

} // namespace
