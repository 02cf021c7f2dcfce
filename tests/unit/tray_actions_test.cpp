// The tray menu's drawer and test-ticket items: what they print, what they record, what they say
// when they fail.
#include "shell/tray_actions.hpp"

#include "printers/test_ticket.hpp"
#include "service/drawer.hpp"
#include "shell/click_slot.hpp"
#include "support/app_fixture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace tv {
namespace {

std::size_t recentCount(App& app) {
    std::lock_guard lock(app.mu);
    return app.recent.size();
}

TEST(TrayActions, DrawerOpensOnTheConfiguredPinWithTheTrayReason) {
    test::AppFixture f;
    f.printToFile();
    {
        std::lock_guard lock(f.app->mu);
        f.app->cfg.DrawerPin = 1;
    }
    ASSERT_TRUE(trayOpenDrawer(*f.app));
    EXPECT_EQ(f.printed(), drawerPulse(1));
    std::lock_guard lock(f.app->mu);
    ASSERT_EQ(f.app->cfg.PendingDrawerLogs.size(), 1u);
    EXPECT_EQ(f.app->cfg.PendingDrawerLogs[0].Reason, "Apertura desde el icono de Tavelo Varno");
}

TEST(TrayActions, TestTicketPrintsTheShopsTicketWithoutAnActivityEntry) {
    test::AppFixture f;
    f.printToFile();
    std::string target;
    {
        std::lock_guard lock(f.app->mu);
        target = f.app->cfg.Printer;
    }
    auto before = std::chrono::system_clock::now();
    ASSERT_TRUE(trayPrintTest(*f.app));
    auto after = std::chrono::system_clock::now();
    // The ticket is dated when it is built: it matches the one built at either end of the call.
    std::string printed = f.printed();
    EXPECT_TRUE(printed == localTestPage("Tienda", "Caja 1", target, before) ||
                printed == localTestPage("Tienda", "Caja 1", target, after));
    EXPECT_EQ(recentCount(*f.app), 0u);
}

TEST(TrayActions, WithoutAPrinterBothSayWhyAndNothingIsRecorded) {
    test::AppFixture f;
    auto drawer = trayOpenDrawer(*f.app);
    ASSERT_FALSE(drawer);
    EXPECT_EQ(drawerErrorText(drawer.error()),
              "No se pudo abrir el cajón:\nno hay impresora elegida en Tavelo Varno");
    auto ticket = trayPrintTest(*f.app);
    ASSERT_FALSE(ticket);
    EXPECT_EQ(printErrorText(ticket.error()),
              "No se pudo imprimir:\nno hay impresora elegida en Tavelo Varno");
    std::lock_guard lock(f.app->mu);
    EXPECT_TRUE(f.app->cfg.PendingDrawerLogs.empty());
    // The failed drawer opening is listed like any local one; the tray's test print is not.
    ASSERT_EQ(f.app->recent.size(), 1u);
    EXPECT_EQ(f.app->recent[0].Kind, "drawer");
}

// Both builds' trays hand their clicks to this loop: a failure is written to the log, then told
// to the user (a box on Windows, a notification on Linux), once per click.
TEST(TrayActions, EachFailedClickIsLoggedThenTold) {
    test::AppFixture f; // no printer chosen: both actions fail
    test::LogCapture log;
    ClickSlot clicks;
    std::mutex mu;
    std::condition_variable cv;
    std::vector<std::string> told;
    std::vector<std::size_t> loggedWhenTold;
    std::thread loop([&] {
        runTrayClicks(*f.app, clicks, [&](const std::string& text) {
            std::lock_guard lock(mu);
            told.push_back(text);
            loggedWhenTold.push_back(log.take().size());
            cv.notify_all();
        });
    });

    const std::string why = "no hay impresora elegida en Tavelo Varno";
    struct Case {
        TrayAction action;
        std::string told, line;
    } cases[] = {
        {TrayAction::drawer, "No se pudo abrir el cajón:\n" + why,
         "No se pudo abrir el cajón: " + why},
        {TrayAction::test, "No se pudo imprimir:\n" + why, "No se pudo imprimir: " + why},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        // The slot takes a click again once the last action has ended.
        auto offered = [&] { return clicks.offer(static_cast<unsigned>(c.action)); };
        for (int tries = 0; !offered(); ++tries) {
            ASSERT_LT(tries, 1000) << c.line;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        std::unique_lock lock(mu);
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return told.size() > i; }))
            << c.line;
        EXPECT_EQ(told[i], c.told);
        auto lines = log.take();
        EXPECT_EQ(std::count(lines.begin(), lines.end(), c.line), 1) << "one log line per failure";
        auto at = std::find(lines.begin(), lines.end(), c.line);
        EXPECT_LT(static_cast<std::size_t>(at - lines.begin()), loggedWhenTold[i])
            << "logged before the user is told";
    }
    clicks.close();
    loop.join();
}

} // namespace
} // namespace tv
