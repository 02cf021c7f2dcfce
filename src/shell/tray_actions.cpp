// The tray menu's actions and its click task.
#include "shell/tray_actions.hpp"

#include "platform/platform.hpp"
#include "printers/test_ticket.hpp"
#include "service/drawer.hpp"

#include <string>

namespace tv {

Result<> trayOpenDrawer(App& app) {
    return openDrawerLocal(app, std::string(drawerReasonTray), app.drawerPin());
}

Result<> trayPrintTest(App& app) {
    return printTestTicket(app);
}

void runTrayClicks(App& app, ClickSlot& clicks) {
    for (;;) {
        switch (static_cast<TrayAction>(clicks.take())) {
        case TrayAction::open:
            app.showUI.call();
            break;
        case TrayAction::drawer:
            if (auto r = trayOpenDrawer(app); !r) platform::showError(drawerErrorText(r.error()));
            break;
        case TrayAction::test:
            if (auto r = trayPrintTest(app); !r) platform::showError(printErrorText(r.error()));
            break;
        case TrayAction::quit:
            app.quitUI.call();
            return;
        }
        clicks.finished();
    }
}

} // namespace tv
