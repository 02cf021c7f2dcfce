// Watching the program's own file: when the package manager updates it, the run ends to go on in
// the new version; when it removes it, the run ends for good. Only Linux ever sees either.
#pragma once

#include "core/app.hpp"
#include "platform/program_file.hpp"

#include <chrono>
#include <functional>
#include <stop_token>

namespace tv {

// A stat of one path: cheap enough to do every few seconds for the whole run.
constexpr std::chrono::milliseconds programCheckPeriod{2000};

// Looks at the program's file every period until stop is requested. A change counts once two
// looks in a row agree, so a new file that is still being put in place is not started at once.
// Then the change is logged and the run is asked to end through app's quitUI, again at every
// period while the shell has not installed it yet. Gives the change, or same when stopped first.
platform::ProgramFile
watchProgramFile(App& app, std::stop_token stop, std::chrono::milliseconds period,
                 const std::function<platform::ProgramFile()>& look = platform::programFileNow);

} // namespace tv
