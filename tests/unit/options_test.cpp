#include "core/options.hpp"

#include <gtest/gtest.h>

using namespace tv;

namespace {
Options opts(std::string server, bool noTray, bool background, std::string dataDir,
             std::string setupPrinter, bool portable) {
    Options o;
    o.server = std::move(server);
    o.noTray = noTray;
    o.background = background;
    o.dataDir = std::move(dataDir);
    o.setupPrinter = std::move(setupPrinter);
    o.portable = portable;
    return o;
}
} // namespace

TEST(Options, AcceptedForms) {
    struct Case {
        std::vector<std::string> args;
        Options want;
    } cases[] = {
        {{}, opts("", false, false, "", "", false)},
        {{"-server", "http://a"}, opts("http://a", false, false, "", "", false)},
        {{"--server=http://b"}, opts("http://b", false, false, "", "", false)},
        {{"-no-tray", "-background=true"}, opts("", true, true, "", "", false)},
        {{"--no-tray=false"}, opts("", false, false, "", "", false)},
        {{"-data-dir=", "-portable"}, opts("", false, false, "", "", true)},
        {{"-setup-printer", "-no-tray"}, opts("", false, false, "", "-no-tray", false)},
        {{"-no-tray", "stop", "-background"}, opts("", true, false, "", "", false)},
        {{"-", "-background"}, opts("", false, false, "", "", false)},
        {{"--", "-background"}, opts("", false, false, "", "", false)},
        {{"-data-dir", "C:\\datos con espacio"},
         opts("", false, false, "C:\\datos con espacio", "", false)},
    };
    for (const auto& c : cases) {
        auto p = parseOptions(c.args);
        ASSERT_EQ(p.exitCode, -1) << p.message;
        EXPECT_EQ(p.options.server, c.want.server);
        EXPECT_EQ(p.options.noTray, c.want.noTray);
        EXPECT_EQ(p.options.background, c.want.background);
        EXPECT_EQ(p.options.dataDir, c.want.dataDir);
        EXPECT_EQ(p.options.setupPrinter, c.want.setupPrinter);
        EXPECT_EQ(p.options.portable, c.want.portable);
    }
}

TEST(Options, HelpAndErrors) {
    struct Case {
        std::vector<std::string> args;
        int code;
        std::string firstLine;
    } cases[] = {
        {{"-h"}, 0, "Uso de Tavelo Varno:"},
        {{"--help"}, 0, "Uso de Tavelo Varno:"},
        {{"-no-tray", "-help"}, 0, "Uso de Tavelo Varno:"},
        {{"-nope"}, 2, "opción no declarada: -nope"},
        {{"-server"}, 2, "falta el valor de -server"},
        {{"-no-tray=quizá"}, 2, "valor no válido \"quizá\" para -no-tray: se espera true o false"},
        {{"---server=x"}, 2, "sintaxis de opción incorrecta: ---server=x"},
        {{"-=x"}, 2, "sintaxis de opción incorrecta: -=x"},
    };
    for (const auto& c : cases) {
        auto p = parseOptions(c.args);
        EXPECT_EQ(p.exitCode, c.code) << c.firstLine;
        EXPECT_EQ(p.message.substr(0, p.message.find('\n')), c.firstLine);
        EXPECT_NE(p.message.find("-setup-printer fichero"), std::string::npos) << "lists options";
    }
}

TEST(Options, QuitRunningIsASwitch) {
    EXPECT_TRUE(parseOptions({"-quit-running"}).options.quitRunning);
    EXPECT_FALSE(parseOptions({"--quit-running=false"}).options.quitRunning);
    EXPECT_FALSE(parseOptions({}).options.quitRunning);
    EXPECT_EQ(parseOptions({"-quit-running=ya"}).exitCode, 2);
    EXPECT_NE(optionList().find("  -quit-running\n"), std::string::npos);
}

TEST(Options, VersionPrintsItAndEnds) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-version"}, {"--version"}, {"-no-tray", "-version"}}) {
        auto p = parseOptions(args);
        EXPECT_EQ(p.exitCode, 0) << args.back();
        EXPECT_EQ(p.message, "Tavelo Varno 0.1.0\n") << args.back();
    }
    EXPECT_NE(optionList().find("  -version\n"), std::string::npos);
}
