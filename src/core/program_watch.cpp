// Watching the program's own file for an update or a removal.
#include "core/program_watch.hpp"

#include "core/log.hpp"
#include "core/signal.hpp"

namespace tv {

using platform::ProgramFile;

ProgramFile watchProgramFile(App& app, std::stop_token stop, std::chrono::milliseconds period,
                             const std::function<ProgramFile()>& look) {
    OneSlotSignal never; // nobody raises it: a wait on it is a sleep that stop ends
    ProgramFile last = ProgramFile::same;
    for (;;) {
        never.waitFor(period, stop);
        if (stop.stop_requested()) return ProgramFile::same;
        ProgramFile now = look();
        bool agreed = now != ProgramFile::same && now == last;
        last = now;
        if (agreed) break;
    }
    logLine(last == ProgramFile::replaced
                ? "el programa se ha actualizado: Tavelo Varno se cierra para arrancar la "
                  "versión nueva"
                : "el programa se ha desinstalado: Tavelo Varno se cierra");
    while (!app.quitUI.call()) {
        never.waitFor(period, stop);
        if (stop.stop_requested()) break;
    }
    return last;
}

} // namespace tv
