// The tray menu's drawer and test-ticket actions.
#include "shell/tray_actions.hpp"

namespace tv {

Result<> trayOpenDrawer(App&) {
    return fail("esta versión todavía no sabe abrir el cajón");
}

Result<> trayPrintTest(App&) {
    return fail("esta versión todavía no sabe imprimir la prueba");
}

} // namespace tv
