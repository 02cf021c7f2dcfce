// The request by which a second start asks the running agent to show its window.
#pragma once

#include <string>

namespace tv {

// Reads ipc.key and posts its whole content as X-Varno-IPC to /internal/show on the local port,
// within 3 seconds. Every result and error is ignored; nothing is sent when the file can't be read.
void askRunningToShow(const std::string& keyPath);

} // namespace tv
