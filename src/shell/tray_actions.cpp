// The tray menu's drawer and test-ticket actions.
#include "shell/tray_actions.hpp"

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

} // namespace tv
