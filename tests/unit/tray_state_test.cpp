#include "shell/tray_state.hpp"

#include <gtest/gtest.h>

using namespace tv;

namespace {

struct Case {
    const char* name;
    std::string token, conn, printer, org;
    bool printerOK;
    std::string detail;
    TrayState want;
};

} // namespace

TEST(TrayState, FirstMatchingRuleWins) {
    const Case cases[] = {
        {"unpaired beats everything",
         "",
         "offline",
         "TM-T20",
         "Bar Sol",
         true,
         "",
         {"warn", "Tavelo Varno: falta vincular este ordenador"}},
        {"unpaired without printer",
         "",
         "unpaired",
         "",
         "",
         false,
         "",
         {"warn", "Tavelo Varno: falta vincular este ordenador"}},
        {"offline beats a ready printer",
         "tok",
         "offline",
         "TM-T20",
         "Bar Sol",
         true,
         "",
         {"bad", "Tavelo Varno: sin conexión con Tavelo"}},
        {"offline without printer",
         "tok",
         "offline",
         "",
         "",
         false,
         "",
         {"bad", "Tavelo Varno: sin conexión con Tavelo"}},
        {"ready",
         "tok",
         "ok",
         "TM-T20",
         "Bar Sol",
         true,
         "",
         {"ok", "Tavelo Varno: todo listo (Bar Sol)"}},
        {"connecting counts as reachable",
         "tok",
         "connecting",
         "COM3",
         "Bar Sol",
         true,
         "",
         {"ok", "Tavelo Varno: todo listo (Bar Sol)"}},
        {"empty organisation gives empty brackets",
         "tok",
         "ok",
         "TM-T20",
         "",
         true,
         "",
         {"ok", "Tavelo Varno: todo listo ()"}},
        {"printer not ready",
         "tok",
         "ok",
         "TM-T20",
         "Bar Sol",
         false,
         "Sin papel",
         {"warn", "Tavelo Varno: impresora — Sin papel"}},
        {"no printer chosen",
         "tok",
         "ok",
         "",
         "Bar Sol",
         true,
         "",
         {"warn", "Tavelo Varno: falta elegir la impresora"}},
    };
    for (const Case& c : cases) {
        Config cfg;
        cfg.Token = c.token;
        cfg.Printer = c.printer;
        cfg.OrgName = c.org;
        App app(cfg, "", "t", "s", "http://x");
        app.conn = c.conn;
        app.printer.OK = c.printerOK;
        app.printer.Detail = c.detail;
        EXPECT_EQ(trayState(app), c.want) << c.name;
    }
}
