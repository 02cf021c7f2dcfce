// Cost of one discovery and one printer check: on a made-up system of 50 queues and 20 USB
// interfaces, and on the real facilities of this machine.
#include "printers/devices.hpp"
#include "printers/status.hpp"

#include <chrono>
#include <cstdio>
#include <functional>

using namespace tv;

namespace {

void measure(const char* what, int rounds, const std::function<void()>& fn) {
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < rounds; ++i)
        fn();
    auto per = (std::chrono::steady_clock::now() - t0) / rounds;
    std::printf("%-40s %10.1f us\n", what, std::chrono::duration<double, std::micro>(per).count());
}

} // namespace

int main() {
    std::vector<platform::SpoolerQueue> queues;
    for (int i = 0; i < 50; ++i)
        queues.push_back({"Cola " + std::to_string(i), "USB" + std::to_string(100 + i % 20),
                          i % 3 ? "Generic / Text Only" : "HP Universal", 0,
                          static_cast<std::uint32_t>(i % 2 ? 0 : 0x10)});
    std::vector<platform::USBInterface> usb;
    for (int i = 0; i < 20; ++i)
        usb.push_back({"##?#USB#VID_0416&PID_50" + std::to_string(10 + i) + "#x",
                       "USB" + std::to_string(100 + i), "Impresora", i % 2 == 0});
    std::vector<platform::SerialEntry> serial = {{"\\Device\\Serial0", "COM1"},
                                                 {"\\Device\\USBSER000", "COM5"}};
    DeviceSource fake{[&] { return queues; },
                      [&] { return usb; },
                      [&] { return serial; },
                      [](const std::string&) { return false; },
                      [](const std::string&) { return std::string(); },
                      [] { return true; }};

    measure("discoverDevices, 50 queues + 20 USB (fake)", 2000, [&] { discoverDevices(fake); });
    measure("checkPrinter, USB-bound queue (fake)", 2000, [&] { checkPrinter("Cola 49", fake); });
    measure("discoverDevices (this machine)", 50, [] { discoverDevices(); });
    measure("checkPrinter, missing queue (this machine)", 50, [] { checkPrinter("Cola 1"); });
    return 0;
}
