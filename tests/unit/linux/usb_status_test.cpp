#include "fake_devices.hpp"
#include "printers/status.hpp"

#include <gtest/gtest.h>

using namespace tv;
using test::FakeSystem;

// A USB printer port chosen as the target says what a USB-bound queue would: the staff sees the
// same three states whether or not CUPS stands in between.
TEST(CheckPrinter, UsbDevicePortStates) {
    const std::string port = "/dev/usb/lp0";
    const std::string hint = "añade tu usuario al grupo lp («sudo usermod -aG lp ana») y vuelve a "
                             "iniciar la sesión";
    struct Case {
        std::string what;
        bool present;
        std::string hint;
        PrinterStatus want;
    } cases[] = {
        {"unplugged", false, "", {port, "com", false, "Desenchufada o apagada"}},
        {"no permission",
         true,
         hint,
         {port, "com", false, "Sin permiso para usar " + port + ": " + hint}},
        {"ready", true, "", {port, "com", true, "Lista"}},
    };
    for (const Case& c : cases) {
        FakeSystem sys;
        if (c.present) sys.paths.insert(port);
        if (!c.hint.empty()) sys.accessHints[port] = c.hint;
        EXPECT_EQ(checkPrinter(port, sys.source()), c.want) << c.what;
    }
    // Other device paths keep the serial port's words.
    FakeSystem none;
    EXPECT_EQ(checkPrinter("/dev/ttyUSB0", none.source()).Detail,
              "El puerto /dev/ttyUSB0 no existe: ¿está enchufada la impresora?");
}
