// The requests by which another start of the program reaches the running agent: a second start
// asks it to show its window; the setup program and the uninstaller ask it to quit.
#pragma once

#include <chrono>
#include <string>

namespace tv {

// Reads ipc.key and posts its whole content as X-Varno-IPC to /internal/show on the local port,
// within 3 seconds. Every result and error is ignored; nothing is sent when the file can't be read.
void askRunningToShow(const std::string& keyPath);

enum class QuitOutcome {
    noneRunning, // nothing listens on the local port
    ended,       // the running agent agreed and its process has ended
    stillRunning // something holds the port and did not agree, or its process outlived `limit`
};

// Asks the agent that owns the local port to quit (/internal/quit with the content of ipc.key)
// and waits for its process to end, all within `limit`. An agent still starting up answers 503
// and is asked again; a refusal is asked again for a few seconds, in case ipc.key was being
// rewritten by a start that had just claimed the port.
QuitOutcome askRunningToQuit(const std::string& keyPath, std::chrono::milliseconds limit);

} // namespace tv
