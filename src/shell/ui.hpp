// The desktop shell: what start-up hands the first thread to.
#pragma once

#include "core/app.hpp"

#include <functional>
#include <string>

namespace tv {

// Runs the shell on the calling thread (the process's first one) until the program is told to
// quit, then runs quit and returns. Installs App's showUI and quitUI hooks (and, with a tray,
// onChange). showAtStart opens the window, or the browser in fallback mode, at once.
void runUI(App& app, const std::string& pageURL, bool showAtStart,
           const std::function<void()>& quit);

// Tells the shop, before any shell runs, why this start cannot go on: a message box on Windows, a
// desktop notification on Linux (standard error too, which is all there is when no notification
// service answers). Returns once the message has been seen or handed over.
void tellCannotStart(const std::string& message);

// Hides the main window when there is one (the page's hide action); callable from any thread.
void hideWindow();

} // namespace tv
