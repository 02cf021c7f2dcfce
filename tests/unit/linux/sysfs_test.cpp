#include "platform/linux/queue_status.hpp"
#include "platform/linux/sysfs.hpp"
#include "test_util.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace tv;
namespace fs = std::filesystem;

namespace {

void put(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text << "\n";
}

// A printer's chip on the USB bus, as lp0 of the usbmisc class; id is its IEEE 1284 device ID
// (none when empty).
void plugPrinter(const fs::path& root, const std::string& id = "") {
    fs::path dev = root / "devices/usb1/1-1";
    put(dev / "idVendor", "0416");
    put(dev / "idProduct", "5011");
    put(dev / "manufacturer", "Winbond");
    put(dev / "product", "POS58 Printer");
    fs::create_directories(dev / "1-1:1.0");
    if (!id.empty()) put(dev / "1-1:1.0/ieee1284_id", id);
    fs::create_directories(root / "usbmisc/lp0");
    fs::create_directory_symlink(dev / "1-1:1.0", root / "usbmisc/lp0/device");
}

} // namespace

TEST(LinuxSysfs, UsbPrinterNodesWithIdsAndPresence) {
    test::TempDir dir;
    fs::path root(dir.path);
    // A plugged-in printer: lp0 in sysfs and in /dev/usb; a stale lp1 with no node; a node lp2
    // without a sysfs entry.
    plugPrinter(root);
    fs::create_directories(root / "usbmisc/lp1");
    fs::create_directories(root / "dev/usb");
    put(root / "dev/usb/lp0", "");
    put(root / "dev/usb/lp2", "");

    auto nodes = platform::linux_sysfs::usbPrinterNodes((root / "usbmisc").string(),
                                                        (root / "dev/usb").string());
    ASSERT_EQ(nodes.size(), 3u);
    std::string usb = (root / "dev/usb").string();
    EXPECT_EQ(nodes[0].Key, "usb#VID_0416&PID_5011#lp0");
    EXPECT_EQ(nodes[0].PortName, usb + "/lp0");
    EXPECT_EQ(nodes[0].Description, "Winbond POS58 Printer");
    EXPECT_TRUE(nodes[0].Linked);
    EXPECT_EQ(nodes[1].Key, "lp1");
    EXPECT_FALSE(nodes[1].Linked);
    EXPECT_EQ(nodes[2].PortName, usb + "/lp2");
    EXPECT_TRUE(nodes[2].Linked);
}

// The printer's own IEEE 1284 device ID names it better than the USB strings of its chip.
TEST(LinuxSysfs, UsbPrinterNamedByItsDeviceID) {
    struct Case {
        std::string id; // empty: no ieee1284_id attribute
        std::string description;
    } cases[] = {
        {"MFG:Acme;CMD:ESC/POS;MDL:TM-58;CLS:PRINTER;", "Acme TM-58"},
        {"MANUFACTURER:Acme;COMMAND SET:ESC/POS;MODEL:Acme TM-80 ;", "Acme TM-80"},
        {"mfg:acme; mdl:TM-58II;", "acme TM-58II"},
        {"CMD:ESC/POS;MDL:POS58;", "POS58"},
        {"CMD:ESC/POS;", "Winbond POS58 Printer"}, // no maker or model: the USB strings
        {"", "Winbond POS58 Printer"},
    };
    for (const Case& c : cases) {
        test::TempDir dir;
        fs::path root(dir.path);
        plugPrinter(root, c.id);
        auto nodes = platform::linux_sysfs::usbPrinterNodes((root / "usbmisc").string(),
                                                            (root / "dev/usb").string());
        ASSERT_EQ(nodes.size(), 1u);
        EXPECT_EQ(nodes[0].Description, c.description) << c.id;
    }
}

TEST(LinuxSysfs, SerialDevicesWithTheirDriver) {
    test::TempDir dir;
    fs::path root(dir.path);
    auto tty = [&](const std::string& name, const std::string& driver, const std::string& type) {
        fs::create_directories(root / "drivers" / driver);
        fs::create_directories(root / "tty" / name / "device");
        fs::create_directory_symlink(root / "drivers" / driver,
                                     root / "tty" / name / "device/driver");
        if (!type.empty()) put(root / "tty" / name / "type", type);
    };
    tty("ttyUSB0", "ch341-uart", "");
    tty("ttyS0", "serial8250", "4");
    tty("ttyS1", "serial8250", "0");           // nothing behind it
    fs::create_directories(root / "tty/tty1"); // a virtual terminal has no device
    auto ports = platform::linux_sysfs::serialDevices((root / "tty").string(), "/dev");
    ASSERT_EQ(ports.size(), 2u);
    EXPECT_EQ(ports[0].Port, "/dev/ttyS0");
    EXPECT_EQ(ports[0].Device, "serial8250");
    EXPECT_EQ(ports[1].Port, "/dev/ttyUSB0");
    EXPECT_EQ(ports[1].Device, "ch341-uart");
}

TEST(LinuxCups, PortFromDeviceURI) {
    struct Case {
        std::string_view uri, port;
    } cases[] = {
        {"parallel:/dev/usb/lp0", "/dev/usb/lp0"},
        {"serial:/dev/ttyUSB0?baud=9600", "/dev/ttyUSB0"},
        {"usb://EPSON/TM-T20?serial=1", "usb://EPSON/TM-T20?serial=1"},
        {"socket://127.0.0.1:9100", "socket://127.0.0.1:9100"},
        {"file://x/y", "file://x/y"},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(platform::linux_cups::portFromURI(c.uri), c.port) << c.uri;
}

TEST(LinuxCups, StateAndReasonsAsStatusBits) {
    struct Case {
        int state;
        bool accepting;
        std::vector<std::string> reasons;
        std::uint32_t bits;
    } cases[] = {
        {3, true, {}, 0},
        {3, true, {"offline-report"}, 0x80},
        {3, true, {"media-empty-error"}, 0x10},
        {4, true, {"media-needed-warning"}, 0x10},
        {3, true, {"media-jam-error"}, 0x8},
        {3, true, {"door-open-report", "cover-open"}, 0x400000},
        {3, true, {"toner-low-warning", "marker-supply-empty-error"}, 0x2},
        {5, true, {"paused"}, 0x1000},
        {3, false, {}, 0x1000},
        {3, true, {"connecting-to-device"}, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(platform::linux_cups::statusBits(c.state, c.accepting, c.reasons), c.bits);
}
