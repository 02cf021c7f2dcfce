// The one-slot signal: holds at most one pending wake-up. Raising never waits for anybody and
// does nothing more when a wake-up is already pending; a waiter consumes it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stop_token>

namespace tv {

class OneSlotSignal {
public:
    void raise();
    // Consumes a pending wake-up; true when there was one.
    bool tryTake();
    // Waits for a wake-up (consumed) or for stop; true when woken by the signal.
    bool wait(std::stop_token stop);
    // As wait, but also ends after d; false on time-out or stop.
    bool waitFor(std::chrono::steady_clock::duration d, std::stop_token stop);
    // Called (outside the lock) on every raise that set a wake-up, for waiters that are not
    // threads (an asynchronous stream). Set before the signal is shared.
    void setNotify(std::function<void()> fn) { notify_ = std::move(fn); }

private:
    std::mutex mu_;
    std::condition_variable_any cv_;
    bool pending_ = false;
    std::function<void()> notify_;
};

} // namespace tv
