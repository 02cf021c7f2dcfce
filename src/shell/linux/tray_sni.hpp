// The tray on Linux desktops: an item on the session bus that the desktop's notification area
// shows (the StatusNotifierItem interface, with its menu over the dbusmenu interface).
#pragma once

#include "core/app.hpp"

#include <chrono>
#include <memory>

namespace tv {

class SniTray;

// Puts the item on the session bus on a thread of its own and installs App's onChange hook.
// It registers with the area's watcher now and whenever a watcher appears later. When no watcher
// has taken it within hostGrace, a notification says once where to find the program instead.
// Null when there is no session bus. Losing the bus (the session ended) logs it and calls App's
// quitUI hook. A failed menu action is told in a notification, or by opening the page when no
// notification service answers. Destroying it removes the item.
std::shared_ptr<SniTray>
startSniTray(App& app, std::chrono::milliseconds hostGrace = std::chrono::seconds(5));
void stopSniTray(std::shared_ptr<SniTray>& tray);

} // namespace tv
