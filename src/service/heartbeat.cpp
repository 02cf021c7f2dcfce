// The status heartbeat.
#include "service/heartbeat.hpp"

#include "core/context.hpp"
#include "core/json.hpp"
#include "platform/platform.hpp"
#include "printers/status.hpp"
#include "service/client.hpp"
#include "service/pairing.hpp"

#include <mutex>

namespace tv {

namespace {

using Clock = std::chrono::steady_clock;

void beat(App& app, const Context& ctx, const DeviceSource& devices, StatusCarrier* carrier) {
    PrinterStatus status = checkPrinter(app.currentPrinter(), devices);
    bool differs;
    {
        std::lock_guard lock(app.mu);
        differs = app.printer != status;
        app.printer = status;
    }
    if (differs) app.changed();

    if (!app.paired()) return;
    Json report = {{"host_name", platform::hostName()},
                   {"printer_detail", status.Detail},
                   {"printer_name", status.Name},
                   {"printer_ok", status.OK},
                   {"version", versionText}};
    if (carrier && carrier->leave(report)) return;
    reportStatus(app, ctx, report);
}

// Ticks fall at start + k * period. `done` is the tick the last beat ran for. When ticks passed
// during that beat, the latest of them is due now (the others are dropped); otherwise the next
// one is due at its time.
struct Due {
    long long tick;
    Clock::time_point at;
};
Due nextDue(Clock::time_point start, long long done, Clock::time_point now) {
    long long passed = now < start ? 0 : (now - start) / heartbeatPeriod;
    if (passed > done) return {passed, now};
    return {done + 1, start + (done + 1) * heartbeatPeriod};
}

} // namespace

void reportStatus(App& app, const Context& ctx, const Json& report) {
    if (!app.paired()) return;
    const std::string token = currentToken(app);
    auto sent = call(app, ctx, "POST", "/api/pos-agent/status", &report);
    // Other failures wait for the next beat: the job loop owns "offline".
    if (!sent && isUnpaired(sent.error()))
        unpairRefused(app, token, std::string(unpairedByService));
    // An answer from the service is news enough that the link works: the first long poll may
    // take its whole wait before it says so.
    if (sent) {
        bool up = false;
        {
            std::lock_guard lock(app.mu);
            if (app.conn == "connecting" && app.cfg.Token == token) {
                app.conn = "ok";
                app.connErr.clear();
                up = true;
            }
        }
        if (up) app.changed();
    }
}

void heartbeatLoop(App& app, std::stop_token run, const HeartbeatHooks& hooks) {
    const Context ctx{run};
    const Clock::time_point start = hooks.now();
    long long done = 0;
    while (!run.stop_requested()) {
        beat(app, ctx, *hooks.devices, hooks.carrier);
        Clock::time_point now = hooks.now();
        Due due = nextDue(start, done, now);
        if (due.at > now) {
            auto wait = std::chrono::ceil<std::chrono::milliseconds>(due.at - now);
            if (!hooks.pause(wait, nullptr, run)) return;
        }
        done = due.tick;
    }
}

} // namespace tv
