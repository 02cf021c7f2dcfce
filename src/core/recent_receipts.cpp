// The recent receipts' bytes, newest first, trimmed to their limits on every keep.
#include "core/recent_receipts.hpp"

#include <algorithm>

namespace tv {

void RecentReceipts::keep(std::string id, std::string bytes) {
    bool cut = bytes.size() > maxEntryBytes;
    if (cut) {
        bytes.resize(maxEntryBytes);
        bytes.shrink_to_fit();
    }
    auto kept = std::make_shared<const std::string>(std::move(bytes));
    std::deque<Entry> dropped; // freed after the lock is released
    {
        std::lock_guard lock(mu_);
        auto same = std::find_if(entries_.begin(), entries_.end(),
                                 [&](const Entry& e) { return e.id == id; });
        if (same != entries_.end()) {
            total_ -= same->kept.bytes->size();
            dropped.push_back(std::move(*same));
            entries_.erase(same);
        }
        total_ += kept->size();
        entries_.push_front(Entry{std::move(id), Kept{std::move(kept), cut}});
        while (entries_.size() > maxEntries || total_ > maxTotalBytes) {
            total_ -= entries_.back().kept.bytes->size();
            dropped.push_back(std::move(entries_.back()));
            entries_.pop_back();
        }
        if (entries_.empty()) entries_.shrink_to_fit();
    }
}

RecentReceipts::Kept RecentReceipts::find(std::string_view id) const {
    std::lock_guard lock(mu_);
    for (const Entry& e : entries_)
        if (e.id == id) return e.kept;
    return {};
}

std::size_t RecentReceipts::size() const {
    std::lock_guard lock(mu_);
    return entries_.size();
}

std::size_t RecentReceipts::totalBytes() const {
    std::lock_guard lock(mu_);
    return total_;
}

} // namespace tv
