// Named tuples: classes made at run time whose instances are tuples with named fields.
#include "py/objtuple.h"
#include "py/objstr.h"
#include "py/runtime.h"

// Named-tuple classes are built at run time as a type header followed by the interned field names,
// with most behaviour borrowed from tuple. The Python-level call turns its field argument into an
// array, the base function allocates the record and copies the names, and the type function fills
// in the slots. Instances are ordinary tuples whose type pointer leads back to that record. A
// field's position in the name list is also its index in the tuple, so attribute reads and keyword
// arguments both resolve names through the same linear search.
size_t zn_obj_namedtuple_find_field(const zn_obj_namedtuple_type_t *type, qstr name) {
    for (size_t i = 0; i < type->n_fields; i++) {
        if (type->fields[i] == name) {
            return i;
        }
    }
    return static_cast<size_t>(-1);
}

void namedtuple_print(const zn_print_t *print, zn_obj_t o_in, zn_print_kind_t kind) {
    (void)kind;
    zn_obj_tuple_t *o = static_cast<zn_obj_tuple_t *>(ZN_OBJ_TO_PTR(o_in));
    zn_printf(print, "%q", static_cast<qstr>(o->base.type->name));
    // The cast relies on the type header being at the start of the named-tuple record.
    const qstr *fields = reinterpret_cast<const zn_obj_namedtuple_type_t *>(o->base.type)->fields;
    zn_obj_attrtuple_print_helper(print, fields, o);
}

void namedtuple_attr(zn_obj_t self_in, qstr attr, zn_obj_t *dest) {
    if (dest[0] == ZN_OBJ_NULL) {
        zn_obj_tuple_t *self = static_cast<zn_obj_tuple_t *>(ZN_OBJ_TO_PTR(self_in));
        size_t id = zn_obj_namedtuple_find_field(reinterpret_cast<const zn_obj_namedtuple_type_t *>(self->base.type), attr);
        if (id == static_cast<size_t>(-1)) {
            // Leaving dest untouched reports that there is no such attribute.
            return;
        }
        dest[0] = self->items[id];
    } else {
        // Stores and deletes both end here, whether or not the name is a field.
        zn_raise_AttributeError(ZN_ERROR_TEXT("can't set attribute"));
    }
}

zn_obj_t namedtuple_make_new(const zn_obj_type_t *type_in, size_t n_args, size_t n_kw, const zn_obj_t *args) {
    const zn_obj_namedtuple_type_t *type = reinterpret_cast<const zn_obj_namedtuple_type_t *>(type_in);
    size_t num_fields = type->n_fields;
    // With the total equal to the field count, and unknown or repeated keywords refused below,
    // every field ends up filled exactly once.
    if (n_args + n_kw != num_fields) {
        zn_raise_TypeError_varg(ZN_ERROR_TEXT("function takes %d positional arguments but %d were given"),
                                static_cast<int>(num_fields), static_cast<int>(n_args + n_kw));
    }
    // Positional arguments fill the first fields; keywords the rest, each at most once.
    zn_obj_tuple_t *tuple = static_cast<zn_obj_tuple_t *>(ZN_OBJ_TO_PTR(zn_obj_new_tuple(num_fields, nullptr)));
    // The storage is made as a plain tuple; only this change of type lets the attr and print slots
    // find the field names.
    tuple->base.type = type_in;
    for (size_t i = 0; i < n_args; i++) {
        tuple->items[i] = args[i];
    }
    // Keywords follow the positional arguments as name and value pairs. With one positional and
    // two keywords, i takes 1 and 3 and the loop ends at 5.
    for (size_t i = n_args; i < n_args + 2 * n_kw; i += 2) {
        qstr kw = zn_obj_str_get_qstr(args[i]);
        size_t id = zn_obj_namedtuple_find_field(type, kw);
        if (id == static_cast<size_t>(-1)) {
            zn_raise_TypeError_varg(ZN_ERROR_TEXT("unexpected keyword argument '%q'"), kw);
        }
        // A non-null item was filled earlier, by position or by keyword. This needs the new
        // tuple's items to start as null.
        if (tuple->items[id] != ZN_OBJ_NULL) {
            zn_raise_TypeError_varg(ZN_ERROR_TEXT("function got multiple values for argument '%q'"), kw);
        }
        tuple->items[id] = args[i + 1];
    }
    return ZN_OBJ_FROM_PTR(tuple);
}

zn_obj_namedtuple_type_t *zn_obj_new_namedtuple_base(size_t n_fields, zn_obj_t *fields) {
    size_t extra, total;
    // A wrapped size would give a block too small for the names written below, so overflow is
    // reported as a failed allocation.
    if (__builtin_mul_overflow(n_fields, sizeof(qstr), &extra) ||
        __builtin_add_overflow(sizeof(zn_obj_namedtuple_type_t), extra, &total)) {
        m_malloc_fail(SIZE_MAX);
    }
    zn_obj_namedtuple_type_t *o = static_cast<zn_obj_namedtuple_type_t *>(m_malloc0(total));
    memset(o, 0, total);
    o->n_fields = n_fields;
    for (size_t i = 0; i < n_fields; i++) {
        o->fields[i] = zn_obj_str_get_qstr(fields[i]);
    }
    return o;
}

// Slots of a run-time named-tuple class, in the fixed record order.
static void namedtuple_set_slot(zn_obj_type_t *t, zn_type_slot_t slot, size_t *n, zn_type_slot_value_t value) {
    t->slots[*n] = value;
    // The stored index is the position plus one: make_new goes to slots[0] with index 1, print to
    // slots[1] with index 2. Slots never set keep the zero of the cleared record.
    t->slot_index[slot] = static_cast<uint8_t>(++*n);
}

zn_obj_t zn_obj_new_namedtuple_type(qstr name, size_t n_fields, zn_obj_t *fields) {
    zn_obj_namedtuple_type_t *o = zn_obj_new_namedtuple_base(n_fields, fields);
    zn_obj_type_t *t = &o->base;
    t->base.type = &zn_type_type;
    t->flags = ZN_TYPE_FLAG_EQ_ANY_TYPE;
    t->name = static_cast<uint16_t>(name);
    size_t n = 0;
    // One value is reused for all slots; each call copies it out before the next assignment
    // replaces it.
    zn_type_slot_value_t v;
    v.make_new = namedtuple_make_new;
    namedtuple_set_slot(t, ZN_SLOT_make_new, &n, v);
    v.print = namedtuple_print;
    namedtuple_set_slot(t, ZN_SLOT_print, &n, v);
    v.unary_op = zn_obj_tuple_unary_op;
    namedtuple_set_slot(t, ZN_SLOT_unary_op, &n, v);
    v.binary_op = zn_obj_tuple_binary_op;
    namedtuple_set_slot(t, ZN_SLOT_binary_op, &n, v);
    v.attr = namedtuple_attr;
    namedtuple_set_slot(t, ZN_SLOT_attr, &n, v);
    v.subscr = zn_obj_tuple_subscr;
    namedtuple_set_slot(t, ZN_SLOT_subscr, &n, v);
    v.iter = zn_obj_tuple_getiter;
    namedtuple_set_slot(t, ZN_SLOT_iter, &n, v);
    v.parent = &zn_type_tuple;
    namedtuple_set_slot(t, ZN_SLOT_parent, &n, v);
    return ZN_OBJ_FROM_PTR(o);
}

// collections.namedtuple(name, fields): fields is a whitespace-separated str, or a tuple or list of str.
static zn_obj_t new_namedtuple_type(zn_obj_t name_in, zn_obj_t fields_in) {
    qstr name = zn_obj_str_get_qstr(name_in);
    size_t n_fields;
    zn_obj_t *fields;
    if (zn_obj_is_str(fields_in)) {
        // The split result replaces the argument, so "x y" and ["x", "y"] take the same path from
        // here on.
        fields_in = zn_obj_str_split(1, &fields_in);
    }
    zn_obj_get_array(fields_in, &n_fields, &fields);
    return zn_obj_new_namedtuple_type(name, n_fields, fields);
}
ZN_DEFINE_CONST_FUN_OBJ_2(zn_namedtuple_obj, new_namedtuple_type);
