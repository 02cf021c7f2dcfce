// A made-up system for discovery, status and setup tests: queues, USB interfaces, serial ports.
#pragma once

#include "printers/devices.hpp"

#include <map>
#include <set>
#include <string>
#include <vector>

namespace tv::test {

struct FakeSystem {
    std::vector<platform::SpoolerQueue> queues;
    std::vector<platform::USBInterface> usb;
    std::vector<platform::SerialEntry> serial;
    std::set<std::string> paths;
    std::map<std::string, std::string> accessHints; // device path -> what the user must do
    bool spoolerDown = false;

    DeviceSource source() const {
        return DeviceSource{
            [this] { return queues; },
            [this] { return usb; },
            [this] { return serial; },
            [this](const std::string& p) { return paths.contains(p); },
            [this](const std::string& p) {
                auto it = accessHints.find(p);
                return it == accessHints.end() ? std::string() : it->second;
            },
            [this] { return !spoolerDown; },
        };
    }
};

inline platform::SpoolerQueue queue(std::string name, std::string port, std::string driver = "",
                                    std::uint32_t attributes = 0, std::uint32_t status = 0) {
    return {std::move(name), std::move(port), std::move(driver), attributes, status};
}

inline platform::USBInterface usbKey(std::string key, std::string port, bool linked,
                                     std::string description = "") {
    return {std::move(key), std::move(port), std::move(description), linked};
}

} // namespace tv::test
