// What the tray menu's items do, apart from the menu itself, and the click task that runs them.
#pragma once

#include "core/app.hpp"
#include "platform/platform.hpp"
#include "shell/click_slot.hpp"

#include <functional>
#include <string>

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

// How a failed action is put before the user: an error box on Windows, a desktop notification on
// Linux. It gets the box's text and returns once the user has been told.
using TellUser = std::function<void(const std::string&)>;

// A tray's click task: takes the menu's clicks one at a time and runs each (a failure goes to the
// log as one line and to the user through tell), until "Salir de Tavelo Varno", which logs the
// quit and asks the shell to quit. The slot then stays busy for good, so every later click is
// dropped. It also ends when the slot is closed.
void runTrayClicks(App& app, ClickSlot& clicks, const TellUser& tell = platform::showError);

} // namespace tv
