#include "core/recent_receipts.hpp"

#include <gtest/gtest.h>

using tv::RecentReceipts;

namespace {
// Built by appending: mingw's g++ 12 warns wrongly (-Wrestrict) on "b" + std::to_string(i).
std::string name(const char* prefix, int i) {
    std::string s(prefix);
    s += std::to_string(i);
    return s;
}
} // namespace

TEST(RecentReceipts, KeepsTheNewestWithinTheLimits) {
    constexpr std::size_t kib = 1024;
    RecentReceipts r;
    for (int i = 0; i < 16; ++i)
        r.keep(name("id", i), std::string(10, 'x'));
    EXPECT_EQ(r.size(), 15u);
    EXPECT_FALSE(r.find("id0").bytes) << "the sixteenth drops the oldest";
    ASSERT_TRUE(r.find("id15").bytes);
    EXPECT_EQ(*r.find("id15").bytes, std::string(10, 'x'));
    EXPECT_FALSE(r.find("nope").bytes);

    // A long job keeps its first 256 KiB, marked as cut.
    r.keep("long", std::string(300 * kib, 'L'));
    auto kept = r.find("long");
    ASSERT_TRUE(kept.bytes);
    EXPECT_EQ(kept.bytes->size(), 256 * kib);
    EXPECT_TRUE(kept.cut);
    EXPECT_FALSE(r.find("id15").cut);

    // 2 MiB in all: eight full entries fit, the ninth pushes the oldest out, whatever its size.
    RecentReceipts big;
    for (int i = 0; i < 9; ++i)
        big.keep(name("b", i), std::string(256 * kib, 'B'));
    EXPECT_EQ(big.size(), 8u);
    EXPECT_EQ(big.totalBytes(), 2048 * kib);
    EXPECT_FALSE(big.find("b0").bytes);
    EXPECT_TRUE(big.find("b1").bytes);

    // The same id again replaces what it kept; a preview still holding the old bytes keeps them.
    auto held = big.find("b8").bytes;
    big.keep("b8", "new");
    EXPECT_EQ(*big.find("b8").bytes, "new");
    EXPECT_EQ(held->size(), 256 * kib);
    EXPECT_EQ(big.size(), 8u);
    EXPECT_EQ(big.totalBytes(), 7 * 256 * kib + 3);
}
