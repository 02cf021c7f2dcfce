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

// A tray that stops closes its slot: the waiting task wakes with 0 and later clicks are refused.
TEST(ClickSlot, CloseEndsTheWaitAndRefusesClicks) {
    ClickSlot slot;
    std::atomic<unsigned> got{99};
    std::thread task([&] { got = slot.take(); });
    slot.close();
    task.join();
    EXPECT_EQ(got.load(), 0u);
    EXPECT_FALSE(slot.offer(1));
    EXPECT_EQ(slot.take(), 0u);
}
