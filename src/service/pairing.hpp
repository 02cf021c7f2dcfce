// Pairing with the service (a six-digit code traded for a bearer token) and forgetting it again.
#pragma once

#include "core/app.hpp"
#include "core/context.hpp"
#include "core/json.hpp"
#include "platform/platform.hpp"

#include <cstdint>
#include <string>

namespace tv {

// The reasons shown with the word "unpaired".
inline constexpr std::string_view unpairedHere = "Desvinculado desde este ordenador";
inline constexpr std::string_view unpairedByService = "Se ha desvinculado desde el panel de Tavelo";

// What the pairing reply gives; missing keys leave empty texts and pin 0.
struct PairReply {
    std::string Token, AgentID, AgentName, OrgName;
    std::int64_t DrawerPin = 0;
};

// The pairing reply's record from its JSON (null: all empty); a wrong type anywhere is an error.
Result<PairReply> decodePairReply(const Json& j);

// Trades code (six ASCII digits, already checked by the caller) for a token. On success stores
// token, names and drawer pin (replacing what was there), saves, logs, sets "connecting" and
// wakes the job loop. On failure nothing changes and the error is call's, unchanged (the local
// action gives ctx a 20-second limit). Never call it with mu held.
Result<> pair(App& app, const Context& ctx, const std::string& code);

// Forgets token and names (printer, pin and pending openings stay), saves, logs
// "desvinculado: <reason>" and sets "unpaired" with the reason. Never fails, sends nothing.
void unpairLocal(App& app, const std::string& reason);

// The service's 401 to a request sent with `token`: unpairs only while that token is still the
// stored one, so a refusal of the old token that arrives after a new pairing leaves it alone.
void unpairRefused(App& app, const std::string& token, const std::string& reason);
// The token requests are sent with right now.
std::string currentToken(App& app);

} // namespace tv
