// Group: placement of layers, the tree walks of the refresh engine, and removed-layer areas.
#include "shared-module/displayio/Group.h"

#include "py/objlist.h"
#include "py/objtype.h"
#include "py/runtime.h"
#include "shared-module/displayio/TileGrid.h"

namespace {

// What a member is, for every walk over the members.
struct layer_ref {
    // At most one of proto, tilegrid and group is set; when all are null the object is not a
    // layer. Walks test proto first, and proto_self is valid only with it.
    const vectorio_draw_protocol_t *proto;
    void *proto_self;
    displayio_tilegrid_t *tilegrid;
    displayio_group_t *group;
};

// The stand-in of a subclass instance whose native part is not made yet is no layer.
inline bool native_ready(zn_obj_t native) {
    return native != ZN_OBJ_NULL && native != ZN_OBJ_FROM_PTR(&zn_native_base_init_wrapper_obj);
}

layer_ref classify(zn_obj_t layer) {
    layer_ref r = {nullptr, nullptr, nullptr, nullptr};
    // The draw protocol is looked up before the native types, so an object that offers it is
    // handled through the protocol alone.
    r.proto = static_cast<const vectorio_draw_protocol_t *>(zn_proto_get(ZN_QSTR_protocol_draw, layer));
    if (r.proto != nullptr) {
        r.proto_self = r.proto->draw_get_protocol_self(layer);
        return r;
    }
    // The cast also finds the native part of a subclass instance, which is why the result must
    // pass native_ready before it is used as a pointer.
    zn_obj_t native = zn_obj_cast_to_native_base(layer, &displayio_tilegrid_type);
    if (native_ready(native)) {
        r.tilegrid = static_cast<displayio_tilegrid_t *>(ZN_OBJ_TO_PTR(native));
        return r;
    }
    native = zn_obj_cast_to_native_base(layer, &displayio_group_type);
    if (native_ready(native)) {
        r.group = static_cast<displayio_group_t *>(ZN_OBJ_TO_PTR(native));
    }
    return r;
}

void members_of(displayio_group_t *self, size_t *len, zn_obj_t **items) { zn_obj_list_get(self->members, len, items); }

void check_writable(displayio_group_t *self) {
    if (self->readonly) {
        zn_raise_RuntimeError(ZN_ERROR_TEXT("Read-only"));
    }
}

void update_member_transforms(displayio_group_t *self) {
    // Outside a tree the absolute transform has no meaning for a display, so nothing is pushed
    // down. When the group is attached later, displayio_group_update_transform sends fresh values
    // to the members.
    if (!self->in_group) {
        return;
    }
    size_t len;
    zn_obj_t *items;
    members_of(self, &len, &items);
    for (size_t i = 0; i < len; i++) {
        layer_ref r = classify(items[i]);
        if (r.proto != nullptr) {
            r.proto->draw_protocol_impl->draw_update_transform(r.proto_self, &self->absolute_transform);
        } else if (r.tilegrid != nullptr) {
            displayio_tilegrid_update_transform(r.tilegrid, &self->absolute_transform);
        } else if (r.group != nullptr) {
            displayio_group_update_transform(r.group, &self->absolute_transform);
        }
    }
}

void tell_members_hidden(displayio_group_t *self, bool hidden) {
    size_t len;
    zn_obj_t *items;
    members_of(self, &len, &items);
    for (size_t i = 0; i < len; i++) {
        layer_ref r = classify(items[i]);
        if (r.proto != nullptr) {
            // Protocol layers are not told the hidden state. They are only marked dirty so that
            // their area is redrawn, and displayio_group_fill_area skips them while the group is
            // hidden.
            r.proto->draw_protocol_impl->draw_set_dirty(r.proto_self);
        } else if (r.tilegrid != nullptr) {
            displayio_tilegrid_set_hidden_by_parent(r.tilegrid, hidden);
        } else if (r.group != nullptr) {
            displayio_group_set_hidden_by_parent(r.group, hidden);
        }
    }
}

// Levels of groups below and including g (1 for a group without group members).
size_t subtree_height(displayio_group_t *g, size_t limit) {
    // The limit bounds the recursion. The caller only needs to know whether the height exceeds the
    // maximum, so counting deeper is pointless.
    if (limit == 0) {
        return 1;
    }
    size_t len;
    zn_obj_t *items;
    members_of(g, &len, &items);
    size_t best = 0;
    for (size_t i = 0; i < len; i++) {
        layer_ref r = classify(items[i]);
        if (r.group != nullptr) {
            size_t h = subtree_height(r.group, limit - 1);
            if (h > best) {
                best = h;
            }
        }
    }
    return best + 1;
}

// A group may not contain itself, directly or through its members, and the tree stays shallow
// enough for the refresh's recursive walks.
void check_nesting(displayio_group_t *self, displayio_group_t *layer) {
    // depth becomes the level at which the layer would sit: 2 when self is the root, 3 when self
    // has one parent.
    size_t depth = 1;
    for (displayio_group_t *g = self; g != nullptr; g = g->parent) {
        // The walk starts at self and follows the parent links, so it catches both a group added
        // to itself and one added beneath its own descendant.
        if (g == layer) {
            zn_raise_ValueError(ZN_ERROR_TEXT("Group cannot contain itself or its parents"));
        }
        depth++;
    }
    // The layer's own level is counted in both terms, hence the -1. A layer at level 3 with two
    // levels of groups in its subtree reaches level 3 + 2 - 1 = 4.
    if (depth + subtree_height(layer, DISPLAYIO_GROUP_MAX_DEPTH) - 1 > DISPLAYIO_GROUP_MAX_DEPTH) {
        zn_raise_ValueError(ZN_ERROR_TEXT("Groups nested too deeply"));
    }
}

// Claims a layer for this group and gives it the current transform and hidden state, but leaves
// the member list to the caller. Each rejection raises before the list is changed, so a refused
// layer never becomes a member.
void add_layer(displayio_group_t *self, zn_obj_t layer) {
    check_writable(self);
    layer_ref r = classify(layer);
    if (r.proto != nullptr) {
        // The call sets the flag and returns true if the layer was already taken, so test and
        // claim are one step.
        if (r.proto->draw_protocol_impl->draw_set_in_group(r.proto_self, true)) {
            zn_raise_ValueError(ZN_ERROR_TEXT("Layer already in a group"));
        }
        r.proto->draw_protocol_impl->draw_update_transform(r.proto_self, &self->absolute_transform);
        return;
    }
    // A member counts as hidden if this group is hidden itself or through any ancestor;
    // hidden_by_parent already sums up the ancestors.
    bool hidden = self->hidden || self->hidden_by_parent;
    if (r.tilegrid != nullptr) {
        if (r.tilegrid->in_group) {
            zn_raise_ValueError(ZN_ERROR_TEXT("Layer already in a group"));
        }
        r.tilegrid->in_group = true;
        displayio_tilegrid_update_transform(r.tilegrid, &self->absolute_transform);
        displayio_tilegrid_set_hidden_by_parent(r.tilegrid, hidden);
        return;
    }
    if (r.group != nullptr) {
        if (r.group->in_group) {
            zn_raise_ValueError(ZN_ERROR_TEXT("Layer already in a group"));
        }
        // Must run before the parent link is set, since it walks the chain above self and the
        // subtree below the layer as they stand now.
        check_nesting(self, r.group);
        r.group->in_group = true;
        r.group->parent = self;
        displayio_group_update_transform(r.group, &self->absolute_transform);
        displayio_group_set_hidden_by_parent(r.group, hidden);
        return;
    }
    zn_raise_ValueError(ZN_ERROR_TEXT("Layer must be a Group or TileGrid subclass"));
}

// Detaches the member at index and records the area it occupied, so the next refresh repaints what
// was behind it. The list entry stays for the caller to remove or overwrite, and index must be in
// range.
void remove_layer(displayio_group_t *self, size_t index) {
    check_writable(self);
    size_t len;
    zn_obj_t *items;
    members_of(self, &len, &items);
    layer_ref r = classify(items[index]);
    displayio_area_t area;
    bool have_area = false;
    if (r.proto != nullptr) {
        // The area has to be read before the null transform is passed on, because that call tells
        // the layer it has left the tree. The other two branches keep the same order.
        have_area = r.proto->draw_protocol_impl->draw_get_dirty_area(r.proto_self, &area);
        r.proto->draw_protocol_impl->draw_update_transform(r.proto_self, nullptr);
        r.proto->draw_protocol_impl->draw_set_in_group(r.proto_self, false);
    } else if (r.tilegrid != nullptr) {
        r.tilegrid->in_group = false;
        have_area = displayio_tilegrid_get_previous_area(r.tilegrid, &area);
        displayio_tilegrid_update_transform(r.tilegrid, nullptr);
    } else if (r.group != nullptr) {
        r.group->in_group = false;
        r.group->parent = nullptr;
        have_area = displayio_group_get_previous_area(r.group, &area);
        displayio_group_update_transform(r.group, nullptr);
    }
    if (have_area) {
        // item_removed says whether dirty_area holds a pending area. Further removals before the
        // next refresh widen it to the union; the first one overwrites whatever an earlier refresh
        // left there.
        if (self->item_removed) {
            displayio_area_union(&self->dirty_area, &area, &self->dirty_area);
        } else {
            displayio_area_copy(&area, &self->dirty_area);
        }
        self->item_removed = true;
    }
}

// Builds a linked list by putting new areas in front of tail and returning the new head. The nodes
// are stored inside the groups and layers, so nothing is allocated and the list is usable only
// until those nodes are reused.
displayio_area_t *collect_refresh_areas(displayio_group_t *self, displayio_area_t *tail) {
    if (self->item_removed) {
        self->dirty_area.next = tail;
        tail = &self->dirty_area;
    }
    size_t len;
    zn_obj_t *items;
    members_of(self, &len, &items);
    // Members are visited from last to first, so with each area put in front, those of earlier
    // members end up nearer the head.
    for (size_t i = len; i-- > 0;) {
        layer_ref r = classify(items[i]);
        if (r.proto != nullptr) {
            tail = r.proto->draw_protocol_impl->draw_get_refresh_areas(r.proto_self, tail);
        } else if (r.tilegrid != nullptr) {
            // A tile grid that is hidden and was already drawn as hidden has nothing to erase. The
            // group's own hidden flag is not tested here, since members that have just been hidden
            // must still report the area to clear.
            if (!displayio_tilegrid_get_rendered_hidden(r.tilegrid)) {
                tail = displayio_tilegrid_get_refresh_areas(r.tilegrid, tail);
            }
        } else if (r.group != nullptr) {
            tail = collect_refresh_areas(r.group, tail);
        }
    }
    return tail;
}

// Edges may coincide, so an area contains itself and any equal area.
inline bool contains(const displayio_area_t *outer, const displayio_area_t *inner) {
    return inner->x1 >= outer->x1 && inner->y1 >= outer->y1 && inner->x2 <= outer->x2 && inner->y2 <= outer->y2;
}

// Drops areas that lie inside another one of the same collection (the first of equal ones stays).
displayio_area_t *prune(displayio_area_t *head, const displayio_area_t *tail) {
    // link addresses the pointer that leads to a, whether head or a next field, so removing the
    // first node needs no special case.
    const displayio_area_t **link = const_cast<const displayio_area_t **>(&head);
    const displayio_area_t *a = head;
    while (a != tail) {
        bool a_removed = false;
        const displayio_area_t **blink = const_cast<const displayio_area_t **>(&const_cast<displayio_area_t *>(a)->next);
        // Both loops stop at tail, so areas the caller already had in the list are neither
        // compared nor removed.
        while (*blink != tail) {
            const displayio_area_t *b = *blink;
            // Testing this direction first is what keeps the earlier of two equal areas. blink
            // stays put after a removal because it already leads to the following node.
            if (contains(a, b)) {
                *blink = b->next;
            } else if (contains(b, a)) {
                *link = a->next;
                // Nothing more needs comparing with a: the larger b is still in the list and gets
                // its own turn.
                a_removed = true;
                break;
            } else {
                blink = const_cast<const displayio_area_t **>(&const_cast<displayio_area_t *>(b)->next);
            }
        }
        if (!a_removed) {
            // After a removal link must not advance, because it already points at the node after
            // a.
            link = const_cast<const displayio_area_t **>(&const_cast<displayio_area_t *>(a)->next);
        }
        a = *link;
    }
    return head;
}

} // namespace

void common_hal_displayio_group_construct(displayio_group_t *self, uint32_t scale, int16_t x, int16_t y) {
    self->members = zn_obj_new_list(0, nullptr);
    // With zero steps the transform is inert: moving or scaling a group before it is attached
    // leaves the position at 0, and the real values arrive with displayio_group_update_transform.
    self->absolute_transform = {};
    self->dirty_area = {0, 0, 0, 0, nullptr};
    self->parent = nullptr;
    self->x = x;
    self->y = y;
    self->scale = static_cast<uint16_t>(scale);
    self->item_removed = false;
    self->in_group = false;
    self->hidden = false;
    self->hidden_by_parent = false;
    self->readonly = false;
}

// Derives this group's absolute transform from its parent's and passes it down the tree. A null
// parent marks the group as detached; its old transform is kept and the members are not updated.
void displayio_group_update_transform(displayio_group_t *self, const displayio_buffer_transform_t *p) {
    self->in_group = p != nullptr;
    if (p != nullptr) {
        displayio_buffer_transform_t *a = &self->absolute_transform;
        // The offset is measured in the parent's units. With parent x = 10, dx = 2 and own x = 5,
        // the origin lands at 20. Under a transposed parent the group's y moves it along the
        // display's x.
        a->x = static_cast<uint16_t>(p->x + p->dx * (p->transpose_xy ? self->y : self->x));
        a->y = static_cast<uint16_t>(p->y + p->dy * (p->transpose_xy ? self->x : self->y));
        // dx and dy carry the direction as well as the scale, so a mirrored axis stays negative.
        // The product of all scales down the tree has to fit int8_t.
        a->dx = static_cast<int8_t>(p->dx * self->scale);
        a->dy = static_cast<int8_t>(p->dy * self->scale);
        a->scale = static_cast<uint8_t>(p->scale * self->scale);
        a->transpose_xy = p->transpose_xy;
        a->mirror_x = p->mirror_x;
        a->mirror_y = p->mirror_y;
    }
    update_member_transforms(self);
}

// Moves the group's origin by delta of its own units along its x (along_x) or y axis.
static void move_origin(displayio_group_t *self, int32_t delta, bool along_x) {
    displayio_buffer_transform_t *a = &self->absolute_transform;
    // Without transposition x moves along the display's x; with it the axes trade places.
    bool on_display_x = along_x != a->transpose_xy;
    int32_t scale = static_cast<int32_t>(self->scale);
    if (on_display_x) {
        // dx includes the group's own scale, but the origin moves in parent units, so that scale
        // is divided out. With dx 6 and own scale 3, a move of 4 adds 2 * 4 = 8.
        a->x = static_cast<uint16_t>(a->x + (a->dx / scale) * delta);
    } else {
        a->y = static_cast<uint16_t>(a->y + (a->dy / scale) * delta);
    }
}

void common_hal_displayio_group_set_x(displayio_group_t *self, int16_t x) {
    // Comes before the read-only check, so storing the current value again is accepted on a
    // read-only group. The other setters follow the same order.
    if (self->x == x) {
        return;
    }
    check_writable(self);
    // Must run while self->x still holds the old value, because the move is applied as a
    // difference.
    move_origin(self, x - self->x, true);
    self->x = x;
    update_member_transforms(self);
}

void common_hal_displayio_group_set_y(displayio_group_t *self, int16_t y) {
    if (self->y == y) {
        return;
    }
    check_writable(self);
    move_origin(self, y - self->y, false);
    self->y = y;
    update_member_transforms(self);
}

void common_hal_displayio_group_set_scale(displayio_group_t *self, uint32_t scale) {
    if (self->scale == scale) {
        return;
    }
    check_writable(self);
    displayio_buffer_transform_t *a = &self->absolute_transform;
    int32_t old = self->scale;
    // Dividing by the old scale recovers the parent's step exactly, since dx was built as a
    // multiple of it: -6 at scale 3 becomes -8 at scale 4. The group's origin does not depend on
    // its own scale and stays put.
    a->dx = static_cast<int8_t>(static_cast<int32_t>(scale) * (a->dx / old));
    a->dy = static_cast<int8_t>(static_cast<int32_t>(scale) * (a->dy / old));
    a->scale = static_cast<uint8_t>(scale * static_cast<uint32_t>(a->scale / old));
    self->scale = static_cast<uint16_t>(scale);
    update_member_transforms(self);
}

void common_hal_displayio_group_set_hidden(displayio_group_t *self, bool hidden) {
    if (self->hidden == hidden) {
        return;
    }
    check_writable(self);
    self->hidden = hidden;
    // The members are already hidden through an ancestor, so their state does not change; the new
    // flag takes effect when the ancestor is shown again.
    if (self->hidden_by_parent) {
        return;
    }
    tell_members_hidden(self, hidden);
}

void displayio_group_set_hidden_by_parent(displayio_group_t *self, bool hidden) {
    if (self->hidden_by_parent == hidden) {
        return;
    }
    self->hidden_by_parent = hidden;
    // The mirror case of set_hidden: the group's own flag already hides the members, whatever the
    // parent does.
    if (self->hidden) {
        return;
    }
    tell_members_hidden(self, hidden);
}

int16_t common_hal_displayio_group_get_x(displayio_group_t *self) { return self->x; }
int16_t common_hal_displayio_group_get_y(displayio_group_t *self) { return self->y; }
uint32_t common_hal_displayio_group_get_scale(displayio_group_t *self) { return self->scale; }
bool common_hal_displayio_group_get_hidden(displayio_group_t *self) { return self->hidden; }

void common_hal_displayio_group_insert(displayio_group_t *self, size_t index, zn_obj_t layer) {
    // Validates and claims the layer first, so a rejected one leaves the list unchanged.
    add_layer(self, layer);
    zn_obj_list_insert(self->members, index, layer);
}

zn_obj_t common_hal_displayio_group_pop(displayio_group_t *self, size_t index) {
    // Has to come before the list pop, because it looks the layer up by its index.
    remove_layer(self, index);
    return zn_obj_list_pop(self->members, index);
}

void common_hal_displayio_group_set(displayio_group_t *self, size_t index, zn_obj_t layer) {
    // The new layer is claimed before the old one is released, so if it is refused the old one
    // stays in place. Storing the layer that is already at this index is refused as already in a
    // group.
    add_layer(self, layer);
    remove_layer(self, index);
    zn_obj_list_store(self->members, ZN_OBJ_NEW_SMALL_INT(static_cast<zn_int_t>(index)), layer);
}

zn_int_t common_hal_displayio_group_index(displayio_group_t *self, zn_obj_t layer) {
    size_t len;
    zn_obj_t *items;
    members_of(self, &len, &items);
    for (size_t i = 0; i < len; i++) {
        // Uses object equality rather than comparing pointers, and the first match wins.
        if (zn_obj_equal(items[i], layer)) {
            return static_cast<zn_int_t>(i);
        }
    }
    return -1;
}

zn_obj_t common_hal_displayio_group_get(displayio_group_t *self, size_t index) {
    size_t len;
    zn_obj_t *items;
    members_of(self, &len, &items);
    // There is no bounds check here; index must be below the group's length.
    return items[index];
}

size_t common_hal_displayio_group_get_len(displayio_group_t *self) {
    size_t len;
    zn_obj_t *items;
    members_of(self, &len, &items);
    return len;
}

// Draws the members into buffer from top to bottom, the last member being the topmost. The shared
// mask passes from layer to layer, and the walk ends as soon as one reports the area fully
// covered. Returns false if something may still show through.
bool displayio_group_fill_area(displayio_group_t *self, const _displayio_colorspace_t *colorspace,
                               const displayio_area_t *area, uint32_t *mask, uint32_t *buffer) {
    // Testing only the group's own flag is enough in a walk from the root, because a hidden
    // ancestor stops the walk before it gets here.
    if (self->hidden) {
        return false;
    }
    size_t len;
    zn_obj_t *items;
    members_of(self, &len, &items);
    for (size_t i = len; i-- > 0;) {
        layer_ref r = classify(items[i]);
        bool covered = false;
        if (r.proto != nullptr) {
            covered = r.proto->draw_protocol_impl->draw_fill_area(r.proto_self, colorspace, area, mask, buffer);
        } else if (r.tilegrid != nullptr) {
            covered = displayio_tilegrid_fill_area(r.tilegrid, colorspace, area, mask, buffer);
        } else if (r.group != nullptr) {
            covered = displayio_group_fill_area(r.group, colorspace, area, mask, buffer);
        }
        if (covered) {
            return true;
        }
    }
    return false;
}

displayio_area_t *displayio_group_get_refresh_areas(displayio_group_t *self, displayio_area_t *tail) {
    displayio_area_t *head = collect_refresh_areas(self, tail);
    // Pruning runs once on the complete collection, so areas from different subgroups are compared
    // with each other too. The original tail marks where the new areas end.
    return prune(head, tail);
}

void displayio_group_finish_refresh(displayio_group_t *self) {
    // Releases dirty_area for the next removal. This must wait until the refresh is done, as the
    // area list links to that very node.
    self->item_removed = false;
    size_t len;
    zn_obj_t *items;
    members_of(self, &len, &items);
    for (size_t i = len; i-- > 0;) {
        layer_ref r = classify(items[i]);
        if (r.proto != nullptr) {
            r.proto->draw_protocol_impl->draw_finish_refresh(r.proto_self);
        } else if (r.tilegrid != nullptr) {
            displayio_tilegrid_finish_refresh(r.tilegrid);
        } else if (r.group != nullptr) {
            displayio_group_finish_refresh(r.group);
        }
    }
}

// Gathers the union of the areas that tile grids and nested groups report from the last refresh,
// for use when this group is removed from its parent. out is written only if some area was found,
// which is what the result tells.
bool displayio_group_get_previous_area(displayio_group_t *self, displayio_area_t *out) {
    bool first = true;
    size_t len;
    zn_obj_t *items;
    members_of(self, &len, &items);
    for (size_t i = 0; i < len; i++) {
        layer_ref r = classify(items[i]);
        displayio_area_t area;
        bool have = false;
        if (r.tilegrid != nullptr) {
            have = displayio_tilegrid_get_previous_area(r.tilegrid, &area);
        } else if (r.group != nullptr) {
            have = displayio_group_get_previous_area(r.group, &area);
        }
        if (have) {
            if (first) {
                displayio_area_copy(&area, out);
            } else {
                displayio_area_union(out, &area, out);
            }
            first = false;
        }
    }
    // A layer taken out since the last refresh may still be on the screen though it is no longer a
    // member, so its pending area is included.
    if (self->item_removed) {
        if (first) {
            displayio_area_copy(&self->dirty_area, out);
        } else {
            displayio_area_union(out, &self->dirty_area, out);
        }
        first = false;
    }
    return !first;
}

// Takes the group out of its parent through the normal pop, so the vacated area is recorded for
// repainting. Does nothing for a group without a parent.
void displayio_group_leave_parent(displayio_group_t *self) {
    displayio_group_t *parent = self->parent;
    if (parent == nullptr) {
        return;
    }
    zn_int_t i = common_hal_displayio_group_index(parent, ZN_OBJ_FROM_PTR(self));
    if (i >= 0) {
        bool readonly = parent->readonly;
        // The pop would raise on a read-only parent, so the flag is lifted for this one call and
        // then restored.
        parent->readonly = false;
        common_hal_displayio_group_pop(parent, static_cast<size_t>(i));
        parent->readonly = readonly;
    }
    // After a pop these are already cleared; they matter when the parent's list did not contain
    // the group.
    self->parent = nullptr;
    self->in_group = false;
}
