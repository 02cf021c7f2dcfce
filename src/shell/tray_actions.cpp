// The tray menu's actions and its click task.
#include "shell/tray_actions.hpp"

#include "core/log.hpp"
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

namespace {

// The log keeps one line per failure: the box's text with its line break as a space.
void reportFailure(const std::string& text, const TellUser& tell) {
    std::string line = text;
    for (char& c : line)
        if (c == '\n') c = ' ';
    logLine(line);
    tell(text);
}

} // namespace

void runTrayClicks(App& app, ClickSlot& clicks, const TellUser& tell) {
    for (;;) {
        unsigned item = clicks.take();
        if (item == 0) return; // the tray has closed the slot
        switch (static_cast<TrayAction>(item)) {
        case TrayAction::open:
            app.showUI.call();
            break;
        case TrayAction::drawer:
            if (auto r = trayOpenDrawer(app); !r) reportFailure(drawerErrorText(r.error()), tell);
            break;
        case TrayAction::test:
            if (auto r = trayPrintTest(app); !r) reportFailure(printErrorText(r.error()), tell);
            break;
        case TrayAction::quit:
            logLine("se cierra desde el menú del icono");
            app.quitUI.call();
            return;
        }
        clicks.finished();
    }
}

} // namespace tv
