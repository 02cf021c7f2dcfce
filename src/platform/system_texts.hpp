// How user-visible texts name the system the program runs on; one definition per OS folder.
#pragma once

#include <string_view>

namespace tv::platform {

// The words user-visible texts use for this system, so that no Linux screen speaks of Windows.
struct SystemTexts {
    // Closes the help text of -background: when a hidden start happens.
    std::string_view startAtLogOn;
    // Where a print queue lives: "La impresora «X» ya no está instalada en " + this.
    std::string_view queueHome;
    // The answer to the uninstall action when no uninstaller sits beside the program.
    std::string_view noUninstaller;
    // Why a saved token may not open: "no se pudo descifrar el token " + this + ": " + error.
    std::string_view tokenNotOurs;
    // Help texts of the options whose use differs between systems (who runs them, what a
    // headless start leaves out).
    std::string_view noTrayHelp;
    std::string_view setupPrinterHelp;
    std::string_view portableHelp;
    std::string_view quitRunningHelp;
};
const SystemTexts& systemTexts();

} // namespace tv::platform
