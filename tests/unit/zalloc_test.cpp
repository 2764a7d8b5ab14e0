/*
 * Checks the allocation wrappers under simulated failures, chosen by call number, and under a real
 * one, where a held reserve is given up. The failure setting and the reserve outlive a single
 * call, so the order of calls within a test matters.
 */
#include "zalloc.h"

#include <gtest/gtest.h>

#include <cstdint>

TEST(Zalloc, NthCallFailsOnceThenAllocationsSucceedAgain)
{
    zalloc_fail_at(2);
    void *a = zmalloc(8);
    void *b = zmalloc(8);
    void *c = zmalloc(8);
    EXPECT_NE(a, nullptr);
    EXPECT_EQ(b, nullptr) << "second call should fail";
    EXPECT_NE(c, nullptr);
    // The failed call counts too: three calls, but only a and c to free.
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
    // Index 3 lies one past the three bytes passed in, so the copy must hold at least four.
    EXPECT_EQ(copy[3], '\0');
    zfree(copy);
}

TEST(Zalloc, AnAllocationThatFailsForRealGivesTheReserveBackAndTheNextOneTakesItAgain)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's allocator ends the program on a failed allocation";
#endif
    zalloc_reserve_take();
    ASSERT_TRUE(zalloc_reserve_held());
    /* More than any address space holds: fails even after the retry. */
    EXPECT_EQ(zmalloc(SIZE_MAX / 2), nullptr);
    EXPECT_FALSE(zalloc_reserve_held()) << "the reserve's room goes to the terminal library";
    void *small = zmalloc(16);
    EXPECT_NE(small, nullptr);
    EXPECT_TRUE(zalloc_reserve_held()) << "taken again once there is room";
    zfree(small);
}

TEST(Zalloc, ASimulatedFailureLeavesTheReserveAlone)
{
    zalloc_reserve_take();
    zalloc_fail_at(1);
    EXPECT_EQ(zmalloc(8), nullptr);
    // Unlike the oversized request above, an injected failure must not release the reserve.
    EXPECT_TRUE(zalloc_reserve_held());
    zalloc_fail_at(0);
}
