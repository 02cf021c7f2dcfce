// What the agent asks of the user's session and of the spooler beyond platform.hpp: a browser
// whose failure is heard, the end signals of a headless run, the start at log-on, whether the
// spooler answers.
#pragma once

#include <functional>
#include <stop_token>
#include <string>

namespace tv::platform {

// openBrowser, and `failed` hears why when the system says the browser could not be opened (on
// Linux it may call it later, from a thread of its own).
void openBrowser(const std::string& url, std::function<void(const std::string& why)> failed);

// From now on SIGINT, SIGTERM and SIGHUP are kept for waitEndSignal instead of ending the
// process; a signal that comes before the wait is not lost. Called early by a start that has
// more to do before it waits. Nothing to do on Windows.
void catchEndSignals();
// Waits until the process is asked to end by SIGINT, SIGTERM or SIGHUP (gives the signal's name)
// or until `stop` is requested (gives ""); catches the signals first if that was not done. After
// it, a second signal ends the process the usual way. Windows has no such signals: there it
// waits for stop.
std::string waitEndSignal(std::stop_token stop);

// Whether the desktop starts the agent when the user logs on: the Run entry the setup program
// writes (Windows), an autostart entry the user has not turned off (Linux).
bool startsAtLogOn();

// Whether the spooler itself answers (the CUPS scheduler, the Windows print spooler service): an
// empty list from a spooler that is down says nothing about the queues.
bool spoolerAnswers();

} // namespace tv::platform
