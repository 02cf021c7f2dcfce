// Desktop notifications on Linux: the org.freedesktop.Notifications service of the session bus.
#pragma once

#include <string>

namespace tv {

// Shows a notification titled "Tavelo Varno" with this text (a line break starts its second
// line). Opens a connection of its own, so any thread may call it; waits at most a few seconds.
// False when there is no session bus or no notification service answered.
bool notifyDesktop(const std::string& text);

} // namespace tv
