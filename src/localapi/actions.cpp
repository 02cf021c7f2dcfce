// The actions of the control page. Each reads what it needs, does its work with mu released
// around anything slow, and answers through replyJSON exactly once.
#include "core/app.hpp"
#include "core/context.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "localapi/routes.hpp"
#include "platform/platform.hpp"
#include "platform/system_texts.hpp"
#include "printers/devices.hpp"
#include "printers/print.hpp"
#include "printers/setup.hpp"
#include "printers/status.hpp"
#include "printers/test_ticket.hpp"
#include "service/client.hpp"
#include "service/drawer.hpp"
#include "service/pairing.hpp"

#include <chrono>

namespace tv::localapi {

namespace {

// Starts "Desinstalar Tavelo Varno.exe" from the program's own folder.
Result<> uninstall() {
    auto self = platform::executablePath();
    if (!self) return std::unexpected(self.error());
    std::string dir = *self;
    auto slash = dir.find_last_of("/\\");
    dir = slash == std::string::npos ? std::string(".") : dir.substr(0, slash);
    std::string path = platform::joinPath(dir, "Desinstalar Tavelo Varno.exe");
    if (!platform::pathExists(path))
        return fail(std::string(platform::systemTexts().noUninstaller));
    return platform::shellOpen(path);
}

// Length of the white-space character (ASCII or Unicode) that starts s, or 0.
std::size_t spaceAt(std::string_view s) {
    if (s.empty()) return 0;
    unsigned char c = static_cast<unsigned char>(s[0]);
    if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
    static constexpr std::string_view wide[] = {
        "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81",
        "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86",
        "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8",
        "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};
    for (auto w : wide)
        if (s.starts_with(w)) return w.size();
    return 0;
}

std::size_t spaceBefore(std::string_view s) {
    for (std::size_t n = 1; n <= 3 && n <= s.size(); ++n)
        if (spaceAt(s.substr(s.size() - n)) == n) return n;
    return 0;
}

std::string trimSpace(std::string_view s) {
    while (std::size_t n = spaceAt(s))
        s.remove_prefix(n);
    while (std::size_t n = spaceBefore(s))
        s.remove_suffix(n);
    return std::string(s);
}

} // namespace

void addActions(Router& r, const AllowedHosts& hosts, App& app) {
    auto action = [&](std::string method, std::string path, Handler h) {
        r.add(std::move(method), std::move(path), RunOn::worker, guard(hosts, app, std::move(h)));
    };

    action("POST", "/api/setup-done", [&app](const Request&, Response& res) {
        {
            std::lock_guard lock(app.mu);
            app.cfg.SetupDone = true;
            app.saveLocked();
        }
        app.changed();
        replyJSON(res);
    });

    // Without a window (no hook installed) there is nothing to hide.
    action("POST", "/api/hide", [&app](const Request&, Response& res) {
        app.hideUI.call();
        replyJSON(res);
    });

    action("GET", "/api/devices",
           [](const Request&, Response& res) { replyJSON(res, devicesJson(discoverDevices())); });

    action("POST", "/api/pair", [&app](const Request& req, Response& res) {
        JSONBody body = readJSONBody(req);
        std::string digits;
        for (char c : textForm(member(body.object, "code")))
            if (c >= '0' && c <= '9') digits += c;
        if (digits.size() != 6)
            return replyJSON(res, std::nullopt, Error{"el código tiene 6 números"});
        // Also cancelled when the client goes away.
        Context ctx{req.stop};
        replyResult(res, pair(app, ctx.withTimeout(std::chrono::seconds(20)), digits));
    });

    action("POST", "/api/unpair", [&app](const Request&, Response& res) {
        unpairLocal(app, std::string(unpairedHere));
        replyJSON(res);
    });

    action("POST", "/api/printer", [&app](const Request& req, Response& res) {
        JSONBody body = readJSONBody(req);
        std::string target = trimSpace(textForm(member(body.object, "target")));
        if (target.empty() || target == "<nil>")
            return replyJSON(res, std::nullopt, Error{"elige una impresora"});
        if (!nameableTarget(target))
            return replyJSON(res, std::nullopt, Error{"el nombre de la impresora no es válido"});
        {
            std::lock_guard lock(app.mu);
            app.cfg.Printer = target;
            app.cfg.PrinterManual = true; // chosen by hand: start-up keeps it
            app.saveLocked();
        }
        refreshPrinter(app);
        replyJSON(res);
    });

    action("POST", "/api/setup", [&app](const Request&, Response& res) {
        auto setup = setupPrinter();
        if (!setup) return replyJSON(res, std::nullopt, setup.error());
        if (!setup->Target.empty()) {
            {
                std::lock_guard lock(app.mu);
                app.cfg.Printer = setup->Target;
                app.saveLocked();
            }
            refreshPrinter(app);
        }
        replyJSON(res, setupResultJson(*setup));
    });

    action("POST", "/api/test", [&app](const Request&, Response& res) {
        std::string sent;
        Result<> printed = printTestTicket(app, &sent);
        std::string id = randomHex(4);
        app.receipts.keep(id, std::move(sent));
        app.addLog(JobLog{std::move(id), "test", printed.has_value(),
                          printed ? std::string() : printed.error().text,
                          std::chrono::system_clock::now(), "local"});
        replyResult(res, printed);
    });

    action("POST", "/api/drawer", [&app](const Request& req, Response& res) {
        JSONBody body = readJSONBody(req);
        std::int64_t pin = app.drawerPin();
        if (const Json* p = member(body.object, "pin"); p && p->is_number())
            pin = numberToPin(p->get<double>());
        const Json* test = member(body.object, "test");
        const bool isTest = test && test->is_boolean() && test->get<bool>();
        bool repeat = false;
        auto opened = openDrawerLocal(
            app, std::string(isTest ? drawerReasonTest : drawerReasonPage), pin, &repeat);
        // A repeat sent nothing: it says so, so that no client counts it as another opening.
        if (opened && repeat) return replyJSON(res, Json{{"ok", true}, {"repeat", true}});
        replyResult(res, opened);
    });

    action("POST", "/api/drawer-pin", [&app](const Request& req, Response& res) {
        JSONBody body = readJSONBody(req);
        const Json* p = member(body.object, "pin");
        std::int64_t pin = p && p->is_number() && numberToPin(p->get<double>()) == 1 ? 1 : 0;
        {
            std::lock_guard lock(app.mu);
            app.cfg.DrawerPin = pin;
            app.saveLocked();
        }
        app.changed();
        // Saved and announced first: a failed service call leaves the local setting in place.
        if (!app.paired()) return replyJSON(res);
        Json sent = Json::object();
        sent["pin"] = pin;
        Context ctx{req.stop};
        replyResult(res, call(app, ctx.withTimeout(std::chrono::seconds(10)), "POST",
                              "/api/pos-agent/drawer-pin", &sent));
    });

    action("POST", "/api/uninstall",
           [](const Request&, Response& res) { replyResult(res, uninstall()); });

    // The page's way out, for a desktop that shows no tray icon: the tray's quit path. The
    // orderly shutdown lets this reply go out before the server closes.
    action("POST", "/api/quit", [&app](const Request&, Response& res) {
        auto quit = app.quitUI.get();
        if (!quit) {
            replyResult(res,
                        fail("Tavelo Varno aún está arrancando: prueba otra vez en un momento"));
            return;
        }
        logLine("se cierra desde la página");
        quit();
        replyJSON(res);
    });
}

} // namespace tv::localapi
