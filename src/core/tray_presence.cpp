// Whether the desktop shows the tray icon now.
#include "core/tray_presence.hpp"

#include <atomic>

namespace tv {

namespace {
std::atomic<bool> shownNow{false};
} // namespace

bool setTrayShown(bool shown) {
    return shownNow.exchange(shown) != shown;
}

bool trayShown() {
    return shownNow.load();
}

} // namespace tv
