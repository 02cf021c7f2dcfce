// The log: one line per event, "YYYY/MM/DD HH:MM:SS message", to tavelo-varno.log once it is
// open and to standard error before that (or when it cannot be opened).
#pragma once

#include "platform/platform.hpp"

#include <functional>
#include <string>
#include <string_view>

namespace tv {

void logLine(std::string_view message);

// From now on lines go to this file.
void setLogFile(platform::AppendFile file);
// Tests watch the log through a sink; an empty function restores the normal output.
void setLogSink(std::function<void(std::string_view line)> sink);

// Writes the message to the log, shows it in an error box titled "Tavelo Varno" and ends the
// process with exit status 1.
[[noreturn]] void fatal(const std::string& message);

} // namespace tv
