#include "core/printed_jobs.hpp"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

namespace tv {
namespace {

using namespace std::chrono_literals;
using Clock = PrintedJobs::Clock;

// Thousands of ids through growth of the index, updates, partial and total forgetting: always
// the same answers as a plain map. Ids include the empty one, ids that are prefixes of others
// and ids that differ in their last byte only.
TEST(PrintedJobs, AnswersAsAPlainMapWouldThroughGrowthAndForgetting) {
    std::mt19937 rng(7);
    std::vector<std::string> ids{"", "a", "ab", "abc", "abd", std::string(1, '\0'), "ñandú"};
    for (int i = 0; i < 3000; ++i) {
        std::string id(rng() % 40, 'x');
        for (char& c : id)
            c = static_cast<char>('a' + rng() % 4);
        ids.push_back(id);
    }
    PrintedJobs jobs;
    std::map<std::string, Clock::time_point> model;
    Clock::time_point now{};
    for (int step = 0; step < 40000; ++step) {
        now += std::chrono::seconds(rng() % 3);
        const std::string& id = ids[rng() % ids.size()];
        unsigned op = rng() % 100;
        if (op < 60) {
            jobs.remember(id, now);
            model[id] = now;
        } else if (op < 99) {
            auto want = model.find(id);
            auto got = jobs.printedAt(id);
            ASSERT_EQ(got.has_value(), want != model.end()) << "step " << step;
            if (got) {
                ASSERT_EQ(*got, want->second) << "step " << step;
            }
        } else {
            // Mostly a partial forgetting; now and then everything goes.
            auto window = rng() % 5 == 0 ? 0s : std::chrono::seconds(rng() % 2000);
            if (window == 0s) now += 1s;
            jobs.forget(now, window);
            std::erase_if(model, [&](const auto& e) { return now - e.second > window; });
        }
        ASSERT_EQ(jobs.size(), model.size()) << "step " << step;
    }
    for (const auto& id : ids)
        ASSERT_EQ(jobs.contains(id), model.contains(id));
}

TEST(PrintedJobs, TheWindowsEdgeIsKept) {
    PrintedJobs jobs;
    Clock::time_point now{};
    now += 10000s;
    jobs.remember("justo", now - 3600s);
    jobs.remember("pasado", now - 3601s);
    jobs.forget(now, 3600s);
    EXPECT_TRUE(jobs.contains("justo"));
    EXPECT_FALSE(jobs.contains("pasado"));
    jobs.forget(now + 1s, 3600s);
    EXPECT_EQ(jobs.size(), 0u);
    jobs.remember("otra vez", now);
    EXPECT_EQ(jobs.printedAt("otra vez"), now);
}

} // namespace
} // namespace tv
