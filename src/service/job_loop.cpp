// The job loop.
#include "service/job_loop.hpp"

#include "core/json.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "platform/platform.hpp"
#include "printers/print.hpp"
#include "service/client.hpp"
#include "service/drawer.hpp"
#include "service/heartbeat.hpp"
#include "service/pairing.hpp"

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace tv {

namespace {

using namespace std::chrono_literals;

constexpr auto unpairedCheck = 3s;
constexpr auto firstBackoff = 2s;
constexpr auto backoffCap = 30s;
constexpr auto resultPause = 1s;
constexpr int resultAttempts = 3;
// A quit that comes while a job prints must not drop its result: the service would hand the job
// out again and the next start, which has no memory of it, would print it twice. The result then
// gets one attempt of its own, which the quit does not cancel, within this time.
constexpr auto resultAfterStop = 3s;
constexpr auto doneMemory = std::chrono::hours(1);
// Expired ids are dropped at most this often; the lookup checks the age itself, so a walk over
// the last hour's ids is not paid on every job.
constexpr auto doneSweepEvery = std::chrono::minutes(1);
// After a poll that brought this many jobs (the queue of an outage, say), the memory its reply
// took goes back to the system once the batch is done. Freed in the middle of the heap, among
// blocks that live on, it would otherwise stay: 800 jobs at once left 860 KB behind.
constexpr std::size_t bigBatch = 16;

// The id as one path segment: an id from the service must not be able to change the path.
std::string pathSegment(std::string_view id) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : id) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    if (out == "." || out == "..") out = out == "." ? "%2E" : "%2E%2E";
    return out;
}

} // namespace

Result<PollReply> decodePoll(const Json& j) {
    PollReply r;
    if (auto ok = expectObject(j, "respuesta"); !ok) return std::unexpected(ok.error());
    if (j.is_null()) return r;
    if (const Json* jobs = member(j, "jobs"); jobs && !jobs->is_null()) {
        if (!jobs->is_array()) return fail("json: \"jobs\" no es una lista");
        for (const Json& item : *jobs) {
            Job job;
            if (auto ok = expectObject(item, "jobs"); !ok) return std::unexpected(ok.error());
            if (!item.is_null())
                for (auto ok :
                     {decodeField(item, "id", job.ID), decodeField(item, "kind", job.Kind),
                      decodeField(item, "payload", job.Payload)})
                    if (!ok) return std::unexpected(ok.error());
            r.jobs.push_back(std::move(job));
        }
    }
    if (const Json* pin = member(j, "drawer_pin"); pin && !pin->is_null()) {
        std::int64_t value = 0;
        if (auto ok = decodeField(j, "drawer_pin", value); !ok) return std::unexpected(ok.error());
        r.drawerPin = value;
    }
    return r;
}

namespace {

bool similar(std::chrono::milliseconds a, std::chrono::milliseconds b) {
    auto gap = a > b ? a - b : b - a;
    return gap <= std::max(std::chrono::milliseconds(1500), std::max(a, b) / 5);
}

// Well inside a wait that was already too long: two thirds of it, whole seconds, never below the
// shortest.
std::chrono::seconds waitInside(std::chrono::milliseconds tooLong) {
    auto inside = std::chrono::duration_cast<std::chrono::seconds>(tooLong * 2 / 3);
    return std::clamp(inside, PollWait::shortest, PollWait::full);
}

// Inside a cut seen at `cut` (its time measured from sending the poll): a fifth of it and at
// least 2 s earlier, whole seconds, never below the shortest. The margin covers the way from the
// proxy to the service and back (the service starts its wait later than the proxy its idle time,
// and its reply needs time to reach the proxy); every second kept is fewer polls all day.
std::chrono::seconds waitBefore(std::chrono::milliseconds cut) {
    auto margin = std::max<std::chrono::milliseconds>(2s, cut / 5);
    auto before = std::chrono::floor<std::chrono::seconds>(cut - margin);
    return std::clamp(before, PollWait::shortest, PollWait::full);
}

std::string waitsWord(std::chrono::seconds wait) {
    return "(se pedirán esperas de " + std::to_string(wait.count()) + " s)";
}

} // namespace

void PollWait::restore(const Learnt& learnt) {
    wait_ = std::clamp(learnt.wait, shortest, full);
    if (learnt.cut > std::chrono::milliseconds::zero()) lastCut_ = learnt.cut;
}

std::optional<PollWait::Learnt> PollWait::learnt() const {
    if (wait_ == full) return std::nullopt;
    return Learnt{wait_, lastCut_.value_or(std::chrono::milliseconds::zero())};
}

bool PollWait::shorten(std::chrono::seconds to) {
    if (to >= wait_) return false;
    wait_ = to;
    return true;
}

bool PollWait::onCut(std::chrono::milliseconds held, Clock::time_point now, std::string& announce) {
    announce.clear();
    // A poll closed before it was held a while is not a cut of an idle connection.
    if (held < shortestCut || cutsInRow_ >= forgivenCuts) {
        onOtherFailure();
        return false;
    }
    if (lastCutAt_ && now - *lastCutAt_ > cutMemory) {
        lastCut_.reset();
        lastCutAt_.reset();
    }
    // Closed after the service should have answered: the connection died while the poll was
    // held, however the HTTP library re-sent it on a new one. What was learnt applies at once.
    if (held >= wait_) {
        auto next = lastCut_ && *lastCut_ < wait_ ? waitBefore(*lastCut_) : waitInside(wait_);
        if (!shorten(next)) {
            onOtherFailure();
            return false;
        }
        ++cutsInRow_;
        announce = "las esperas se cortan antes de que Tavelo responda; quizá un proxy o un "
                   "cortafuegos " +
                   waitsWord(wait_);
        return true;
    }
    ++cutsInRow_;
    if (lastCut_ && similar(*lastCut_, held)) {
        if (!shorten(waitBefore(std::min(*lastCut_, held)))) {
            onOtherFailure();
            return false;
        }
        auto secs =
            std::chrono::duration_cast<std::chrono::seconds>(held + std::chrono::milliseconds(500));
        announce = "la conexión se corta a los " + std::to_string(secs.count()) +
                   " s; quizá un proxy o un cortafuegos " + waitsWord(wait_);
    }
    lastCut_ = held;
    lastCutAt_ = now;
    return true;
}

bool PollWait::onUnanswered(std::chrono::milliseconds held, std::string& announce) {
    announce.clear();
    // Without a close, when the connection died is unknown: half the wait, until one survives.
    if (held < wait_ || cutsInRow_ >= forgivenCuts || !shorten(std::max(shortest, wait_ / 2))) {
        onOtherFailure();
        return false;
    }
    ++cutsInRow_;
    announce = "las esperas se quedan sin respuesta; quizá un proxy o un cortafuegos corta sin "
               "avisar " +
               waitsWord(wait_);
    return true;
}

void PollWait::onReply() {
    cutsInRow_ = 0;
}

void PollWait::onOtherFailure() {
    cutsInRow_ = 0;
}

namespace {

// Routes beyond this many (the oldest first) are forgotten: a laptop that moves between shops.
constexpr std::size_t learntRoutes = 8;

Json readLearnt(const std::string& path) {
    if (path.empty()) return Json::array();
    auto text = platform::readFile(path);
    if (!text) return Json::array();
    auto parsed = parseJson(*text);
    if (!parsed || !parsed->is_object()) return Json::array();
    const Json* routes = member(*parsed, "routes");
    return routes && routes->is_array() ? *routes : Json::array();
}

} // namespace

LearntWaits::LearntWaits(std::string path) : path_(std::move(path)) {}

std::optional<PollWait::Learnt> LearntWaits::find(const std::string& route) const {
    for (const Json& r : readLearnt(path_)) {
        if (!r.is_object()) continue;
        const Json* name = member(r, "route");
        const Json* wait = member(r, "wait");
        const Json* cut = member(r, "cut_ms");
        if (!name || !name->is_string() || name->get<std::string>() != route) continue;
        if (!wait || !wait->is_number_unsigned() || !cut || !cut->is_number_unsigned()) continue;
        return PollWait::Learnt{std::chrono::seconds(wait->get<std::uint32_t>()),
                                std::chrono::milliseconds(cut->get<std::uint32_t>())};
    }
    return std::nullopt;
}

void LearntWaits::keep(const std::string& route, const std::optional<PollWait::Learnt>& learnt) {
    if (path_.empty()) return;
    Json routes = Json::array();
    if (learnt)
        routes.push_back(
            {{"route", route}, {"wait", learnt->wait.count()}, {"cut_ms", learnt->cut.count()}});
    for (const Json& r : readLearnt(path_)) {
        const Json* name = r.is_object() ? member(r, "route") : nullptr;
        if (name && name->is_string() && name->get<std::string>() != route &&
            routes.size() < learntRoutes)
            routes.push_back(r);
    }
    if (auto ok = platform::replaceFile(path_, toJson(Json{{"routes", routes}}) + "\n", 0600); !ok)
        logLine("guardar las esperas aprendidas: " + ok.error().text);
}

bool StatusCarrier::leave(Json report) {
    std::lock_guard lock(mu_);
    if (!carrying_) return false;
    report_ = std::move(report);
    return true;
}

std::optional<Json> StatusCarrier::carry(bool carrying) {
    std::lock_guard lock(mu_);
    carrying_ = carrying;
    return std::exchange(report_, std::nullopt);
}

bool realPause(std::chrono::milliseconds d, OneSlotSignal* wake, std::stop_token stop) {
    if (wake) {
        wake->waitFor(d, stop);
    } else {
        std::mutex m;
        std::condition_variable_any cv;
        std::unique_lock lock(m);
        cv.wait_for(lock, stop, d, [] { return false; });
    }
    return !stop.stop_requested();
}

void runJob(App& app, const Context& ctx, const std::string& id, const std::string& kind,
            const std::string& payload, const Pause& pause) {
    bool printedBefore;
    {
        auto now = std::chrono::system_clock::now();
        std::lock_guard lock(app.mu);
        auto at = app.doneIDs.printedAt(id);
        printedBefore = at && now - *at <= doneMemory;
    }
    Result<> outcome;
    if (!printedBefore) {
        auto bytes = base64Decode(payload);
        if (bytes)
            outcome = print(app, *bytes, "Tavelo " + kind);
        else
            outcome = std::unexpected(bytes.error());
        auto now = std::chrono::system_clock::now();
        {
            std::lock_guard lock(app.mu);
            if (outcome) app.doneIDs.remember(id, now);
            if (now - app.doneSwept >= doneSweepEvery || now < app.doneSwept) {
                app.doneIDs.forget(now, doneMemory);
                app.doneSwept = now;
            }
        }
        // Kept before the entry is announced, so that a page showing it finds the bytes too.
        if (bytes) app.receipts.keep(id, std::move(*bytes));
        JobLog entry;
        entry.ID = id;
        entry.Kind = kind;
        entry.OK = outcome.has_value();
        entry.Error = outcome ? "" : outcome.error().text;
        entry.At = now;
        entry.Source = "tavelo";
        if (!outcome) logLine("trabajo " + id + " (" + kind + ") falló: " + outcome.error().text);
        app.addLog(std::move(entry));
    }

    Json body = outcome ? Json{{"ok", true}} : Json{{"error", outcome.error().text}, {"ok", false}};
    std::string path = "/api/pos-agent/jobs/" + pathSegment(id) + "/result";
    int attempt = 0;
    while (attempt < resultAttempts && !ctx.cancelled()) {
        ++attempt;
        auto sent = call(app, ctx, "POST", path, &body);
        if (sent || isUnpaired(sent.error())) return;
        if (!pause(resultPause, nullptr, ctx.stop)) break;
    }
    if (ctx.cancelled() && attempt < resultAttempts)
        (void)call(app, Context{}.withTimeout(resultAfterStop), "POST", path, &body);
}

void workLoop(App& app, std::stop_token run, const Pause& pause, StatusCarrier* carrier) {
    const Context ctx{run};
    std::chrono::milliseconds backoff = firstBackoff;
    int failures = 0;
    PollWait pollWait;
    std::string route; // the one pollWait is about
    const std::string cfgPath = app.cfgPath;
    LearntWaits learntWaits(cfgPath.empty() ? ""
                                            : cfgPath.substr(0, cfgPath.find_last_of("/\\") + 1) +
                                                  "poll-waits.json");
    // Carries reports from now on, or not; one left meanwhile goes out at once.
    auto carry = [&](bool carrying) {
        if (!carrier) return;
        if (auto report = carrier->carry(carrying)) reportStatus(app, ctx, *report);
    };
    while (!run.stop_requested()) {
        if (!app.paired()) {
            carry(false);
            if (!pause(unpairedCheck, &app.wakeWork, run)) return;
            continue;
        }
        std::size_t batch = 0;
        {
            Json reply;
            const std::string token = currentToken(app);
            if (std::string now = serviceRoute(app, "/api/pos-agent/jobs"); now != route) {
                route = now;
                pollWait = PollWait{};
                if (auto learnt = learntWaits.find(route)) pollWait.restore(*learnt);
            }
            // Polls cut short come back before the connection has been quiet long enough to be
            // cut: the reports ride it.
            carry(pollWait.learnt().has_value());
            const auto learntBefore = pollWait.learnt();
            const std::string path =
                "/api/pos-agent/jobs?wait=" + std::to_string(pollWait.wait().count());
            auto started = PollWait::Clock::now();
            auto polled = call(app, ctx.withTimeout(pollWait.wait() + PollWait::answerMargin),
                               "GET", path, nullptr, &reply);
            auto ended = PollWait::Clock::now();
            const auto held =
                std::chrono::duration_cast<std::chrono::milliseconds>(ended - started);
            Result<PollReply> poll = polled ? decodePoll(reply) : std::unexpected(polled.error());
            if (!poll) {
                if (isUnpaired(poll.error())) {
                    unpairRefused(app, token, std::string(unpairedByService));
                    continue;
                }
                if (run.stop_requested()) return;
                std::string announce;
                const ErrorKind kind = poll.error().kind;
                bool forgiven = false;
                if (kind == ErrorKind::cut)
                    forgiven = pollWait.onCut(held, ended, announce);
                else if (kind == ErrorKind::unanswered)
                    forgiven = pollWait.onUnanswered(held, announce);
                else
                    pollWait.onOtherFailure();
                if (auto learnt = pollWait.learnt(); learnt != learntBefore)
                    learntWaits.keep(route, learnt);
                if (forgiven) {
                    logLine("recoger trabajos: " +
                            (announce.empty() ? poll.error().text : announce));
                    continue;
                }
                if (++failures >= 2)
                    app.setConn("offline", "Sin conexión con Tavelo", offlineReason(poll.error()),
                                offlineAdvice(poll.error().cause));
                logLine("recoger trabajos: " + poll.error().text);
                carry(false);
                if (!pause(backoff, &app.wakeWork, run)) return;
                if (backoff < backoffCap) backoff *= 2;
                continue;
            }

            pollWait.onReply();
            app.setConn("ok", "");
            if (poll->drawerPin) {
                std::lock_guard lock(app.mu);
                if (app.cfg.DrawerPin != *poll->drawerPin) {
                    app.cfg.DrawerPin = *poll->drawerPin;
                    app.saveLocked();
                }
            }
            for (const Job& job : poll->jobs) {
                if (run.stop_requested()) return;
                runJob(app, ctx, job.ID, job.Kind, job.Payload, pause);
            }
            batch = poll->jobs.size();
        }
        // The reply and its jobs are gone here.
        if (batch >= bigBatch) platform::releaseFreeMemory();
        flushDrawerLogs(app, ctx);
        backoff = firstBackoff;
        failures = 0;
    }
}

} // namespace tv
