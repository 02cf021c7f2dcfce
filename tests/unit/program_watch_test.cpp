#include "core/program_watch.hpp"

#include "support/app_fixture.hpp"
#include "support/wait.hpp"
#include "test_util.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace tv {
namespace {

using platform::ProgramFile;
constexpr auto same = ProgramFile::same;
constexpr auto replaced = ProgramFile::replaced;
constexpr auto removed = ProgramFile::removed;
constexpr std::chrono::milliseconds quick{1};

const std::string updatedLine =
    "el programa se ha actualizado: Tavelo Varno se cierra para arrancar la versión nueva";
const std::string removedLine = "el programa se ha desinstalado: Tavelo Varno se cierra";

// Gives the looks in order, then the file as it was.
struct Looks {
    std::vector<ProgramFile> seq;
    std::size_t n = 0;
    ProgramFile operator()() { return n < seq.size() ? seq[n++] : same; }
};

TEST(ProgramWatch, ActsOnceTwoLooksInARowAgree) {
    struct Case {
        std::vector<ProgramFile> looks;
        ProgramFile outcome;
        std::size_t looked;
        std::string line;
    };
    const Case cases[] = {
        {{replaced, replaced}, replaced, 2, updatedLine},
        {{removed, removed}, removed, 2, removedLine},
        // A file seen once is not acted on: it may still be being put in place.
        {{same, replaced, same, replaced, replaced}, replaced, 5, updatedLine},
        {{removed, replaced, replaced}, replaced, 3, updatedLine},
        {{replaced, removed, removed}, removed, 3, removedLine},
    };
    for (const Case& c : cases) {
        test::AppFixture fx;
        test::LogCapture logs;
        int quits = 0;
        fx.app->quitUI.set([&quits] { ++quits; });
        Looks looks{c.looks};
        std::stop_source run;
        ProgramFile got = watchProgramFile(*fx.app, run.get_token(), quick, std::ref(looks));
        EXPECT_EQ(got, c.outcome) << c.line;
        EXPECT_EQ(looks.n, c.looked) << c.line;
        EXPECT_EQ(quits, 1) << c.line;
        EXPECT_EQ(logs.take(), std::vector<std::string>{c.line});
    }
}

TEST(ProgramWatch, AsksAgainUntilTheShellHasInstalledTheQuitHook) {
    test::AppFixture fx;
    test::LogCapture logs;
    Looks looks{{replaced, replaced}};
    std::stop_source run;
    std::atomic<ProgramFile> got{same};
    std::thread watch(
        [&] { got = watchProgramFile(*fx.app, run.get_token(), quick, std::ref(looks)); });
    ASSERT_TRUE(test::waitFor([&] { return !logs.take().empty(); }));
    std::atomic<int> quits{0};
    fx.app->quitUI.set([&quits] { ++quits; });
    watch.join();
    EXPECT_EQ(got.load(), replaced);
    EXPECT_EQ(quits.load(), 1);
    EXPECT_EQ(logs.take(), std::vector<std::string>{updatedLine});
}

TEST(ProgramWatch, StopEndsItBetweenLooksWithoutActing) {
    test::AppFixture fx;
    test::LogCapture logs;
    int quits = 0;
    fx.app->quitUI.set([&quits] { ++quits; });
    std::stop_source run;
    // A file that keeps changing its mind is never acted on; the run then ends.
    std::size_t looked = 0;
    auto wavering = [&] {
        if (++looked == 6) run.request_stop();
        return looked % 2 ? replaced : removed;
    };
    EXPECT_EQ(watchProgramFile(*fx.app, run.get_token(), quick, wavering), same);
    EXPECT_EQ(looked, 6u);

    // A stop during a long wait ends it at once (the period here is longer than any test).
    std::stop_source other;
    Looks none;
    std::thread watch([&] {
        EXPECT_EQ(
            watchProgramFile(*fx.app, other.get_token(), std::chrono::hours(1), std::ref(none)),
            same);
    });
    other.request_stop();
    watch.join();
    EXPECT_EQ(none.n, 0u);
    EXPECT_EQ(quits, 0);
    EXPECT_TRUE(logs.take().empty());
}

} // namespace
} // namespace tv
