// Round trip of every product message through the compressed form, and the decoder's edge cases.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "py/qstr.h"
#include "supervisor/shared/translate/translate.h"

#define ZN_MESSAGES_DEFINE_TABLES
#define ZN_MESSAGES_DEFINE_TEST_TABLE
#include "genhdr/messages.generated.h"

namespace {

std::string expand(zn_rom_error_text_t c) {
    qstr_init(); // the constant pools, for interned-string references
    std::vector<char> buf(decompress_length(c) + 8, '\x7f');
    char *r = decompress(c, buf.data());
    EXPECT_EQ(r, buf.data());
    // Nothing is written past the terminator.
    for (size_t i = decompress_length(c); i < buf.size(); i++) {
        EXPECT_EQ(buf[i], '\x7f');
    }
    return std::string(buf.data());
}

TEST(MessageCodec, EveryMarkedTextRoundTrips) {
    ASSERT_GT(ZN_MESSAGES_COUNT, 0);
    for (size_t i = 0; i < ZN_MESSAGES_COUNT; i++) {
        zn_rom_error_text_t c = zn_messages::compressed[i];
        ASSERT_EQ(c->data, zn_messages::text_lengths[i]) << zn_messages::texts[i];
        EXPECT_EQ(decompress_length(c), zn_messages::text_lengths[i] + 1u);
        EXPECT_EQ(expand(c), std::string(zn_messages::texts[i]));
    }
}

zn_rom_error_text_t find_text(const char *text) {
    for (size_t i = 0; i < ZN_MESSAGES_COUNT; i++) {
        if (strcmp(zn_messages::texts[i], text) == 0) {
            return zn_messages::compressed[i];
        }
    }
    return nullptr;
}

TEST(MessageCodec, LookupIsByExactText) {
    // Two uses of one text name the same constant, found at compile time.
    EXPECT_EQ(ZN_ERROR_TEXT("division by zero"), ZN_ERROR_TEXT("division by zero"));
    EXPECT_EQ(ZN_ERROR_TEXT("division by zero"), find_text("division by zero"));
    EXPECT_NE(ZN_ERROR_TEXT("division by zero"), ZN_ERROR_TEXT("maximum recursion depth exceeded"));
    EXPECT_EQ(ZN_ERROR_TEXT("division by zero")->data, 16);
}

TEST(MessageCodec, TruncationNoticeLength) {
    // Used by the console's boot-output capture; present once that code is in the sources.
    zn_rom_error_text_t t = find_text("[truncated due to length]");
    if (t == nullptr) {
        GTEST_SKIP() << "text not used by the sources yet";
    }
    EXPECT_EQ(t->data, 25);
    EXPECT_EQ(decompress_length(t), 26u);
    EXPECT_EQ(expand(t), "[truncated due to length]");
}

TEST(MessageCodec, TablesHaveTheRequiredShape) {
    EXPECT_LE(zn_messages::n_words, 108u);
    size_t words = 0, bytes = 0;
    for (size_t k = 0; k < ZN_ARRAY_SIZE(zn_messages::wlencount); k++) {
        words += zn_messages::wlencount[k];
        bytes += zn_messages::wlencount[k] * (k + 2);
    }
    EXPECT_EQ(words, zn_messages::n_words);
    EXPECT_EQ(bytes, strlen(zn_messages::words));
    // Each table is a complete canonical code (Kraft sum 1) when it has two codes or more.
    for (int t = 0; t < 3; t++) {
        uint32_t kraft = 0, n = 0;
        for (int i = 0; i < 13; i++) {
            kraft += static_cast<uint32_t>(zn_messages::lengths[t][i]) << (12 - i);
            n += zn_messages::lengths[t][i];
        }
        EXPECT_EQ(n, static_cast<uint32_t>(zn_messages::values_offset[t + 1] - zn_messages::values_offset[t]));
        if (n > 1) {
            EXPECT_EQ(kraft, 1u << 13) << "table " << t;
        }
    }
    const uint8_t expected_map[7] = {0, 1, 1, 2, 2, 2, 1};
    EXPECT_EQ(memcmp(zn_messages::class_map, expected_map, 7), 0);
}

// Messages with an interned name inside, one that starts with a capital, and one whose last
// symbol is a dictionary word, all decode exactly.
TEST(MessageCodec, NamesCapitalsAndTrailingWords) {
    EXPECT_EQ(expand(ZN_ERROR_TEXT("exceptions must derive from BaseException")),
              "exceptions must derive from BaseException");
    EXPECT_EQ(expand(ZN_ERROR_TEXT("The above exception was the direct cause of the following exception:")),
              "The above exception was the direct cause of the following exception:");
    bool saw_word_end = false;
    for (size_t i = 0; i < ZN_MESSAGES_COUNT; i++) {
        std::string text = zn_messages::texts[i];
        for (size_t k = 0, p = 0; k < ZN_ARRAY_SIZE(zn_messages::wlencount); k++) {
            size_t L = k + 2;
            for (size_t w = 0; w < zn_messages::wlencount[k]; w++, p += L) {
                std::string word(zn_messages::words + p, L);
                if (text.size() >= L && text.compare(text.size() - L, L, word) == 0) {
                    saw_word_end = true;
                }
            }
        }
        EXPECT_EQ(expand(zn_messages::compressed[i]), text);
    }
    EXPECT_TRUE(saw_word_end);
}

// A damaged or short stream never writes past the buffer the length byte asks for.
TEST(MessageCodec, DamagedStreamStaysInBounds) {
    // A length byte of 40 over a stream of all ones: the decoder may read as far as the longest
    // stream a 40-byte text can have, so the damaged constant is that long.
    struct {
        uint8_t data;
        uint8_t tail[40 * 3];
    } bad;
    bad.data = 40;
    memset(bad.tail, 0xff, sizeof(bad.tail));
    qstr_init(); // interned-string references read the static pool
    zn_rom_error_text_t c = reinterpret_cast<zn_rom_error_text_t>(&bad);
    std::vector<char> buf(41 + 16, '\x7f');
    decompress(c, buf.data());
    size_t len = strlen(buf.data());
    EXPECT_LE(len, 40u);
    for (size_t i = 41; i < buf.size(); i++) {
        EXPECT_EQ(buf[i], '\x7f');
    }
}

TEST(MessageCodec, PutUtf8WordsAndCharacters) {
    char storage[8];
    vstr_t v = {sizeof(storage), 0, storage, true};
    put_utf8(&v, 0xE9 + 3); // U+00EC: two bytes
    EXPECT_EQ(v.len, 2u);
    EXPECT_EQ(static_cast<uint8_t>(storage[0]), 0xC3);
    EXPECT_EQ(static_cast<uint8_t>(storage[1]), 0xAC);
    put_utf8(&v, 'a');
    EXPECT_EQ(v.len, 3u);
    if (zn_messages::n_words > 0) {
        // The first word, cut to the room left (one byte is kept for the terminator).
        put_utf8(&v, SYMBOL_WORD_FIRST);
        EXPECT_LE(v.len, 7u);
        EXPECT_EQ(std::string(storage + 3, v.len - 3),
                  std::string(zn_messages::words, v.len - 3));
    }
}

} // namespace
