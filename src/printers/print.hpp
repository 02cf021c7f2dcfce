// Print output: every byte sent to the ticket printer goes through print, unchanged.
#pragma once

#include "core/app.hpp"
#include "platform/platform.hpp"

#include <string>
#include <string_view>

namespace tv {

// Sends the bytes to the configured print target as one document named docName (a spooler
// queue shows it; a device ignores it). Reads the target under mu, then holds printMu for the
// whole write, so outputs from different tasks never interleave; waits for printMu without a
// limit. With no target: "no hay impresora elegida en Tavelo Varno", without touching anything.
// Safe from any task; never call it with mu held.
Result<> print(App& app, std::string_view data, const std::string& docName);

// Whether the system can be given this target at all: a NUL inside would cut the name short at
// every system call, so the bytes would reach another queue or file than the one chosen.
bool nameableTarget(std::string_view target);

// The write itself, for print only: a serial-like target (COM port on Windows, "/" path on Linux)
// goes to writeCOM, anything else is a spooler queue name taken exactly as given.
Result<> writeToPrinter(const std::string& target, std::string_view data,
                        const std::string& docName);
Result<> writeCOM(const std::string& target, std::string_view data);

} // namespace tv
