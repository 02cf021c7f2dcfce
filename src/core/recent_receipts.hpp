// The bytes of the recent jobs and test tickets, kept for their preview on the control page.
// Memory only (receipts carry customers' data): never written anywhere, gone at restart. Bounded:
// at most maxEntries entries, each cut to maxEntryBytes, maxTotalBytes in all, oldest dropped
// first. It has its own lock, so neither a preview nor a job ever waits on mu for it.
#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace tv {

class RecentReceipts {
public:
    static constexpr std::size_t maxEntries = 15;
    static constexpr std::size_t maxEntryBytes = 256 * 1024;
    static constexpr std::size_t maxTotalBytes = 2 * 1024 * 1024;

    struct Kept {
        std::shared_ptr<const std::string> bytes;
        bool cut = false; // the job was longer than maxEntryBytes: only its start is kept
    };

    // Keeps the bytes printed for the activity entry `id` (taking them over, no copy unless cut),
    // replacing what an earlier entry of the same id kept.
    void keep(std::string id, std::string bytes);
    // What is kept for `id`; empty bytes when nothing is. The caller decodes outside any lock.
    Kept find(std::string_view id) const;
    std::size_t size() const;
    std::size_t totalBytes() const;

private:
    struct Entry {
        std::string id;
        Kept kept;
    };
    mutable std::mutex mu_;
    std::deque<Entry> entries_; // newest first
    std::size_t total_ = 0;
};

} // namespace tv
