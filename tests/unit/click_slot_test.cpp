#include "shell/click_slot.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace tv;

TEST(ClickSlot, ClicksDuringAnActionAreDropped) {
    ClickSlot slot;
    EXPECT_TRUE(slot.offer(3));
    EXPECT_FALSE(slot.offer(3)) << "a second click while the first waits";
    EXPECT_EQ(slot.take(), 3u);
    EXPECT_FALSE(slot.offer(3)) << "a click while the action runs";
    EXPECT_FALSE(slot.offer(1));
    slot.finished();
    EXPECT_TRUE(slot.offer(1)) << "taken again once the action ended";
    EXPECT_EQ(slot.take(), 1u);
}

TEST(ClickSlot, TakeWaitsForAClick) {
    ClickSlot slot;
    std::atomic<unsigned> got{0};
    std::thread task([&] { got = slot.take(); });
    EXPECT_TRUE(slot.offer(4));
    task.join();
    EXPECT_EQ(got.load(), 4u);
}
