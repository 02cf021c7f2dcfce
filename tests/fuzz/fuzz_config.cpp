// config.json as it may be found on disk: any bytes must load without a fault, and whatever
// loads must save and load back to the same record.
#include "core/config.hpp"
#include "core/log.hpp"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static bool quiet = (tv::setLogSink([](std::string_view) {}), true);
    (void)quiet;
    tv::Config cfg =
        tv::configFromText(std::string_view(reinterpret_cast<const char*>(data), size));
    cfg.TokenEnc.clear(); // the round trip below leaves the token out: nothing to protect
    tv::Config back = tv::configFromText(tv::configText(cfg));
    if (back.Printer != cfg.Printer || back.AgentName != cfg.AgentName ||
        back.DrawerPin != cfg.DrawerPin ||
        back.PendingDrawerLogs.size() != cfg.PendingDrawerLogs.size())
        std::abort();
    for (std::size_t i = 0; i < cfg.PendingDrawerLogs.size(); ++i)
        if (!(back.PendingDrawerLogs[i] == cfg.PendingDrawerLogs[i])) std::abort();
    return 0;
}
