#include "core/app.hpp"

#include "test_util.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace tv;
using namespace std::chrono_literals;

namespace {
App makeApp(const std::string& cfgPath = "") {
    return App(Config{}, cfgPath, "t", "s", "http://x");
}
JobLog entry(int n) {
    return JobLog{std::to_string(n), "ticket", true, "", {}, "tavelo"};
}
} // namespace

TEST(App, RecentKeepsTheFifteenNewestNewestFirst) {
    auto app = makeApp();
    for (int i = 1; i <= 16; ++i)
        app.addLog(entry(i));
    ASSERT_EQ(app.recent.size(), 15u);
    EXPECT_EQ(app.recent.front().ID, "16");
    EXPECT_EQ(app.recent.back().ID, "2");
}

TEST(App, SetConnNotifiesOnlyOnARealChange) {
    auto app = makeApp();
    auto sub = app.subscribe();
    app.setConn("unpaired", "");
    EXPECT_FALSE(sub->tryTake()) << "same word and detail";
    app.setConn("unpaired", "Desvinculado desde este ordenador");
    EXPECT_TRUE(sub->tryTake()) << "detail alone changed";
    app.setConn("ok", "");
    EXPECT_TRUE(sub->tryTake());
    EXPECT_EQ(app.conn, "ok");
    app.unsubscribe(sub);
    app.setConn("offline", "Sin conexión con Tavelo");
    EXPECT_FALSE(sub->tryTake()) << "unsubscribed";
}

TEST(App, ChangedCoalescesIntoOneWakeUpPerSubscriber) {
    auto app = makeApp();
    app.changed(); // nobody listens: nothing happens
    auto a = app.subscribe();
    auto b = app.subscribe();
    app.changed();
    app.changed();
    EXPECT_TRUE(a->tryTake());
    EXPECT_FALSE(a->tryTake());
    EXPECT_TRUE(b->tryTake());
}

TEST(App, KickTwiceLeavesOneWakeUp) {
    auto app = makeApp();
    app.kick();
    app.kick();
    std::stop_source stop;
    EXPECT_TRUE(app.wakeWork.waitFor(0ms, stop.get_token()));
    EXPECT_FALSE(app.wakeWork.waitFor(0ms, stop.get_token()));
}

TEST(App, TrayHookRunsInATaskOfItsOwn) {
    auto app = makeApp();
    // The hook's task may outlive this test's frame: what it touches is shared, not borrowed.
    struct Seen {
        std::atomic<std::thread::id> where;
        OneSlotSignal done;
    };
    auto seen = std::make_shared<Seen>();
    app.onChange.set([seen] {
        seen->where = std::this_thread::get_id();
        seen->done.raise();
    });
    app.changed();
    std::stop_source stop;
    ASSERT_TRUE(seen->done.waitFor(10s, stop.get_token()));
    EXPECT_NE(seen->where.load(), std::this_thread::get_id());
    app.onChange.set({});
}

TEST(App, AccessorsReadTheConfiguration) {
    Config cfg;
    cfg.Token = "x";
    cfg.Printer = "COM7";
    cfg.DrawerPin = 1;
    App app(std::move(cfg), "", "t", "s", "u");
    EXPECT_TRUE(app.paired());
    EXPECT_EQ(app.currentPrinter(), "COM7");
    EXPECT_EQ(app.drawerPin(), 1);
}

TEST(App, FailedSaveIsLoggedAndTheChangeStaysInMemory) {
    test::TempDir dir;
    auto app = makeApp(platform::joinPath(dir.file("no-such-folder"), "config.json"));
    test::LogCapture log;
    {
        std::lock_guard lock(app.mu);
        app.cfg.DrawerPin = 1;
        app.saveLocked();
    }
    EXPECT_EQ(app.drawerPin(), 1);
    auto lines = log.take();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("guardar configuración: ", 0), 0u);
}

TEST(Signal, WaitEndsOnStopAndOnRaiseFromAnotherThread) {
    OneSlotSignal s;
    std::stop_source stop;
    std::thread t([&] {
        std::this_thread::sleep_for(20ms);
        s.raise();
    });
    EXPECT_TRUE(s.wait(stop.get_token()));
    t.join();
    std::thread canceller([&] { stop.request_stop(); });
    EXPECT_FALSE(s.wait(stop.get_token()));
    canceller.join();
}
