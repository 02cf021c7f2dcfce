// The state snapshot and the page substitutions.
#include "localapi/state.hpp"

#include "core/json.hpp"
#include "core/text.hpp"
#include "core/tray_presence.hpp"
#include "localapi/page_gzip.hpp"
#include "platform/session.hpp"

namespace tv::localapi {

namespace {

Json jobLogJSON(const JobLog& e) {
    Json j = Json::object();
    j["id"] = e.ID;
    j["kind"] = e.Kind;
    j["ok"] = e.OK;
    if (!e.Error.empty()) j["error"] = e.Error;
    j["at"] = dateTime(e.At);
    j["source"] = e.Source;
    return j;
}

void replaceFirst(std::string& text, std::string_view what, std::string_view with) {
    auto at = text.find(what);
    if (at != std::string::npos) text.replace(at, what.size(), with);
}

} // namespace

std::string stateJSON(App& app) {
    // Asked of the system before the lock: no lock is held while the system answers.
    const bool startsAtLogOn = platform::startsAtLogOn();
    std::lock_guard lock(app.mu);
    const Config& c = app.cfg;
    Json printer = Json::object();
    printer["name"] = app.printer.Name;
    printer["kind"] = app.printer.Kind;
    printer["ok"] = app.printer.OK;
    printer["detail"] = app.printer.Detail;
    Json recent = nullptr;
    if (!app.recent.empty()) {
        recent = Json::array();
        for (const JobLog& e : app.recent)
            recent.push_back(jobLogJSON(e));
    }
    // Members in ascending byte order of their keys.
    Json s = Json::object();
    s["agent_name"] = c.AgentName;
    s["conn"] = app.conn;
    s["conn_error"] = app.connErr;
    s["drawer_pin"] = c.DrawerPin;
    s["host"] = platform::hostName();
    s["offline_advice"] = app.connAdvice;
    s["org_name"] = c.OrgName;
    s["os"] = std::string(platform::osWord());
    s["paired"] = !c.Token.empty();
    s["pending_drawer_logs"] = c.PendingDrawerLogs.size();
    s["printer"] = std::move(printer);
    s["printer_target"] = c.Printer;
    s["recent"] = std::move(recent);
    s["server"] = app.serverURL;
    s["setup_done"] = c.SetupDone;
    s["starts_at_logon"] = startsAtLogOn;
    s["tray"] = trayShown();
    s["version"] = std::string(versionText);
    s["why_offline"] = app.connReason;
    return toJson(s);
}

std::string scriptSafeState(std::string_view state) {
    std::string safeState;
    safeState.reserve(state.size());
    for (std::size_t i = 0; i < state.size(); ++i) {
        if (state[i] == '<' && i + 1 < state.size() && state[i + 1] == '/') {
            safeState += "<\\/";
            ++i;
        } else {
            safeState += state[i];
        }
    }
    return safeState;
}

std::string pageText(std::string_view page, std::string_view token, std::string_view state) {
    std::string out(page);
    // Every file URL carries the fingerprint; first, so that no snapshot text is ever touched.
    for (std::size_t at = out.find("__ASSETS__"); at != std::string::npos;
         at = out.find("__ASSETS__", at + assetsStamp().size()))
        out.replace(at, std::string_view("__ASSETS__").size(), assetsStamp());
    replaceFirst(out, "__TOKEN__", token);
    replaceFirst(out, "__VERSION__", versionText);
    replaceFirst(out, "__STATE__", scriptSafeState(state));
    return out;
}

} // namespace tv::localapi
