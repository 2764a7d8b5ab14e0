/*
 * byte_find: the same answer as memmem for every text and pattern, near
 * the ends of the text where the wide steps give way to the tail, and
 * for patterns whose first and last bytes recur often.
 */
#include "byte_find.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

namespace {

const char *memmem_model(const std::string &text, const std::string &pattern)
{
    return static_cast<const char *>(memmem(text.data(), text.size(), pattern.data(), pattern.size()));
}

TEST(ByteFind, AgreesWithMemmemOnRandomTextsOfASmallAlphabet)
{
    std::mt19937 rng(7);
    for (int round = 0; round < 20000; round++) {
        const int alphabet = 2 + static_cast<int>(rng() % 3); /* many near misses */
        std::string text(rng() % 120, 'a'), pattern(1 + rng() % 9, 'a');
        for (char &c : text)
            c = static_cast<char>('a' + rng() % alphabet);
        for (char &c : pattern)
            c = static_cast<char>('a' + rng() % alphabet);
        const char *want = memmem_model(text, pattern);
        const char *got = byte_find(text.data(), text.size(), pattern.data(), pattern.size());
        ASSERT_EQ(got, want) << "'" << pattern << "' in '" << text << "'";
    }
}

TEST(ByteFind, FindsAnOccurrenceAtEveryPlaceOfALongText)
{
    /* Every place from the first byte to the very last possible one: the
     * wide steps, the seam between them and the tail. */
    const std::string patterns[] = {"xy", "x_y", "needle", std::string("n\0e", 3), std::string(40, 'q')};
    for (const std::string &pattern : patterns) {
        for (size_t size : {pattern.size(), size_t{31}, size_t{64}, size_t{100}, size_t{1000}}) {
            if (size < pattern.size())
                continue;
            for (size_t at = 0; at + pattern.size() <= size; at++) {
                std::string text(size, '.');
                text.replace(at, pattern.size(), pattern);
                const char *got = byte_find(text.data(), text.size(), pattern.data(), pattern.size());
                ASSERT_EQ(got, text.data() + at) << "pattern of " << pattern.size() << " at " << at << " of " << size;
            }
        }
    }
}

TEST(ByteFind, EdgeCases)
{
    const std::string text = "abcabd";
    struct edge_case {
        const char *name;
        std::string pattern;
        long expect; /* -1: not found */
    } cases[] = {
        {"empty pattern is at the start", "", 0},
        {"one byte", "c", 2},
        {"pattern longer than the text", "abcabdx", -1},
        {"whole text", "abcabd", 0},
        {"first and last bytes match, middle does not", "acd", -1},
        {"at the end", "bd", 4},
    };
    for (const edge_case &c : cases) {
        const char *got = byte_find(text.data(), text.size(), c.pattern.data(), c.pattern.size());
        EXPECT_EQ(got ? got - text.data() : -1, c.expect) << c.name;
    }
}

} // namespace
