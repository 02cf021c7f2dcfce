// Whether the desktop shows the tray icon now: the shell sets it, the state snapshot tells the
// page, which says where the agent goes on. One per process, as the icon is.
#pragma once

namespace tv {

// True when the value changed (the caller then announces the change through App).
bool setTrayShown(bool shown);
bool trayShown();

} // namespace tv
