// Test helper: writes a config.json the way the agent does (token protected for this user), so
// that process-level tests can start the agent paired without a service; or reads one back
// through the agent's own loader.
//   config_tool <path> <token> [printer] [drawer_pin]
//   config_tool -check <path>   exit 0 and one line (pending openings, pin, printer) when the
//                               file loads; exit 1 when it is missing, empty or unreadable
#include "core/config.hpp"
#include "core/log.hpp"
#include "platform/platform.hpp"

#include <cstdio>
#include <string>

namespace {

int check(const std::string& path) {
    auto text = tv::platform::readFile(path);
    if (!text || text->empty()) {
        tv::platform::writeStderr("config.json falta o está vacío\n");
        return 1;
    }
    std::string complaint;
    tv::setLogSink([&](std::string_view line) { complaint += std::string(line) + "\n"; });
    tv::Config cfg = tv::configFromText(*text);
    if (!complaint.empty()) {
        tv::platform::writeStderr(complaint);
        return 1;
    }
    std::string line = "pending=" + std::to_string(cfg.PendingDrawerLogs.size()) +
                       " pin=" + std::to_string(cfg.DrawerPin) + " printer=" + cfg.Printer + "\n";
    std::fputs(line.c_str(), stdout);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    auto args = tv::platform::commandLine(argc, argv);
    if (args.size() == 2 && args[0] == "-check") return check(args[1]);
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
