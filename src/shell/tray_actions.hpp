// What the tray menu's items do, apart from the menu itself, and the click task that runs them.
#pragma once

#include "core/app.hpp"
#include "shell/click_slot.hpp"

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

// The menu's four actions, as the click slot carries them.
enum class TrayAction : unsigned { open = 1, drawer, test, quit };

// A tray's click task: takes the menu's clicks one at a time and runs each (errors in a box),
// until "Salir de Tavelo Varno", which asks the shell to quit. The slot then stays busy for good,
// so every later click is dropped.
void runTrayClicks(App& app, ClickSlot& clicks);

} // namespace tv
