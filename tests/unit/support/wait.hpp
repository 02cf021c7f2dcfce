// Waiting for a condition in tests: poll with a generous limit, never a fixed sleep.
#pragma once

#include <chrono>
#include <thread>

namespace tv::test {

// True once pred holds; false when it still does not after the limit.
template <class Pred>
bool waitFor(Pred pred, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

} // namespace tv::test
