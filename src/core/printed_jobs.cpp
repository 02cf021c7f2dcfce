#include "core/printed_jobs.hpp"

#include <cstring>
#include <functional>

namespace tv {

std::size_t PrintedJobs::slotOf(std::string_view id) const {
    if (slots_.empty()) return none;
    std::size_t mask = slots_.size() - 1;
    std::size_t i = std::hash<std::string_view>{}(id)&mask;
    // The index is at most half full, so the probe always meets an empty slot.
    while (slots_[i] != 0 && idOf(entries_[slots_[i] - 1]) != id)
        i = (i + 1) & mask;
    return i;
}

std::optional<PrintedJobs::Clock::time_point> PrintedJobs::printedAt(std::string_view id) const {
    std::size_t slot = slotOf(id);
    if (slot == none || slots_[slot] == 0) return std::nullopt;
    return entries_[slots_[slot] - 1].at;
}

void PrintedJobs::remember(std::string_view id, Clock::time_point at) {
    if ((entries_.size() + 1) * 2 > slots_.size()) reindex(slots_.empty() ? 16 : slots_.size() * 2);
    std::size_t slot = slotOf(id);
    if (slots_[slot] != 0) {
        entries_[slots_[slot] - 1].at = at;
        return;
    }
    entries_.push_back({at, ids_.size(), id.size()});
    ids_.append(id);
    slots_[slot] = static_cast<std::uint32_t>(entries_.size());
}

void PrintedJobs::forget(Clock::time_point now, Clock::duration window) {
    std::size_t kept = 0, bytes = 0;
    for (const Entry& e : entries_) {
        if (now - e.at > window) continue;
        // Packing moves each kept id towards the front, never past one not yet read.
        std::memmove(ids_.data() + bytes, ids_.data() + e.offset, e.length);
        entries_[kept++] = {e.at, bytes, e.length};
        bytes += e.length;
    }
    if (kept == entries_.size()) return;
    if (kept == 0) {
        *this = PrintedJobs();
        return;
    }
    entries_.resize(kept);
    ids_.resize(bytes);
    if (kept * 4 < entries_.capacity()) { // after a busy hour
        entries_.shrink_to_fit();
        ids_.shrink_to_fit();
    }
    std::size_t slots = 16;
    while (slots < kept * 2)
        slots *= 2;
    reindex(slots);
}

void PrintedJobs::reindex(std::size_t slots) {
    slots_.assign(slots, 0);
    std::size_t mask = slots - 1;
    for (std::size_t n = 0; n < entries_.size(); ++n) {
        std::size_t i = std::hash<std::string_view>{}(idOf(entries_[n])) & mask;
        while (slots_[i] != 0)
            i = (i + 1) & mask;
        slots_[i] = static_cast<std::uint32_t>(n + 1);
    }
}

} // namespace tv
