// The running program's own file: what became of it since the start, and starting it again.
// One implementation per OS folder (program_file.cpp on Linux; beside the program's path on
// Windows).
#pragma once

#include "platform/platform.hpp"

#include <string>
#include <vector>

namespace tv::platform {

// What became of the file this process was started from. A package manager updates a program by
// renaming the new file over the old one, so the running process goes on from a file that no
// longer has a name: then the path holds either the new version (replaced) or nothing (removed).
// A path that cannot be examined for another reason reads as same. Windows keeps a running
// program's file from being replaced or removed: always same there.
enum class ProgramFile { same, replaced, removed };
ProgramFile programFileNow();

// Starts the program file now at this program's path in place of this process, with these
// arguments (without the program name) and the same environment: the same process on Linux,
// a new one on Windows (and this one ends). Returns only when that could not be done. Nothing of
// this run is ended first: the caller has already closed what the new run needs free.
Result<> restartProgram(const std::vector<std::string>& args);

} // namespace tv::platform
