#include "zalloc.h"

#include <gtest/gtest.h>

TEST(Zalloc, NthCallFailsOnceThenAllocationsSucceedAgain)
{
    zalloc_fail_at(2);
    void *a = zmalloc(8);
    void *b = zmalloc(8);
    void *c = zmalloc(8);
    EXPECT_NE(a, nullptr);
    EXPECT_EQ(b, nullptr) << "second call should fail";
    EXPECT_NE(c, nullptr);
    EXPECT_EQ(zalloc_call_count(), 3);
    zfree(a);
    zfree(c);
    zalloc_fail_at(0);
}

TEST(Zalloc, MemdupAddsNulAndKeepsEmbeddedNul)
{
    const char bytes[] = {'a', '\0', 'b'};
    char *copy = zmemdup(bytes, 3);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy[1], '\0');
    EXPECT_EQ(copy[2], 'b');
    EXPECT_EQ(copy[3], '\0');
    zfree(copy);
}
