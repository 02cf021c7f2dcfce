// The tray on Linux desktops: an item on the session bus that the desktop's notification area
// shows (the StatusNotifierItem interface, with its menu over the dbusmenu interface).
#pragma once

#include "core/app.hpp"

#include <memory>

namespace tv {

class SniTray;

// Puts the item on the session bus on a thread of its own and installs App's onChange hook.
// It registers with the area's watcher now and whenever a watcher appears later; with no watcher
// it simply waits. Null when there is no session bus. Destroying it removes the item.
std::shared_ptr<SniTray> startSniTray(App& app);
void stopSniTray(std::shared_ptr<SniTray>& tray);

} // namespace tv
