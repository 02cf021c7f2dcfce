// config.json.
#include "core/config.hpp"

#include "core/json.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "platform/system_texts.hpp"

#include <chrono>
#include <cstdio>

namespace tv {

Result<std::string> protect(std::string_view plain) {
    return platform::protect(plain);
}

Result<std::string> unprotect(std::string_view sealed) {
    if (sealed.empty()) return fail("vacío");
    return platform::unprotect(sealed);
}

std::string configText(const Config& cfg) {
    Json j = Json::object();
    auto optional = [&](const char* key, const std::string& v) {
        if (!v.empty()) j[key] = v;
    };
    optional("server", cfg.Server);
    optional("token_enc", cfg.TokenEnc);
    optional("agent_id", cfg.AgentID);
    optional("agent_name", cfg.AgentName);
    optional("org_name", cfg.OrgName);
    optional("printer", cfg.Printer);
    j["drawer_pin"] = cfg.DrawerPin;
    j["setup_done"] = cfg.SetupDone;
    j["printer_manual"] = cfg.PrinterManual;
    if (!cfg.PendingDrawerLogs.empty()) {
        Json list = Json::array();
        for (const auto& log : cfg.PendingDrawerLogs)
            list.push_back(Json{{"at", dateTime(log.At)}, {"reason", log.Reason}});
        j["pending_drawer_logs"] = std::move(list);
    }
    return toJsonIndented(j);
}

Result<> saveConfig(const std::string& path, Config& cfg) {
    cfg.TokenEnc.clear();
    if (!cfg.Token.empty()) {
        auto sealed = protect(cfg.Token);
        if (!sealed) return std::unexpected(sealed.error());
        cfg.TokenEnc = base64Encode(*sealed);
    }
    std::string tmp = path + ".tmp";
    // Flushed before the rename: after a power cut config.json is either the old file or the
    // new one, never an empty one.
    if (auto w = platform::writeFile(tmp, configText(cfg), 0600, true); !w) return w;
    return platform::renameReplace(tmp, path);
}

namespace {

Result<> decodeConfig(const Json& j, Config& cfg) {
    if (!j.is_object()) return fail("json: config.json no es un objeto");
    for (auto r :
         {decodeField(j, "server", cfg.Server), decodeField(j, "token_enc", cfg.TokenEnc),
          decodeField(j, "agent_id", cfg.AgentID), decodeField(j, "agent_name", cfg.AgentName),
          decodeField(j, "org_name", cfg.OrgName), decodeField(j, "printer", cfg.Printer),
          decodeField(j, "drawer_pin", cfg.DrawerPin), decodeField(j, "setup_done", cfg.SetupDone),
          decodeField(j, "printer_manual", cfg.PrinterManual)})
        if (!r) return r;
    const Json* logs = member(j, "pending_drawer_logs");
    if (!logs || logs->is_null()) return {};
    if (!logs->is_array()) return fail("json: \"pending_drawer_logs\" no es una lista");
    for (const Json& item : *logs) {
        if (auto r = expectObject(item, "pending_drawer_logs"); !r) return r;
        DrawerLog log;
        std::string at;
        if (auto r = decodeField(item, "at", at); !r) return r;
        if (!at.empty()) {
            auto t = parseDateTime(at);
            if (!t) return std::unexpected(t.error());
            log.At = *t;
        }
        if (auto r = decodeField(item, "reason", log.Reason); !r) return r;
        cfg.PendingDrawerLogs.push_back(std::move(log));
    }
    return {};
}

// The next save replaces an unreadable config.json, and with it the pairing and the drawer
// openings not yet reported: a copy beside it, named by the time of this start, keeps them for
// whoever can mend the file.
void keepUnreadable(const std::string& path, std::string_view text) {
    platform::LocalTime t = platform::localTime(std::chrono::system_clock::now());
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%04d%02d%02d-%02d%02d%02d", t.year, t.month, t.day, t.hour,
                  t.minute, t.second);
    std::string copy = path + ".ilegible-" + stamp;
    if (auto w = platform::writeFile(copy, text, 0600, true); !w) {
        logLine("no se pudo guardar aparte la configuración ilegible: " + w.error().text);
        return;
    }
    logLine("la configuración ilegible se guarda aparte en " + quote(copy));
}

} // namespace

Config loadConfig(const std::string& path) {
    auto text = platform::readFile(path);
    if (!text) return Config{};
    bool unreadable = false;
    Config cfg = configFromText(*text, &unreadable);
    if (unreadable) keepUnreadable(path, *text);
    return cfg;
}

Config configFromText(std::string_view text, bool* unreadable) {
    Config cfg;
    auto parsed = parseJson(text);
    Result<> decoded = parsed ? decodeConfig(*parsed, cfg) : std::unexpected(parsed.error());
    if (!decoded) {
        logLine("configuración ilegible, se empieza de cero: " + decoded.error().text);
        if (unreadable) *unreadable = true;
        return Config{};
    }
    if (cfg.TokenEnc.empty()) return cfg;
    auto sealed = base64Decode(cfg.TokenEnc);
    if (!sealed) return cfg;
    auto plain = unprotect(*sealed);
    if (!plain) {
        logLine("no se pudo descifrar el token " +
                std::string(platform::systemTexts().tokenNotOurs) + ": " + plain.error().text);
        return cfg;
    }
    cfg.Token = std::move(*plain);
    return cfg;
}

} // namespace tv
