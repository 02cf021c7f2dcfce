// The job loop: the long poll for print jobs, running them in order, reporting their results,
// and uploading drawer openings.
#pragma once

#include "core/app.hpp"
#include "core/context.hpp"
#include "core/signal.hpp"

#include <chrono>
#include <functional>
#include <stop_token>
#include <string>

namespace tv {

// How the loop pauses: for d, ended early by wake (when given) or by stop. Returns false when
// stop was requested. Tests pass their own to observe the waits without sleeping.
using Pause =
    std::function<bool(std::chrono::milliseconds d, OneSlotSignal* wake, std::stop_token stop)>;
bool realPause(std::chrono::milliseconds d, OneSlotSignal* wake, std::stop_token stop);

// Runs until run is cancelled: while unpaired checks every 3 s (or when kicked); while paired
// polls, runs the jobs, uploads drawer openings and polls again; after a failed poll backs off
// 2, 4, 8, 16, 32, 32... s and says "offline" from the second failure in a row.
void workLoop(App& app, std::stop_token run, const Pause& pause = realPause);

// One job: printed unless printed within the last hour, recorded in the activity list, and its
// result posted (up to 3 attempts 1 s apart, none after errUnpaired).
void runJob(App& app, const Context& ctx, const std::string& id, const std::string& kind,
            const std::string& payload, const Pause& pause = realPause);

} // namespace tv
