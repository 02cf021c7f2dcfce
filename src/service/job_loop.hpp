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

// The hold the poll asks of the service (its "wait"). Some proxies and firewalls cut a
// connection that has been quiet for less than the usual 15 s: every poll then ends in a cut, and
// a job handed to a poll already cut is lost until the service hands it out again. When polls
// keep being cut at a similar time, the wait is shortened to well inside that time; once short
// polls have been surviving for a while, one poll tries the full wait again.
class PollWait {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::seconds full{15};
    static constexpr std::chrono::seconds shortest{3};
    // A poll that ends sooner than this was not held: an ordinary failure.
    static constexpr std::chrono::seconds shortestCut{3};
    static constexpr std::chrono::minutes tryFullAfter{30};
    // Cuts in a row forgiven before they count as failures.
    static constexpr int forgivenCuts = 4;

    std::chrono::seconds wait() const { return wait_; }
    // A poll that asked for wait() ended by the connection closing with no reply after held.
    // True when it is such a cut (the poll is repeated at once and not counted as a failure);
    // announce is then set to the log sentence when the wait has just been shortened.
    bool onCut(std::chrono::milliseconds held, Clock::time_point now, std::string& announce);
    // A poll that got its reply, or failed in any other way.
    void onReply(Clock::time_point now);
    void onOtherFailure();

private:
    std::chrono::seconds wait_ = full;
    std::optional<std::chrono::milliseconds> lastCut_;
    Clock::time_point shortSince_{};
    int cutsInRow_ = 0;
};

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
