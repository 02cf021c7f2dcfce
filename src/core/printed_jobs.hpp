// The memory of jobs printed recently: job id -> when it was printed. A busy hour holds thousands
// of ids, so they are kept compactly: the ids one after another in one string, a record per id,
// and an open-addressing index over the records (about 30 bytes per id beside its text, where a
// tree of strings takes 80 or more).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tv {

class PrintedJobs {
public:
    using Clock = std::chrono::system_clock;

    // When id was last remembered as printed, if it is remembered.
    std::optional<Clock::time_point> printedAt(std::string_view id) const;
    bool contains(std::string_view id) const { return printedAt(id).has_value(); }
    // Remembers id as printed at `at` (replacing an earlier time).
    void remember(std::string_view id, Clock::time_point at);
    // Forgets every id printed more than `window` before `now`; the memory of the rest is
    // packed, and all of it is given back once nothing is left.
    void forget(Clock::time_point now, Clock::duration window);
    std::size_t size() const { return entries_.size(); }

private:
    struct Entry {
        Clock::time_point at;
        std::size_t offset; // in ids_
        std::size_t length;
    };
    static constexpr std::size_t none = static_cast<std::size_t>(-1);

    std::string_view idOf(const Entry& e) const { return {ids_.data() + e.offset, e.length}; }
    // The slot holding id, or the empty slot where it would go; none while there is no index.
    std::size_t slotOf(std::string_view id) const;
    void reindex(std::size_t slots);

    std::string ids_;
    std::vector<Entry> entries_;
    std::vector<std::uint32_t> slots_; // 1 + index in entries_; 0 is empty; a power of two long
};

} // namespace tv
