// The tray menu's click hand-over.
#include "shell/click_slot.hpp"

namespace tv {

bool ClickSlot::offer(unsigned item) {
    {
        std::lock_guard lock(mu_);
        // A click is refused, not queued, while another waits or runs. Zero marks the empty slot,
        // so items must be nonzero.
        if (busy_ || pending_ != 0 || closed_) return false;
        pending_ = item;
    }
    cv_.notify_one();
    return true;
}

unsigned ClickSlot::take() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return pending_ != 0 || closed_; });
    // Closing wins over a pending item, which is dropped.
    if (closed_) return 0;
    unsigned item = pending_;
    pending_ = 0;
    // Set before the lock is released, so offer() refuses until finished().
    busy_ = true;
    return item;
}

void ClickSlot::finished() {
    std::lock_guard lock(mu_);
    busy_ = false;
}

void ClickSlot::close() {
    {
        std::lock_guard lock(mu_);
        closed_ = true;
    }
    cv_.notify_all();
}

} // namespace tv
