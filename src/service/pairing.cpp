// Pairing and unpairing.
#include "service/pairing.hpp"

#include "core/json.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "service/client.hpp"

namespace tv {

Result<PairReply> decodePairReply(const Json& j) {
    PairReply r;
    if (auto ok = expectObject(j, "respuesta"); !ok) return std::unexpected(ok.error());
    if (j.is_null()) return r;
    if (auto ok = decodeField(j, "token", r.Token); !ok) return std::unexpected(ok.error());
    if (const Json* agent = member(j, "agent"); agent && !agent->is_null()) {
        if (auto ok = expectObject(*agent, "agent"); !ok) return std::unexpected(ok.error());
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
    if (auto r = call(app, ctx, "POST", "/api/pos-agent/pair", &body, &reply); !r) return r;
    auto decoded = decodePairReply(reply);
    if (!decoded) return std::unexpected(decoded.error());
    // Storing an empty token would report success while leaving the agent unpaired.
    if (decoded->Token.empty()) return fail("Tavelo no ha enviado el token de vinculación");
    {
        std::lock_guard lock(app.mu);
        app.cfg.Token = decoded->Token;
        app.cfg.AgentID = decoded->AgentID;
        app.cfg.AgentName = decoded->AgentName;
        app.cfg.OrgName = decoded->OrgName;
        app.cfg.DrawerPin = decoded->DrawerPin;
        app.saveLocked();
    }
    logLine("vinculado a " + quote(decoded->OrgName) + " como " + quote(decoded->AgentName));
    app.setConn("connecting", "");
    app.kick();
    return {};
}

void unpairLocal(App& app, const std::string& reason) {
    {
        std::lock_guard lock(app.mu);
        app.cfg.Token.clear();
        app.cfg.AgentID.clear();
        app.cfg.AgentName.clear();
        app.cfg.OrgName.clear();
        app.saveLocked();
    }
    logLine("desvinculado: " + reason);
    app.setConn("unpaired", reason);
}

} // namespace tv
