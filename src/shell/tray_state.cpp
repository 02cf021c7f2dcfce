// The tray's state decision.
#include "shell/tray_state.hpp"

#include <mutex>

namespace tv {

TrayState trayState(App& app) {
    std::lock_guard lock(app.mu);
    // Pairing comes first: without it nothing else can work. A lost service outranks the
    // printer, and "connecting" counts as reachable so a fresh start is not shown red.
    if (app.cfg.Token.empty()) return {"warn", "Tavelo Varno: falta vincular este ordenador"};
    if (app.conn == "offline") return {"bad", "Tavelo Varno: sin conexión con Tavelo"};
    if (!app.cfg.Printer.empty()) {
        if (app.printer.OK) return {"ok", "Tavelo Varno: todo listo (" + app.cfg.OrgName + ")"};
        return {"warn", "Tavelo Varno: impresora — " + app.printer.Detail};
    }
    return {"warn", "Tavelo Varno: falta elegir la impresora"};
}

} // namespace tv
