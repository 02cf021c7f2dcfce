// The texts the Linux build puts on screen where the Windows build names Windows: each names what
// a Linux desktop has instead (the session's log-on, CUPS, the package manager).
#include "core/options.hpp"
#include "fake_devices.hpp"
#include "platform/platform.hpp"
#include "platform/system_texts.hpp"
#include "printers/status.hpp"

#include <gtest/gtest.h>

using namespace tv;

TEST(LinuxTexts, NameTheLinuxEquivalentsAndNeverWindows) {
    test::FakeSystem nothing;
    struct Case {
        const char* where;
        std::string text;
        std::string wanted;
    } cases[] = {
        {"-h", optionList(), "solo con el icono junto al reloj (inicio de la sesión)\n"},
        {"a queue that is gone", checkPrinter("Caja", nothing.source()).Detail,
         "La impresora «Caja» ya no está instalada en CUPS"},
        {"uninstall", std::string(platform::systemTexts().noUninstaller),
         "Tavelo Varno se quita con el gestor de paquetes: sudo apt remove tavelo-varno"},
    };
    for (const Case& c : cases) {
        EXPECT_NE(c.text.find(c.wanted), std::string::npos) << c.where << ": " << c.text;
        EXPECT_EQ(c.text.find("Windows"), std::string::npos) << c.where << ": " << c.text;
    }
}
