// The job loop: the long poll for print jobs, running them in order, reporting their results,
// and uploading drawer openings.
#pragma once

#include "core/app.hpp"
#include "core/context.hpp"
#include "core/json.hpp"
#include "core/signal.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace tv {

struct Job {
    std::string ID, Kind, Payload;
};

// A poll reply: the jobs in the order to run them, and the service's drawer pin when it sent one.
struct PollReply {
    std::vector<Job> jobs;
    std::optional<std::int64_t> drawerPin;
};

// The poll reply's record from its JSON (null: no jobs); a wrong type anywhere is an error.
Result<PollReply> decodePoll(const Json& j);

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
