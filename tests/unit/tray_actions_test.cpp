// The tray menu's drawer and test-ticket items: what they print, what they record, what they say
// when they fail.
#include "shell/tray_actions.hpp"

#include "printers/test_ticket.hpp"
#include "service/drawer.hpp"
#include "support/app_fixture.hpp"

#include <gtest/gtest.h>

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

} // namespace
} // namespace tv
