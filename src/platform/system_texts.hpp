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
};
const SystemTexts& systemTexts();

} // namespace tv::platform
