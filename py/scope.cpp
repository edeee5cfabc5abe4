// Scopes: identifier tables, closing over and slot numbering.
#include "py/scope.h"

#include <assert.h>

// Keeps one growable identifier table per scope and turns its entries into slot numbers. Names are
// added with a provisional kind, then changed in place: assignment makes an implicit name local,
// and capture makes the inner entry free and the outer local a cell. scope_assign_slots reads
// these kinds last, including those of the parent, so both tables must be settled before it runs.
// Entry pointers point into the array and go stale when an addition to the same scope makes it
// grow.
static const uint16_t scope_simple_name_table[] = {
    [SCOPE_MODULE] = ZN_QSTR__lt_module_gt_,
    [SCOPE_CLASS] = ZN_QSTR_NULL,
    [SCOPE_LAMBDA] = ZN_QSTR__lt_lambda_gt_,
    [SCOPE_LIST_COMP] = ZN_QSTR__lt_listcomp_gt_,
    [SCOPE_DICT_COMP] = ZN_QSTR__lt_dictcomp_gt_,
    [SCOPE_SET_COMP] = ZN_QSTR__lt_setcomp_gt_,
    [SCOPE_GEN_EXPR] = ZN_QSTR__lt_genexpr_gt_,
    [SCOPE_FUNCTION] = ZN_QSTR_NULL,
};

// Capacity goes 4, 10, 16 and so on, as most growth happens a few names at a time.
#define SCOPE_ID_INFO_INITIAL (4)
#define SCOPE_ID_INFO_GROW (6)

scope_t *scope_new(scope_kind_t kind, zn_parse_node_t pn, uint16_t emit_options) {
    // Zeroed memory leaves parent and next null and all counts at 0. Until the caller links a
    // parent, the scope passes for an outermost one.
    scope_t *scope = static_cast<scope_t *>(m_malloc0(sizeof(scope_t)));
    scope->kind = kind;
    scope->pn = pn;
    scope->raw_code = zn_emit_glue_new_raw_code();
    // Function and class names are set by the compiler from the definition.
    scope->simple_name = scope_simple_name_table[kind];
    scope->emit_options = emit_options;
    scope->id_info_alloc = SCOPE_ID_INFO_INITIAL;
    scope->id_info = m_new(id_info_t, SCOPE_ID_INFO_INITIAL);
    return scope;
}

void scope_free(scope_t *scope) {
    // The table goes first, because its pointer and capacity are read from the scope itself. The
    // raw code is not released here.
    m_del(id_info_t, scope->id_info, scope->id_info_alloc);
    m_del(scope_t, scope, 1);
}

id_info_t *scope_find(scope_t *scope, qstr qst) {
    for (size_t i = 0; i < scope->id_info_len; i++) {
        if (scope->id_info[i].qst == qst) {
            return &scope->id_info[i];
        }
    }
    return nullptr;
}

// The kind argument matters only for a new name, so callers must look at the kind of the entry
// they get back.
id_info_t *scope_find_or_add_id(scope_t *scope, qstr qst, uint8_t kind) {
    id_info_t *id = scope_find(scope, qst);
    if (id != nullptr) {
        return id;
    }
    if (scope->id_info_len >= scope->id_info_alloc) {
        size_t new_alloc = scope->id_info_alloc + SCOPE_ID_INFO_GROW;
        // The capacity is stored in 16 bits. It can reach 65530; the next step would be 65536,
        // which no longer fits, so it ends in an allocation failure instead of wrapping to 0.
        if (new_alloc > UINT16_MAX) {
            m_malloc_fail(SIZE_MAX);
        }
        scope->id_info = m_renew(id_info_t, scope->id_info, scope->id_info_alloc, new_alloc);
        scope->id_info_alloc = static_cast<uint16_t>(new_alloc);
    }
    id = &scope->id_info[scope->id_info_len++];
    id->kind = kind;
    id->flags = 0;
    id->local_num = 0;
    id->qst = qst;
    return id;
}

id_info_t *scope_find_global(scope_t *scope, qstr qst) {
    // A scope without a parent is the module; called on the module, this searches its own table.
    while (scope->parent != nullptr) {
        scope = scope->parent;
    }
    return scope_find(scope, qst);
}

// Walks outward from the direct parent: scopes without the name get a free entry, a local of an
// enclosing function becomes a cell and ends the walk, as does an existing cell or free entry.
static void scope_close_over_in_parents(scope_t *scope, qstr qst) {
    assert(scope->parent != nullptr);
    // The loop stops short of the outermost scope, whose names are reached as globals and never
    // become cells.
    for (scope_t *s = scope->parent; s->parent != nullptr; s = s->parent) {
        id_info_t *id = scope_find(s, qst);
        if (id == nullptr) {
            // With x local in f, and h inside g inside f using x, g gets this free entry so that
            // it can hand the cell from f on to h.
            scope_find_or_add_id(s, qst, ID_INFO_KIND_FREE);
            continue;
        }
        if (id->kind == ID_INFO_KIND_LOCAL) {
            // Only the kind changes. A captured parameter keeps its parameter flag, which later
            // keeps it in its argument slot.
            id->kind = ID_INFO_KIND_CELL;
        }
        // A cell or free entry already carries the name outward.
        return;
    }
}

void scope_check_to_close_over(scope_t *scope, id_info_t *id) {
    if (scope->parent == nullptr) {
        return;
    }
    for (scope_t *s = scope->parent; s->parent != nullptr; s = s->parent) {
        // The nearest enclosing entry decides. If it is of a global kind, the search ends and id
        // keeps its kind.
        id_info_t *found = scope_find(s, id->qst);
        if (found == nullptr) {
            continue;
        }
        if (found->kind == ID_INFO_KIND_LOCAL || found->kind == ID_INFO_KIND_CELL || found->kind == ID_INFO_KIND_FREE) {
            id->kind = ID_INFO_KIND_FREE;
            // The scopes passed over above lack the name and get their entries here. Additions go
            // to the parents' tables only, so id stays valid.
            scope_close_over_in_parents(scope, id->qst);
        }
        return;
    }
}

id_info_t *zn_emit_common_get_id_for_modification(scope_t *scope, qstr qst) {
    // A new name starts as implicit, so it takes the same promotion as one that was read earlier.
    // Names already explicit global, local, cell or free are left as they are.
    id_info_t *id = scope_find_or_add_id(scope, qst, ID_INFO_KIND_GLOBAL_IMPLICIT);
    if (id->kind == ID_INFO_KIND_GLOBAL_IMPLICIT) {
        if (scope_kind_is_function_like(scope->kind)) {
            id->kind = ID_INFO_KIND_LOCAL;
        } else {
            id->kind = ID_INFO_KIND_GLOBAL_IMPLICIT_ASSIGNED;
        }
    }
    return id;
}

void scope_assign_slots(scope_t *scope) {
    // The star parameter goes after every other parameter except the double-star one.
    if (scope->scope_flags & 0x04 /* VARARGS */) {
        id_info_t *id_param = nullptr;
        // Going backwards, the first plain parameter met is the last one in the table, and it
        // trades places with the star parameter. For (a, *b, c, d) the order becomes a, d, c, b.
        // If the star parameter is met first, nothing moves.
        for (size_t i = scope->id_info_len; i-- > 0;) {
            id_info_t *id = &scope->id_info[i];
            if (id->flags & ID_FLAG_IS_STAR_PARAM) {
                if (id_param != nullptr) {
                    id_info_t tmp = *id;
                    *id = *id_param;
                    *id_param = tmp;
                }
                break;
            } else if (id_param == nullptr && id->flags == ID_FLAG_IS_PARAM) {
                id_param = id;
            }
        }
    }

    size_t num_locals = 0;
    bool function_like = scope_kind_is_function_like(scope->kind);
    for (size_t i = 0; i < scope->id_info_len; i++) {
        id_info_t *id = &scope->id_info[i];
        // A __class__ entry gets no slot as a local. Once an inner scope captures it, it is a cell
        // and is numbered in the next loop.
        if (scope->kind == SCOPE_CLASS && id->qst == ZN_QSTR___class__) {
            continue;
        }
        // Assignment would have made the name local and capture would have made it free, so what
        // is still implicit in a function is a global.
        if (function_like && id->kind == ID_INFO_KIND_GLOBAL_IMPLICIT) {
            id->kind = ID_INFO_KIND_GLOBAL_EXPLICIT;
        }
        // The flag is tested besides the kind because a captured parameter is a cell by now, yet
        // its value still arrives in its argument position.
        if (id->kind == ID_INFO_KIND_LOCAL || (id->flags & ID_FLAG_IS_PARAM)) {
            id->local_num = static_cast<uint16_t>(num_locals++);
        }
    }
    // Cells that are not parameters follow every local.
    for (size_t i = 0; i < scope->id_info_len; i++) {
        id_info_t *id = &scope->id_info[i];
        if (id->kind == ID_INFO_KIND_CELL && !(id->flags & ID_FLAG_IS_PARAM)) {
            id->local_num = static_cast<uint16_t>(num_locals++);
        }
    }

    // Free variables come first, in the parent's table order: they are passed as the leading
    // positional arguments of the closure.
    size_t num_free = 0;
    if (scope->parent != nullptr) {
        scope_t *parent = scope->parent;
        for (size_t i = 0; i < parent->id_info_len; i++) {
            id_info_t *pid = &parent->id_info[i];
            if (pid->kind != ID_INFO_KIND_CELL && pid->kind != ID_INFO_KIND_FREE) {
                continue;
            }
            // If the parent lists x, y, z as captured and this scope uses z and x, then x gets 0
            // and z gets 1, whatever their order here.
            for (size_t j = 0; j < scope->id_info_len; j++) {
                id_info_t *id = &scope->id_info[j];
                if (id->kind == ID_INFO_KIND_FREE && id->qst == pid->qst) {
                    id->local_num = static_cast<uint16_t>(num_free++);
                }
            }
        }
    }
    if (num_free > 0) {
        for (size_t i = 0; i < scope->id_info_len; i++) {
            id_info_t *id = &scope->id_info[i];
            if (id->kind != ID_INFO_KIND_FREE) {
                // Slots given out above started at 0 and now make room: with two free names,
                // locals 0 and 1 become 2 and 3. Global entries have no slot to move.
                if (id->kind == ID_INFO_KIND_LOCAL || id->kind == ID_INFO_KIND_CELL || (id->flags & ID_FLAG_IS_PARAM)) {
                    id->local_num = static_cast<uint16_t>(id->local_num + num_free);
                }
            }
        }
        // The closure's leading arguments count as positional ones. This adds to the stored count,
        // so the function must run only once per scope.
        scope->num_pos_args = static_cast<uint16_t>(scope->num_pos_args + num_free);
    }
    scope->num_locals = static_cast<uint16_t>(num_locals + num_free);
}
