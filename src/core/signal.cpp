// The one-slot signal.
#include "core/signal.hpp"

namespace tv {

void OneSlotSignal::raise() {
    {
        std::lock_guard lock(mu_);
        if (pending_) return;
        pending_ = true;
    }
    cv_.notify_all();
    if (notify_) notify_();
}

bool OneSlotSignal::tryTake() {
    std::lock_guard lock(mu_);
    bool had = pending_;
    pending_ = false;
    return had;
}

bool OneSlotSignal::wait(std::stop_token stop) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, stop, [&] { return pending_; });
    bool had = pending_;
    pending_ = false;
    return had;
}

bool OneSlotSignal::waitFor(std::chrono::steady_clock::duration d, std::stop_token stop) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, stop, d, [&] { return pending_; });
    bool had = pending_;
    pending_ = false;
    return had;
}

} // namespace tv
