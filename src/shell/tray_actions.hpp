// What the tray menu's drawer and test-ticket items do, apart from the menu itself.
#pragma once

#include "core/app.hpp"

namespace tv {

// Opens the drawer on the configured pin with the tray's reason; recorded like any local opening.
Result<> trayOpenDrawer(App& app);
// Prints the test ticket on the configured target; not entered in the recent activity.
Result<> trayPrintTest(App& app);

// The error-box texts of the two actions.
inline std::string drawerErrorText(const Error& e) {
    return "No se pudo abrir el cajón:\n" + e.text;
}
inline std::string printErrorText(const Error& e) {
    return "No se pudo imprimir:\n" + e.text;
}

} // namespace tv
