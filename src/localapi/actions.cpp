// The actions of the control page. Each reads what it needs, does its work with mu released
// around anything slow, and answers through replyJSON exactly once.
#include "core/app.hpp"
#include "core/log.hpp"
#include "localapi/routes.hpp"
#include "platform/platform.hpp"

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
        return fail("no encuentro el desinstalador: desinstálalo desde Configuración de Windows → "
                    "Aplicaciones");
    return platform::shellOpen(path);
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

    action("POST", "/api/uninstall",
           [](const Request&, Response& res) { replyResult(res, uninstall()); });
}

} // namespace tv::localapi
