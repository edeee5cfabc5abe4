// Pairing heap: meld, two-pass pairing and delete of any node.
#include "py/pairheap.h"

// The heap is kept as lists of first children and next siblings, and these helpers tag, test and
// strip the parent address that ends a child list. Meld joins two roots into one. Pairing reduces
// a child list to a single root by repeated melds. Delete uses pairing to turn the removed node's
// children into one subtree, which takes the node's place among its siblings, or becomes the whole
// heap when the root goes.
static inline bool is_parent_link(const zn_pairheap_t *p) {
    return (reinterpret_cast<uintptr_t>(p) & 1) != 0;
}
static inline zn_pairheap_t *parent_link(zn_pairheap_t *parent) {
    return reinterpret_cast<zn_pairheap_t *>(reinterpret_cast<uintptr_t>(parent) | 1);
}
static inline zn_pairheap_t *parent_of_link(zn_pairheap_t *link) {
    return reinterpret_cast<zn_pairheap_t *>(reinterpret_cast<uintptr_t>(link) & ~uintptr_t(1));
}

zn_pairheap_t *zn_pairheap_meld(zn_pairheap_lt_t lt, zn_pairheap_t *heap1, zn_pairheap_t *heap2) {
    if (heap1 == nullptr) {
        return heap2;
    }
    if (heap2 == nullptr) {
        return heap1;
    }
    if (lt(heap1, heap2)) {
        // heap2 becomes heap1's last child.
        if (heap1->child == nullptr) {
            heap1->child = heap2;
        } else {
            heap1->child_last->next = heap2;
        }
        heap1->child_last = heap2;
        heap2->next = parent_link(heap1);
        return heap1;
    }
    // heap1 becomes heap2's first child.
    heap1->next = heap2->child;
    heap2->child = heap1;
    // A null next here means heap2 had no children, so heap1 is also its last child and must carry
    // the link back to the parent.
    if (heap1->next == nullptr) {
        heap1->next = parent_link(heap2);
        heap2->child_last = heap1;
    }
    return heap2;
}

zn_pairheap_t *zn_pairheap_pairing(zn_pairheap_lt_t lt, zn_pairheap_t *child) {
    if (child == nullptr) {
        return nullptr;
    }
    zn_pairheap_t *heap = nullptr;
    // Children a, b, c, d, e meld as (a, b), then that with (c, d), then that with e.
    while (child != nullptr && !is_parent_link(child)) {
        zn_pairheap_t *n1 = child;
        child = child->next;
        n1->next = nullptr;
        if (child != nullptr && !is_parent_link(child)) {
            zn_pairheap_t *n2 = child;
            child = child->next;
            n2->next = nullptr;
            n1 = zn_pairheap_meld(lt, n1, n2);
        }
        heap = zn_pairheap_meld(lt, heap, n1);
    }
    heap->next = nullptr;
    return heap;
}

zn_pairheap_t *zn_pairheap_delete(zn_pairheap_lt_t lt, zn_pairheap_t *heap, zn_pairheap_t *node) {
    if (node == heap) {
        zn_pairheap_t *h = zn_pairheap_pairing(lt, heap->child);
        heap->child = nullptr;
        return h;
    }
    // The root was handled above, so a null next marks a node outside the heap. This relies on the
    // clearing at the end of this function.
    if (node->next == nullptr) {
        return heap; // not in a heap
    }
    zn_pairheap_t *link = node->next;
    while (!is_parent_link(link)) {
        link = link->next;
    }
    zn_pairheap_t *parent = parent_of_link(link);
    zn_pairheap_t *next = node->next;
    zn_pairheap_t *sub = node->child != nullptr ? zn_pairheap_pairing(lt, node->child) : nullptr;

    if (parent->child == node) {
        if (sub == nullptr) {
            // A tagged parent link must not be stored as a first child. child_last may stay stale,
            // since meld reads it only while child is set.
            parent->child = is_parent_link(next) ? nullptr : next;
        } else {
            parent->child = sub;
            sub->next = next;
            if (is_parent_link(next)) {
                parent->child_last = sub;
            }
        }
    } else {
        zn_pairheap_t *prev = parent->child;
        while (prev->next != node) {
            prev = prev->next;
        }
        // keep is the node that now stands before next: the merged children, or the previous
        // sibling when there are none.
        zn_pairheap_t *keep = sub != nullptr ? sub : prev;
        if (sub != nullptr) {
            prev->next = sub;
        }
        keep->next = next;
        if (is_parent_link(next)) {
            parent->child_last = keep;
        }
    }
    node->child = nullptr;
    node->next = nullptr;
    return heap;
}
