// UTF-8 helpers and character classes, the byte ring buffer and the pairing heap.
#include <gtest/gtest.h>

#include <algorithm>
#include <ctype.h>
#include <random>
#include <vector>

#include "core_fakes.h"
#include "py/misc.h"
#include "py/pairheap.h"
#include "py/ringbuf.h"
#include "py/state.h"

namespace {

// String literals are char arrays, which may be signed, while the UTF-8 helpers take byte
// pointers. The terminating zero stays in place, and the walk below uses it as its end marker.
const byte *B(const char *s) {
    return reinterpret_cast<const byte *>(s);
}

TEST(Unicode, ClassesMatchTheCLibraryForAscii) {
    // The C functions are only asked about 0 to 127, so the result does not hang on bytes above
    // ASCII. They may return any nonzero value for true, hence the comparison with 0 before
    // matching it to the helper's result.
    for (unichar c = 0; c < 128; c++) {
        int i = static_cast<int>(c);
        EXPECT_EQ(unichar_isspace(c), isspace(i) != 0) << c;
        EXPECT_EQ(unichar_isdigit(c), isdigit(i) != 0) << c;
        EXPECT_EQ(unichar_isxdigit(c), isxdigit(i) != 0) << c;
        EXPECT_EQ(unichar_isalpha(c), isalpha(i) != 0) << c;
        EXPECT_EQ(unichar_isupper(c), isupper(i) != 0) << c;
        EXPECT_EQ(unichar_islower(c), islower(i) != 0) << c;
        EXPECT_EQ(unichar_isalnum(c), isalnum(i) != 0) << c;
        EXPECT_EQ(unichar_isident(c), isalnum(i) != 0 || c == '_') << c;
        // Printable includes the whitespace controls 0x09-0x0D.
        EXPECT_EQ(unichar_isprint(c), isprint(i) != 0 || (c >= 0x09 && c <= 0x0D)) << c;
        EXPECT_EQ(unichar_tolower(c), static_cast<unichar>(tolower(i))) << c;
        EXPECT_EQ(unichar_toupper(c), static_cast<unichar>(toupper(i))) << c;
        // The digit value is requested only for hex digits. strtol in base 16 gives the reference,
        // so 'b' and 'B' both expect 11.
        if (isxdigit(i)) {
            EXPECT_EQ(unichar_xdigit_value(c), static_cast<zn_uint_t>(strtol(std::string(1, char(c)).c_str(), nullptr, 16)));
        }
    }
    // Outside ASCII these code points belong to none of the classes tested here and have no case
    // mapping: 0xC9 stays 0xC9 rather than becoming 0xE9.
    for (unichar c : {0xC9u, 0xE9u, 0x3B1u, 0x20ACu, 0x10FFFFu}) {
        EXPECT_FALSE(unichar_isalpha(c) || unichar_isspace(c) || unichar_isdigit(c) || unichar_isupper(c) ||
                     unichar_islower(c) || unichar_isident(c));
        EXPECT_EQ(unichar_tolower(c), c);
        EXPECT_EQ(unichar_toupper(c), c);
    }
}

TEST(Unicode, WalkingUtf8) {
    // The literal is split because a hex escape takes as many hex digits as follow, and 'a' is
    // one. The length argument counts bytes: three bytes here make two characters.
    EXPECT_EQ(utf8_charlen(B("\xC3\xA9" "a"), 3), 2u);
    // Worked through: E2 gives 2, 82 gives 0x02 and AC gives 0x2C, so (2 << 12) | (0x02 << 6) |
    // 0x2C is 0x20AC.
    EXPECT_EQ(utf8_get_char(B("\xE2\x82\xAC")), 0x20ACu);
    EXPECT_EQ(utf8_get_char(B("\xC3\xA9")), 0xE9u);
    EXPECT_EQ(utf8_get_char(B("\xF0\x9F\x98\x80")), 0x1F600u);
    EXPECT_EQ(utf8_get_char(B("A")), 0x41u);
    // Characters of one, two, three, four and one bytes start at offsets 0, 1, 3, 6 and 10. The
    // index checks below rely on these: offset 3 is character 2 and offset 10 is character 4.
    const byte *s = B("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z");
    const byte *p = s;
    std::vector<unichar> chars;
    while (*p) {
        chars.push_back(utf8_get_char(p));
        p = utf8_next_char(p);
    }
    EXPECT_EQ(chars, (std::vector<unichar>{'a', 0xE9, 0x20AC, 0x1F600, 'z'}));
    EXPECT_EQ(utf8_ptr_to_index(s, s + 3), 2u);
    EXPECT_EQ(utf8_ptr_to_index(s, s + 10), 4u);
    EXPECT_EQ(utf8_ptr_to_index(s, s), 0u);
}

TEST(Unicode, EncodingCheck) {
    // The length is passed separately, so a sequence cut short, such as E2 82 with length 2, must
    // fail at the end of the data. E2 41 AC has enough bytes but fails because 41 is not a
    // continuation byte.
    struct {
        const char *bytes;
        size_t len;
        bool utf8_ok, ascii_ok;
    } cases[] = {
        {"plain", 5, true, true},
        {"\xC3\xA9", 2, true, false},
        {"\xC3", 1, false, false},
        {"\x80", 1, false, false},
        {"\xF8\x80\x80\x80", 4, false, false},
        {"\xE2\x82", 2, false, false},
        {"\xE2\x82\xAC", 3, true, false},
        {"\xE2\x41\xAC", 3, false, false},
        {"\xF0\x9F\x98\x80", 4, true, false},
        {"\xC0\x80", 2, true, false}, // overlong forms are not rejected
        {"\xED\xA0\x80", 3, true, false}, // nor surrogates
        {"", 0, true, true},
    };
    for (auto &c : cases) {
        EXPECT_EQ(unicode_encoding_check(0, B(c.bytes), c.len), c.utf8_ok) << c.len;
        EXPECT_EQ(unicode_encoding_check(1, B(c.bytes), c.len), c.ascii_ok) << c.len;
    }
}

class WithHeap : public ::testing::Test {
protected:
    alignas(16) static inline uint8_t heap_mem[4096];
    void SetUp() override {
        // The state is cleared before gc_init, so that the clear cannot wipe anything gc_init
        // records there.
        memset(&zn_state_ctx, 0, sizeof(zn_state_ctx));
        gc_init(heap_mem, heap_mem + sizeof(heap_mem));
    }
    void TearDown() override { gc_deinit(); }
};

TEST_F(WithHeap, RingBufferWrapsAndKeepsOrder) {
    ringbuf_t r;
    // All four slots are usable: the fifth put is refused, with no slot kept free to tell full
    // from empty.
    ASSERT_TRUE(ringbuf_alloc(&r, 4));
    EXPECT_TRUE(gc_ptr_on_heap(r.buf));
    EXPECT_EQ(ringbuf_get(&r), -1);
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(ringbuf_put(&r, static_cast<uint8_t>(10 + i)), 0);
    }
    EXPECT_EQ(ringbuf_put(&r, 99), -1) << "full at size";
    EXPECT_EQ(ringbuf_num_filled(&r), 4u);
    EXPECT_EQ(ringbuf_get(&r), 10);
    EXPECT_EQ(ringbuf_get(&r), 11);
    EXPECT_EQ(ringbuf_put(&r, 14), 0);
    EXPECT_EQ(ringbuf_put(&r, 15), 0);
    // Six puts have succeeded and the refused 99 did not move the index, so it stands at 6 mod 4 =
    // 2.
    EXPECT_EQ(r.next_write, 2u) << "wrapped around";
    EXPECT_EQ(ringbuf_put(&r, 16), -1);
    uint8_t out[8];
    // Asking for more than is stored returns the number of bytes copied, here 4 of 8, in order
    // across the wrap.
    EXPECT_EQ(ringbuf_get_n(&r, out, sizeof(out)), 4u);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 4), (std::vector<uint8_t>{12, 13, 14, 15}));
    EXPECT_EQ(ringbuf_num_filled(&r), 0u);
    const uint8_t in[6] = {1, 2, 3, 4, 5, 6};
    EXPECT_EQ(ringbuf_put_n(&r, in, 6), 4u) << "stops when full";
    EXPECT_EQ(ringbuf_get_n(&r, out, 2), 2u);
    EXPECT_EQ(out[0], 1);
    EXPECT_EQ(out[1], 2);
    // A long run of mixed puts and gets against a model.
    std::vector<uint8_t> model(out, out); // empty
    // The model starts with the two bytes left over from the partial read above, so buffer and
    // model agree before the random run.
    model = {3, 4};
    std::mt19937 rng(7);
    for (int i = 0; i < 2000; i++) {
        if (rng() % 2) {
            uint8_t v = static_cast<uint8_t>(rng());
            int ok = ringbuf_put(&r, v);
            EXPECT_EQ(ok == 0, model.size() < 4);
            if (ok == 0) {
                model.push_back(v);
            }
        } else {
            int v = ringbuf_get(&r);
            if (model.empty()) {
                EXPECT_EQ(v, -1);
            } else {
                EXPECT_EQ(v, model.front());
                model.erase(model.begin());
            }
        }
        // This is an assert so that the run stops at the first mismatch; after one, the later
        // comparisons would mean nothing.
        ASSERT_EQ(ringbuf_num_filled(&r), model.size());
    }
}

// ---- Pairing heap ----

struct node_t {
    // Must stay the first member: the casts between zn_pairheap_t and node_t pointers need both to
    // have the same address.
    zn_pairheap_t ph;
    int key;
    int seq;
};
// Strict comparison on the key alone. Equal keys give 0 both ways, so their order comes from the
// heap and not from seq.
int lt(zn_pairheap_t *a, zn_pairheap_t *b) {
    return reinterpret_cast<node_t *>(a)->key < reinterpret_cast<node_t *>(b)->key;
}

TEST(PairHeap, PopsInKeyOrderAndEqualKeysFirstIn) {
    // Sized once up front, because the heap links point into these elements and a reallocation
    // would leave them dangling.
    std::vector<node_t> nodes(200);
    std::mt19937 rng(42);
    zn_pairheap_t *heap = zn_pairheap_new(lt);
    for (int i = 0; i < 200; i++) {
        // With 200 nodes and only 20 possible keys, ties are certain.
        nodes[i].key = static_cast<int>(rng() % 20);
        nodes[i].seq = i;
        heap = zn_pairheap_push(lt, heap, &nodes[i].ph);
    }
    std::vector<std::pair<int, int>> got;
    while (!zn_pairheap_is_empty(lt, heap)) {
        node_t *n = reinterpret_cast<node_t *>(zn_pairheap_peek(lt, heap));
        got.push_back({n->key, n->seq});
        heap = zn_pairheap_pop(lt, heap);
        EXPECT_EQ(n->ph.next, nullptr);
        EXPECT_EQ(n->ph.child, nullptr);
    }
    ASSERT_EQ(got.size(), 200u);
    // Pairs compare by key and then by seq, so (3, 7) must come before (3, 12).
    EXPECT_TRUE(std::is_sorted(got.begin(), got.end())) << "by key, equal keys in first-in order";
}

TEST(PairHeap, MeldWithEqualKeysMakesTheSecondTheRoot) {
    node_t a{{}, 5, 0}, b{{}, 5, 1};
    zn_pairheap_init_node(lt, &a.ph);
    zn_pairheap_init_node(lt, &b.ph);
    EXPECT_EQ(zn_pairheap_meld(lt, &a.ph, &b.ph), &b.ph);
    EXPECT_EQ(b.ph.child, &a.ph);
    EXPECT_EQ(b.ph.child_last, &a.ph);
    // A last child's next leads back to its parent, with bit 0 set to tell it from a sibling link.
    // Node alignment keeps that bit free.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(a.ph.next), reinterpret_cast<uintptr_t>(&b.ph) | 1) << "tagged parent link";
    EXPECT_EQ(zn_pairheap_meld(lt, nullptr, &b.ph), &b.ph);
    EXPECT_EQ(zn_pairheap_meld(lt, &b.ph, nullptr), &b.ph);
}

TEST(PairHeap, DeleteAnyNode) {
    std::mt19937 rng(3);
    for (int round = 0; round < 50; round++) {
        std::vector<node_t> nodes(40);
        zn_pairheap_t *heap = nullptr;
        for (int i = 0; i < 40; i++) {
            nodes[i].key = static_cast<int>(rng() % 100);
            nodes[i].seq = i;
            heap = zn_pairheap_push(lt, heap, &nodes[i].ph);
        }
        // Pop a few so the heap has structure, then delete random members.
        std::vector<bool> gone(40);
        for (int k = 0; k < 3; k++) {
            // The heap pointer is the root node itself, so its seq must be read before the pop
            // replaces the pointer.
            gone[reinterpret_cast<node_t *>(heap)->seq] = true;
            heap = zn_pairheap_pop(lt, heap);
        }
        for (int k = 0; k < 15; k++) {
            // The index can repeat or hit a popped node, so deleting a node that has already left
            // must change nothing. At least 40 - 3 - 15 = 22 nodes remain.
            int i = static_cast<int>(rng() % 40);
            heap = zn_pairheap_delete(lt, heap, &nodes[i].ph);
            gone[i] = true;
            EXPECT_EQ(nodes[i].ph.next, nullptr);
        }
        std::vector<int> want, got;
        for (int i = 0; i < 40; i++) {
            if (!gone[i]) {
                want.push_back(nodes[i].key);
            }
        }
        std::sort(want.begin(), want.end());
        // An empty heap is a null pointer. Only keys are compared afterwards, so the order of ties
        // is not checked here.
        while (heap != nullptr) {
            got.push_back(reinterpret_cast<node_t *>(heap)->key);
            heap = zn_pairheap_pop(lt, heap);
        }
        ASSERT_EQ(got, want) << "round " << round;
    }
}

TEST(PairHeap, DeletingTheOnlyChildAndNodesOutsideAHeap) {
    node_t root{{}, 1, 0}, child{{}, 2, 1}, loose{{}, 3, 2};
    zn_pairheap_t *heap = zn_pairheap_push(lt, nullptr, &root.ph);
    heap = zn_pairheap_push(lt, heap, &child.ph);
    ASSERT_EQ(heap, &root.ph);
    ASSERT_EQ(root.ph.child, &child.ph);
    heap = zn_pairheap_delete(lt, heap, &child.ph);
    EXPECT_EQ(heap, &root.ph);
    EXPECT_EQ(root.ph.child, nullptr) << "the last child gone leaves no children";
    zn_pairheap_init_node(lt, &loose.ph);
    EXPECT_EQ(zn_pairheap_delete(lt, heap, &loose.ph), heap) << "a node in no heap changes nothing";
    EXPECT_EQ(root.ph.child, nullptr);
    // Popping the single remaining node yields the empty heap, which also shows that the two
    // deletions left the root intact.
    EXPECT_EQ(zn_pairheap_pop(lt, heap), nullptr);
}

} // namespace
