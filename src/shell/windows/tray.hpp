// The tray icon and its menu (Shell_NotifyIconW on a thread of its own).
#pragma once

#include "core/app.hpp"

namespace tv {

// Builds the three icons, starts the tray thread and returns once it can take messages.
// Installs App's onChange hook when the icon is ready.
void startTray(App& app);
// Removes the icon and ends the tray thread; once per run, later calls do nothing.
void quitTray();

} // namespace tv
