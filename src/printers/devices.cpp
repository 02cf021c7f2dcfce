// Device discovery and the ticket-printer rules.
#include "printers/devices.hpp"

#include "core/text.hpp"
#include "platform/session.hpp"

#include <algorithm>
#include <array>
#include <map>

namespace tv {

namespace {

constexpr std::uint32_t attrWorkOffline = 0x400;
constexpr std::uint32_t statusOffline = 0x80;
constexpr std::uint32_t statusPaperOut = 0x10;
constexpr std::uint32_t statusPaperJam = 0x8;
constexpr std::uint32_t statusDoorOpen = 0x400000;
constexpr std::uint32_t statusError = 0x2;
constexpr std::uint32_t statusNotAvailable = 0x1000;

char lowerASCII(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string lowerASCII(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        c = lowerASCII(c);
    return out;
}

std::string upperASCII(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

// Lower case for matching: ASCII letters, É as é, and the two non-ASCII letters that fold
// into ASCII ones (the Kelvin sign into k, the long s into s).
std::string foldForMatch(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s.compare(i, 2, "\xC3\x89") == 0) {
            out += "\xC3\xA9";
            ++i;
        } else if (s.compare(i, 3, "\xE2\x84\xAA") == 0) {
            out += 'k';
            i += 2;
        } else if (s.compare(i, 2, "\xC5\xBF") == 0) {
            out += 's';
            ++i;
        } else {
            out += lowerASCII(s[i]);
        }
    }
    return out;
}

bool isHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool hexRun(std::string_view s, std::size_t at, std::size_t n) {
    if (at + n > s.size()) return false;
    for (std::size_t i = 0; i < n; ++i)
        if (!isHex(s[at + i])) return false;
    return true;
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

} // namespace

const DeviceSource& systemDevices() {
    static const DeviceSource source{
        [] { return platform::enumPrinters(); },
        [] { return platform::listUSBInterfaces(); },
        [] { return platform::listSerialMap(); },
        [](const std::string& path) { return platform::pathExists(path); },
        [](const std::string& path) { return platform::deviceAccessHint(path); },
        [] { return platform::spoolerAnswers(); },
    };
    return source;
}

QueueState queueState(std::uint32_t attributes, std::uint32_t status) {
    if ((attributes & attrWorkOffline) || (status & statusOffline))
        return {"Desconectada o apagada", false};
    if (status & statusPaperOut) return {"Sin papel", false};
    if (status & statusPaperJam) return {"Papel atascado", false};
    if (status & statusDoorOpen) return {"Tapa abierta", false};
    if (status & statusError) return {"Error en la impresora", false};
    if (status & statusNotAvailable) return {"No disponible", false};
    return {"Lista", true};
}

bool matchesTicketPrinter(std::string_view text) {
    static constexpr std::array<std::string_view, 10> words = {
        "pos",     "58",      "approx", "thermal",  "t\xC3\xA9rmica",
        "termica", "receipt", "ticket", "xprinter", "generic"};
    std::string t = foldForMatch(text);
    for (std::string_view w : words) {
        if (w != "generic") {
            if (t.find(w) != std::string::npos) return true;
            continue;
        }
        // generic ?/ ?text
        for (std::size_t at = t.find(w); at != std::string::npos; at = t.find(w, at + 1)) {
            std::size_t i = at + w.size();
            if (i < t.size() && t[i] == ' ') ++i;
            if (i >= t.size() || t[i] != '/') continue;
            ++i;
            if (i < t.size() && t[i] == ' ') ++i;
            if (t.compare(i, 4, "text") == 0) return true;
        }
    }
    return false;
}

std::string usbDeviceID(std::string_view key) {
    std::string up = upperASCII(key);
    for (std::size_t at = up.find("VID_"); at != std::string::npos; at = up.find("VID_", at + 1)) {
        if (hexRun(up, at + 4, 4) && up.compare(at + 8, 5, "&PID_") == 0 && hexRun(up, at + 13, 4))
            return up.substr(at, 17);
    }
    return {};
}

bool matchesComOrPath(std::string_view target) {
    if (!target.empty() && target[0] == '/') return true;
    if (target.size() < 4 || target.size() > 6) return false;
    if (lowerASCII(target.substr(0, 3)) != "com") return false;
    return std::all_of(target.begin() + 3, target.end(), isDigit);
}

bool likelyTicketQueue(std::string_view name, std::string_view driver) {
    std::string spaced = std::string(name) + " " + std::string(driver);
    std::string joined = lowerASCII(std::string(name) + std::string(driver));
    return matchesTicketPrinter(spaced) && joined.find("pdf") == std::string::npos;
}

std::vector<PrinterInfo> listPrinters(const DeviceSource& src) {
    std::vector<PrinterInfo> out;
    for (const platform::SpoolerQueue& q : src.queues()) {
        PrinterInfo p;
        p.Name = q.PrinterName;
        p.Driver = q.DriverName;
        p.Port = q.PortName;
        p.Status = std::string(queueState(q.Attributes, q.Status).Detail);
        out.push_back(std::move(p));
    }
    std::stable_sort(out.begin(), out.end(),
                     [](const PrinterInfo& a, const PrinterInfo& b) { return a.Name < b.Name; });
    return out;
}

std::vector<USBPort> listUSBPrinterPorts(const DeviceSource& src) {
    std::vector<USBPort> out;
    std::map<std::string, std::size_t> seen;
    for (const platform::USBInterface& k : src.usbInterfaces()) {
        if (k.PortName.empty()) continue;
        USBPort p{k.PortName, k.Linked, k.Description, usbDeviceID(k.Key), {}};
        auto it = seen.find(p.Port);
        if (it == seen.end()) {
            seen.emplace(p.Port, out.size());
            out.push_back(std::move(p));
        } else if (p.Present) {
            // A plugged-in instance wins over the stale ones Windows keeps for the same port.
            out[it->second] = std::move(p);
        }
    }
    std::stable_sort(out.begin(), out.end(),
                     [](const USBPort& a, const USBPort& b) { return a.Port < b.Port; });
    return out;
}

std::vector<COMPort> listCOMPorts(const DeviceSource& src) {
    std::vector<COMPort> out;
    for (const platform::SerialEntry& e : src.serialMap())
        out.push_back({e.Port, e.Device});
    std::stable_sort(out.begin(), out.end(),
                     [](const COMPort& a, const COMPort& b) { return a.Port < b.Port; });
    return out;
}

std::string pickPrinter(const std::vector<PrinterInfo>& printers) {
    for (const PrinterInfo& p : printers)
        if (p.Present && (p.Likely || p.IsTavelo)) return p.Name;
    for (const PrinterInfo& p : printers)
        if (p.IsTavelo) return p.Name;
    for (const PrinterInfo& p : printers)
        if (p.Likely && lowerASCII(p.Driver).find("microsoft") == std::string::npos) return p.Name;
    return {};
}

Devices discoverDevices(const DeviceSource& src) {
    Devices d;
    d.Printers = listPrinters(src);
    d.USB = listUSBPrinterPorts(src);
    d.COM = listCOMPorts(src);

    std::map<std::string, bool> present;
    for (const USBPort& u : d.USB)
        present[upperASCII(u.Port)] = u.Present;
    for (USBPort& u : d.USB)
        for (const PrinterInfo& p : d.Printers)
            if (equalFold(p.Port, u.Port)) u.InUseBy = p.Name;

    for (PrinterInfo& p : d.Printers) {
        auto it = present.find(upperASCII(p.Port));
        p.Present = it != present.end() && it->second;
        p.IsTavelo = p.Name == platform::ownQueueName();
        p.Likely = likelyTicketQueue(p.Name, p.Driver);
    }
    d.Suggested = pickPrinter(d.Printers);
    return d;
}

std::string autodetectExisting(const DeviceSource& src) {
    return discoverDevices(src).Suggested;
}

bool looksLikeTicketPrinter(const std::string& target, const DeviceSource& src) {
    for (const PrinterInfo& p : listPrinters(src)) {
        if (p.Name != target) continue;
        if (p.Name == platform::ownQueueName()) return true;
        return likelyTicketQueue(p.Name, p.Driver);
    }
    return matchesComOrPath(target);
}

Json devicesJson(const Devices& devices) {
    Json out = Json::object();
    Json printers = nullptr;
    for (const PrinterInfo& p : devices.Printers) {
        Json o = Json::object();
        o["name"] = p.Name;
        o["driver"] = p.Driver;
        o["port"] = p.Port;
        o["likely"] = p.Likely;
        o["present"] = p.Present;
        o["status"] = p.Status;
        o["is_tavelo"] = p.IsTavelo;
        printers.push_back(std::move(o));
    }
    Json usb = nullptr;
    for (const USBPort& u : devices.USB) {
        Json o = Json::object();
        o["port"] = u.Port;
        o["present"] = u.Present;
        o["description"] = u.Description;
        o["device"] = u.Device;
        if (!u.InUseBy.empty()) o["in_use_by"] = u.InUseBy;
        usb.push_back(std::move(o));
    }
    Json com = nullptr;
    for (const COMPort& c : devices.COM) {
        Json o = Json::object();
        o["port"] = c.Port;
        o["device"] = c.Device;
        com.push_back(std::move(o));
    }
    out["printers"] = std::move(printers);
    out["usb"] = std::move(usb);
    out["com"] = std::move(com);
    out["suggested"] = devices.Suggested;
    return out;
}

} // namespace tv
