// The status heartbeat: measures the printer every 30 seconds, publishes the result and, while
// paired, reports it to the service.
#pragma once

#include "core/app.hpp"
#include "printers/devices.hpp"
#include "service/job_loop.hpp"

#include <chrono>
#include <functional>
#include <stop_token>

namespace tv {

inline constexpr std::chrono::seconds heartbeatPeriod{30};

// What the heartbeat reads and how it waits. The defaults are the real system, the steady clock
// and realPause; tests hand in a fake system, a fake clock and a pause that moves it, so that
// nothing sleeps.
struct HeartbeatHooks {
    const DeviceSource* devices = &systemDevices();
    std::function<std::chrono::steady_clock::time_point()> now = std::chrono::steady_clock::now;
    Pause pause = realPause;
    // The job loop's, when it may carry the reports (see StatusCarrier).
    StatusCarrier* carrier = nullptr;
};

// Runs until run is cancelled. The first beat runs at once; later beats follow a fixed 30-second
// grid from the start. A beat that outlasts one or more ticks is followed at once by one beat
// (the missed ticks count as one), and the grid goes on from there. Each beat measures the
// printer, stores it in app.printer (notifying only when a field differs) and, while paired,
// posts the report (or leaves it to the carrier when the job loop carries them); a 401 unpairs,
// every other failure is left for the next beat.
void heartbeatLoop(App& app, std::stop_token run, const HeartbeatHooks& hooks = {});

// Posts one status report while paired: a 401 unpairs, an answer ends "connecting", every other
// failure is left for the next report. Used by the heartbeat and by the job loop carrying it.
void reportStatus(App& app, const Context& ctx, const Json& report);

} // namespace tv
