// An intrusive pairing heap (priority queue). Nodes sit at the start of Python objects: the
// first member is the object's type. A heap is a pointer to its root node, null when empty.
// The last child's next link is its parent's address with bit 0 set; a root's next is null.
#pragma once

#include "py/obj.h"

typedef struct _zn_pairheap_t {
    zn_obj_base_t base;
    struct _zn_pairheap_t *child;
    struct _zn_pairheap_t *child_last;
    struct _zn_pairheap_t *next;
} zn_pairheap_t;

// Less-than on two nodes; with equal keys the second argument of a meld becomes the root.
typedef int (*zn_pairheap_lt_t)(zn_pairheap_t *, zn_pairheap_t *);

zn_pairheap_t *zn_pairheap_meld(zn_pairheap_lt_t lt, zn_pairheap_t *heap1, zn_pairheap_t *heap2);
zn_pairheap_t *zn_pairheap_pairing(zn_pairheap_lt_t lt, zn_pairheap_t *child);
zn_pairheap_t *zn_pairheap_delete(zn_pairheap_lt_t lt, zn_pairheap_t *heap, zn_pairheap_t *node);

static inline zn_pairheap_t *zn_pairheap_new(zn_pairheap_lt_t lt) {
    (void)lt;
    return nullptr;
}
static inline void zn_pairheap_init_node(zn_pairheap_lt_t lt, zn_pairheap_t *node) {
    (void)lt;
    node->child = nullptr;
    node->next = nullptr;
}
static inline bool zn_pairheap_is_empty(zn_pairheap_lt_t lt, zn_pairheap_t *heap) {
    (void)lt;
    return heap == nullptr;
}
static inline zn_pairheap_t *zn_pairheap_peek(zn_pairheap_lt_t lt, zn_pairheap_t *heap) {
    (void)lt;
    return heap;
}
// New nodes are melded as the first argument, so equal keys leave in first-in order.
static inline zn_pairheap_t *zn_pairheap_push(zn_pairheap_lt_t lt, zn_pairheap_t *heap, zn_pairheap_t *node) {
    zn_pairheap_init_node(lt, node);
    return zn_pairheap_meld(lt, node, heap);
}
static inline zn_pairheap_t *zn_pairheap_pop(zn_pairheap_lt_t lt, zn_pairheap_t *heap) {
    return zn_pairheap_delete(lt, heap, heap);
}
