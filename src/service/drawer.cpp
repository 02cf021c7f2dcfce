// The cash drawer.
#include "service/drawer.hpp"

#include "core/json.hpp"
#include "core/text.hpp"
#include "printers/print.hpp"
#include "service/client.hpp"

#include <algorithm>

namespace tv {

namespace {

// How many entries at the front of pending went up with sent. Openings recorded during the
// upload may have pushed some of the sent ones out already (the 500 cap): those must not make
// the removal reach the new ones.
std::size_t uploadedAtFront(const std::vector<DrawerLog>& sent,
                            const std::vector<DrawerLog>& pending) {
    for (std::size_t dropped = 0; dropped < sent.size(); ++dropped) {
        std::size_t left = sent.size() - dropped;
        if (pending.size() >= left &&
            std::equal(sent.begin() + static_cast<std::ptrdiff_t>(dropped), sent.end(),
                       pending.begin()))
            return left;
    }
    return 0;
}

} // namespace

std::string drawerPulse(std::int64_t pin) {
    return std::string{'\x1b', 'p', pin == 1 ? '\x01' : '\x00', '\x19', '\xfa'};
}

Result<> openDrawerLocal(App& app, const std::string& reason, std::int64_t pin, bool* repeat) {
    using Clock = std::chrono::steady_clock;
    if (repeat) *repeat = false;
    {
        // Claimed before printing, so two clicks at once cannot both pass. A repeat on the same
        // pin within the quiet time is ignored: the pulse just sent is its answer. Another pin
        // (trying connector A, then B) is another drawer pulse.
        std::lock_guard lock(app.mu);
        const auto now = Clock::now();
        if (app.drawerSentAt != Clock::time_point{} && app.drawerSentPin == pin &&
            now - app.drawerSentAt < app.drawerQuiet) {
            if (repeat) *repeat = true;
            return {};
        }
        app.drawerSentAt = now;
        app.drawerSentPin = pin;
    }
    auto printed = print(app, drawerPulse(pin), "Tavelo cajón");
    {
        std::lock_guard lock(app.mu);
        app.drawerSentAt = printed ? Clock::now() : Clock::time_point{};
    }
    JobLog entry;
    entry.ID = randomHex(4);
    entry.Kind = "drawer";
    entry.OK = printed.has_value();
    entry.Error = printed ? "" : printed.error().text;
    entry.At = std::chrono::system_clock::now();
    entry.Source = "local";
    app.addLog(std::move(entry));
    if (!printed) return printed;
    {
        std::lock_guard lock(app.mu);
        auto& pending = app.cfg.PendingDrawerLogs;
        pending.push_back({std::chrono::system_clock::now(), reason});
        if (pending.size() > maxPendingDrawerLogs)
            pending.erase(pending.begin(),
                          pending.begin() +
                              static_cast<std::ptrdiff_t>(pending.size() - maxPendingDrawerLogs));
        app.saveLocked();
    }
    app.kick();
    return {};
}

void flushDrawerLogs(App& app, const Context& ctx) {
    std::vector<DrawerLog> copy;
    {
        std::lock_guard lock(app.mu);
        copy = app.cfg.PendingDrawerLogs;
    }
    if (copy.empty()) return;
    Json events = Json::array();
    for (const auto& e : copy)
        events.push_back({{"at", dateTime(e.At)}, {"reason", e.Reason}});
    Json body = {{"events", std::move(events)}};
    if (!call(app, ctx, "POST", "/api/pos-agent/drawer-log", &body)) return;
    std::lock_guard lock(app.mu);
    auto& pending = app.cfg.PendingDrawerLogs;
    pending.erase(pending.begin(),
                  pending.begin() + static_cast<std::ptrdiff_t>(uploadedAtFront(copy, pending)));
    app.saveLocked();
}

} // namespace tv
