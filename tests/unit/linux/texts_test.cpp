// The texts the Linux build puts on screen where the Windows build names Windows: each names what
// a Linux desktop has instead (the session's log-on, CUPS, the package manager).
#include "core/options.hpp"
#include "fake_devices.hpp"
#include "platform/platform.hpp"
#include "platform/session.hpp"
#include "platform/system_texts.hpp"
#include "printers/status.hpp"
#include "test_util.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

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
        {"a token that does not open", std::string(platform::systemTexts().tokenNotOurs),
         "(¿otro usuario, o se borró la clave de este?)"},
        // No installer runs these here, -no-tray opens no page, and -h lists itself.
        {"-h -setup-printer", optionList(),
         "  -setup-printer fichero\n    \tbusca la impresora, crea la cola y escribe"},
        {"-h -quit-running", optionList(),
         "  -quit-running\n    \tcierra el Tavelo Varno en marcha y espera a que termine\n"},
        {"-h -no-tray", optionList(),
         "  -no-tray\n    \tsin icono y sin abrir la página en el navegador (pruebas)\n"},
        {"-h -portable", optionList(), "  -portable\n    \tsin efecto en este sistema\n"},
        {"-h -h", optionList(), "  -h, -help\n    \tmuestra esta lista y termina\n"},
    };
    for (const Case& c : cases) {
        EXPECT_NE(c.text.find(c.wanted), std::string::npos) << c.where << ": " << c.text;
        EXPECT_EQ(c.text.find("Windows"), std::string::npos) << c.where << ": " << c.text;
    }
    EXPECT_EQ(optionList().find("instalador"), std::string::npos) << optionList();
}

// The Ajustes row follows the autostart entries: the package's, and a user's own that replaces it.
TEST(LinuxTexts, StartAtLogOnFollowsTheAutostartEntries) {
    test::TempDir dir;
    std::string system = dir.file("xdg"), user = dir.file("config");
    std::filesystem::create_directories(system + "/autostart");
    std::filesystem::create_directories(user + "/autostart");
    ::setenv("XDG_CONFIG_DIRS", (dir.file("none") + ":" + system).c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", user.c_str(), 1);
    const std::string entry = "/autostart/tavelo-varno.desktop";
    EXPECT_FALSE(platform::startsAtLogOn()) << "no entry anywhere";
    ASSERT_TRUE(platform::writeFile(system + entry, "[Desktop Entry]\nExec=x\n", 0644));
    EXPECT_TRUE(platform::startsAtLogOn()) << "the package's entry";
    ASSERT_TRUE(platform::writeFile(user + entry, "[Desktop Entry]\nHidden=true\n", 0644));
    EXPECT_FALSE(platform::startsAtLogOn()) << "turned off by the user's own entry";
    ASSERT_TRUE(platform::writeFile(user + entry, "[Desktop Entry]\nExec=x\n", 0644));
    EXPECT_TRUE(platform::startsAtLogOn());
    ::unsetenv("XDG_CONFIG_DIRS");
    ::unsetenv("XDG_CONFIG_HOME");
}
