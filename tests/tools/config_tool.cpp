// Test helper: writes a config.json the way the agent does (token protected for this user), so
// that process-level tests can start the agent paired without a service.
//   config_tool <path> <token> [printer] [drawer_pin]
#include "core/config.hpp"
#include "platform/platform.hpp"

#include <string>

int main(int argc, char** argv) {
    auto args = tv::platform::commandLine(argc, argv);
    if (args.size() < 2) {
        tv::platform::writeStderr("uso: config_tool <ruta> <token> [impresora] [pin]\n");
        return 2;
    }
    tv::Config cfg;
    cfg.Token = args[1];
    cfg.AgentID = "ag_test";
    cfg.AgentName = "Caja de pruebas";
    cfg.OrgName = "Tienda de pruebas";
    if (args.size() > 2) cfg.Printer = args[2];
    if (args.size() > 3) cfg.DrawerPin = std::stoll(args[3]);
    cfg.PendingDrawerLogs.push_back(
        {std::chrono::system_clock::now(), "Prueba desde el ordenador"});
    if (auto r = tv::saveConfig(args[0], cfg); !r) {
        tv::platform::writeStderr(r.error().text + "\n");
        return 1;
    }
    return 0;
}
