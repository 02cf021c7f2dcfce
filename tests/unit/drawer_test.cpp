// The cash drawer: pulse bytes, the opening log, its cap and its upload.
#include "service/drawer.hpp"

#include "support/app_fixture.hpp"
#include "support/fake_service.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace tv {
namespace {

using test::StubReply;

TEST(Drawer, PulseBytes) {
    EXPECT_EQ(drawerPulse(1), std::string("\x1bp\x01\x19\xfa", 5));
    for (std::int64_t pin : {0, 2, -1, 5, 100})
        EXPECT_EQ(drawerPulse(pin), std::string("\x1bp\x00\x19\xfa", 5)) << pin;
}

struct DrawerTest : ::testing::Test {
    test::FakeService service;
    test::AppFixture f{service.stub.url()};

    std::vector<DrawerLog> pending() {
        std::lock_guard lock(f.app->mu);
        return f.app->cfg.PendingDrawerLogs;
    }
    void fill(std::size_t n) {
        std::lock_guard lock(f.app->mu);
        auto t = std::chrono::system_clock::now() - std::chrono::hours(1);
        for (std::size_t i = 0; i < n; ++i) {
            // Built by appending: g++ 12 (mingw) warns falsely (-Wrestrict) on "n" + to_string.
            std::string reason = "n";
            reason += std::to_string(i);
            f.app->cfg.PendingDrawerLogs.push_back({t + std::chrono::seconds(i), reason});
        }
    }
};

TEST_F(DrawerTest, AnOpeningPrintsRecordsAndWakesTheLoop) {
    f.printToFile();
    ASSERT_TRUE(openDrawerLocal(*f.app, std::string(drawerReasonTray), 1));
    EXPECT_EQ(f.printed(), drawerPulse(1));
    auto p = pending();
    ASSERT_EQ(p.size(), 1u);
    EXPECT_EQ(p[0].Reason, "Apertura desde el icono de Tavelo Varno");
    EXPECT_NE(f.configText().find("Apertura desde el icono de Tavelo Varno"), std::string::npos);
    EXPECT_TRUE(f.app->wakeWork.tryTake());
    std::lock_guard lock(f.app->mu);
    ASSERT_EQ(f.app->recent.size(), 1u);
    const auto& e = f.app->recent[0];
    EXPECT_EQ(e.Kind, "drawer");
    EXPECT_TRUE(e.OK);
    EXPECT_EQ(e.Source, "local");
    EXPECT_EQ(e.ID.size(), 8u);
}

TEST_F(DrawerTest, AFailedOpeningIsListedButNotRecorded) {
    auto r = openDrawerLocal(*f.app, std::string(drawerReasonPage), 0);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "no hay impresora elegida en Tavelo Varno");
    EXPECT_TRUE(pending().empty());
    EXPECT_FALSE(f.app->wakeWork.tryTake());
    std::lock_guard lock(f.app->mu);
    ASSERT_EQ(f.app->recent.size(), 1u);
    EXPECT_FALSE(f.app->recent[0].OK);
    EXPECT_EQ(f.app->recent[0].Error, "no hay impresora elegida en Tavelo Varno");
}

// Clicks in quick succession, from the page and the tray at once, are one opening; a failed
// send does not hold back the next try.
TEST_F(DrawerTest, ARepeatRightAfterAnOpeningSendsNothing) {
    ASSERT_FALSE(openDrawerLocal(*f.app, std::string(drawerReasonPage), 0)) << "no printer yet";
    f.printToFile();
    std::atomic<int> answered{0}, repeats{0};
    {
        std::vector<std::jthread> clicks;
        for (int i = 0; i < 5; ++i)
            clicks.emplace_back([&] {
                bool repeat = false;
                if (openDrawerLocal(*f.app, std::string(drawerReasonTray), 0, &repeat)) ++answered;
                if (repeat) ++repeats;
            });
    }
    EXPECT_EQ(answered.load(), 5);
    EXPECT_EQ(repeats.load(), 4) << "the repeats say so";
    EXPECT_EQ(f.printed(), drawerPulse(0)) << "one pulse";
    EXPECT_EQ(pending().size(), 1u);
    {
        std::lock_guard lock(f.app->mu);
        EXPECT_EQ(f.app->recent.size(), 2u) << "the failed try and the one opening";
    }
    bool repeat = true;
    ASSERT_TRUE(openDrawerLocal(*f.app, std::string(drawerReasonPage), 1, &repeat));
    EXPECT_FALSE(repeat);
    EXPECT_EQ(f.printed(), drawerPulse(1)) << "the other pin is another pulse";
    EXPECT_EQ(pending().size(), 2u);
    {
        std::lock_guard lock(f.app->mu);
        f.app->drawerQuiet = std::chrono::milliseconds(0);
    }
    ASSERT_TRUE(openDrawerLocal(*f.app, std::string(drawerReasonTray), 1));
    EXPECT_EQ(f.printed(), drawerPulse(1)) << "after the quiet time, another pulse";
    EXPECT_EQ(pending().size(), 3u);
}

TEST_F(DrawerTest, KeepsTheNewest500) {
    f.printToFile();
    fill(500);
    ASSERT_TRUE(openDrawerLocal(*f.app, "nueva", 0));
    auto p = pending();
    ASSERT_EQ(p.size(), 500u);
    EXPECT_EQ(p.front().Reason, "n1");
    EXPECT_EQ(p.back().Reason, "nueva");
}

TEST_F(DrawerTest, UploadRemovesOnlyWhatItCarried) {
    f.printToFile();
    fill(3);
    service.onDrawerLog = [&] { ASSERT_TRUE(openDrawerLocal(*f.app, "durante", 0)); };
    flushDrawerLogs(*f.app, {});
    ASSERT_EQ(service.drawerLogs.size(), 1u);
    auto body = Json::parse(service.drawerLogs[0]);
    ASSERT_EQ(body["events"].size(), 3u);
    EXPECT_EQ(body["events"][0]["reason"], "n0");
    EXPECT_TRUE(body["events"][0]["at"].get<std::string>().size() >= 20u);
    auto p = pending();
    ASSERT_EQ(p.size(), 1u);
    EXPECT_EQ(p[0].Reason, "durante");
}

TEST_F(DrawerTest, UploadAtTheCapKeepsOpeningsMadeDuringIt) {
    f.printToFile();
    fill(500);
    service.onDrawerLog = [&] { ASSERT_TRUE(openDrawerLocal(*f.app, "durante", 0)); };
    flushDrawerLogs(*f.app, {});
    auto p = pending();
    ASSERT_EQ(p.size(), 1u);
    EXPECT_EQ(p[0].Reason, "durante");
}

TEST_F(DrawerTest, FailedUploadsKeepEverything) {
    fill(2);
    for (auto reply : {StubReply::json(500, R"({"error":"x"})"), StubReply::json(401, ""),
                       StubReply::dropped()}) {
        {
            std::lock_guard lock(service.mu);
            service.drawerReply = reply;
        }
        flushDrawerLogs(*f.app, {});
        EXPECT_EQ(pending().size(), 2u);
    }
    std::lock_guard lock(service.mu);
    EXPECT_GE(service.drawerLogs.size(), 3u); // a dropped kept-alive connection may be retried once
}

} // namespace
} // namespace tv
