// USB printer ports and serial ports from sysfs.
#include "platform/linux/sysfs.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>

namespace fs = std::filesystem;

namespace tv::platform {

namespace {

std::string readAttr(const fs::path& p) {
    std::ifstream in(p);
    std::string line;
    if (!in || !std::getline(in, line)) return {};
    while (!line.empty() && (line.back() == '\n' || line.back() == ' ' || line.back() == '\r'))
        line.pop_back();
    return line;
}

std::string upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

// One field of an IEEE 1284 device ID ("MFG:Acme;MDL:TM-58;CMD:ESC/POS;"), by either of its
// names (the standard gives long and short forms); empty when absent.
std::string field1284(std::string_view id, std::string_view longName, std::string_view shortName) {
    std::size_t at = 0;
    while (at < id.size()) {
        std::size_t end = id.find(';', at);
        if (end == std::string_view::npos) end = id.size();
        std::string_view part = id.substr(at, end - at);
        std::size_t colon = part.find(':');
        if (colon != std::string_view::npos) {
            std::string key = upper(std::string(part.substr(0, colon)));
            while (!key.empty() && key.front() == ' ')
                key.erase(key.begin());
            if (key == longName || key == shortName) {
                std::string value(part.substr(colon + 1));
                while (!value.empty() && value.back() == ' ')
                    value.pop_back();
                while (!value.empty() && value.front() == ' ')
                    value.erase(value.begin());
                return value;
            }
        }
        at = end + 1;
    }
    return {};
}

std::vector<std::string> namesIn(const std::string& dir, std::string_view prefix) {
    std::vector<std::string> out;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (name.starts_with(prefix)) out.push_back(name);
    }
    std::sort(out.begin(), out.end());
    return out;
}

} // namespace

namespace linux_sysfs {

std::string makerAndModel(const std::string& maker, const std::string& model) {
    if (maker.empty()) return model;
    if (model.empty()) return maker;
    // Many models already begin with the maker's name.
    if (upper(model).starts_with(upper(maker))) return model;
    return maker + " " + model;
}

std::vector<USBInterface> usbPrinterNodes(const std::string& usbmiscDir,
                                          const std::string& devUsbDir) {
    std::vector<USBInterface> out;
    std::set<std::string> listed;
    for (const std::string& name : namesIn(usbmiscDir, "lp")) {
        USBInterface k;
        k.PortName = devUsbDir + "/" + name;
        // device is the USB interface; its parent folder is the USB device with the ids.
        fs::path usbDevice = (fs::path(usbmiscDir) / name / "device" / "..");
        std::string vid = readAttr(usbDevice / "idVendor");
        std::string pid = readAttr(usbDevice / "idProduct");
        k.Key = (vid.empty() || pid.empty())
                    ? name
                    : "usb#VID_" + upper(vid) + "&PID_" + upper(pid) + "#" + name;
        // The printer's own words first: the USB strings of cheap ticket printers are often
        // the chip maker's.
        std::string id1284 = readAttr(fs::path(usbmiscDir) / name / "device" / "ieee1284_id");
        std::string maker = field1284(id1284, "MANUFACTURER", "MFG");
        std::string product = field1284(id1284, "MODEL", "MDL");
        if (maker.empty() && product.empty()) {
            maker = readAttr(usbDevice / "manufacturer");
            product = readAttr(usbDevice / "product");
        }
        k.Description = linux_sysfs::makerAndModel(maker, product);
        std::error_code ec;
        k.Linked = fs::exists(k.PortName, ec);
        listed.insert(name);
        out.push_back(std::move(k));
    }
    // A node without its sysfs entry is still a port the user can print to.
    for (const std::string& name : namesIn(devUsbDir, "lp"))
        if (!listed.contains(name)) out.push_back({name, devUsbDir + "/" + name, "", true});
    return out;
}

std::vector<SerialEntry> serialDevices(const std::string& ttyClassDir, const std::string& devDir) {
    std::vector<SerialEntry> out;
    for (const std::string& name : namesIn(ttyClassDir, "")) {
        fs::path entry = fs::path(ttyClassDir) / name;
        std::error_code ec;
        fs::path driver = fs::read_symlink(entry / "device" / "driver", ec);
        if (ec) continue; // virtual terminals and ptys have no device behind them
        std::string drv = driver.filename().string();
        // The legacy UART driver lists every possible port; type 0 means nothing is there.
        if (drv == "serial8250" && readAttr(entry / "type") == "0") continue;
        out.push_back({drv, devDir + "/" + name});
    }
    return out;
}

} // namespace linux_sysfs

std::vector<USBInterface> listUSBInterfaces() {
    return linux_sysfs::usbPrinterNodes("/sys/class/usbmisc", "/dev/usb");
}

std::vector<SerialEntry> listSerialMap() {
    return linux_sysfs::serialDevices("/sys/class/tty", "/dev");
}

bool isSerialTarget(std::string_view target) {
    return target.starts_with('/');
}

bool mayBeUSBPrinterPort(std::string_view port) {
    return port.starts_with("/dev/usb/");
}

} // namespace tv::platform
