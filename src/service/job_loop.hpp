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
#include <mutex>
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
// connection that has been quiet for less than the usual 15 s, with a close or without a word:
// every poll then ends with no reply, and a job handed to a poll already dead is lost unless the
// service hands it out again. So when polls keep dying at a similar time the wait is shortened to
// well inside that time, and a poll that outlived its wait with no reply shortens it at once.
// What was learnt is kept for the route (see LearntWaits) and never tried longer again by a
// poll: a poll that asks less than the cut cannot be cut, so once learnt no job can be lost.
class PollWait {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::seconds full{15};
    static constexpr std::chrono::seconds shortest{3};
    // A poll that ends sooner than this was not held: an ordinary failure.
    static constexpr std::chrono::seconds shortestCut{3};
    // Beyond its wait the service has answered: a poll with no reply by then is dead.
    static constexpr std::chrono::seconds answerMargin{10};
    // Two cuts this far apart are not taken for the same cause.
    static constexpr std::chrono::minutes cutMemory{60};
    // Cuts in a row forgiven before they count as failures.
    static constexpr int forgivenCuts = 4;

    // What was learnt on one route: the wait to ask, and the cut seen (0 when polls died without
    // a word, so that only the wait is known to be too long).
    struct Learnt {
        std::chrono::seconds wait;
        std::chrono::milliseconds cut;
        bool operator==(const Learnt&) const = default;
    };

    std::chrono::seconds wait() const { return wait_; }
    // Starts from what an earlier run learnt on this route.
    void restore(const Learnt& learnt);
    // What to keep for the route; none while polls ask the full wait.
    std::optional<Learnt> learnt() const;
    // A poll that asked wait() ended with no reply after held: its connection closed (a cut) or
    // the reply never came (unanswered). True when it is taken for a dying idle connection (the
    // poll is repeated at once and not counted as a failure); announce is then set to the log
    // sentence when the wait has just been shortened.
    bool onCut(std::chrono::milliseconds held, Clock::time_point now, std::string& announce);
    bool onUnanswered(std::chrono::milliseconds held, std::string& announce);
    // A poll that got its reply, or failed in any other way.
    void onReply();
    void onOtherFailure();

private:
    bool shorten(std::chrono::seconds to);

    std::chrono::seconds wait_ = full;
    std::optional<std::chrono::milliseconds> lastCut_;
    std::optional<Clock::time_point> lastCutAt_; // none for a cut an earlier run saw
    int cutsInRow_ = 0;
};

// What polls learnt per route (the service's address and the proxy, without credentials), in a
// small file of the data folder, so that a restart starts with the safe wait.
class LearntWaits {
public:
    explicit LearntWaits(std::string path);
    std::optional<PollWait::Learnt> find(const std::string& route) const;
    // Keeps (or with none forgets) what was learnt on route; a failed write is logged.
    void keep(const std::string& route, const std::optional<PollWait::Learnt>& learnt);

private:
    std::string path_;
};

// Status reports the job loop carries. Behind a proxy or firewall that cuts quiet connections,
// the heartbeat's own connection, quiet for 30 s between two reports, is cut every time, and each
// report opens a new one (through a proxy, a new tunnel and TLS handshake). A loop that polls
// with a wait learnt inside such a cut keeps its connection from ever being quiet that long: it
// then takes the reports and sends them on that connection between two polls, at most one poll
// later. Safe from any thread; its lock is never held while sending.
class StatusCarrier {
public:
    // The heartbeat: true when the job loop carries reports now and took this one (replacing a
    // report it had not sent yet); false when the heartbeat sends it itself.
    bool leave(Json report);
    // The job loop, before each poll and before a back-off: whether it carries reports from now
    // on. Returns the report left and not yet sent, which the loop sends at once.
    std::optional<Json> carry(bool carrying);

private:
    std::mutex mu_;
    bool carrying_ = false;
    std::optional<Json> report_;
};

// How the loop pauses: for d, ended early by wake (when given) or by stop. Returns false when
// stop was requested. Tests pass their own to observe the waits without sleeping.
using Pause =
    std::function<bool(std::chrono::milliseconds d, OneSlotSignal* wake, std::stop_token stop)>;
bool realPause(std::chrono::milliseconds d, OneSlotSignal* wake, std::stop_token stop);

// Runs until run is cancelled: while unpaired checks every 3 s (or when kicked); while paired
// polls, runs the jobs, uploads drawer openings and polls again; after a failed poll backs off
// 2, 4, 8, 16, 32, 32... s and says "offline" from the second failure in a row. With a carrier,
// status reports ride the poll's connection while the route's polls are cut short.
void workLoop(App& app, std::stop_token run, const Pause& pause = realPause,
              StatusCarrier* carrier = nullptr);

// One job: printed unless printed within the last hour, recorded in the activity list, and its
// result posted (up to 3 attempts 1 s apart, none after errUnpaired).
void runJob(App& app, const Context& ctx, const std::string& id, const std::string& kind,
            const std::string& payload, const Pause& pause = realPause);

} // namespace tv
