#include "core/app.hpp"
#include "fake_devices.hpp"
#include "platform/system_texts.hpp"
#include "printers/status.hpp"

#include <gtest/gtest.h>

#include <atomic>

using namespace tv;
using test::FakeSystem;
using test::queue;
using test::usbKey;

namespace {

// Where the missing queue's sentence says it lived: the spooler's system.
const std::string queueHome(platform::systemTexts().queueHome);

FakeSystem shop() {
    FakeSystem sys;
    std::string usb = platform::mayBeUSBPrinterPort("USB001") ? "USB001" : "/dev/usb/lp1";
    std::string usb2 = platform::mayBeUSBPrinterPort("USB002") ? "USB002" : "/dev/usb/lp2";
    sys.queues = {queue("Caja", usb, "POS-58"),
                  queue("Fuera", "USB009", "POS-58", 0x400, 0),
                  queue("SinPapel", "LPT1:", "x", 0, 0x10 | 0x400000),
                  queue("Ocupada", "IP_10.0.0.5", "x", 0, 0x200 | 0x400),
                  queue("Suelta", usb2, "x", 0, 0x8),
                  queue("Atascada", "COM3:", "x", 0, 0x8)};
    sys.usb = {usbKey("k1", usb, false), usbKey("k2", "USB777", true)};
    sys.serial = {{"\\Device\\Serial2", "COM3"}};
    return sys;
}

} // namespace

TEST(CheckPrinter, Table) {
    FakeSystem sys = shop();
    std::string serial = platform::isSerialTarget("com3") ? "com3" : "/dev/ttyS9";
    if (!platform::isSerialTarget("com3")) sys.paths.insert("/dev/ttyS9");
    std::string missing = platform::isSerialTarget("COM9") ? "COM9" : "/dev/ttyUSB9";
    struct Case {
        std::string target;
        PrinterStatus want;
    } cases[] = {
        {"", {"", "", false, "Sin impresora elegida"}},
        {serial, {serial, "com", true, "Puerto " + serial + " disponible"}},
        {missing,
         {missing, "com", false,
          "El puerto " + missing + " no existe: ¿está enchufada la impresora?"}},
        // USB-bound and unplugged: the override wins over a clean "Lista".
        {"Caja", {"Caja", "queue", false, "Desenchufada o apagada"}},
        // USB-bound but its port is not in the list: the table alone.
        {"Fuera", {"Fuera", "queue", false, "Desconectada o apagada"}},
        {"Suelta", {"Suelta", "queue", false, "Papel atascado"}},
        {"SinPapel", {"SinPapel", "queue", false, "Sin papel"}},
        {"Ocupada", {"Ocupada", "queue", true, "Lista"}},
        {"Atascada", {"Atascada", "queue", false, "Papel atascado"}},
        {"caja",
         {"caja", "queue", false, "La impresora «caja» ya no está instalada en " + queueHome}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(checkPrinter(c.target, sys.source()), c.want) << c.target;
}

TEST(CheckPrinter, PortThisUserMayNotWriteSaysWhatToDo) {
    FakeSystem sys = shop();
    std::string port = platform::isSerialTarget("COM3") ? "COM3" : "/dev/ttyS9";
    sys.paths.insert(port);
    sys.accessHints[port] = "añade tu usuario al grupo dialout";
    EXPECT_EQ(
        checkPrinter(port, sys.source()),
        (PrinterStatus{port, "com", false,
                       "Sin permiso para usar " + port + ": añade tu usuario al grupo dialout"}));
}

TEST(CheckPrinter, NothingReadableMeansMissing) {
    FakeSystem empty;
    EXPECT_EQ(checkPrinter("Caja", empty.source()).Detail,
              "La impresora «Caja» ya no está instalada en " + queueHome);
}

// A stopped spooler lists nothing; its queues are not gone, and the words are those printing
// gives at the same moment. A serial port does not ask the spooler.
TEST(CheckPrinter, ASpoolerThatDoesNotAnswerIsSaidAsSuch) {
    FakeSystem down = shop();
    down.queues.clear();
    down.spoolerDown = true;
    EXPECT_EQ(checkPrinter("Caja", down.source()),
              (PrinterStatus{"Caja", "queue", false, "El servicio de impresión no responde"}));
    std::string port = platform::isSerialTarget("COM3") ? "COM3" : "/dev/ttyS9";
    down.paths.insert(port);
    EXPECT_TRUE(checkPrinter(port, down.source()).OK);
}

TEST(RefreshPrinter, StoresAndNotifiesEvenWhenUnchanged) {
    FakeSystem sys = shop();
    Config cfg;
    cfg.Printer = "Ocupada";
    App app(cfg, "", "t", "s", "http://x");
    auto sub = app.subscribe();
    refreshPrinter(app, sys.source());
    EXPECT_TRUE(sub->tryTake());
    {
        std::lock_guard lock(app.mu);
        EXPECT_EQ(app.printer, (PrinterStatus{"Ocupada", "queue", true, "Lista"}));
    }
    refreshPrinter(app, sys.source());
    EXPECT_TRUE(sub->tryTake());
}
