// Pairing and unpairing.
#include "service/pairing.hpp"

#include "core/json.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "service/client.hpp"

namespace tv {

// A null "agent" or "org" is skipped and its fields keep their defaults; an empty token passes
// here and is refused by pair().
Result<PairReply> decodePairReply(const Json& j) {
    PairReply r;
    if (auto ok = expectObject(j, "respuesta"); !ok) return std::unexpected(ok.error());
    if (j.is_null()) return r;
    if (auto ok = decodeField(j, "token", r.Token); !ok) return std::unexpected(ok.error());
    if (const Json* agent = member(j, "agent"); agent && !agent->is_null()) {
        if (auto ok = expectObject(*agent, "agent"); !ok) return std::unexpected(ok.error());
        // The braced list runs all three decodes before the loop looks at a result, so the error
        // returned is the first in list order: id, name, drawer_pin.
        for (auto ok :
             {decodeField(*agent, "id", r.AgentID), decodeField(*agent, "name", r.AgentName),
              decodeField(*agent, "drawer_pin", r.DrawerPin)})
            if (!ok) return std::unexpected(ok.error());
    }
    if (const Json* org = member(j, "org"); org && !org->is_null()) {
        if (auto ok = expectObject(*org, "org"); !ok) return std::unexpected(ok.error());
        if (auto ok = decodeField(*org, "name", r.OrgName); !ok) return std::unexpected(ok.error());
    }
    return r;
}

Result<> pair(App& app, const Context& ctx, const std::string& code) {
    Json body = {{"code", code}, {"host_name", platform::hostName()}, {"version", versionText}};
    Json reply;
    // The request and the decoding finish before mu is taken, so a failed call or a malformed
    // reply leaves the stored pairing as it was.
    if (auto r = call(app, ctx, "POST", "/api/pos-agent/pair", &body, &reply); !r) return r;
    auto decoded = decodePairReply(reply);
    if (!decoded) return std::unexpected(decoded.error());
    // Storing an empty token would report success while leaving the agent unpaired.
    if (decoded->Token.empty()) return fail("Tavelo no ha enviado el token de vinculación");
    {
        // One lock covers the fields and the save, so nobody holding mu sees the new token beside
        // the old names.
        std::lock_guard lock(app.mu);
        app.cfg.Token = decoded->Token;
        app.cfg.AgentID = decoded->AgentID;
        app.cfg.AgentName = decoded->AgentName;
        app.cfg.OrgName = decoded->OrgName;
        app.cfg.DrawerPin = decoded->DrawerPin;
        app.saveLocked();
    }
    logLine("vinculado a " + quote(decoded->OrgName) + " como " + quote(decoded->AgentName));
    // The service has just answered: connected, not waiting for the first poll to return.
    app.setConn("ok", "");
    // Ends the job loop's unpaired pause early; otherwise the first poll could wait up to 3 s.
    app.kick();
    return {};
}

namespace {

// Clears the pairing; with `onlyToken`, only while that is still the stored token. True when it
// cleared.
bool forget(App& app, const std::string* onlyToken) {
    std::lock_guard lock(app.mu);
    // Compared and cleared under one lock. If a poll sent with token A is refused after pair()
    // stored B, A differs from B and the new pairing stays.
    if (onlyToken && app.cfg.Token != *onlyToken) return false;
    app.cfg.Token.clear();
    app.cfg.AgentID.clear();
    app.cfg.AgentName.clear();
    app.cfg.OrgName.clear();
    app.saveLocked();
    return true;
}

void announce(App& app, const std::string& reason) {
    logLine("desvinculado: " + reason);
    app.setConn("unpaired", reason);
}

} // namespace

void unpairLocal(App& app, const std::string& reason) {
    forget(app, nullptr);
    announce(app, reason);
}

void unpairRefused(App& app, const std::string& token, const std::string& reason) {
    // A second refusal of the same token finds the stored one already empty, so the unpairing is
    // announced once.
    if (forget(app, &token)) announce(app, reason);
}

// Returns a copy; workLoop takes it before polling, so a 401 is matched to the token held then.
std::string currentToken(App& app) {
    std::lock_guard lock(app.mu);
    return app.cfg.Token;
}

} // namespace tv
