#include "platform/random.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <set>

using namespace kavo;

TEST(Random, BytesFillTheWholeBuffer)
{
    std::array<uint8_t, 4096> a{}, b{};
    random_bytes(a);
    random_bytes(b);
    EXPECT_NE(a, b);
    // A run of 64 zero bytes at the end would mean a short fill.
    EXPECT_FALSE(std::all_of(a.end() - 64, a.end(), [](uint8_t c) { return c == 0; }));
    random_bytes(std::span<uint8_t>()); // an empty buffer is fine
}

TEST(Random, BelowStaysInRangeAndReachesEveryValue)
{
    EXPECT_EQ(random_below(0), 0u);
    EXPECT_EQ(random_below(1), 0u);
    std::set<uint32_t> seen;
    for (int i = 0; i < 2000; ++i) {
        uint32_t r = random_below(10);
        ASSERT_LT(r, 10u);
        seen.insert(r);
    }
    EXPECT_EQ(seen.size(), 10u);
    for (int i = 0; i < 100; ++i)
        ASSERT_LT(random_below(0x80000001u), 0x80000001u);
}
