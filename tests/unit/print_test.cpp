// Print output: target forms, error texts, byte-exact device writes, no interleaving.
#include "printers/print.hpp"
#include "printers/status.hpp"

#include "support/app_fixture.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace tv {
namespace {

TEST(Print, SerialTargetForm) {
    // A serial port is COM1 to COM999 in any letter case on Windows and a device path on Linux;
    // every other target is a queue name.
    const bool windows = platform::osWord() == "windows";
    struct Case {
        const char* target;
        bool onWindows, onLinux;
    };
    for (auto c :
         {Case{"COM3", true, false}, Case{"com12", true, false}, Case{"CoM999", true, false},
          Case{"COM1234", false, false}, Case{" COM3", false, false}, Case{"COM", false, false},
          Case{"COM3 ", false, false}, Case{"LPT1", false, false}, Case{"COMx", false, false},
          Case{"/dev/ttyUSB0", false, true}, Case{"Caja /dev", false, false}})
        EXPECT_EQ(platform::isSerialTarget(c.target), windows ? c.onWindows : c.onLinux)
            << c.target;
}

TEST(Print, NoTargetFailsAtOnceWithoutThePrintLock) {
    test::AppFixture f;
    std::lock_guard held(f.app->printMu); // another output in progress
    auto r = print(*f.app, "abc", "Tavelo ticket");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "no hay impresora elegida en Tavelo Varno");
}

TEST(Print, MissingQueueNamesIt) {
    auto r = writeToPrinter("Cola que no existe", "abc", "Tavelo ticket");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().text.starts_with("no se pudo abrir la impresora «Cola que no existe»: "))
        << r.error().text;
    EXPECT_GT(r.error().text.size(),
              std::string("no se pudo abrir la impresora «Cola que no existe»: ").size());
}

TEST(Print, DeviceGetsEveryByteUnchanged) {
    test::AppFixture f;
    f.printToFile();
    std::string all;
    for (int i = 0; i < 256; ++i)
        all += static_cast<char>(i);
    ASSERT_TRUE(print(*f.app, all, "Tavelo ticket"));
    ASSERT_TRUE(print(*f.app, "", "Tavelo ticket")) << "an empty output succeeds";
    ASSERT_TRUE(print(*f.app, "\r\n", "Tavelo ticket"));
    EXPECT_EQ(f.printed(), all + "\r\n");
}

TEST(Print, TargetWithNulIsRefusedAndNeverReported) {
    // Every system call would stop at the NUL and reach the file or queue named by the part
    // before it.
    test::AppFixture f;
    f.printToFile();
    std::string cut = f.out.target + std::string("\0zzz", 4);
    {
        std::lock_guard lock(f.app->mu);
        f.app->cfg.Printer = cut;
    }
    auto r = print(*f.app, "ticket", "Tavelo ticket");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "el nombre de la impresora no es válido");
    EXPECT_FALSE(checkPrinter(cut).OK) << checkPrinter(cut).Detail;
    {
        std::lock_guard lock(f.app->mu);
        f.app->cfg.Printer = f.out.target;
    }
    ASSERT_TRUE(print(*f.app, "x", "Tavelo ticket"));
    EXPECT_EQ(f.printed(), "x") << "nothing of the refused ticket";
}

TEST(Print, DeviceThatCannotBeOpenedNamesTheTarget) {
    test::AppFixture f;
    std::string target = test::missingDevice(f.dir.file("x"));
    auto r = writeCOM(target, "abc");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().text.starts_with("no se pudo abrir " + target + ": ")) << r.error().text;
}

TEST(Print, ConcurrentOutputsNeverInterleave) {
    test::AppFixture f;
    f.printToFile();
    constexpr int n = 8;
    constexpr std::size_t size = 256 * 1024;
    std::vector<std::future<Result<>>> outs;
    for (int i = 0; i < n; ++i)
        outs.push_back(std::async(std::launch::async, [&, i] {
            return print(*f.app, std::string(size, static_cast<char>('a' + i)), "Tavelo ticket");
        }));
    for (auto& o : outs)
        ASSERT_TRUE(o.get());
    std::string got = f.printed();
    ASSERT_EQ(got.size(), n * size);
    for (std::size_t block = 0; block < n; ++block) {
        char c = got[block * size];
        EXPECT_EQ(got.substr(block * size, size), std::string(size, c)) << "block " << block;
    }
}

} // namespace
} // namespace tv
