// Device discovery: spooler queues, USB printer ports and serial ports, the ticket-printer rules,
// the queue status table and the suggested queue.
#pragma once

#include "core/json.hpp"
#include "platform/platform.hpp"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tv {

// One spooler queue.
struct PrinterInfo {
    std::string Name;
    std::string Driver;
    std::string Port;
    bool Likely = false;
    bool Present = false;
    std::string Status;
    bool IsTavelo = false;
    bool operator==(const PrinterInfo&) const = default;
};

// One USB printer port.
struct USBPort {
    std::string Port;
    bool Present = false;
    std::string Description;
    std::string Device; // VID_xxxx&PID_xxxx, upper case; empty when unknown
    std::string InUseBy;
    bool operator==(const USBPort&) const = default;
};

// One serial port.
struct COMPort {
    std::string Port;
    std::string Device;
    bool operator==(const COMPort&) const = default;
};

struct Devices {
    std::vector<PrinterInfo> Printers;
    std::vector<USBPort> USB;
    std::vector<COMPort> COM;
    std::string Suggested;
};

// Where discovery reads the system. The default reads the real one; tests hand in a fake.
struct DeviceSource {
    std::function<std::vector<platform::SpoolerQueue>()> queues;
    std::function<std::vector<platform::USBInterface>()> usbInterfaces;
    std::function<std::vector<platform::SerialEntry>()> serialMap;
    // Whether a device path exists (a Linux print target such as /dev/usb/lp0).
    std::function<bool(const std::string&)> pathExists;
    // What this user must do to be allowed to write to a device path; empty when allowed.
    std::function<std::string(const std::string&)> accessHint;
    // Whether the spooler answers at all; unset means it does.
    std::function<bool()> spoolerAnswers;
};
const DeviceSource& systemDevices();

// The status table: the first row that applies to a queue's bits gives its sentence.
struct QueueState {
    std::string_view Detail;
    bool OK = false;
};
QueueState queueState(std::uint32_t attributes, std::uint32_t status);

// Case-insensitive (É included) search for the ticket-printer words.
bool matchesTicketPrinter(std::string_view text);
// The first VID_xxxx&PID_xxxx in a device-interface key name, upper case; empty when none.
std::string usbDeviceID(std::string_view key);
// A whole serial port name (COM1 to COM999, any case) or any text beginning with a slash.
bool matchesComOrPath(std::string_view target);
// The likely rule on a queue's name and driver.
bool likelyTicketQueue(std::string_view name, std::string_view driver);

std::vector<PrinterInfo> listPrinters(const DeviceSource& src = systemDevices());
std::vector<USBPort> listUSBPrinterPorts(const DeviceSource& src = systemDevices());
std::vector<COMPort> listCOMPorts(const DeviceSource& src = systemDevices());
Devices discoverDevices(const DeviceSource& src = systemDevices());
// The suggested queue among queues in name order; empty when none.
std::string pickPrinter(const std::vector<PrinterInfo>& printers);
std::string autodetectExisting(const DeviceSource& src = systemDevices());
bool looksLikeTicketPrinter(const std::string& target, const DeviceSource& src = systemDevices());

// The device list as the local API sends it: empty lists as null, "in_use_by" only when set.
Json devicesJson(const Devices& devices);

} // namespace tv
