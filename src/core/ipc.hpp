// The requests by which another start of the program reaches the running agent: a second start
// asks it to show its window; the setup program and the uninstaller ask it to quit.
#pragma once

#include <chrono>
#include <string>

namespace tv {

// Reads ipc.key and posts its whole content as X-Varno-IPC to /internal/show on the local port,
// within 3 seconds, having first let the running agent bring its window in front of ours. True
// when this program's agent answered, whatever it said; false when whatever holds the port gave
// no agent's answer (another program, or none in time). Without ipc.key the request goes without
// the secret: the agent refuses it, and that refusal is still its answer.
bool askRunningToShow(const std::string& keyPath);

// Whether this program's agent holds the local port, asked without asking anything of it: the
// show request goes without the secret, so a running agent refuses it in its own words and shows
// nothing. False when whatever holds the port gave no agent's answer within 3 seconds.
bool agentHoldsPort();

enum class QuitOutcome {
    noneRunning,  // nothing listens on the local port
    ended,        // the running agent agreed and its process has ended
    stillRunning, // the agent did not agree or answered nothing in time, or its process outlived
                  // `limit`
    otherProgram  // what holds the port answered, or hung up, as no agent of this program does
};

// Asks the agent that owns the local port to quit (/internal/quit with the content of ipc.key)
// and waits for its process to end, all within `limit`. An agent still starting up answers 503
// and is asked again; a refusal is asked again for a few seconds, in case ipc.key was being
// rewritten by a start that had just claimed the port.
QuitOutcome askRunningToQuit(const std::string& keyPath, std::chrono::milliseconds limit);

} // namespace tv
